// The UEFI variable driver "EFI1:": the device's variable store behind stream
// driver requests. Each request takes one EfiVariableRequest as its input
// buffer and writes its results into it (the output buffer is not used). The
// name and data buffers are given by address, as the driver reads and writes
// them through the kernel's checked copy: a bad address fails the request
// with ERROR_INVALID_PARAMETER. A request the store answered succeeds and
// carries the store's UEFI status (not found, buffer too small, ...) in
// `status`; a request that fails as a whole sets the last-error value.
#pragma once

#include <cstdint>

#include "platform/ioctl.h"
#include "platform/types.h"

#define FILE_DEVICE_EFI_VARIABLES 0x8051u
// In: name, vendor, dataSize (the buffer's size), data. Out: status,
// attributes, dataSize (the data's size, also on buffer too small).
#define IOCTL_EFI_GET_VARIABLE \
    CTL_CODE(FILE_DEVICE_EFI_VARIABLES, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
// In: name, vendor, attributes, dataSize, data. Out: status.
#define IOCTL_EFI_SET_VARIABLE \
    CTL_CODE(FILE_DEVICE_EFI_VARIABLES, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS)
// In: name (the current one, in a buffer of nameSize bytes), vendor. Out:
// status, name, vendor, nameSize (the size written, or needed).
#define IOCTL_EFI_GET_NEXT_VARIABLE_NAME \
    CTL_CODE(FILE_DEVICE_EFI_VARIABLES, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS)

struct EfiVariableRequest {
    uint32_t nameAddress;  // UTF-16 name
    uint32_t nameSize;     // bytes of the name buffer (next-name requests)
    GUID vendor;
    uint32_t attributes;
    uint32_t dataAddress;
    uint32_t dataSize;
    uint32_t status;  // the store's UEFI status
};
static_assert(sizeof(EfiVariableRequest) == 40);
