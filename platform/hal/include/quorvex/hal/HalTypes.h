#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvex/Export.h"

namespace quorvex {

enum class INTERFACE_TYPE : int { USB = 0, ETHERNET = 1 };

enum class CAMERA_TYPE : int {
    PROPHESEE_EVK4 = 0,
    PROPHESEE_EVK5 = 1,
    QUORVEX_ORMALYN = 2,
    KESSAR_CAMERA = 3,
    BREL320_CAMERA = 4,
};

enum class ToolType : int {
    Biases = 0,
    TriggerIn = 1,
    Sync = 2,
    AntiFlicker = 3,
    EventTrailFilter = 4,
    EventRateControl = 5,
    ROI = 6,
    ApsCtrl = 7,
    /// The Ethernet settings of a network camera (EthConfig); no camera's tool map holds it.
    EthConfig = 8,
};

enum class ToolParameterType : int { Int = 0, Float = 1, Bool = 2, Enum = 3, String = 4 };

/// USB endpoints of the raw data transfers.
enum class UsbDataTransferEndpoint : uint8_t { DvsData = 0x52, ApsData = 0x53 };
/// The trigger channel on which the fusion camera's exposure edges arrive.
constexpr int16_t kExposureTriggerChannel = 0;

/// What discovery reports about one camera.
struct QX_HAL_EXPORT CameraDescription {
    std::string serial_number;  ///< the key by which cameras are found and opened
    std::string manufacturer;   ///< passed along unread
    std::string product_name;   ///< passed along unread
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    INTERFACE_TYPE interface_type = INTERFACE_TYPE::USB;
    std::string ip_address;     ///< Ethernet cameras: their address ("" on USB)
    uint32_t device_index = 0;  ///< position in the search that found it
};

/// What a camera tool reports about itself.
struct QX_HAL_EXPORT ToolInfo {
    ToolType type = ToolType::Biases;
    std::string name;
    std::vector<std::string> parameter_names;
    std::string description;
};

}  // namespace quorvex
