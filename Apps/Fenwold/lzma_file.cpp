/*
 * Turns a compressed file into a decoded pool buffer. ReadAndDecompressFileToBuffer loads the
 * whole file and hands it to DecompressBuffer, which takes the output size from the header,
 * allocates that much and decodes in a single LzmaDecode call. The decoder's own state comes from
 * a fixed scratch buffer through ScratchAllocate, so input, output and scratch are all in memory
 * at once. The result pointers are set only on success and are otherwise null and 0.
 */
#include "lzma_file.h"

#include "LzmaDec.h"
#include "media_files.h"

namespace {

// The decoder takes its state from the scratch buffer, one bump at a time; it
// frees nothing that matters before the whole buffer is released.
struct ScratchAlloc {
    // Must stay the first member: the decoder hands back a pointer to it, which ScratchAllocate
    // casts to the whole structure.
    ISzAlloc iface;
    UINT8* base;
    UINTN used;
    UINTN size;
};

void* ScratchAllocate(void* p, size_t size) {
    ScratchAlloc* a = (ScratchAlloc*)p;
    // Rounds up to a multiple of 8: 13 used bytes become 16, and 16 stay 16.
    UINTN aligned = (a->used + 7) & ~(UINTN)7;
    // Compares size with the space left, because aligned + size could wrap.
    if (aligned > a->size || size > a->size - aligned) return nullptr;
    a->used = aligned + size;
    return a->base + aligned;
}

void ScratchFree(void*, void*) {}

void ConsoleAndDebug(const CHAR16* consoleFmt, const CHAR8* debugFmt, EFI_STATUS status) {
    Print(consoleFmt, status);
    DEBUG((DEBUG_ERROR, debugFmt, status));
}

}  // namespace

EFI_STATUS DecompressBuffer(const VOID* source, UINTN sourceSize, VOID** destination,
                            UINTN* destinationSize) {
    *destination = nullptr;
    *destinationSize = 0;
    const UINT8* src = (const UINT8*)source;
    // The size is stored lowest byte first, so the loop below starts at the highest: bytes 00 10
    // followed by six zeros give 0x1000.
    UINT64 declared = 0;
    if (src != nullptr && sourceSize >= kLzmaHeaderSize)
        for (int i = 7; i >= 0; i--) declared = (declared << 8) | src[LZMA_PROPS_SIZE + i];
    if (src == nullptr || sourceSize < kLzmaHeaderSize || declared > 0xFFFFFFFFull) {
        ConsoleAndDebug(u"Failed to get decompress buffer info: %r\n",
                        "Failed to get decompress buffer info: %r\n", EFI_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
    }
    UINTN destSize = (UINTN)declared;
    DEBUG((DEBUG_INFO, "Decompression info: DestSize: %d ScratchSize: %d\n", destSize,
           kLzmaScratchSize));

    UINT8* scratch = (UINT8*)AllocatePool(kLzmaScratchSize);
    if (scratch == nullptr) {
        ConsoleAndDebug(u"Unable to allocate scratch buffer for decompression - %r\n",
                        "Unable to allocate scratch buffer for decompression - %r\n",
                        EFI_OUT_OF_RESOURCES);
        return EFI_OUT_OF_RESOURCES;
    }
    UINT8* dest = (UINT8*)AllocatePool(destSize);
    if (dest == nullptr) {
        FreePool(scratch);
        ConsoleAndDebug(u"Unable to allocate buffer for decompression - %r\n",
                        "Unable to allocate buffer for decompression - %r\n", EFI_OUT_OF_RESOURCES);
        return EFI_OUT_OF_RESOURCES;
    }

    DEBUG((DEBUG_INFO, "Decompress the data\n"));
    ScratchAlloc alloc = {{ScratchAllocate, ScratchFree}, scratch, 0, kLzmaScratchSize};
    // Both lengths go in as limits and come back as the bytes produced and consumed, which is what
    // allows the comparison with destSize.
    SizeT outLen = destSize;
    SizeT inLen = sourceSize - kLzmaHeaderSize;
    ELzmaStatus lzmaStatus = LZMA_STATUS_NOT_SPECIFIED;
    // The properties are the first bytes of src. If they call for more state than the scratch
    // buffer holds, ScratchAllocate returns null and the decode fails, reported like a broken
    // stream.
    SRes res = LzmaDecode(dest, &outLen, src + kLzmaHeaderSize, &inLen, src, LZMA_PROPS_SIZE,
                          LZMA_FINISH_END, &lzmaStatus, &alloc.iface);
    FreePool(scratch);
    // A stream that ends early with its end mark leaves the rest of the buffer
    // unwritten: that is as bad as a broken stream.
    if (res != SZ_OK || outLen != destSize) {
        FreePool(dest);
        ConsoleAndDebug(u"Decompress Failed with error - %r\n",
                        "Decompress Failed with error - %r\n", EFI_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
    }
    *destination = dest;
    *destinationSize = destSize;
    return EFI_SUCCESS;
}

EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_PROTOCOL* File, UINTN* Size, VOID** Buffer) {
    *Size = 0;
    *Buffer = nullptr;
    UINTN compressedSize = 0;
    VOID* compressed = nullptr;
    EFI_STATUS status = ReadFileToBuffer(File, &compressedSize, &compressed);
    if (EFI_ERROR(status)) return status;
    status = DecompressBuffer(compressed, compressedSize, Buffer, Size);
    // Freed before the status is looked at, so both outcomes release the compressed copy.
    FreePool(compressed);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR,
               "FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: %r\n", status));
        return status;
    }
    DEBUG((DEBUG_INFO, "Decompression completed\n"));
    return EFI_SUCCESS;
}
