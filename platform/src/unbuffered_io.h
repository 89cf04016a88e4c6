// Transfers of files opened with FILE_FLAG_NO_BUFFERING. The host file is
// opened for direct I/O where its file system takes it; a transfer whose
// buffer, length or offset the host cannot take directly goes through an
// aligned bounce buffer (whole blocks read, merged and written back), so any
// address, length and offset work and the data reach the file as they would
// through a normal open.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace plat {

struct DirectAlignment {
    uint32_t memory = 4096;  // buffer address
    uint32_t offset = 4096;  // file offset and length
};
// The alignment direct I/O needs on the file behind `fd`.
DirectAlignment DirectAlignmentOf(int fd);

// Both return the bytes moved, or -1 with errno set. A read past the end of
// the file moves what there is. A write leaves the file `fileSize` bytes
// long or as long as the write makes it.
int64_t DirectRead(int fd, const DirectAlignment& a, void* buffer, uint32_t size, off64_t at);
int64_t DirectWrite(int fd, const DirectAlignment& a, const void* buffer, uint32_t size,
                    off64_t at, off64_t fileSize);

// Transfers that went through a bounce buffer, since the process started.
void CountBounce();

}  // namespace plat
