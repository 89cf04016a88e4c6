// The simulated image compression accelerator "HWA1:".
//
// A compression reads the input planes the argument block names, deflates
// them into the compressed-data buffer (hwa_codec.h), writes a table of
// contents and a scaled copy of the first plane when asked, and reports the
// status and sizes in the block; a decompression gives the planes back in
// the layout it is asked for. Caller memory is read and written only through
// the kernel's checked copy. Every run is appended to run/hwa1/requests.bin
// (the code as a 4-byte word, then the block as it arrived), and summarised
// in run/hwa1/history.log (errors also in run/hwa1/error.log), which the
// state-dump requests report.
//
// Profile keys: [drivers.hwa1] present, error_log, history, state (the texts
// of the three state dumps), unterminated (see debug_text.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "debug_text.h"
#include "hwa_codec.h"
#include "platform/caller_memory.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/hwa.h"
#include "platform/profile.h"
#include "platform/root.h"

namespace {

const char kSection[] = "drivers.hwa1";
constexpr size_t kHistoryLines = 64;

plat::ProfileKey kKeyErrorLog("drivers.hwa1.error_log", plat::KeyType::String);
plat::ProfileKey kKeyHistory("drivers.hwa1.history", plat::KeyType::String);
plat::ProfileKey kKeyState("drivers.hwa1.state", plat::KeyType::String);
plat::ProfileKey kKeyUnterminated("drivers.hwa1.unterminated", plat::KeyType::Bool);

using hwa::Bytes;

struct Run {
    uint32_t* w;  // the argument block
    std::string note;
};

void Record(DWORD code, const uint32_t* block) {
    const std::string path = plat::RootPath("run/hwa1/requests.bin");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    uint8_t entry[4 + hwa::kArgBytes];
    std::memcpy(entry, &code, 4);  // the device is little-endian
    std::memcpy(entry + 4, block, hwa::kArgBytes);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = ::write(fd, entry, sizeof(entry));
    (void)n;
    ::close(fd);
}

bool Fits(uint32_t bytes) { return bytes <= hwa::kBufferBytes; }

bool ReadBuffer(uint32_t address, uint32_t size, Bytes* out) {
    out->resize(size);
    return size == 0 || plat::ReadCallerMemory(address, out->data(), size);
}

// `bytes` written at `address`, cut or padded with zeros to exactly `size`.
bool WriteSized(uint32_t address, Bytes bytes, uint32_t size) {
    bytes.resize(size, 0);
    return size == 0 || plat::WriteCallerMemory(address, bytes.data(), size);
}

uint32_t Fail(Run* run, uint32_t status, const std::string& why) {
    run->note = why;
    return status;
}

// A 2:1 box-filtered copy of the first plane (height x width bytes).
Bytes Scaled(const Bytes& plane, uint32_t height, uint32_t width) {
    if (uint64_t(height) * width > plane.size() || height < 2 || width < 2) return {};
    const uint32_t h = height / 2, w = width / 2;
    Bytes out(size_t(h) * w);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* p = plane.data() + size_t(2 * y) * width + 2 * x;
            out[size_t(y) * w + x] =
                static_cast<uint8_t>((p[0] + p[1] + p[width] + p[width + 1] + 2) / 4);
        }
    return out;
}

uint32_t Compress(Run* run) {
    uint32_t* w = run->w;
    hwa::Image image;
    image.layout = w[hwa::kArgInLayout];
    const uint32_t buffers = hwa::LayoutBuffers(image.layout);
    if (buffers == 0) return Fail(run, hwa::kStatusArguments, "unknown input layout");
    // An interleaved buffer holds all its planes.
    const uint64_t bytes =
        uint64_t(w[hwa::kArgInSize]) * (buffers == 1 ? hwa::LayoutPlanes(image.layout) : 1);
    if (bytes > hwa::kBufferBytes)
        return Fail(run, hwa::kStatusArguments, "input size beyond a buffer");
    const uint32_t perBuffer = static_cast<uint32_t>(bytes);
    image.buffers.resize(buffers);
    for (uint32_t i = 0; i < buffers; i++)
        if (!ReadBuffer(w[hwa::kArgInPtr + i], perBuffer, &image.buffers[i]))
            return Fail(run, hwa::kStatusArguments, plat::FormatA("input %u unreadable", i));
    if (w[hwa::kArgOtPtr] != 0 && w[hwa::kArgOtSize] != 0) {
        if (!Fits(w[hwa::kArgOtSize]) ||
            !ReadBuffer(w[hwa::kArgOtPtr], w[hwa::kArgOtSize], &image.objectPlane))
            return Fail(run, hwa::kStatusArguments, "object-type plane unreadable");
    }
    const bool toc = w[hwa::kArgTocPtr] != 0 && w[hwa::kArgTocSize] != 0;
    if (toc && !Fits(w[hwa::kArgTocSize]))
        return Fail(run, hwa::kStatusArguments, "table of contents beyond a buffer");
    const bool scale = w[hwa::kArgScaledPtr] != 0;
    if (scale && !Fits(w[hwa::kArgScaledSize]))
        return Fail(run, hwa::kStatusArguments, "scaled image beyond a buffer");

    Bytes packed;
    std::string why;
    if (!hwa::EncodeImage(image, hwa::kBufferBytes, &packed, &why))
        return Fail(run, hwa::kStatusCompression, why);
    if (!plat::WriteCallerMemory(w[hwa::kArgOutPtr], packed.data(), packed.size()))
        return Fail(run, hwa::kStatusArguments, "compressed-data buffer unwritable");
    if (toc) {
        // One 16-byte entry per chunk: offset, deflated bytes, raw bytes, index.
        Bytes entries;
        uint32_t at = 16;
        const uint32_t chunks = buffers + (image.objectPlane.empty() ? 0 : 1);
        for (uint32_t i = 0; i < chunks && at + 8 <= packed.size(); i++) {
            uint32_t raw, size;
            std::memcpy(&raw, packed.data() + at, 4);
            std::memcpy(&size, packed.data() + at + 4, 4);
            for (uint32_t v : {at, size, raw, i})
                for (int b = 0; b < 4; b++) entries.push_back(static_cast<uint8_t>(v >> (8 * b)));
            at += 8 + size;
        }
        if (!WriteSized(w[hwa::kArgTocPtr], entries, w[hwa::kArgTocSize]))
            return Fail(run, hwa::kStatusArguments, "table-of-contents buffer unwritable");
    }
    if (scale) {
        Bytes small = Scaled(image.buffers[0], w[hwa::kArgHeight], w[hwa::kArgWidth]);
        if (small.size() > w[hwa::kArgScaledSize]) small.resize(w[hwa::kArgScaledSize]);
        if (!small.empty() &&
            !plat::WriteCallerMemory(w[hwa::kArgScaledPtr], small.data(), small.size()))
            return Fail(run, hwa::kStatusArguments, "scaled-image buffer unwritable");
        w[hwa::kArgScaledSize] = static_cast<uint32_t>(small.size());
    }
    w[hwa::kArgOutBytes] = static_cast<uint32_t>(packed.size());
    run->note = plat::FormatA("layout %u, %u x %u bytes -> %u bytes", image.layout, buffers,
                              perBuffer, (unsigned)packed.size());
    return hwa::kStatusOk;
}

uint32_t Decompress(Run* run) {
    uint32_t* w = run->w;
    const uint32_t layout = w[hwa::kArgOutLayout];
    const uint32_t outputs = hwa::LayoutBuffers(layout);
    if (outputs == 0) return Fail(run, hwa::kStatusArguments, "unknown output layout");
    const uint32_t inSize = w[hwa::kArgInSize], outSize = w[hwa::kArgOutSize];
    if (!Fits(inSize) || !Fits(outSize))
        return Fail(run, hwa::kStatusArguments, "size beyond a buffer");
    Bytes input;
    if (!ReadBuffer(w[hwa::kArgInPtr], inSize, &input))
        return Fail(run, hwa::kStatusArguments, "compressed data unreadable");

    hwa::Image image;
    std::string why;
    std::vector<Bytes> out;
    if (hwa::DecodeImage(input.data(), input.size(), &image, &why)) {
        out = image.layout == layout
                  ? image.buffers
                  : hwa::JoinPlanes(layout, hwa::SplitPlanes(image.layout, image.buffers));
        run->note = plat::FormatA("layout %u -> layout %u, %u x %u bytes", image.layout, layout,
                                  outputs, outSize);
    } else {
        // Data this accelerator did not write: copied through unchanged.
        out = {input};
        run->note = "input " + why + "; copied through";
        plat::AppendBoundedLog("hwa1/error.log", "decompress: " + run->note + "\r\n",
                               kHistoryLines);
    }
    out.resize(outputs);
    for (uint32_t i = 0; i < outputs; i++)
        if (!WriteSized(w[hwa::kArgOutPtr + i], out[i], outSize))
            return Fail(run, hwa::kStatusArguments, plat::FormatA("output %u unwritable", i));
    if (w[hwa::kArgOtPtr] != 0 && !image.objectPlane.empty() &&
        !plat::WriteCallerMemory(w[hwa::kArgOtPtr], image.objectPlane.data(),
                                 image.objectPlane.size()))
        return Fail(run, hwa::kStatusArguments, "object-type plane unwritable");
    w[hwa::kArgOutBytes] = outSize;
    return hwa::kStatusOk;
}

std::string MadeErrorLog() {
    std::string log = plat::ReadRunFile("hwa1/error.log");
    return "HWA1 error log:\r\n" + (log.empty() ? std::string("no errors\r\n") : log);
}

std::string MadeHistory() {
    std::string log = plat::ReadRunFile("hwa1/history.log");
    return "HWA1 history:\r\n" + (log.empty() ? std::string("no runs\r\n") : log);
}

std::string MadeState() {
    std::string log = plat::ReadRunFile("hwa1/history.log");
    size_t runs = std::count(log.begin(), log.end(), '\n');
    std::string last = "none\r\n";
    if (runs) {
        size_t end = log.size() - 1, start = log.rfind('\n', end - 1);
        last = log.substr(start == std::string::npos ? 0 : start + 1);
    }
    return plat::FormatA("HWA1 state: idle\r\nruns in history: %u\r\nlast run: ", (unsigned)runs) +
           last;
}

class Hwa1Open : public plat::DeviceOpen {
  public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        if (returned) *returned = 0;
        switch (code) {
            case hwa::kIoctlCompress:
            case hwa::kIoctlDecompress:
                return RunBlock(code, in, inSize);
            case hwa::kIoctlDumpErrorLog:
                return Dump(in, inSize, "error_log", MadeErrorLog);
            case hwa::kIoctlDumpHistory:
                return Dump(in, inSize, "history", MadeHistory);
            case hwa::kIoctlDumpDrosk:
                return Dump(in, inSize, "state", MadeState);
            default:
                SetLastError(ERROR_NOT_SUPPORTED);
                return FALSE;
        }
    }

  private:
    static BOOL RunBlock(DWORD code, void* in, DWORD inSize) {
        if (!in || inSize < hwa::kArgBytes) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        uint32_t block[hwa::kArgWords];
        std::memcpy(block, in, sizeof(block));
        Record(code, block);
        const bool compress = code == hwa::kIoctlCompress;
        Run run{block, ""};
        const uint32_t status = compress ? Compress(&run) : Decompress(&run);
        block[hwa::kArgStatus] = status;
        if (status != hwa::kStatusOk) block[hwa::kArgOutBytes] = 0;
        std::memcpy(in, block, sizeof(block));
        const std::string line =
            plat::FormatA("%s: %s, status %u\r\n", compress ? "compress" : "decompress",
                          run.note.c_str(), status);
        plat::AppendBoundedLog("hwa1/history.log", line, kHistoryLines);
        if (status != hwa::kStatusOk) plat::AppendBoundedLog("hwa1/error.log", line, kHistoryLines);
        return TRUE;
    }

    static BOOL Dump(void* in, DWORD inSize, const char* key, std::string (*made)()) {
        return plat::AnswerStateDump(kSection, in, inSize, key, made);
    }
};

class Hwa1 : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<Hwa1Open>();
    }
};

}  // namespace

PLAT_REGISTER_DEVICE(u"HWA1:", "drivers.hwa1", true, Hwa1);
