#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "camera/LoopThread.h"
#include "quorvex/EventTypes.h"

namespace quorvex {

class Decoder;

/// The statistics loop of a camera: once per period (a second) it reads the decoder's two
/// counters and hands them to the statistics callback.
///
/// - Without a callback the loop only waits; the counters are read only for a report.
/// - The callback is guarded: setCallback may come at any time, also while a report runs; from
///   another thread it waits for that report to end, and once it returns the old callback is
///   never called again. From the callback itself (the loop's own thread) it does not wait: the
///   replacement takes effect for the next report.
/// - A stop ends the wait at once: no report comes after the loop was asked to stop, except one
///   already under way.
/// - Whatever leaves the callback (a std::exception or anything else) is logged at Error under
///   the log source and the loop goes on.
/// It is a LoopThread (stop, join, onThisThread... as there) whose body is this loop.
class StatisticsLoop : public LoopThread {
public:
    using Callback = std::function<void(QxStatisticInfo info)>;
    /// Reads the counters for one report.
    using Reader = std::function<QxStatisticInfo()>;

    /// `log_source` names the camera class in the loop's messages; it must outlive the loop.
    explicit StatisticsLoop(const char* log_source,
                            std::chrono::milliseconds period = std::chrono::milliseconds(1000))
        : LoopThread(log_source), log_source_(log_source), period_(period) {}
    /// Ends the loop before the callback goes.
    ~StatisticsLoop() { stop(); }

    /// The decoder's counters as a report: counter B is read before counter A.
    static QxStatisticInfo countersOf(const Decoder& decoder);

    /// Replaces the callback (an empty one switches the reports off).
    void setCallback(Callback callback);
    /// Starts the loop over `read` (LoopThread::start's rules). True when a loop started.
    bool start(Reader read);

private:
    void run(const Reader& read);

    const char* log_source_;
    const std::chrono::milliseconds period_;
    std::mutex callback_mutex_;  // guards callback_; held while it runs
    Callback callback_;
    /// What the callback set as its successor; only the loop's thread touches it.
    std::optional<Callback> replacement_;
};

}  // namespace quorvex
