/*
 * Uses the library through its public headers as an application would, and turns the outcome into
 * the exit status. main runs one small check after another, from the file header and pixel
 * conversion to a derived camera and default frames, and keeps each result in a local. The results
 * are combined only at the end, so a failed check does not keep the later ones from running.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "all_headers.h"

namespace {

/// A fusion camera of the application's own, on the library's shared fusion layer.
class OwnFusionCamera : public quorvex::FusionCameraPrivate {
public:
    explicit OwnFusionCamera(quorvex::CameraDescription description)
        : FusionCameraPrivate(std::move(description)) {}

    // main creates an object of this class, so no pure virtual function of the base may be left
    // without an override. The overrides give fixed answers or the base's sizes.
    bool isConnected() const override { return false; }
    uint32_t addApsFrameCallback(ApsFrameCallback) override { return 0; }
    bool removeApsFrameCallback(uint32_t) override { return true; }
    int start(quorvex::STREAM_TYPE) override { return -1; }
    int stop(quorvex::STREAM_TYPE) override { return 0; }
    int destroy() override { return 0; }
    int startRecording(std::string, std::string, quorvex::STREAM_TYPE) override { return -1; }
    int stopRecording(quorvex::STREAM_TYPE) override { return 0; }
    uint16_t getWidth(quorvex::STREAM_TYPE) override { return static_cast<uint16_t>(dvs_width_); }
    uint16_t getHeight(quorvex::STREAM_TYPE) override { return static_cast<uint16_t>(dvs_height_); }
    bool writeCalibrationFile(std::string) override { return false; }
    bool readCalibrationParam(quorvex::CalibratorParameters&) override { return false; }
    bool getFirmwareVersion(std::string&) override { return false; }

protected:
    int init() override { return 0; }
};

// Returning empty braces compiles only while the default constructor is not explicit.
quorvex::ApsFrame emptyFrame() { return {}; }

bool isDefaultFrame(const quorvex::ApsFrame& frame) {
    return frame.width == 3840 && frame.height == 2160 && frame.start_timestamp == 0 &&
           frame.end_timestamp == 0;
}

}  // namespace

int main() {
    quorvex::DvsFileInfo info;
    info.width = 320;
    info.height = 320;
    const std::string header = quorvex::generateDvsFileHeader(info);
    const quorvex::Event2D e(1, 2, 1, 3);

    // The pixel formats come with the package: a grey NV12 picture converts to grey BGR24.
    const int w = 64, h = 48;
    // 3072 luma and 1536 chroma bytes, 4608 in all; chroma 128 is neutral, so blue and red come
    // out equal.
    std::vector<uint8_t> nv12(static_cast<size_t>(w) * h * 3 / 2, 128);
    std::vector<uint8_t> bgr;
    quorvex::DataToVideoConverter converter;
    converter.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
    converter.setConverterFrameSize(h, w, h, w);
    const int converted = converter.nv12ToRGB(nv12, bgr);
    // The size, 9216 bytes here, is tested before bgr[0] is read, so an empty result fails without
    // an out-of-range access.
    const bool grey = converted == 0 && bgr.size() == static_cast<size_t>(w) * h * 3 && bgr[0] == bgr[2];

    const bool mp4 = quorvex::ApsFileReader::createFileReader("clip.mp4") != nullptr;

    // A class of its own derives from the fusion layer with just a description.
    quorvex::CameraDescription description;
    description.serial_number = "OWN";
    OwnFusionCamera own(description);
    const uint32_t first_id = own.addEventsStreamHandleCallback([](quorvex::Event2D*, quorvex::Event2D*) {});
    std::vector<quorvex::Event2D> batch;
    // The first callback must get id 0, and no batch may be ready, as no events were fed. Nothing
    // here sets a width, so 1280 has to come from the base class.
    const bool fusion = first_id == 0 && !own.getNextBatch(batch) &&
                        own.getDescription().serial_number == "OWN" &&
                        own.getWidth(quorvex::STREAM_TYPE::DVS_STREAM) == 1280;

    // Every form of default construction gives the 3840 x 2160 frame.
    const quorvex::ApsFrame plain;
    const quorvex::ApsFrame braced = {};
    const bool frames = isDefaultFrame(plain) && isDefaultFrame(braced) && isDefaultFrame(emptyFrame());

    std::printf("quorvex %s header=%zu event=%u nv12ToRGB=%d mp4reader=%d fusion=%d frames=%d\n",
                quorvex::libraryVersion(), header.size(), e.x, converted, mp4 ? 1 : 0, fusion ? 1 : 0,
                frames ? 1 : 0);
    // Event x is printed but does not affect the exit status.
    return !header.empty() && grey && mp4 && fusion && frames ? 0 : 1;
}
