#include "sparse_image.h"

#include <algorithm>

// A wrong magic gives EFI_NOT_FOUND, which sets data that is not a sparse image apart from a
// sparse image of an unsupported layout (EFI_UNSUPPORTED).
EFI_STATUS ValidateSparseImageHeader(const SparseHeader* header) {
    if (header->Magic != SPARSE_HEADER_MAGIC) {
        DEBUG((DEBUG_ERROR, "Invalid sparse image signature: %08x\n", header->Magic));
        return EFI_NOT_FOUND;
    }
    if (header->MajorVersion != SPARSE_MAJOR_VERSION) {
        DEBUG((DEBUG_ERROR, "Unsupported sparse image header major version: %d\n",
               (UINT32)header->MajorVersion));
        return EFI_UNSUPPORTED;
    }
    // Both record sizes must match exactly because the walk steps by sizeof: the first chunk is
    // taken at byte 28 and chunk data 12 bytes after its header.
    if (header->FileHeaderSize != sizeof(SparseHeader)) {
        DEBUG((DEBUG_ERROR, "Unexpected image header size: %x\n", (UINT32)header->FileHeaderSize));
        return EFI_UNSUPPORTED;
    }
    if (header->ChunkHeaderSize != sizeof(ChunkHeader)) {
        DEBUG((DEBUG_ERROR, "Unexpected chunk header size: %x\n", (UINT32)header->ChunkHeaderSize));
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

namespace {

// Writes size bytes of the repeated 32-bit value from one bounded buffer.
EFI_STATUS WriteFill(SparseSink& sink, UINT64 offset, UINT64 size, UINT32 value) {
    // A small fill allocates only what it needs. Callers pass a size above zero, so the buffer is
    // never empty.
    UINTN bufferBytes = (UINTN)std::min<UINT64>(size, kFillBufferBytes);
    bufferBytes = (bufferBytes + 3) & ~3u;  // whole words: every piece starts in phase
    UINT32* buffer = (UINT32*)AllocatePool(bufferBytes);
    if (buffer == nullptr) {
        DEBUG((DEBUG_ERROR, "WriteSpareImage - AllocatePool for FillBuffer Failed: %r\n",
               EFI_OUT_OF_RESOURCES));
        return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN i = 0; i < bufferBytes / 4; i++) buffer[i] = value;
    EFI_STATUS status = EFI_SUCCESS;
    while (size > 0) {
        // The last piece may be shorter than the buffer: a fill of 0x280000 bytes goes out as
        // 0x100000, 0x100000 and 0x80000. With a size of 6 the buffer is 8 bytes, but only 6 are
        // written.
        UINTN piece = (UINTN)std::min<UINT64>(size, bufferBytes);
        status = sink.Write(offset, piece, buffer);
        if (EFI_ERROR(status)) {
            DEBUG((DEBUG_ERROR, "Unable to write fill chunk data: %r\n", status));
            break;
        }
        offset += piece;
        size -= piece;
    }
    FreePool(buffer);
    return status;
}

}  // namespace

EFI_STATUS ExpandSparseImage(const UINT8* image, UINTN imageSize, UINT64 partitionBytes,
                             SparseSink& sink) {
    if (image == nullptr || imageSize < sizeof(SparseHeader)) {
        DEBUG((DEBUG_ERROR, "Sparse image is shorter than its header: %d bytes\n", imageSize));
        return EFI_VOLUME_CORRUPTED;
    }
    SparseHeader header;
    memcpy(&header, image, sizeof header);
    EFI_STATUS status = ValidateSparseImageHeader(&header);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "WriteSpareImage - ValidateSparseImageHeader Failed: %r\n", status));
        return status;
    }
    DEBUG((DEBUG_INFO, "Sparse Image Header\n"));
    DEBUG((DEBUG_INFO, "  Block Size: 0x%x\n", header.BlockSize));
    DEBUG((DEBUG_INFO, "  Total Blocks: %d\n", header.TotalBlocks));
    DEBUG((DEBUG_INFO, "  Total Chunks: %d\n", header.TotalChunks));
    DEBUG((DEBUG_INFO, "  CRC32: 0x%08x\n", header.ImageChecksum));

    const UINT64 imageBytes = (UINT64)header.BlockSize * header.TotalBlocks;
    if (imageBytes > partitionBytes) {
        DEBUG((DEBUG_ERROR, "Error: volume size exceeds partition size\n"));
        return EFI_OUT_OF_RESOURCES;
    }

    UINT64 offset = 0;
    UINTN pos = sizeof(SparseHeader);
    for (UINT32 chunk = 0; chunk < header.TotalChunks; chunk++) {
        const UINTN left = imageSize - pos;
        ChunkHeader ch;
        if (left < sizeof ch) {
            DEBUG((DEBUG_ERROR, "Error: chunk %d header runs past the end of the image\n", chunk));
            return EFI_VOLUME_CORRUPTED;
        }
        memcpy(&ch, image + pos, sizeof ch);
        // A chunk of a kind this writer does not know is refused as such,
        // whatever its sizes say.
        if (ch.ChunkType != CHUNK_TYPE_RAW && ch.ChunkType != CHUNK_TYPE_FILL &&
            ch.ChunkType != CHUNK_TYPE_DONT_CARE && ch.ChunkType != CHUNK_TYPE_CRC32) {
            DEBUG((DEBUG_ERROR, "ERROR: Unknown chunk type: %x\n", (UINT32)ch.ChunkType));
            return EFI_UNSUPPORTED;
        }
        if (ch.TotalSize < sizeof ch || ch.TotalSize > left) {
            DEBUG((DEBUG_ERROR, "Error: chunk %d size 0x%x does not fit the image\n", chunk,
                   ch.TotalSize));
            return EFI_VOLUME_CORRUPTED;
        }
        const UINT8* data = image + pos + sizeof ch;
        const UINT32 dataSize = ch.TotalSize - (UINT32)sizeof ch;
        const UINT64 outBytes = (UINT64)ch.ChunkSize * header.BlockSize;
        if (ch.ChunkType != CHUNK_TYPE_CRC32 && outBytes > imageBytes - offset) {
            DEBUG((DEBUG_ERROR, "Error: chunk %d runs past the end of the image (0x%x blocks)\n",
                   chunk, ch.ChunkSize));
            return EFI_VOLUME_CORRUPTED;
        }
        switch (ch.ChunkType) {
            case CHUNK_TYPE_RAW:
                DEBUG((DEBUG_INFO, "Writing chunk %d: 0x%x blocks\n", chunk, ch.ChunkSize));
                if ((UINT64)dataSize != outBytes) {
                    DEBUG((DEBUG_ERROR, "Error: out block count does not match input size!\n"));
                    return EFI_VOLUME_CORRUPTED;
                }
                if (dataSize > 0) {
                    status = sink.Write(offset, dataSize, data);
                    if (EFI_ERROR(status)) {
                        DEBUG((DEBUG_ERROR, "Unable to write chunk data: %r\n", status));
                        return status;
                    }
                }
                break;
            case CHUNK_TYPE_FILL: {
                DEBUG((DEBUG_INFO, "Filling chunk %d: 0x%x blocks\n", chunk, ch.ChunkSize));
                if (dataSize < 4) {
                    DEBUG((DEBUG_ERROR, "Error: FILL chunk %d holds no fill value\n", chunk));
                    return EFI_VOLUME_CORRUPTED;
                }
                if (dataSize != 4)
                    DEBUG((DEBUG_ERROR, "WARNING: FILL should only be 4 bytes of data\n"));
                UINT32 value;
                memcpy(&value, data, 4);
                if (outBytes > 0) {
                    status = WriteFill(sink, offset, outBytes, value);
                    if (EFI_ERROR(status)) return status;
                }
                break;
            }
            case CHUNK_TYPE_DONT_CARE:
                DEBUG((DEBUG_INFO, "Skipping chunk %d: 0x%x blocks\n", chunk, ch.ChunkSize));
                if (dataSize != 0)
                    DEBUG((DEBUG_ERROR, "WARNING: DONT CARE should have no chunk data\n"));
                break;
            case CHUNK_TYPE_CRC32:
                DEBUG((DEBUG_INFO, "CRC chunk %d\n", chunk));
                if (dataSize != 4)
                    DEBUG((DEBUG_ERROR, "WARNING: CRC32 should only be 4 bytes of data\n"));
                break;
            default:
                return EFI_UNSUPPORTED;
        }
        if (ch.ChunkType != CHUNK_TYPE_CRC32) offset += outBytes;
        pos += ch.TotalSize;
    }
    return EFI_SUCCESS;
}
