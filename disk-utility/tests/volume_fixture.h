// A device with one store holding a mounted 20 MB volume \Customer, waits
// scaled down a thousandfold, and the device's request log kept for reading.
#pragma once

#include <filesystem>
#include <string>

#include "tembrak_fixture.h"

namespace tembrak_test {

inline std::string VolumeProfile(const std::string& extra = "") {
    return "time_scale = 0.001\ntrace_requests = true\n[[stores]]\nname = \"DSK1:\"\n"
           "size_mib = 200\nsector_size = 512\n" +
           extra;
}

class VolumeDevice : public TembrakDevice {
  protected:
    VolumeDevice() : TembrakDevice(VolumeProfile()) {}
    void SetUp() override {
        Out({"CreatePart", "DSK1:", "Customer", "20"});
        Out({"FormatPart", "DSK1:", "Customer", "exfat", "4"});
        Out({"Mount", "DSK1:"});
        ASSERT_TRUE(std::filesystem::is_directory(root_.Path("fs/Customer")));
        std::filesystem::remove(root_.Path("run/requests.log"));
    }
    // The profile with these tables after the store's (faults, answers).
    void Tables(const std::string& extra) { root_.WriteProfile(VolumeProfile(extra)); }
    // The requests the tools made since the last call, as logged lines.
    std::string Requests() {
        std::string log = root_.ReadFile("run/requests.log");
        std::filesystem::remove(root_.Path("run/requests.log"));
        return log;
    }
    std::string FsFile(const std::string& relative) const {
        return root_.ReadFile("fs/" + relative);
    }
    bool FsExists(const std::string& relative) const {
        return std::filesystem::exists(root_.Path("fs/" + relative));
    }
};

inline std::string Fault(const std::string& device, const std::string& request, unsigned error,
                         unsigned call = 0) {
    return "[[faults]]\ndevice = \"" + device + "\"\nrequest = " + request +
           "\nerror = " + std::to_string(error) + "\n" +
           (call ? "call = " + std::to_string(call) + "\n" : "");
}

inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace tembrak_test
