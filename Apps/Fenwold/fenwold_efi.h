// Provisional stand-in for the UEFI layer's headers until they land; only the
// few names the media code uses.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

typedef uint32_t UINTN;
typedef int32_t INTN;
typedef UINTN EFI_STATUS;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef uint8_t BOOLEAN;
typedef void VOID;
typedef void* EFI_HANDLE;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define EFIERR(a) (0x80000000u | (a))
#define EFI_ERROR(s) (((INTN)(s)) < 0)
#define EFI_SUCCESS 0u
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_END_OF_FILE EFIERR(31)

inline VOID* AllocatePool(UINTN n) { return std::malloc(n ? n : 1); }
inline VOID* AllocateZeroPool(UINTN n) { return std::calloc(1, n ? n : 1); }
inline VOID FreePool(VOID* p) { std::free(p); }

#define DEBUG_INFO 0x40u
#define DEBUG_ERROR 0x80000000u
void FenwoldDebugPrint(UINTN level, const CHAR8* fmt, ...);
#define DEBUG(args) FenwoldDebugPrint args
UINTN Print(const CHAR16* fmt, ...);
EFI_STATUS FenwoldCalculateCrc32(VOID* data, UINTN size, UINT32* crc);
