/*
 * Implements the frame encoder on top of DataToVideoConverter, turning its result of 0 into true.
 * The factory sets formats and sizes and initialises the converter before wrapping it, so callers
 * get either an encoder ready for open or null.
 */
#include "camera/FrameEncoder.h"

#include <utility>

#include "quorvex/DataToVideoConverter.h"

namespace quorvex {

namespace {

class Mp4FrameEncoder final : public FrameEncoder {
public:
    explicit Mp4FrameEncoder(std::unique_ptr<DataToVideoConverter> converter)
        : converter_(std::move(converter)) {}

    bool open(const std::string& path) override { return converter_->setOutputFile(path) == 0; }
    bool encode(const uint8_t* nv12, int64_t time) override {
        return converter_->nv12ToVideo(nv12, time) == 0;
    }
    bool finish() override { return converter_->flushAndCloseVideo() == 0; }

private:
    std::unique_ptr<DataToVideoConverter> converter_;
};

}  // namespace

std::unique_ptr<FrameEncoder> makeMp4FrameEncoder(int width, int height) {
    auto converter = std::make_unique<DataToVideoConverter>();
    converter->setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P);
    // Height comes before width in both pairs, the reverse of this function's own parameters.
    converter->setConverterFrameSize(height, width, height, width);
    if (converter->initVideoConverter() != 0) return nullptr;
    return std::make_unique<Mp4FrameEncoder>(std::move(converter));
}

}  // namespace quorvex
