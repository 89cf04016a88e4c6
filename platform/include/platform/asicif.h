// The ASIC interface driver "ASC1:", opened as "\$device\ASC1": the
// formatter's ASICs, their registers and the memory behind them, their board
// EEPROMs and GPIOs, and the PCI configuration space of the board's PCIe bus.
// Requests carry plain small codes and one fixed-size record each, answered
// in place; fields the driver does not answer come back as they were sent.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

#define IOCTL_ASICIF_GET_VERSION 0x1A0Bu
#define IOCTL_ASICIF_GET_DEVICES 0x1A0Cu
#define IOCTL_ASICIF_SETUP_MEMORY 0x1A0Du
#define IOCTL_ASICIF_CLEAR_MEMORY 0x1A0Eu
#define IOCTL_ASICIF_COPYBLOCK_TEST 0x1A0Fu
#define IOCTL_ASICIF_EEPROM 0x1A12u
#define IOCTL_ASICIF_SET_DEBUG_LEVELS 0x1A14u
#define IOCTL_ASICIF_ACCESS 0x1A15u
#define IOCTL_ASICIF_COPYBLOCK_PATTERN 0x1A16u
#define IOCTL_ASICIF_GPIO 0x1A17u
#define IOCTL_ASICIF_PCI_CONFIG_READ 0x1A18u
#define IOCTL_ASICIF_PCI_CONFIG_WRITE 0x1A19u
#define IOCTL_ASICIF_WARMBOOT 0x1A1Au
#define IOCTL_ASICIF_ENTER_SLEEP 0x1A1Bu
#define IOCTL_ASICIF_EXIT_SLEEP 0x1A1Cu

#define ASICIF_MAX_ASICS 6

struct AsicVersionInfo {
    DWORD major;
    DWORD minor;
};
static_assert(sizeof(AsicVersionInfo) == 8);

struct AsicDeviceEntry {
    DWORD asicType;
    DWORD memoryMB;
    DWORD revLetter;
    DWORD revNumber;
    DWORD boardId;
    LONG boardRev;  // -1: the board has none
    DWORD clockMHz;
    DWORD physAddress;
    DWORD devError;
    DWORD reserved[3];
};
static_assert(sizeof(AsicDeviceEntry) == 48);

struct AsicDeviceList {
    DWORD count;
    AsicDeviceEntry entries[ASICIF_MAX_ASICS];
};
static_assert(sizeof(AsicDeviceList) == 292);

// Memory domains and access operations.
#define ASIC_DOMAIN_LOCAL 0u
#define ASIC_DOMAIN_REGISTERS 1u
#define ASIC_DOMAIN_MEMORY 2u
#define ASIC_DOMAIN_PROCESSOR 3u
#define ASIC_OP_WRITE32 0u
#define ASIC_OP_WRITE16 1u
#define ASIC_OP_WRITE8 2u
#define ASIC_OP_READ32 3u
#define ASIC_OP_READ16 4u
#define ASIC_OP_READ8 5u
#define ASIC_OP_BLOCK_READ 6u

struct AsicAccessRequest {
    DWORD asic;
    DWORD domain;
    DWORD op;
    DWORD offset;
    DWORD value32;
    WORD value16;
    BYTE value8;
    BYTE pad;
    DWORD buffer;  // address of the caller's buffer of a block read
    DWORD length;  // in: bytes wanted; out: bytes delivered
    DWORD blockFlag;
};
static_assert(sizeof(AsicAccessRequest) == 36);
static_assert(offsetof(AsicAccessRequest, value16) == 20);
static_assert(offsetof(AsicAccessRequest, value8) == 22);
static_assert(offsetof(AsicAccessRequest, buffer) == 24);

struct AsicMemSetupRequest {
    DWORD asic;
    DWORD memoryMB;  // in: wanted; out: initialised
    DWORD contigSetAside;
    DWORD dithering;
};
static_assert(sizeof(AsicMemSetupRequest) == 16);

struct AsicMemClearRequest {
    DWORD asic;
    DWORD offset;
    DWORD length;
};
static_assert(sizeof(AsicMemClearRequest) == 12);

struct AsicMemTestRequest {
    DWORD asic;
    DWORD reserved;
    DWORD size;
    DWORD testType;
    DWORD result;  // non-zero: passed
};
static_assert(sizeof(AsicMemTestRequest) == 20);

struct AsicEepromRequest {
    DWORD select;  // the ASIC's board EEPROM, or 1 for the memory module's SPD
    DWORD write;
    DWORD address;
    DWORD value;
    DWORD reserved;
    DWORD status;  // non-zero when the EEPROM answered
};
static_assert(sizeof(AsicEepromRequest) == 24);

struct AsicDebugLevels {
    DWORD general;
    DWORD isr;
    DWORD entryExit;
    DWORD queue;
};
static_assert(sizeof(AsicDebugLevels) == 16);

struct AsicPatternRequest {
    DWORD asic;
    DWORD write;
    DWORD start;
    DWORD length;
    DWORD patternType;
    DWORD copyBlock;
    LONG loops;  // -1: endless
};
static_assert(sizeof(AsicPatternRequest) == 28);

struct AsicGpioRequest {
    DWORD asic;
    DWORD write;
    DWORD bit;
    DWORD value;
};
static_assert(sizeof(AsicGpioRequest) == 16);

struct PcieConfigRequest {
    DWORD bus;
    DWORD device;
    DWORD function;
    DWORD config[16];  // the first 64 bytes of the function's configuration space
};
static_assert(sizeof(PcieConfigRequest) == 76);

struct PcieConfigWriteRequest {
    DWORD bus;
    DWORD device;
    DWORD function;
    DWORD offset;
    DWORD value;
};
static_assert(sizeof(PcieConfigWriteRequest) == 20);

struct AsicWarmbootRequest {
    DWORD set;
    DWORD warmboot;
};
static_assert(sizeof(AsicWarmbootRequest) == 8);

struct AsicSleepRequest {
    LONG asic;
    DWORD reserved;
};
static_assert(sizeof(AsicSleepRequest) == 8);

struct AsicWakeRequest {
    LONG asic;
};
static_assert(sizeof(AsicWakeRequest) == 4);

// The formatter maker's PCI vendor id, under which its own chips answer.
#define ASIC_PCI_VENDOR 0x1F0Bu

// ASIC type codes of the chips the board carries by default.
#define ASIC_TYPE_VELDRA 0x5A10u
#define ASIC_TYPE_KORVIN 0x5A20u

namespace plat {

// The configuration space the driver lays out when the profile names no file
// of its own ([drivers.asc1] pci = "<file>"), in the text form `lspci -x`
// prints and `lspci -F` reads: a "BB:DD.F" line per function, then lines of
// sixteen bytes headed by their offset.
const std::string& AsicDefaultPciLayout();

}  // namespace plat
