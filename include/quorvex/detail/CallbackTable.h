#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quorvex {

/// A table of callbacks keyed by the id they were given when added.
///
/// Ids count up from 0 and are never given out twice by one table (the 32-bit counter is not
/// guarded against wrapping). The table's mutex is held while entries are added or removed and
/// while the callbacks run, so a callback must not add or remove entries of its own table.
/// Callbacks run in the table's iteration order, which is not defined; an empty callable is
/// skipped.
template <typename Callback>
class CallbackTable {
public:
    CallbackTable() = default;
    CallbackTable(const CallbackTable&) = delete;
    CallbackTable& operator=(const CallbackTable&) = delete;

    /// Stores the callable and returns its id.
    uint32_t add(Callback callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t id = next_id_++;
        callbacks_.insert_or_assign(id, std::move(callback));
        return id;
    }

    /// True when an entry with that id was removed.
    bool remove(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_.erase(id) == 1;
    }

    /// Removes every entry; the id counter keeps its value.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.clear();
    }

    /// Calls every entry with the arguments (a callback that takes a parameter by value gets its
    /// own copy).
    template <typename... Args>
    void invoke(const Args&... args) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : callbacks_) {
            if (entry.second) entry.second(args...);
        }
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_.size();
    }

    /// The id the next added callback will receive.
    uint32_t nextId() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_id_;
    }

private:
    std::unordered_map<uint32_t, Callback> callbacks_;
    uint32_t next_id_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace quorvex
