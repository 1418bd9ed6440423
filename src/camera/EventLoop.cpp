/*
 * Drives one camera stream on its own thread: a pass pulls a buffer and processes it, or checks
 * the connection when none came.
 */
#include "camera/EventLoop.h"

#include <exception>
#include <utility>

#include "quorvex/base/Logger.h"

namespace quorvex {

bool EventLoop::start(Steps steps) {
    return LoopThread::start([this, steps = std::move(steps)] { run(steps); });
}

void EventLoop::run(const Steps& steps) {
    try {
        while (keepRunning()) {
            const std::optional<Buffer> buffer = steps.next_buffer();
            // An optional that holds a null pointer counts as no buffer.
            if (buffer && *buffer) {
                steps.process(**buffer);
                continue;
            }
            // Asked only after an empty pull, so buffers still coming in are processed before a
            // loss is reported.
            if (!steps.connected()) {
                steps.connection_lost();
                return;
            }
            if (steps.idle) steps.idle();
        }
        return;
    } catch (const std::exception& e) {
        QX_LOG(Error, log_source_, "Camera loop stopped by an error: %s", e.what());
    } catch (...) {
        QX_LOG(Error, log_source_, "%s", "Camera loop stopped by an unknown error");
    }
    // Only an exception comes here: the loop ends after the camera's reaction to it.
    steps.failed();
}

}  // namespace quorvex
