#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/DvsCamera.h"
#include "quorvex/Export.h"
#include "quorvex/FusionCamera.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {

/// Finds the cameras on USB and Ethernet, keeps one object per serial number and opens them.
/// One manager is used from one thread at a time.
///
/// A camera lives until the manager and every holder of a copy have let go of it. When the last
/// reference goes on one of the camera's own threads (a callback that held the camera), the
/// camera is not destroyed there: a thread of its own destroys it once its callbacks returned
/// and its threads ended, and logs "Camera <serial> released." when it is gone.
class QUORVEX_EXPORT DvsCameraManager {
public:
    DvsCameraManager();
    DvsCameraManager(const DvsCameraManager&) = default;
    DvsCameraManager(DvsCameraManager&&) = default;
    DvsCameraManager& operator=(const DvsCameraManager&) = default;
    DvsCameraManager& operator=(DvsCameraManager&&) = default;
    ~DvsCameraManager();

    /// Drops the cameras that are gone, searches again; the number of descriptions found.
    int updateCameras();
    /// Updates, then lists every camera: the event cameras, then the fusion cameras, each in
    /// serial order.
    std::vector<CameraDescription> getCameraDescs();
    /// The set-up event camera with that serial, or empty (unknown serial or failed set-up).
    std::shared_ptr<DvsCamera> openCamera(std::string serial);
    /// The set-up fusion camera with that serial, or empty (unknown serial or failed set-up).
    /// Opening an opened camera again empties its callback tables and hands out the same object.
    std::shared_ptr<FusionCamera> openFusionCamera(std::string serial);

    static bool ethCameraForceIP(CameraDescription description, uint32_t ip, uint32_t mask, uint32_t gateway);

private:
    void removeUnpluggedCameras();
    uint64_t findCameras();
    uint64_t findCameras(CAMERA_TYPE type);
    uint64_t findEthCameras();
    template <typename Camera>
    uint64_t findUsbCameras();
    uint64_t findUsbFusionCameras();

    // Destroyed in reverse: the fusion cameras first.
    std::map<std::string, std::shared_ptr<DvsCamera>> event_cameras_;
    std::map<std::string, std::shared_ptr<FusionCamera>> fusion_cameras_;
    std::vector<CameraDescription> cameraDescs_;
};

}  // namespace quorvex
