#include "quorvex/DvsCameraManager.h"

#include <memory>
#include <utility>
#include <vector>

#include "camera/CameraRelease.h"
#include "quorvex/Brel320Camera.h"
#include "quorvex/KessarCamera.h"
#include "quorvex/PropheseeEVK4.h"
#include "quorvex/PropheseeEVK5.h"
#include "quorvex/QuorvexOrmalyn.h"
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Interface.h"

namespace quorvex {

namespace {

constexpr const char* kSource = "DvsCameraManager";

/// Erases every camera that reports no connection, after `gone` has seen it.
template <typename Cameras, typename Gone>
void eraseDisconnected(Cameras& cameras, Gone gone) {
    // The iterator moves on in one place per path: by increment for a camera that stays, by the
    // result of erase for one that goes, since erasing invalidates the old iterator.
    for (auto it = cameras.begin(); it != cameras.end();) {
        if (it->second->isConnected()) {
            ++it;
            continue;
        }
        // Must come before the erase, which may destroy the camera if the map holds its last
        // reference.
        gone(*it->second);
        it = cameras.erase(it);
    }
}

/// Makes a `Camera` for every description whose serial `cameras` does not hold yet; a known
/// serial keeps its object. A camera is never destroyed on one of its own threads
/// (CameraReleaser). The number of descriptions.
template <typename Camera, typename Cameras>
uint64_t addNewCameras(Cameras& cameras, const std::vector<CameraDescription>& descs) {
    for (const auto& desc : descs) {
        if (cameras.count(desc.serial_number) == 0)
            cameras.emplace(desc.serial_number,
                            makeManagedCamera<typename Cameras::mapped_type::element_type, Camera>(desc));
    }
    return descs.size();
}

}  // namespace

DvsCameraManager::DvsCameraManager() = default;
DvsCameraManager::~DvsCameraManager() = default;

// Removal goes first so that a serial whose old object lost its connection gets a fresh one in the
// same call. A caller still holding the old pointer keeps the old object, not the new one.
int DvsCameraManager::updateCameras() {
    removeUnpluggedCameras();
    return static_cast<int>(findCameras());
}

void DvsCameraManager::removeUnpluggedCameras() {
    eraseDisconnected(event_cameras_, [](const DvsCamera& camera) {
        QX_LOG(Debug, kSource, "Camera %s disconnected", camera.getDescription().serial_number.c_str());
    });
    // An unopened fusion camera has no connection either; it goes without a message.
    eraseDisconnected(fusion_cameras_, [](const FusionCamera&) {});
}

uint64_t DvsCameraManager::findCameras() {
    return findCameras(CAMERA_TYPE::PROPHESEE_EVK4) + findCameras(CAMERA_TYPE::PROPHESEE_EVK5) +
           findCameras(CAMERA_TYPE::QUORVEX_ORMALYN) + findCameras(CAMERA_TYPE::KESSAR_CAMERA) +
           findEthCameras() + findCameras(CAMERA_TYPE::BREL320_CAMERA);
}

// Covers the USB search of a type only; Ethernet cameras come in through findEthCameras. A value
// outside the cases gives 0.
uint64_t DvsCameraManager::findCameras(CAMERA_TYPE type) {
    switch (type) {
        case CAMERA_TYPE::PROPHESEE_EVK4:
            return findUsbCameras<PropheseeEVK4>();
        case CAMERA_TYPE::PROPHESEE_EVK5:
            return findUsbCameras<PropheseeEVK5>();
        case CAMERA_TYPE::QUORVEX_ORMALYN:
            return findUsbCameras<QuorvexOrmalyn>();
        case CAMERA_TYPE::BREL320_CAMERA:
            return findUsbCameras<Brel320Camera>();
        case CAMERA_TYPE::KESSAR_CAMERA:
            return findUsbFusionCameras();
    }
    return 0;
}

template <typename Camera>
uint64_t DvsCameraManager::findUsbCameras() {
    auto descs = UsbInterface::findUsbDvsCamera(Camera::vendorId, Camera::productId);
    // An empty first answer is asked for once more; a second empty answer stands and adds nothing.
    if (descs.empty()) descs = UsbInterface::findUsbDvsCamera(Camera::vendorId, Camera::productId);
    return addNewCameras<Camera>(event_cameras_, descs);
}

uint64_t DvsCameraManager::findUsbFusionCameras() {
    // Searched once: unlike the event cameras' searches, an empty answer is not asked again.
    return addNewCameras<KessarCamera>(
        fusion_cameras_, UsbInterface::findUsbFusionCamera(KessarCamera::vendorId, KessarCamera::productId));
}

// Shares the event camera map with the USB searches, so a serial already found over USB keeps that
// object, though the sum in findCameras counts it again.
uint64_t DvsCameraManager::findEthCameras() {
    return addNewCameras<QuorvexOrmalyn>(event_cameras_, EthInterface::findEthDvsCamera());
}

// Refreshes the maps first, so listing can replace camera objects. Event cameras come before
// fusion cameras in the result.
std::vector<CameraDescription> DvsCameraManager::getCameraDescs() {
    updateCameras();
    cameraDescs_.clear();
    for (const auto& [serial, camera] : event_cameras_) cameraDescs_.push_back(camera->getDescription());
    for (const auto& [serial, camera] : fusion_cameras_) cameraDescs_.push_back(camera->getDescription());
    return cameraDescs_;
}

std::shared_ptr<DvsCamera> DvsCameraManager::openCamera(std::string serial) {
    QX_LOG(Debug, kSource, "Camera serial: %s", serial.c_str());
    const auto it = event_cameras_.find(serial);
    if (it == event_cameras_.end()) return {};
    // A camera whose init fails stays in the map, so a later call can try the same object again.
    if (it->second->init() != 0) return {};
    return it->second;
}

std::shared_ptr<FusionCamera> DvsCameraManager::openFusionCamera(std::string serial) {
    QX_LOG(Debug, kSource, "Fusion Camera serial: %s", serial.c_str());
    const auto it = fusion_cameras_.find(serial);
    if (it == fusion_cameras_.end()) return {};
    if (it->second->init() != 0) return {};
    return it->second;
}

bool DvsCameraManager::ethCameraForceIP(CameraDescription description, uint32_t ip, uint32_t mask,
                                        uint32_t gateway) {
    return EthInterface::ethCameraForceIP(std::move(description), ip, mask, gateway);
}

}  // namespace quorvex
