#include "camera/EventLoop.h"

#include <utility>

namespace quorvex {

bool EventLoop::start(Steps steps) {
    Failed failed = steps.failed;
    return LoopThread::start([this, steps = std::move(steps)] { run(steps); }, {}, std::move(failed));
}

void EventLoop::run(const Steps& steps) {
    // An exception that leaves a step ends the loop by LoopThread's rule, which then runs
    // steps.failed.
    while (keepRunning()) {
        const std::optional<Buffer> buffer = steps.next_buffer();
        if (buffer && *buffer) {
            steps.process(**buffer);
            continue;
        }
        if (!steps.connected()) {
            steps.connection_lost();
            return;
        }
        if (steps.idle) steps.idle();
    }
}

}  // namespace quorvex
