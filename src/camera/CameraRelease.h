#pragma once

#include <memory>
#include <string>
#include <utility>

#include "quorvex/hal/HalTypes.h"

namespace quorvex {

/// Destroys a camera on a thread of its own: logs why, starts a thread that deletes the camera
/// and then logs "Camera <serial> released.", and lets it run. A thread that cannot be started
/// leaves the camera undestroyed, with an Error: a leak is safe, a destruction here is not.
void releaseOnThreadOfItsOwn(void* camera, void (*destroy)(void*), const std::string& serial) noexcept;

/// The deleter of the cameras the manager makes. A camera must not be destroyed on one of its
/// own threads (a callback that held the last reference, one of its loops): its destructor waits
/// for those threads to end, and what the running callback still uses would go from under it.
/// There the camera goes to a thread of its own, which destroys it once its threads have ended;
/// anywhere else it is destroyed at once.
template <class Camera>
struct CameraReleaser {
    void operator()(Camera* camera) const noexcept {
        if (!camera->onOwnThread()) {
            delete camera;
            return;
        }
        std::string serial;
        try {
            serial = camera->getDescription().serial_number;
        } catch (...) {
            // Only the messages go without it.
        }
        releaseOnThreadOfItsOwn(
            camera, [](void* p) { delete static_cast<Camera*>(p); }, serial);
    }
};

/// A new camera of class `Camera` for `description`, held by a shared pointer to `Base` that
/// releases it by CameraReleaser's rule.
template <class Base, class Camera>
std::shared_ptr<Base> makeManagedCamera(CameraDescription description) {
    return std::shared_ptr<Base>(new Camera(std::move(description)), CameraReleaser<Camera>{});
}

}  // namespace quorvex
