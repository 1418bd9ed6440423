#pragma once

#include "quorvex/Export.h"

#define QUORVEX_VERSION_STRING "1.0.0"

namespace quorvex {

/// The version of the library the program runs against.
QUORVEX_EXPORT const char* libraryVersion();

}  // namespace quorvex
