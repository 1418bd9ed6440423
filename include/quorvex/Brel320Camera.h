/*
 * Describes one camera model through static identity values, readable before any object exists,
 * and leaves how it streams and records to its DvsEventCamera base.
 */
#pragma once

#include <cstdint>
#include <string>

#include "quorvex/DvsEventCamera.h"

namespace quorvex {

/// Quorvex Team. Quorvex.320camera (USB 0x04B5:0xFFFF).
class QUORVEX_EXPORT Brel320Camera : public DvsEventCamera {
public:
    static const uint16_t vendorId;
    static const uint16_t productId;
    static const INTERFACE_TYPE interfaceType;
    static std::string getManufacturer();
    static std::string getProductName();

    explicit Brel320Camera(CameraDescription description);
    ~Brel320Camera() override;
};

}  // namespace quorvex
