// Expanding a sparse image: the on-file records and a chunk walk that hands the
// expanded bytes to a sink. The walk never trusts a length from the file: every
// chunk is checked against the bytes that are left, the declared image size and
// the partition before anything is written.
#pragma once

#include "fenwold_efi.h"

#define SPARSE_HEADER_MAGIC 0xED26FF3Au
#define SPARSE_MAJOR_VERSION 1u
#define CHUNK_TYPE_RAW 0xCAC1u
#define CHUNK_TYPE_FILL 0xCAC2u
#define CHUNK_TYPE_DONT_CARE 0xCAC3u
#define CHUNK_TYPE_CRC32 0xCAC4u

#pragma pack(push, 1)
struct SparseHeader {
    UINT32 Magic;
    UINT16 MajorVersion;
    UINT16 MinorVersion;
    UINT16 FileHeaderSize;
    UINT16 ChunkHeaderSize;
    UINT32 BlockSize;
    UINT32 TotalBlocks;
    UINT32 TotalChunks;
    UINT32 ImageChecksum;
};
struct ChunkHeader {
    UINT16 ChunkType;
    UINT16 Reserved;
    UINT32 ChunkSize;  // in blocks of the expanded image
    UINT32 TotalSize;  // bytes in the file, this header included
};
#pragma pack(pop)
static_assert(sizeof(SparseHeader) == 28);
static_assert(sizeof(ChunkHeader) == 12);

// The largest piece a FILL chunk is written in; larger fills are written from
// this one buffer again and again, so a huge fill costs no more memory.
constexpr UINT32 kFillBufferBytes = 1u << 20;

// Where the expanded bytes go. Offsets are bytes from the start of the target.
class SparseSink {
  public:
    virtual ~SparseSink() = default;
    virtual EFI_STATUS Write(UINT64 offset, UINTN size, const VOID* data) = 0;
};

// Checks the file header; the minor version and the image checksum are not
// checked.
EFI_STATUS ValidateSparseImageHeader(const SparseHeader* header);

// Walks the chunks of a whole sparse image held in memory and writes them to the
// sink. partitionBytes is the size of the target: an image that would expand
// past it is refused with EFI_OUT_OF_RESOURCES before anything is written.
EFI_STATUS ExpandSparseImage(const UINT8* image, UINTN imageSize, UINT64 partitionBytes,
                             SparseSink& sink);
