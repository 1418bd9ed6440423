/*
 * Defines four USB cameras by expanding one macro per class: the static ids, the names, the
 * constructor and the destructor. These classes add no streaming code here; each constructor moves
 * its description on to the DvsEventCamera base.
 */
#include "quorvex/Brel320Camera.h"
#include "quorvex/PropheseeEVK4.h"
#include "quorvex/PropheseeEVK5.h"
#include "quorvex/QuorvexOrmalyn.h"

namespace quorvex {

#define QX_DEFINE_PRODUCT_CAMERA(Class, vendor, product, manufacturer, name)                \
    const uint16_t Class::vendorId = vendor;                                                \
    const uint16_t Class::productId = product;                                              \
    const INTERFACE_TYPE Class::interfaceType = INTERFACE_TYPE::USB;                        \
    std::string Class::getManufacturer() { return manufacturer; }                           \
    std::string Class::getProductName() { return name; }                                    \
    Class::Class(CameraDescription description) : DvsEventCamera(std::move(description)) {} \
    Class::~Class() = default;

// The first two cameras share vendor id 0x04B4, so only the product id tells them apart; the same
// holds for the last two under 0x04B5.
QX_DEFINE_PRODUCT_CAMERA(PropheseeEVK4, 0x04B4, 0x00F5, "Prophesee", "EVK4")
QX_DEFINE_PRODUCT_CAMERA(PropheseeEVK5, 0x04B4, 0x00C4, "Prophesee", "EVK5")
QX_DEFINE_PRODUCT_CAMERA(QuorvexOrmalyn, 0x04B5, 0x0001, "Quorvex", "Ormalyn")
QX_DEFINE_PRODUCT_CAMERA(Brel320Camera, 0x04B5, 0xFFFF, "Quorvex Team.", "Quorvex.320camera")

#undef QX_DEFINE_PRODUCT_CAMERA

}  // namespace quorvex
