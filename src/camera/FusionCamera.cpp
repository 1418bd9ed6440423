/*
 * Keeps the camera's description and returns it by value; the setStatisticInfoCallback here drops
 * its argument, so that callback is not kept.
 */
#include "quorvex/FusionCamera.h"

#include <utility>

namespace quorvex {

FusionCamera::FusionCamera(CameraDescription description) : description_(std::move(description)) {}

FusionCamera::~FusionCamera() = default;

void FusionCamera::setStatisticInfoCallback(StatisticInfoCallback /*callback*/) {}

CameraDescription FusionCamera::getDescription() const { return description_; }

}  // namespace quorvex
