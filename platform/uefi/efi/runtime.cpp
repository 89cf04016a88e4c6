// The little a freestanding C++ firmware image needs of a C and C++ runtime:
// the memory and string functions the compiler and the library call, the heap
// over the firmware's pool, and the library's failure paths. An image has no
// exceptions and never exits through a C runtime, so a failure the library
// cannot report stops the machine with a message instead.
//
// No <cstring> here: its declarations are marked as never throwing, which
// these definitions would contradict.
#include <cstddef>
#include <new>

#include "uefi/system_table.h"

extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;

namespace {

[[noreturn]] void Fatal(const char* what) {
    if (gST != nullptr && gST->ConOut != nullptr) {
        CHAR16 line[160];
        size_t n = 0;
        for (const char* p = "fatal: "; *p; ++p) line[n++] = CHAR16(*p);
        for (const char* p = what; *p && n < 150; ++p) line[n++] = CHAR16(UINT8(*p));
        line[n++] = u'\r';
        line[n++] = u'\n';
        line[n] = 0;
        gST->ConOut->OutputString(gST->ConOut, line);
    }
    // Nothing can go on: the machine is switched off rather than left hanging.
    if (gST != nullptr && gST->RuntimeServices != nullptr)
        gST->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_ABORTED, 0, nullptr);
    for (;;) {
    }
}

void* PoolAllocate(size_t size) {
    void* p = nullptr;
    if (gBS == nullptr || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, size ? size : 1, &p)))
        Fatal("out of memory");
    return p;
}

void PoolFree(void* p) {
    if (p != nullptr && gBS != nullptr) gBS->FreePool(p);
}

}  // namespace

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
    UINT8* d = static_cast<UINT8*>(dest);
    const UINT8* s = static_cast<const UINT8*>(src);
    while (n--) *d++ = *s++;
    return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
    UINT8* d = static_cast<UINT8*>(dest);
    const UINT8* s = static_cast<const UINT8*>(src);
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dest;
}

void* memset(void* dest, int value, size_t n) {
    UINT8* d = static_cast<UINT8*>(dest);
    while (n--) *d++ = UINT8(value);
    return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
    const UINT8* x = static_cast<const UINT8*>(a);
    const UINT8* y = static_cast<const UINT8*>(b);
    for (; n--; ++x, ++y)
        if (*x != *y) return int(*x) - int(*y);
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == char(c)) return const_cast<char*>(s);
        if (*s == 0) return nullptr;
    }
}

int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return int(UINT8(*a)) - int(UINT8(*b));
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b || *a == 0) return int(UINT8(*a)) - int(UINT8(*b));
    }
    return 0;
}

char* strstr(const char* s, const char* find) {
    size_t n = strlen(find);
    for (; *s; ++s)
        if (strncmp(s, find, n) == 0) return const_cast<char*>(s);
    return n == 0 ? const_cast<char*>(s) : nullptr;
}

// Images never unload through a C runtime: destructors of statics are not run.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;
void __cxa_pure_virtual() { Fatal("pure virtual call"); }
// The library's reference counts need no locked operations: an image runs on
// one processor.
char __libc_single_threaded = 1;
void abort() { Fatal("abort"); }

}  // extern "C"

void* operator new(size_t size) { return PoolAllocate(size); }
void* operator new[](size_t size) { return PoolAllocate(size); }
void operator delete(void* p) noexcept { PoolFree(p); }
void operator delete[](void* p) noexcept { PoolFree(p); }
void operator delete(void* p, size_t) noexcept { PoolFree(p); }
void operator delete[](void* p, size_t) noexcept { PoolFree(p); }

namespace std {
// The library's checked operations (bounds, lengths) end here when one fails.
[[noreturn]] void __glibcxx_assert_fail(const char*, int, const char*,
                                        const char* condition) noexcept {
    Fatal(condition);
}
[[noreturn]] void __throw_bad_alloc() { Fatal("out of memory"); }
[[noreturn]] void __throw_bad_array_new_length() { Fatal("bad array length"); }
[[noreturn]] void __throw_length_error(const char* what) { Fatal(what); }
[[noreturn]] void __throw_logic_error(const char* what) { Fatal(what); }
[[noreturn]] void __throw_out_of_range(const char* what) { Fatal(what); }
[[noreturn]] void __throw_out_of_range_fmt(const char* what, ...) { Fatal(what); }
[[noreturn]] void __throw_invalid_argument(const char* what) { Fatal(what); }
}  // namespace std
