// The I2C test driver "/tmp/i2c0": a device name of the platform, never a
// path of the host. Control codes 0 to 4 run the driver's built-in tests
// (0 its ioctl test, 1 error conditions, 2 read/write byte, 3 and 4 the
// buffer tests with the patterns 0..31 and 99..68) against the EEPROM behind
// it and take no data; a read returns the EEPROM's bytes from the start, a
// write stores bytes there. The EEPROM's first bytes come from the profile
// ([drivers.i2c0] eeprom = "AB8D", hex); every request is in the request log.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "hex_bytes.h"

namespace {

plat::ProfileKey kEepromKey("drivers.i2c0.eeprom", plat::KeyType::String,
                            {.nonEmpty = true,
                             .text = plat::IsHexBytes,
                             .textWhat = "whole hex byte pairs"});
constexpr const char16_t* kName = u"/tmp/i2c0";
constexpr size_t kEepromSize = 256;

using plat::drivers::FromHex;

class I2cTest;

class I2cOpen : public plat::DeviceOpen {
public:
    explicit I2cOpen(I2cTest* d) : driver_(d) {}
    // Reached through the console's copy layer, which reads the answer from
    // the input buffer.
    bool AnswersInInputBuffer() const override { return true; }
    BOOL Read(void* buffer, DWORD size, DWORD* read) override;
    BOOL Write(const void* buffer, DWORD size, DWORD* written) override;
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override;

private:
    I2cTest* driver_;
};

class I2cTest : public plat::Device {
public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        std::lock_guard<std::mutex> g(lock);
        if (eeprom.empty()) {
            eeprom.assign(kEepromSize, 0xFF);
            std::vector<BYTE> first = FromHex(plat::ProfileString("drivers.i2c0.eeprom", "AB8D"));
            if (!first.empty())
                std::memcpy(eeprom.data(), first.data(), std::min(first.size(), kEepromSize));
        }
        return std::make_shared<I2cOpen>(this);
    }
    std::mutex lock;
    std::vector<BYTE> eeprom;
};

std::string Hex(const void* data, DWORD size) {
    std::string s;
    for (DWORD i = 0; i < size && i < 16; ++i)
        s += plat::FormatA("%02X", static_cast<const BYTE*>(data)[i]);
    return s;
}

BOOL I2cOpen::Read(void* buffer, DWORD size, DWORD* read) {
    std::lock_guard<std::mutex> g(driver_->lock);
    const DWORD n = size < kEepromSize ? size : static_cast<DWORD>(kEepromSize);
    std::memcpy(buffer, driver_->eeprom.data(), n);
    if (read) *read = n;
    plat::LogRequest(kName, "eeprom read", Hex(buffer, n), TRUE, 0);
    return TRUE;
}

BOOL I2cOpen::Write(const void* buffer, DWORD size, DWORD* written) {
    std::lock_guard<std::mutex> g(driver_->lock);
    const DWORD n = size < kEepromSize ? size : static_cast<DWORD>(kEepromSize);
    std::memcpy(driver_->eeprom.data(), buffer, n);
    if (written) *written = n;
    plat::LogRequest(kName, "eeprom write", Hex(buffer, n), TRUE, 0);
    return TRUE;
}

BOOL I2cOpen::IoControl(DWORD code, void*, DWORD inSize, void*, DWORD outSize, DWORD* returned) {
    if (returned) *returned = 0;
    // The tests take no data.
    if (code > 4 || inSize || outSize) {
        SetLastError(code > 4 ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static const char* const kTests[] = {"ioctl test", "error conditions", "read/write byte",
                                         "buffer pattern 0..31", "buffer pattern 99..68"};
    plat::LogRequest(kName, "test", kTests[code], TRUE, 0);
    return TRUE;
}

}  // namespace

PLAT_REGISTER_DEVICE(kName, "drivers.i2c0", true, I2cTest);
