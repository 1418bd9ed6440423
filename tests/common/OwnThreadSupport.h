#pragma once

// What the tests of a camera's own threads share: the exceptions a camera loop meets with what
// it logs for each, and a callback that ends up holding the last reference to its camera.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex/base/LogCapture.h"

namespace quorvex::test {

/// One kind of exception that leaves a camera loop, and the Error line the loop logs for it.
struct LoopErrorCase {
    const char* name;
    std::function<void()> thrower;
    std::string logged;
};

/// A standard exception with `what`, and anything else.
inline std::vector<LoopErrorCase> loopErrorCases(const std::string& what) {
    return {
        {"std::exception", [what] { throw std::runtime_error(what); },
         "Camera loop stopped by an error: " + what},
        {"anything else", [] { throw 7; }, "Camera loop stopped by an unknown error"},
    };
}

/// Holds a camera in one of its callbacks until the test let go of every other reference, then
/// lets go of the last one there, on the camera's own thread. The first call does it; later ones
/// return at once.
template <class Camera>
struct LastHolder {
    std::weak_ptr<Camera> camera;
    std::promise<void> let_go;
    std::shared_future<void> others_gone = let_go.get_future().share();
    std::atomic<bool> holding{false};

    void hold() {
        if (holding.exchange(true)) return;
        std::shared_ptr<Camera> self = camera.lock();
        if (!self) return;
        others_gone.wait_for(std::chrono::seconds(10));
    }
};

/// True once the manager logged that the camera with `serial` was released on a thread of its
/// own.
inline bool released(const LogCapture& capture, const std::string& serial) {
    return capture.contains(LogLevelType::Info, "Camera " + serial + " released.");
}

}  // namespace quorvex::test
