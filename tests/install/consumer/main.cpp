/*
 * Builds as a user of the library would, through its collected header, then makes a file header,
 * converts one picture and asks for an MP4 reader, exiting with 0 only if all three succeed.
 */
#include <cstdio>
#include <vector>

#include "all_headers.h"

int main() {
    quorvex::DvsFileInfo info;
    info.width = 320;
    info.height = 320;
    const std::string header = quorvex::generateDvsFileHeader(info);
    const quorvex::Event2D e(1, 2, 1, 3);

    // The pixel formats come with the package: a grey NV12 picture converts to grey BGR24.
    const int w = 64, h = 48;
    // NV12 takes one and a half bytes per pixel: 64 * 48 * 3 / 2 = 4608. Chroma at 128 is neutral,
    // so blue and red must come out equal.
    std::vector<uint8_t> nv12(static_cast<size_t>(w) * h * 3 / 2, 128);
    std::vector<uint8_t> bgr;
    quorvex::DataToVideoConverter converter;
    converter.setConverterFmt(AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24);
    // Height comes before width in both pairs.
    converter.setConverterFrameSize(h, w, h, w);
    const int converted = converter.nv12ToRGB(nv12, bgr);
    const bool grey = converted == 0 && bgr.size() == static_cast<size_t>(w) * h * 3 && bgr[0] == bgr[2];

    const bool mp4 = quorvex::ApsFileReader::createFileReader("clip.mp4") != nullptr;
    std::printf("quorvex %s header=%zu event=%u nv12ToRGB=%d mp4reader=%d\n", quorvex::libraryVersion(),
                header.size(), e.x, converted, mp4 ? 1 : 0);
    return !header.empty() && grey && mp4 ? 0 : 1;
}
