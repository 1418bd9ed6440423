#pragma once

// The buffer pool is part of the public device layer; components include it from here too.
#include "quorvex/ObjectPool.h"
