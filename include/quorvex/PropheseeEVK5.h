/*
 * Pairs identity data that needs no instance with a DvsEventCamera subclass constructed from a
 * CameraDescription.
 */
#pragma once

#include <cstdint>
#include <string>

#include "quorvex/DvsEventCamera.h"

namespace quorvex {

/// Prophesee EVK5 (USB 0x04B4:0x00C4).
class QUORVEX_EXPORT PropheseeEVK5 : public DvsEventCamera {
public:
    static const uint16_t vendorId;
    static const uint16_t productId;
    static const INTERFACE_TYPE interfaceType;
    static std::string getManufacturer();
    static std::string getProductName();

    // Being explicit, this keeps a CameraDescription from converting silently into a camera
    // object.
    explicit PropheseeEVK5(CameraDescription description);
    ~PropheseeEVK5() override;
};

}  // namespace quorvex
