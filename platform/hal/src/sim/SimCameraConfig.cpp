/*
 * Builds ready-made configurations for the simulated cameras. Each factory starts from the same
 * USB helper, which fills in the identity, and then overrides what differs; a field nobody sets
 * keeps the default of SimCameraConfig.
 */
#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

namespace {

// Sets the transport to USB, so a camera on another one must change it after this call.
SimCameraConfig usbCamera(const std::string& serial, uint16_t vendor, uint16_t product,
                          const char* manufacturer, const char* product_name) {
    SimCameraConfig config;
    config.description.serial_number = serial;
    config.description.manufacturer = manufacturer;
    config.description.product_name = product_name;
    config.description.vendor_id = vendor;
    config.description.product_id = product;
    config.description.interface_type = INTERFACE_TYPE::USB;
    return config;
}

}  // namespace

SimCameraConfig SimCameraConfig::evk4(const std::string& serial) {
    return usbCamera(serial, 0x04B4, 0x00F5, "Prophesee", "EVK4");
}

SimCameraConfig SimCameraConfig::evk5(const std::string& serial) {
    return usbCamera(serial, 0x04B4, 0x00C4, "Prophesee", "EVK5");
}

SimCameraConfig SimCameraConfig::ormalynUsb(const std::string& serial) {
    return usbCamera(serial, 0x04B5, 0x0001, "Quorvex", "Ormalyn");
}

SimCameraConfig SimCameraConfig::ormalynEth(const std::string& serial, const std::string& ip) {
    // Same ids and names as the USB variant; the transport and the IP address are what tell the
    // two apart.
    SimCameraConfig config = usbCamera(serial, 0x04B5, 0x0001, "Quorvex", "Ormalyn");
    config.description.interface_type = INTERFACE_TYPE::ETHERNET;
    config.description.ip_address = ip;
    return config;
}

SimCameraConfig SimCameraConfig::brel320(const std::string& serial) {
    SimCameraConfig config = usbCamera(serial, 0x04B5, 0xFFFF, "Quorvex", "Brel320");
    config.width = 320;
    config.height = 320;
    return config;
}

// The fusion flag makes SimDevice fill the text blocks for firmware version and serial number and
// offer a frame endpoint. With big_endian_words the event source swaps the bytes of each word
// before queueing it. The exposure time is not 0, so it is also preset in the shutter register.
SimCameraConfig SimCameraConfig::kessar(const std::string& serial) {
    SimCameraConfig config = usbCamera(serial, 0x2207, 0x0006, "Kessar", "Kessar fusion camera");
    config.fusion = true;
    config.mirror_x = true;
    config.big_endian_words = true;
    config.firmware_version = "1.0.0";
    config.aps_exposure_time_us = 10'000;
    config.calibration = CalibrationPreset::Present;
    return config;
}

}  // namespace quorvex::sim
