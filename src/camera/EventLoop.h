#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "camera/LoopThread.h"

namespace quorvex {

/// A streaming loop of a camera: pulls the raw buffers of one of its sensors and hands each one
/// to the camera's per-buffer step (for an event camera: the recorder, then the decoder; for the
/// fusion camera's events: byte order, recording, decoding; for its frames: the copy into the
/// fusion), in arrival order, on the loop's own thread.
///
/// While it runs (until a stop is asked):
/// - a buffer that came (present and not null) goes to `process`, which may change it in place;
/// - when none came and `connected` answers false, `connection_lost` runs on the loop's thread
///   (the camera's own reaction: stop, log, tear down) and the loop ends;
/// - when none came and `connected` answers true, `idle` runs, when there is one;
/// - an exception that leaves a step is logged at Error under the log source ("Camera loop stopped
///   by an error: ..."), then `failed` runs and the loop ends.
/// Without an `idle` step the loop never sleeps: it blocks only inside `next_buffer`, whose wait
/// bounds how soon it sees a stop. A source that answers at once with nothing gets an `idle` step
/// that rests (e.g. waitForStop), so that the loop does not spin. It is a LoopThread (stop, join,
/// onThisThread... as there) whose body is this loop.
class EventLoop : public LoopThread {
public:
    using Buffer = std::shared_ptr<std::vector<uint8_t>>;

    struct Steps {
        /// The next raw buffer; empty when none came within the source's own wait.
        std::function<std::optional<Buffer>()> next_buffer;
        std::function<void(std::vector<uint8_t>& bytes)> process;
        std::function<bool()> connected;
        /// Optional: runs when no buffer came and the connection holds.
        std::function<void()> idle;
        std::function<void()> connection_lost;
        std::function<void()> failed;
    };

    /// `log_source` names the camera class in the loop's messages; it must outlive the loop.
    explicit EventLoop(const char* log_source) : LoopThread(log_source) {}

    /// Starts the loop with these steps (LoopThread::start's rules). True when a loop started.
    bool start(Steps steps);

private:
    void run(const Steps& steps);
};

}  // namespace quorvex
