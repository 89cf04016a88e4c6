// The hardware timer "QZQ1:". A user-map request maps the timer's register
// window into the caller; the word at kTimerCounterOffset in it is a 32-bit
// microsecond counter that counts down, read with READ_REGISTER_ULONG
// (platform/registers.h). An operation's time is the reading before it
// minus the reading after it, in 32-bit arithmetic across the wrap.
#pragma once

#include "platform/ioctl.h"
#include "platform/types.h"

#define IOCTL_USER_MAP_TIMER CTL_CODE(0x1B, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(IOCTL_USER_MAP_TIMER == 0x1B2010);

// Which window a user-map request asks for: the free-running microsecond timer.
constexpr DWORD TIMER_MAP_SELECTOR_USEC = 2;
constexpr DWORD kTimerCounterOffset = 0x864;

// The 16-byte input record of IOCTL_USER_MAP_TIMER. The driver writes the
// mapped window's address into it; the last two words are the driver's.
struct TimerMapRequest {
    DWORD selector;
    DWORD mappedAddress;
    DWORD reserved[2];
};
static_assert(sizeof(TimerMapRequest) == 16);
