// The device's UEFI variable store: uefi/vars/ under the device root, one file
// per variable named <Name>-<guid> (the GUID in lower-case 8-4-4-4-12 form)
// holding a 4-byte little-endian attributes word and then the data, the layout
// of Linux's efivarfs. Files are replaced atomically. Results are EFI status
// values (the firmware's runtime services, the "EFI1:" driver and the Quillon
// library all answer with them).
#pragma once

#include <cstdint>
#include <string>

namespace plat::uefivars {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidParameter = 0x80000002u;
constexpr uint32_t kUnsupported = 0x80000003u;
constexpr uint32_t kBufferTooSmall = 0x80000005u;
constexpr uint32_t kDeviceError = 0x80000007u;
constexpr uint32_t kWriteProtected = 0x80000008u;
constexpr uint32_t kOutOfResources = 0x80000009u;
constexpr uint32_t kNotFound = 0x8000000Eu;

constexpr uint32_t kNonVolatile = 0x1u;
constexpr uint32_t kBootServiceAccess = 0x2u;
constexpr uint32_t kRuntimeAccess = 0x4u;
constexpr uint32_t kAuthenticatedWrite = 0x10u;
constexpr uint32_t kTimeBasedAuthenticatedWrite = 0x20u;
constexpr uint32_t kAppendWrite = 0x40u;

// Largest data a variable may hold.
constexpr uint32_t kMaxDataSize = 64 * 1024;

// Reads a variable. *dataSize is the buffer's size in; out, the data's size.
// kBufferTooSmall (with the size needed) when it does not fit; kNotFound when
// there is no such variable; kInvalidParameter for a null or empty name, a
// null size or a null buffer with room asked for. attributes may be null.
uint32_t GetVariable(const char16_t* name, const Guid& vendor, uint32_t* attributes,
                     uint32_t* dataSize, void* data);
// Writes a variable. dataSize 0 (without kAppendWrite) deletes it (kNotFound
// when there is none); a write with data never deletes. An existing variable
// keeps its attributes (others: kInvalidParameter) unless kAppendWrite, which
// appends the data; a new one needs an access bit (kInvalidParameter).
// Authenticated writes are kUnsupported.
uint32_t SetVariable(const char16_t* name, const Guid& vendor, uint32_t attributes,
                     uint32_t dataSize, const void* data);
// Enumerates: *nameSize is the name buffer's size in bytes. Start with an empty
// name; each call gives the next (name, vendor) in a stable order; kNotFound
// after the last; kBufferTooSmall with the size needed; kInvalidParameter when
// the name given is not an existing variable or has no terminator in the buffer.
uint32_t GetNextVariableName(uint32_t* nameSize, char16_t* name, Guid* vendor);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string GuidToString(const Guid& guid);
// Parses that form (either case); false when it is not one.
bool ParseGuid(const std::string& text, Guid* guid);
// Host folder of the store.
std::string StoreDir();

}  // namespace plat::uefivars
