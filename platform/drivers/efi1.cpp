// The UEFI variable driver "EFI1:" over the device's variable store (the same
// store the firmware's runtime services use). The request record and its
// codes are in efi_driver.h.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/caller_memory.h"
#include "platform/device.h"
#include "platform/efi_driver.h"
#include "platform/errors.h"
#include "platform/uefivars.h"

namespace {

namespace uv = plat::uefivars;

// Longest name read from a caller, in characters: longer than any name the
// store can hold, so such a name is the store's to refuse.
constexpr size_t kMaxNameChars = 1024;
// Largest name buffer the driver works with; a caller's bigger buffer is used
// only as far as this.
constexpr uint32_t kMaxNameBuffer = 64 * 1024;

BOOL failWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

uv::Guid toStoreGuid(const GUID& g) {
    uv::Guid out;
    static_assert(sizeof out == sizeof g);
    std::memcpy(&out, &g, sizeof out);
    return out;
}

// Reads a terminated name from the caller, a page at a time so that a name at
// the end of its mapping is read without touching the next page.
bool readName(uint32_t address, std::u16string* name) {
    name->clear();
    constexpr uint32_t kPage = 4096;
    while (name->size() <= kMaxNameChars) {
        uint32_t chunk = kPage - (address % kPage);
        if (chunk < 2) chunk += kPage;
        std::vector<char16_t> buf(chunk / 2);
        if (!plat::ReadCallerMemory(address, buf.data(), buf.size() * 2)) return false;
        for (char16_t c : buf) {
            if (c == 0) return true;
            name->push_back(c);
        }
        address += static_cast<uint32_t>(buf.size() * 2);
    }
    return true;  // too long: the store refuses it
}

BOOL getVariable(EfiVariableRequest* r) {
    std::u16string name;
    if (!readName(r->nameAddress, &name)) return failWith(ERROR_INVALID_PARAMETER);
    if (r->dataSize != 0 && r->dataAddress == 0) {
        r->status = uv::kInvalidParameter;
        return TRUE;
    }
    // The store holds nothing bigger than its limit, so a bigger buffer is
    // never needed in full.
    uint32_t size = r->dataSize < uv::kMaxDataSize ? r->dataSize : uv::kMaxDataSize;
    std::vector<uint8_t> data(size);
    uint32_t attributes = 0;
    uint32_t st = uv::GetVariable(name.c_str(), toStoreGuid(r->vendor), &attributes, &size,
                                  data.empty() ? nullptr : data.data());
    if (st == uv::kSuccess && size != 0 &&
        !plat::WriteCallerMemory(r->dataAddress, data.data(), size))
        return failWith(ERROR_INVALID_PARAMETER);
    if (st == uv::kSuccess || st == uv::kBufferTooSmall) {
        r->dataSize = size;
        r->attributes = attributes;
    }
    r->status = st;
    return TRUE;
}

BOOL setVariable(EfiVariableRequest* r) {
    std::u16string name;
    if (!readName(r->nameAddress, &name)) return failWith(ERROR_INVALID_PARAMETER);
    if (r->dataSize > uv::kMaxDataSize) {
        r->status = uv::kOutOfResources;
        return TRUE;
    }
    std::vector<uint8_t> data(r->dataSize);
    if (!data.empty() && !plat::ReadCallerMemory(r->dataAddress, data.data(), data.size()))
        return failWith(ERROR_INVALID_PARAMETER);
    r->status = uv::SetVariable(name.c_str(), toStoreGuid(r->vendor), r->attributes, r->dataSize,
                                data.empty() ? nullptr : data.data());
    return TRUE;
}

BOOL getNextVariableName(EfiVariableRequest* r) {
    uint32_t size = r->nameSize < kMaxNameBuffer ? r->nameSize : kMaxNameBuffer;
    // Room for a terminator after what the caller gave, so the store sees the
    // caller's bytes and nothing past them.
    std::vector<char16_t> name(size / 2 + 1, 0);
    if (size >= 2 && !plat::ReadCallerMemory(r->nameAddress, name.data(), size / 2 * 2))
        return failWith(ERROR_INVALID_PARAMETER);
    uv::Guid vendor = toStoreGuid(r->vendor);
    uint32_t st = uv::GetNextVariableName(&size, name.data(), &vendor);
    if (st == uv::kSuccess) {
        if (!plat::WriteCallerMemory(r->nameAddress, name.data(), size))
            return failWith(ERROR_INVALID_PARAMETER);
        std::memcpy(&r->vendor, &vendor, sizeof vendor);
    }
    if (st == uv::kSuccess || st == uv::kBufferTooSmall) r->nameSize = size;
    r->status = st;
    return TRUE;
}

class EfiOpen : public plat::DeviceOpen {
  public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
        if (returned) *returned = 0;
        if (!in || inSize != sizeof(EfiVariableRequest)) return failWith(ERROR_INVALID_PARAMETER);
        EfiVariableRequest r;
        std::memcpy(&r, in, sizeof r);
        BOOL ok;
        switch (code) {
            case IOCTL_EFI_GET_VARIABLE:
                ok = getVariable(&r);
                break;
            case IOCTL_EFI_SET_VARIABLE:
                ok = setVariable(&r);
                break;
            case IOCTL_EFI_GET_NEXT_VARIABLE_NAME:
                ok = getNextVariableName(&r);
                break;
            default:
                return failWith(ERROR_NOT_SUPPORTED);
        }
        if (!ok) return FALSE;
        std::memcpy(in, &r, sizeof r);
        return TRUE;
    }
};

class EfiVariables : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<EfiOpen>();
    }
};

}  // namespace

PLAT_REGISTER_DEVICE(u"EFI1:", "drivers.efi1", true, EfiVariables);
