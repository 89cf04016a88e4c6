// The hardware-information driver "HWI1:": a tree of nodes addressed by path
// ("/cpus", "/power/island@0"), each with properties that hold a number or a
// text. Node handles are never 0 and never HWI_NO_MORE_NODES.
#pragma once

#include <cstdint>

#include "platform/qz_driver.h"

#define HWI_IOCTL_HEADER_REVISION QZ_IOCTL(0x801)  // 0x1B2004, 8 in, 8 out
#define HWI_IOCTL_NODES_BY_PATH QZ_IOCTL(0x804)    // 0x1B2010, path text in, handles out
#define HWI_IOCTL_NEXT_NODE QZ_IOCTL(0x805)        // 0x1B2014, HwInfoQuery in, 4 out
#define HWI_IOCTL_FIND_DEVICE QZ_IOCTL(0x806)      // 0x1B2018, HwInfoQuery in, 4 out
#define HWI_IOCTL_PROPERTY_VALUE QZ_IOCTL(0x807)   // 0x1B201C, HwInfoQuery in, 4 out
#define HWI_IOCTL_PROPERTY_TEXT QZ_IOCTL(0x808)    // 0x1B2020, HwInfoQuery in, 128 out
static_assert(HWI_IOCTL_PROPERTY_TEXT == 0x1B2020);

#define HWI_HEADER_REVISION 1u
#define HWI_NO_MORE_NODES 0xFFFFFFFEu
#define HWI_MAX_HANDLES_BYTES 128u
#define HWI_TEXT_BYTES 128u

// The input of the node and property requests; the texts are addresses of
// NUL-terminated ASCII.
struct HwInfoQuery {
    uint32_t node;  // a node handle (next node: 0 starts at the first node)
    uint32_t flag;
    uint32_t text1;  // next node: property name; find device and properties: property name
    uint32_t text2;  // next node and find device: property value
    uint32_t text3;  // find device: the device type
};
static_assert(sizeof(HwInfoQuery) == 20);
