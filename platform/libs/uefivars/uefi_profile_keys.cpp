// The device profile's [uefi] keys. They are declared with the layer so every
// tool accepts a profile that sets them.
#include "platform/profile.h"

namespace {
plat::ProfileKey kImageDir("uefi.image_dir", plat::KeyType::Path);
plat::ProfileKey kPartitioner("uefi.partitioner", plat::KeyType::Bool);
plat::ProfileKey kPartitionerRevision("uefi.partitioner_revision", plat::KeyType::Int);
plat::ProfileKey kProgress("uefi.progress", plat::KeyType::Bool);
// The firmware's pool lives in the 32-bit device's address space.
plat::ProfileKey kPoolLimit("uefi.pool_limit_mib", plat::KeyType::Int, {.min = 0, .max = 4096});
plat::ProfileKey kFileReadMax("uefi.file_read_max", plat::KeyType::Int);
}  // namespace
