// The device's core library, as tool code sees it.
#pragma once

#include "platform/types.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "platform/format.h"
#include "platform/output.h"
#include "platform/files.h"
#include "platform/ioctl.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/kernel.h"
