#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

/// A table of callbacks keyed by the id they were given when added.
///
/// Ids count up from 0 and are never given out twice by one table (the 32-bit counter is not
/// guarded against wrapping). Callbacks run in the table's iteration order, which is not
/// defined; an empty callable is skipped.
///
/// The table's mutex is held while entries are added or removed and while the callbacks run (a
/// round of invoke). So, from any thread but the one running the round, add, remove and clear
/// wait for the round to end: once remove or clear has returned, the removed callbacks are not
/// called again.
///
/// A callback may change its own table: on the thread running the round, the calls are carried
/// out at once, without waiting:
/// - remove takes effect at once: the removed callback is not called again, not even later in
///   the same round (also when it removes itself); it answers true or false as anywhere else;
/// - add gives its id at once, from the same counter; the new callback takes part from the next
///   round on;
/// - clear empties the table at once: no further callback of the round runs, and what was added
///   earlier in the round goes too.
/// A callable removed during a round is not destroyed while it may still be running: the
/// table's removed entries go at the end of the round (one added in the round goes at once).
/// Removals from other threads destroy the callables after the table's mutex was released.
/// size and nextId do not wait either on that thread.
///
/// So that no iterator of the round is ever invalidated, a removal during the round only marks
/// the entry and an addition waits in a second map; both are settled when the round ends (also
/// when a callback threw). A round in which nothing changes allocates nothing and takes no lock
/// besides the table's mutex.
///
/// A callback must not invoke its own table again (nothing in the library does): such a nested
/// invoke calls nothing and logs an Error under the table's log source.
template <typename Callback>
class CallbackTable {
public:
    /// `log_source` names the owner in the table's messages; it must outlive the table.
    explicit CallbackTable(const char* log_source = "CallbackTable") : log_source_(log_source) {}
    CallbackTable(const CallbackTable&) = delete;
    CallbackTable& operator=(const CallbackTable&) = delete;

    /// Stores the callable and returns its id.
    uint32_t add(Callback callback) {
        if (inRound()) {
            const uint32_t id = next_id_++;
            added_.insert_or_assign(id, Entry{std::move(callback)});
            return id;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t id = next_id_++;
        callbacks_.insert_or_assign(id, Entry{std::move(callback)});
        return id;
    }

    /// True when an entry with that id was removed.
    bool remove(uint32_t id) {
        if (inRound()) return removeInRound(id);
        // The callable goes after the lock is released: its destructor may use the table.
        typename Map::node_type doomed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            doomed = callbacks_.extract(id);
            if (doomed.empty()) doomed = added_.extract(id);
        }
        return !doomed.empty();
    }

    /// Removes every entry; the id counter keeps its value.
    void clear() {
        if (inRound()) {
            for (auto& entry : callbacks_) markRemoved(entry.second);
            Map added;  // destroyed when the table is consistent again
            added.swap(added_);
            return;
        }
        Map doomed, doomed_added;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            doomed.swap(callbacks_);
            doomed_added.swap(added_);
        }
    }

    /// Calls every entry with the arguments (a callback that takes a parameter by value gets its
    /// own copy).
    template <typename... Args>
    void invoke(const Args&... args) {
        const std::thread::id self = std::this_thread::get_id();
        if (round_thread_.load(std::memory_order_relaxed) == self) {
            QX_LOG(Error, log_source_, "%s",
                   "A callback table was invoked from inside one of its own callbacks; the nested call is "
                   "refused.");
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Round round(*this, self);
        for (auto& entry : callbacks_) {
            if (!entry.second.removed && entry.second.callback) entry.second.callback(args...);
        }
    }

    size_t size() const {
        if (inRound()) return callbacks_.size() - removed_ + added_.size();
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_.size() + added_.size();
    }

    /// The id the next added callback will receive.
    uint32_t nextId() const {
        if (inRound()) return next_id_;
        std::lock_guard<std::mutex> lock(mutex_);
        return next_id_;
    }

private:
    struct Entry {
        Callback callback;
        bool removed = false;  ///< removed during the round; erased at its end
    };
    using Map = std::unordered_map<uint32_t, Entry>;

    /// Marks the running thread for the round and, at its end (also when a callback threw),
    /// erases the entries removed and takes in those added during it.
    class Round {
    public:
        Round(CallbackTable& table, std::thread::id self) : table_(table) {
            table_.round_thread_.store(self, std::memory_order_relaxed);
        }
        ~Round() {
            table_.endRound();
            table_.round_thread_.store(std::thread::id(), std::memory_order_relaxed);
        }
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;

    private:
        CallbackTable& table_;
    };

    /// True on the thread running a round, which holds the mutex. Only that thread can see its
    /// own id here, so the relaxed load cannot mistake another thread for it.
    bool inRound() const {
        return round_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    void markRemoved(Entry& entry) {
        if (entry.removed) return;
        entry.removed = true;
        ++removed_;
    }

    bool removeInRound(uint32_t id) {
        const auto found = callbacks_.find(id);
        if (found != callbacks_.end()) {
            if (found->second.removed) return false;
            markRemoved(found->second);
            return true;
        }
        // Added during this round: it never ran, so it goes at once (after the map let go of it).
        return !added_.extract(id).empty();
    }

    /// Nothing of this touches an iterator of the round, which is over. The destructor of a
    /// callable may add, remove or clear (this thread is still the round's): its removals are
    /// only marks, picked up by the next pass, its additions go into `added_`.
    void endRound() {
        while (removed_ > 0) {
            for (auto it = callbacks_.begin(); it != callbacks_.end();) {
                if (!it->second.removed) {
                    ++it;
                    continue;
                }
                // The callable goes at the end of this block, once the map is consistent again.
                const typename Map::node_type doomed = callbacks_.extract(it++);
                --removed_;
            }
        }
        if (!added_.empty()) {
            // Splices the nodes; only a bigger bucket array may need memory. Without it the
            // additions wait in `added_` (counted, removable) for the end of the next round.
            try {
                callbacks_.merge(added_);
            } catch (...) {
            }
        }
    }

    const char* log_source_;
    Map callbacks_;
    Map added_;           ///< added during a round, taken in at its end
    size_t removed_ = 0;  ///< entries of callbacks_ marked removed
    uint32_t next_id_ = 0;
    std::atomic<std::thread::id> round_thread_{};
    mutable std::mutex mutex_;
};

}  // namespace quorvex
