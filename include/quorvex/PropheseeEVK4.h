/*
 * Declares a DvsEventCamera type whose static identity can be read before any camera is
 * constructed from a CameraDescription.
 */
#pragma once

#include <cstdint>
#include <string>

#include "quorvex/DvsEventCamera.h"

namespace quorvex {

/// Prophesee EVK4 (USB 0x04B4:0x00F5).
class QUORVEX_EXPORT PropheseeEVK4 : public DvsEventCamera {
public:
    // No initialiser here, so including code cannot use this as a compile-time constant.
    static const uint16_t vendorId;
    static const uint16_t productId;
    static const INTERFACE_TYPE interfaceType;
    static std::string getManufacturer();
    static std::string getProductName();

    explicit PropheseeEVK4(CameraDescription description);
    ~PropheseeEVK4() override;
};

}  // namespace quorvex
