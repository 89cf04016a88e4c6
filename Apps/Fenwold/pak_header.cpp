/*
 * Fetches the package's version text in three layers: GetPakVersion opens the installer's
 * directory, ReadPakVersion loads "pak.hdr" into a pool buffer, and ParsePakHeader checks the
 * bytes and copies the text out. Each layer sets the result to null first and releases what it
 * acquired whether or not the inner step succeeded, so only the version string outlives a call.
 */
#include "pak_header.h"

#include <cstddef>

#include "media_files.h"

EFI_STATUS ParsePakHeader(UINT8* buffer, UINTN size, CHAR8** version) {
    *version = nullptr;
    if (buffer == nullptr || size < sizeof(PakHeader)) {
        DEBUG((DEBUG_ERROR, "Package header is too short: %d bytes\n", size));
        return EFI_VOLUME_CORRUPTED;
    }
    PakHeader header;
    memcpy(&header, buffer, sizeof header);
    // The length must cover the four leading fields (16 bytes) and stay inside the file, because
    // the checksum below reads that many bytes from buffer.
    if (header.HeaderLength < offsetof(PakHeader, Reserved) || header.HeaderLength > size) {
        DEBUG((DEBUG_ERROR, "Package header length %d does not fit the file of %d bytes\n",
               header.HeaderLength, size));
        return EFI_VOLUME_CORRUPTED;
    }
    const UINT32 zero = 0;
    memcpy(buffer + offsetof(PakHeader, HdrCrc32), &zero, sizeof zero);
    UINT32 crc = 0;
    EFI_STATUS status = gBS->CalculateCrc32(buffer, header.HeaderLength, &crc);
    // The stored checksum goes back before status is looked at, so the buffer is whole again on
    // the failure path too.
    memcpy(buffer + offsetof(PakHeader, HdrCrc32), &header.HdrCrc32, sizeof header.HdrCrc32);
    if (EFI_ERROR(status)) return status;
    if (crc != header.HdrCrc32) {
        DEBUG((DEBUG_ERROR, "Invalid HdrCrc32: calculated 0x%X, read from pak 0x%X\n", crc,
               header.HdrCrc32));
        return EFI_VOLUME_CORRUPTED;
    }
    if (header.Magic != PAK_HEADER_MAGIC) return EFI_VOLUME_CORRUPTED;
    if (header.Format != PAK_HEADER_FORMAT) return EFI_UNSUPPORTED;
    CHAR8* text = (CHAR8*)AllocateZeroPool(kPakVersionSize);
    if (text == nullptr) return EFI_OUT_OF_RESOURCES;
    // A version that fills all 256 bytes has no terminator of its own; the zeroed 257th byte ends
    // it.
    memcpy(text, header.Version, sizeof header.Version);
    *version = text;
    return EFI_SUCCESS;
}

EFI_STATUS ReadPakVersion(EFI_FILE_PROTOCOL* directory, CHAR8** version) {
    *version = nullptr;
    EFI_FILE_PROTOCOL* file = nullptr;
    EFI_STATUS status = directory->Open(directory, &file, u"pak.hdr", EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(status)) return status;
    UINTN size = 0;
    VOID* buffer = nullptr;
    status = ReadFileToBuffer(file, &size, &buffer);
    if (!EFI_ERROR(status)) {
        status = ParsePakHeader((UINT8*)buffer, size, version);
        FreePool(buffer);
    }
    file->Close(file);
    return status;
}

EFI_STATUS GetPakVersion(CHAR8** version) {
    *version = nullptr;
    EFI_FILE_PROTOCOL* directory = nullptr;
    EFI_STATUS status = OpenInstallerDirectory(&directory);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "Unable to open installer directory\n"));
        return status;
    }
    status = ReadPakVersion(directory, version);
    directory->Close(directory);
    return status;
}
