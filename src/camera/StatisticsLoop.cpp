#include "camera/StatisticsLoop.h"

#include <exception>
#include <utility>

#include "quorvex/base/Logger.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

QxStatisticInfo StatisticsLoop::countersOf(const Decoder& decoder) {
    // Two separate statements fix the order of the reads; as constructor arguments they could be
    // evaluated in either order.
    const uint64_t b = decoder.getStatisticB();
    const uint64_t a = decoder.getStatisticA();
    return QxStatisticInfo(a, b);
}

void StatisticsLoop::setCallback(Callback callback) {
    if (onThisThread()) {
        // From inside the callback, whose report holds the mutex: taken over when it returns.
        replacement_ = std::move(callback);
        return;
    }
    Callback replaced;  // goes once the lock is released: its destructor may set a callback
    std::lock_guard<std::mutex> lock(callback_mutex_);
    replaced = std::exchange(callback_, std::move(callback));
}

bool StatisticsLoop::start(Reader read) {
    return LoopThread::start([this, read = std::move(read)] { run(read); });
}

void StatisticsLoop::run(const Reader& read) {
    while (!waitForStop(period_)) {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        if (!callback_) continue;
        try {
            callback_(read());
        } catch (const std::exception& e) {
            QX_LOG(Error, log_source_, "Statistics callback failed: %s", e.what());
        } catch (...) {
            QX_LOG(Error, log_source_, "%s", "Statistics callback failed: unknown error");
        }
        while (replacement_) {
            // The old callback goes here, on this thread: a replacement its destructor sets is
            // taken over by the next pass.
            Callback next = std::move(*replacement_);
            replacement_.reset();
            const Callback replaced = std::exchange(callback_, std::move(next));
        }
    }
}

}  // namespace quorvex
