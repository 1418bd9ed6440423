#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/Sensor.h"
#include "quorvex/hal/RegisterController.h"

namespace quorvex {

/// Lets an event sensor reach its registers through `controller`: its register operation
/// sequences and its field writes go to that controller, which the sensor keeps alive from then
/// on.
inline void bindSensorRegisters(Sensor& sensor, const std::shared_ptr<RegisterController>& controller) {
    sensor.setApplyRegisterOperationSequenceCallback(
        [controller](const std::vector<RegisterOperation>& sequence) {
            controller->applyRegisterOperationSequence(sequence);
        });
    sensor.setWriteRegisterFieldCallback(
        [controller](const std::string& reg, const std::string& field, uint32_t value) {
            controller->writeRegisterField(reg, field, value);
        });
}

}  // namespace quorvex
