// The device profile's [uefi] keys. They are declared with the layer so every
// tool accepts a profile that sets them.
#include "platform/profile.h"

namespace {
plat::ProfileKey kImageDir("uefi.image_dir", plat::KeyType::String);
plat::ProfileKey kPartitioner("uefi.partitioner", plat::KeyType::Bool);
plat::ProfileKey kPartitionerRevision("uefi.partitioner_revision", plat::KeyType::Int);
plat::ProfileKey kProgress("uefi.progress", plat::KeyType::Bool);
plat::ProfileKey kPoolLimit("uefi.pool_limit_mib", plat::KeyType::Int);
plat::ProfileKey kFileReadMax("uefi.file_read_max", plat::KeyType::Int);
}  // namespace
