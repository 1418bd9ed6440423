#include "camera/CameraRelease.h"

#include <exception>
#include <thread>

#include "quorvex/base/Logger.h"

namespace quorvex {

namespace {
constexpr const char* kSource = "DvsCameraManager";
}  // namespace

void releaseOnThreadOfItsOwn(void* camera, void (*destroy)(void*), const std::string& serial) noexcept {
    try {
        QX_LOG(Info, kSource,
               "Camera %s was let go on one of its own threads; it is released on a thread of its own.",
               serial.c_str());
        std::thread([camera, destroy, serial] {
            destroy(camera);
            QX_LOG(Info, kSource, "Camera %s released.", serial.c_str());
        }).detach();
    } catch (const std::exception& e) {
        // The camera stays: its threads may still use it.
        QX_LOG(Error, kSource, "Camera %s cannot be released: %s", serial.c_str(), e.what());
    }
}

}  // namespace quorvex
