// JPEG output of DataToVideoConverter.

#include <filesystem>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "VideoTestUtil.h"
#include "quorvex/DataToVideoConverter.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex {
namespace {

using test::TempDir;

/// Quadrants of white, black and pure red beside a smooth picture: a range mistake moves white
/// to 235 and black to 16.
std::vector<uint8_t> quadrants(int w, int h, int index) {
    // The upper half is overwritten with three vertical bands; the lower half keeps the smooth
    // picture, which changes with `index`.
    auto img = test::makeBgr(w, h, index);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 3];
            // For w = 1280 white covers x 0 to 425, black 426 to 852 and red the rest. The 1 only
            // marks the red band and is never stored as a pixel value; red is the third byte in
            // BGR order.
            const uint8_t v = x < w / 3 ? 255 : x < 2 * w / 3 ? 0 : 1;
            if (v == 1) {
                p[0] = 0, p[1] = 0, p[2] = 255;
            } else {
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return img;
}

/// Mean of one channel over a rectangle.
double mean(const std::vector<uint8_t>& img, int w, int x0, int x1, int y0, int y1, int channel) {
    // The upper bounds x1 and y1 are exclusive, and the rectangle must not be empty, or the
    // division below is by zero.
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += img[(static_cast<size_t>(y) * w + x) * 3 + channel];
    return sum / ((x1 - x0) * (y1 - y0));
}

// Formats and sizes are set before the converter is initialised, and the size call takes height
// before width. EXPECT is used because ASSERT can only return from a void function.
std::unique_ptr<DataToVideoConverter> jpegConverter(int srcW, int srcH, int dstW, int dstH) {
    auto c = std::make_unique<DataToVideoConverter>();
    c->setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
    c->setConverterFrameSize(srcH, srcW, dstH, dstW);
    EXPECT_EQ(c->initVideoConverter(), 0);
    return c;
}

// One converter writes all three images, so state left over from one image would show up in the
// next.
TEST(Jpeg, SuccessiveImagesKeepFullRangeColours) {
    TempDir dir;
    const int w = 1280, h = 720;  // large enough for the scaler to work in slices
    auto c = jpegConverter(w, h, w, h);
    ASSERT_EQ(c->setJpegOutputPath(dir.path().string()), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        // Steps of 5 move blue by 30 and green by 25 in the lower half, a mean difference of about
        // 9 over the whole image. A picture left over from the previous round would therefore fail
        // the limit of 3.0 below.
        const auto img = quadrants(w, h, i * 5);
        LogCapture cap;
        ASSERT_EQ(c->rgbToJpeg(img, 1000 + i), 0);
        const std::string file = dir.file(std::to_string(1000 + i) + ".jpg");
        EXPECT_TRUE(cap.contains(LogLevelType::Info, "JPEG image saved as: " + file));
        int dw = 0, dh = 0;
        const auto decoded = test::decodeJpegToBgr(file, dw, dh);
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        EXPECT_LT(test::meanAbsDiff(decoded, img), 3.0);
        for (int ch = 0; ch < 3; ++ch) {
            // The margin of 8 pixels keeps the colours that JPEG blocks and subsampled chroma
            // smear across the band edges out of the means.
            EXPECT_GT(mean(decoded, w, 8, w / 3 - 8, 8, h / 2 - 8, ch), 252.0);            // white
            EXPECT_LT(mean(decoded, w, w / 3 + 8, 2 * w / 3 - 8, 8, h / 2 - 8, ch), 3.0);  // black
        }
        EXPECT_GT(mean(decoded, w, 2 * w / 3 + 8, w - 8, 8, h / 2 - 8, 2), 245.0);  // red
    }
    // A second opinion on the last file. Without ffprobe the test still counts, on the strength of
    // the checks above.
    if (test::haveTool("ffprobe")) {
        const auto info = test::probeStream(dir.file("1002.jpg"));
        EXPECT_EQ(info.at("codec_name"), "mjpeg");
        EXPECT_EQ(info.at("width"), "1280");
        EXPECT_EQ(info.at("height"), "720");
    }
}

TEST(Jpeg, ImageTakesTheDestinationSize) {
    TempDir dir;
    auto c = jpegConverter(320, 240, 160, 120);
    c->setJpegOutputPath(dir.path().string());
    ASSERT_EQ(c->rgbToJpeg(test::makeBgr(320, 240, 3), 7), 0);
    // The decoder helper sets these only when decoding succeeds, so a failure leaves 0 and cannot
    // pass for the right size.
    int w = 0, h = 0;
    EXPECT_FALSE(test::decodeJpegToBgr(dir.file("7.jpg"), w, h).empty());
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
}

TEST(Jpeg, EmptyDirectoryMeansTheCurrentDirectory) {
    TempDir dir;
    // Restores the working directory even when an ASSERT returns early. It is declared after `dir`
    // and so destroyed first: the process has left the folder by the time `dir` goes away.
    struct Cwd {
        std::filesystem::path saved = std::filesystem::current_path();
        ~Cwd() { std::filesystem::current_path(saved); }
    } cwd;
    std::filesystem::current_path(dir.path());
    auto c = jpegConverter(64, 48, 64, 48);
    ASSERT_EQ(c->setJpegOutputPath(""), 0);
    // A negative number is accepted and goes into the file name as it is.
    ASSERT_EQ(c->rgbToJpeg(test::makeBgr(64, 48, 0), -1), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "-1.jpg"));
}

TEST(Jpeg, FailuresAreReported) {
    TempDir dir;
    const auto img = test::makeBgr(64, 48, 0);
    // One capture spans the whole test and its messages add up. That works because each expected
    // text is different, so an earlier failure cannot satisfy a later check.
    LogCapture cap;
    {
        // Formats and sizes are set, which leaves the missing initialisation as the reason for the
        // refusal.
        DataToVideoConverter notReady;
        notReady.setConverterFmt(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
        notReady.setConverterFrameSize(48, 64, 48, 64);
        EXPECT_EQ(notReady.rgbToJpeg(img, 1), -1);
        EXPECT_TRUE(cap.contains(LogLevelType::Error, "Please call initVideoConverter() first."));
    }
    auto c = jpegConverter(64, 48, 64, 48);
    // The missing folder shows up when the image is written; the result of setting the path is not
    // checked here.
    c->setJpegOutputPath(dir.file("no/such/dir"));
    EXPECT_EQ(c->rgbToJpeg(img, 1), -1);
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "Could not open output JPEG file."));
    c->setJpegOutputPath(dir.path().string());
    // A 64 x 48 BGR24 picture needs 9216 bytes.
    EXPECT_EQ(c->rgbToJpeg(std::vector<uint8_t>(10), 2), -1);  // too short
    EXPECT_EQ(c->rgbToJpeg(img, 3), 0);                        // still usable
    EXPECT_TRUE(std::filesystem::exists(dir.file("3.jpg")));

    // Initialising with NV12 input succeeds, so it is rgbToJpeg() itself that has to turn the
    // format down.
    DataToVideoConverter nv12;
    nv12.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P);
    nv12.setConverterFrameSize(48, 64, 48, 64);
    ASSERT_EQ(nv12.initVideoConverter(), 0);
    EXPECT_EQ(nv12.rgbToJpeg(img, 4), -1);
    EXPECT_TRUE(cap.contains(LogLevelType::Error, "Sws scale fmt is not AV_PIX_FMT_BGR24"));
}

}  // namespace
}  // namespace quorvex
