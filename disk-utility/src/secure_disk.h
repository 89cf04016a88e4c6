// The secure disk report that the store listing prints for each store.
#pragma once

#include "platform/types.h"

void GetSecureDiskInfo(LPCWSTR deviceName);
