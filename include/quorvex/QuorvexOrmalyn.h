/*
 * Makes one camera model usable through the DvsEventCamera base, with its ids, interface type and
 * names held per class, not per object.
 */
#pragma once

#include <cstdint>
#include <string>

#include "quorvex/DvsEventCamera.h"

namespace quorvex {

/// Quorvex Ormalyn (USB 0x04B5:0x0001).
class QUORVEX_EXPORT QuorvexOrmalyn : public DvsEventCamera {
public:
    static const uint16_t vendorId;
    static const uint16_t productId;
    static const INTERFACE_TYPE interfaceType;
    // Returns by value, so the caller owns the string it gets.
    static std::string getManufacturer();
    static std::string getProductName();

    explicit QuorvexOrmalyn(CameraDescription description);
    ~QuorvexOrmalyn() override;
};

}  // namespace quorvex
