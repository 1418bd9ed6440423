/*
 * Returns the version string fixed when the library was compiled.
 */
#include "quorvex/Version.h"

namespace quorvex {

const char* libraryVersion() { return QUORVEX_VERSION_STRING; }

}  // namespace quorvex
