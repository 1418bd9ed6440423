#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex::sim {

/// A fault that names an index and fires once: true (and the fault cleared) when `index` is it.
inline bool fireOnce(std::atomic<int64_t>& fault, uint64_t index) {
    int64_t at = fault.load();
    return at >= 0 && static_cast<uint64_t>(at) == index && fault.compare_exchange_strong(at, -1);
}

}  // namespace quorvex::sim
