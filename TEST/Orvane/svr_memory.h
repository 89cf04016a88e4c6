// The memory broker's pool as the server's start-up set it up. The areas'
// sizes and allocators are with the session store (svr_state.h); this is the
// state svrGenConfigMemory leaves for them.
#pragma once

#include "platform/types.h"
#include "svr_state.h"

// The granted pool (0 and 0 when the broker gave none).
extern BYTE* svrPoolBase;
extern DWORD svrPoolGranted;

// Cursors (address and physical twin) and the end of each area. An area's
// space left is End - Ptr (as integers); a short grant shrinks the table
// area first, then the contiguous one; no pool leaves both empty.
extern BYTE* svrMallocContigPtr;
extern DWORD svrMallocContigPtrPhy;
extern BYTE* svrMallocContigEnd;
extern BYTE* svrMallocTablePtr;
extern DWORD svrMallocTablePtrPhy;
extern BYTE* svrMallocTableEnd;
