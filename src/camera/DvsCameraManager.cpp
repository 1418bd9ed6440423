#include "quorvex/DvsCameraManager.h"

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
}

DvsCameraManager::DvsCameraManager() = default;
DvsCameraManager::~DvsCameraManager() = default;

int DvsCameraManager::updateCameras() {
    removeUnpluggedCameras();
    return static_cast<int>(findCameras());
}

void DvsCameraManager::removeUnpluggedCameras() {
    for (auto it = event_cameras_.begin(); it != event_cameras_.end();) {
        if (it->second->isConnected()) {
            ++it;
            continue;
        }
        QX_LOG(Debug, kSource, "Camera %s disconnected", it->second->getDescription().serial_number.c_str());
        it = event_cameras_.erase(it);
    }
    // An unopened fusion camera has no connection either; it goes without a message.
    for (auto it = fusion_cameras_.begin(); it != fusion_cameras_.end();) {
        if (it->second->isConnected())
            ++it;
        else
            it = fusion_cameras_.erase(it);
    }
}

uint64_t DvsCameraManager::findCameras() {
    return findCameras(CAMERA_TYPE::PROPHESEE_EVK4) + findCameras(CAMERA_TYPE::PROPHESEE_EVK5) +
           findCameras(CAMERA_TYPE::QUORVEX_ORMALYN) + findCameras(CAMERA_TYPE::KESSAR_CAMERA) +
           findEthCameras() + findCameras(CAMERA_TYPE::BREL320_CAMERA);
}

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
    if (descs.empty()) descs = UsbInterface::findUsbDvsCamera(Camera::vendorId, Camera::productId);
    for (const auto& desc : descs) {
        if (event_cameras_.count(desc.serial_number) == 0)
            event_cameras_.emplace(desc.serial_number, std::make_shared<Camera>(desc));
    }
    return descs.size();
}

uint64_t DvsCameraManager::findUsbFusionCameras() {
    // Searched once: unlike the event cameras' searches, an empty answer is not asked again.
    const auto descs = UsbInterface::findUsbFusionCamera(KessarCamera::vendorId, KessarCamera::productId);
    for (const auto& desc : descs) {
        if (fusion_cameras_.count(desc.serial_number) == 0)
            fusion_cameras_.emplace(desc.serial_number, std::make_shared<KessarCamera>(desc));
    }
    return descs.size();
}

uint64_t DvsCameraManager::findEthCameras() {
    const auto descs = EthInterface::findEthDvsCamera();
    for (const auto& desc : descs) {
        if (event_cameras_.count(desc.serial_number) == 0)
            event_cameras_.emplace(desc.serial_number, std::make_shared<QuorvexOrmalyn>(desc));
    }
    return descs.size();
}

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
