#pragma once

// A pool of reusable objects (byte buffers, frames) handed out as shared pointers that find
// their own way home.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvex {

namespace detail {

template <typename T, typename = void>
struct HasSizeType : std::false_type {};
template <typename T>
struct HasSizeType<T, std::void_t<typename T::size_type>> : std::true_type {};

/// Builds one pooled object. A container built from a single number gets that many elements:
/// a floating-point count loses its fraction, a signed one is widened to the container's size.
template <typename T, typename... Args>
std::unique_ptr<T> makePooled(const Args&... args) {
    if constexpr (sizeof...(Args) == 1 && HasSizeType<T>::value && (std::is_arithmetic_v<Args> && ...) &&
                  !(std::is_same_v<Args, bool> || ...)) {
        return std::make_unique<T>(static_cast<typename T::size_type>(args)...);
    } else {
        return std::make_unique<T>(args...);
    }
}

}  // namespace detail

/// Hands out objects of type T as shared pointers whose deleter returns the object to the pool
/// when the last holder lets go, on whatever thread that happens. The free list is a stack:
/// the object returned last is handed out first.
///
/// An unbounded pool never blocks: when it runs dry it creates one more default-constructed
/// (for a vector: empty) object, which joins the pool when released, so the pool holds its
/// initial count plus the number of such growths. A bounded pool makes acquire() wait until an
/// object comes back. The pool neither clears nor resizes returned objects.
///
/// Handed-out objects may outlive the pool: one released after the pool is gone is freed.
///
/// `Tag` only tells pools of the same object type apart as types; the library uses 1.
template <typename T, int Tag = 1>
class ObjectPool {
    class Impl;

public:
    using Object = T;
    using Pointer = std::shared_ptr<T>;

    /// An unbounded pool of `count` objects, each built from `args`.
    template <typename... Args>
    explicit ObjectPool(std::size_t count, const Args&... args) : ObjectPool(count, false, args...) {}

    /// A pool of `count` objects, each built from `args`. A bounded pool of 0 objects throws
    /// std::invalid_argument.
    template <typename... Args>
    ObjectPool(std::size_t count, bool bounded, const Args&... args)
        : impl_(std::make_shared<Impl>(bounded)) {
        if (bounded && count == 0)
            throw std::invalid_argument(
                "Failed to allocate memory for the bounded object pool: pool's size can not be 0.");
        for (std::size_t i = 0; i < count; ++i) impl_->free_.push_back(detail::makePooled<T>(args...));
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    /// The most recently returned object, or (unbounded, none free) a new default-constructed
    /// one; a bounded pool waits for a return instead.
    Pointer acquire() { return impl_->acquire(); }

    /// Objects currently in the free list.
    std::size_t available() const { return impl_->available(); }

    bool bounded() const { return impl_->bounded_; }

private:
    /// The shared state. Every handed-out object's deleter holds a weak pointer to it, so a
    /// return either reaches a live pool (which it keeps alive meanwhile) or frees the object.
    class Impl : public std::enable_shared_from_this<Impl> {
    public:
        explicit Impl(bool bounded) : bounded_(bounded) {}

        Pointer acquire() {
            std::unique_ptr<T> object;
            std::weak_ptr<Impl> self;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (free_.empty()) {
                    if (bounded_)
                        cv_.wait(lock, [this] { return !free_.empty(); });
                    else
                        free_.push_back(std::make_unique<T>());
                }
                self = this->weak_from_this();
                object = std::move(free_.back());
                free_.pop_back();
            }
            // Outside the lock: should the control block allocation fail, the deleter puts the
            // object straight back, and the object has exactly one owner at every step.
            return Pointer(object.release(), Deleter{std::move(self)});
        }

        /// Takes the object; when appending throws, `object` still owns it and frees it.
        void putBack(std::unique_ptr<T>&& object) {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(std::move(object));
            if (bounded_) cv_.notify_all();
        }

        std::size_t available() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return free_.size();
        }

        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::unique_ptr<T>> free_;
        const bool bounded_;
    };

    struct Deleter {
        std::weak_ptr<Impl> pool;

        void operator()(T* raw) const noexcept {
            std::unique_ptr<T> object(raw);
            if (auto pool_ptr = pool.lock()) {
                try {
                    pool_ptr->putBack(std::move(object));
                } catch (...) {
                    // Not returned: `object` frees it below.
                }
            }
        }
    };

    std::shared_ptr<Impl> impl_;
};

/// The byte buffers of the recorder and the fusion camera.
using BufferPool = ObjectPool<std::vector<uint8_t>, 1>;

}  // namespace quorvex
