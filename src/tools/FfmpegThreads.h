#pragma once

// Whether FFmpeg may use threads of its own (frame and slice threads of codecs, sliced scaling),
// and how many a picture gets.
//
// ThreadSanitizer does not see how FFmpeg's threads hand work over (atomics in uninstrumented
// code) and reports races there, so builds with it (QX_FFMPEG_THREADS 0) decode, scale and encode
// JPEG images on the calling thread. encoderThreads() does not follow this switch: the H.264
// encoder has its slice threads in every build.

#include <algorithm>
#include <cstdint>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define QX_FFMPEG_THREADS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_FFMPEG_THREADS 0
#endif
#endif
#ifndef QX_FFMPEG_THREADS
#define QX_FFMPEG_THREADS 1
#endif

namespace quorvex {

/// The number of cores, as std::thread reports it (0 when unknown); asked once, as the standard
/// library may read it from the system's files at every call.
inline unsigned machineCores() {
    static const unsigned cores = std::thread::hardware_concurrency();
    return cores;
}

/// Worker threads for converting or encoding a picture: pictures of at least a quarter of
/// 1280 x 720 are split over up to 8 threads.
inline int workerThreads(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
#if QX_FFMPEG_THREADS
    constexpr unsigned kMaxWorkerThreads = 8;
    const int64_t pixels = std::max(int64_t{srcW} * srcH, int64_t{dstW} * dstH);
    if (pixels < 1280 * 720 / 4) return 1;
    return static_cast<int>(std::clamp(machineCores(), 1u, kMaxWorkerThreads));
#else
    (void)srcW, (void)srcH, (void)dstW, (void)dstH;
    return 1;
#endif
}

/// Slice threads of the H.264 encoder: every core but two, which the cameras' own loops keep
/// (the event loop must not wait behind a frame being encoded); 0 (FFmpeg's choice) when the
/// number of cores is unknown.
inline int encoderThreads() {
    const unsigned cores = machineCores();
    if (cores == 0) return 0;
    return static_cast<int>(std::max(1u, cores > 2 ? cores - 2 : 1u));
}

}  // namespace quorvex
