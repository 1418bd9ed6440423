#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorvex::sim {

/// What a fusion camera's frame endpoint needs to know of its event stream: the current run of
/// the event stream that carries exposure edges, its first exposure slot, and how many slots
/// (absolute exposure edge indices, sent or left out) the event consumer has taken so far.
/// Frame n of a run belongs to slot first_slot + 1 + n. A leaf lock: nothing is called while
/// it is held.
class ExposureClock {
public:
    struct Run {
        uint64_t generation = 0;  ///< raised by every begin()
        bool active = false;
        uint64_t first_slot = 0;
        uint64_t slots_delivered = 0;

        /// Whether frame n of this run has its exposure edge delivered.
        bool frameDue(uint64_t n) const { return active && slots_delivered > first_slot + 1 + n; }
    };

    /// A run begins; returns its generation.
    uint64_t begin(uint64_t first_slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        run_.generation += 1;
        run_.active = true;
        run_.first_slot = first_slot;
        run_.slots_delivered = first_slot;
        return run_.generation;
    }

    /// The consumer took the slots before `slots_end` of run `generation`; true when that is news.
    bool delivered(uint64_t generation, uint64_t slots_end) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!run_.active || run_.generation != generation || slots_end <= run_.slots_delivered) return false;
        run_.slots_delivered = slots_end;
        return true;
    }

    /// Run `generation` ended (a later run is left alone).
    void end(uint64_t generation) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (run_.generation == generation) run_.active = false;
    }

    Run run() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return run_;
    }

private:
    mutable std::mutex mutex_;
    Run run_;
};

/// A fault that names an index and fires once: true (and the fault cleared) when `index` is it.
inline bool fireOnce(std::atomic<int64_t>& fault, uint64_t index) {
    int64_t at = fault.load();
    return at >= 0 && static_cast<uint64_t>(at) == index && fault.compare_exchange_strong(at, -1);
}

}  // namespace quorvex::sim
