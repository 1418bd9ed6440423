/*
 * Supplies the base behaviour of an event camera: it keeps the description given at construction,
 * ignores cache and statistics settings, and answers false to a firmware update.
 */
#include "quorvex/DvsCamera.h"

#include <utility>

namespace quorvex {

DvsCamera::DvsCamera(CameraDescription description) : description_(std::move(description)) {}

DvsCamera::~DvsCamera() = default;

void DvsCamera::setFileCacheTime(uint16_t /*seconds*/, std::string /*directory*/) {}

void DvsCamera::setStatisticInfoCallback(StatisticInfoCallback /*callback*/) {}

bool DvsCamera::updateCameraFirmware(std::string /*path*/, uint32_t /*value*/) { return false; }

CameraDescription DvsCamera::getDescription() const { return description_; }

}  // namespace quorvex
