// The firmware interface the installer's media code is written against.
#pragma once

#include <cstring>

#include "uefi/uefi.h"
