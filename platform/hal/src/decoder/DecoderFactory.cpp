/*
 * Creates an EVT3 decoder sized from the stream format; an invalid format is logged and gives
 * null, which callers must check.
 */
#include "quorvex/base/Logger.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

std::unique_ptr<Decoder> DecoderFactory::createUniqueDecoder(const RawEventStreamFormat& format) {
    if (!format.valid()) {
        QX_LOG(Error, "DecoderFactory", "No decoder for the stream format \"%s\"", format.format().c_str());
        return nullptr;
    }
    return std::make_unique<EVT3Decoder>(format.width(), format.height());
}

}  // namespace quorvex
