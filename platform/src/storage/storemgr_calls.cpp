// The storage manager's calls (first cut: every call fails as unsupported).
#include "platform/errors.h"
#include "platform/storemgr.h"

namespace storemgr {
namespace {
BOOL Unsupported() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
HANDLE UnsupportedHandle() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
}
}  // namespace

HANDLE OpenStore(LPCWSTR) { return UnsupportedHandle(); }
BOOL GetStoreInfo(HANDLE, PSTOREINFO) { return Unsupported(); }
HANDLE FindFirstStore(PSTOREINFO) { return UnsupportedHandle(); }
BOOL FindNextStore(HANDLE, PSTOREINFO) { return Unsupported(); }
BOOL FindCloseStore(HANDLE) { return Unsupported(); }
BOOL DismountStore(HANDLE) { return Unsupported(); }
BOOL FormatStore(HANDLE) { return Unsupported(); }
HANDLE FindFirstPartition(HANDLE, PPARTINFO) { return UnsupportedHandle(); }
BOOL FindNextPartition(HANDLE, PPARTINFO) { return Unsupported(); }
BOOL FindClosePartition(HANDLE) { return Unsupported(); }
HANDLE OpenPartition(HANDLE, LPCWSTR) { return UnsupportedHandle(); }
BOOL GetPartitionInfo(HANDLE, PPARTINFO) { return Unsupported(); }
BOOL CreatePartition(HANDLE, LPCWSTR, SECTORNUM) { return Unsupported(); }
BOOL CreatePartitionEx(HANDLE, LPCWSTR, BYTE, SECTORNUM) { return Unsupported(); }
BOOL DeletePartition(HANDLE, LPCWSTR) { return Unsupported(); }
BOOL RenamePartition(HANDLE, LPCWSTR) { return Unsupported(); }
BOOL MountPartition(HANDLE) { return Unsupported(); }
BOOL DismountPartition(HANDLE) { return Unsupported(); }
BOOL SetPartitionAttributes(HANDLE, DWORD) { return Unsupported(); }
BOOL FormatPartition(HANDLE) { return Unsupported(); }
BOOL FormatPartitionEx(HANDLE, BYTE, BOOL) { return Unsupported(); }

}  // namespace storemgr
