// Everything an application of the firmware sees.
#pragma once

#include "uefi/device_path.h"
#include "uefi/lib.h"
#include "uefi/mbr_partitioner.h"
#include "uefi/progress.h"
#include "uefi/protocols.h"
#include "uefi/system_table.h"
#include "uefi/types.h"
