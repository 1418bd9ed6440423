#pragma once

// Whether FFmpeg may use threads of its own (frame and slice threads of codecs, sliced scaling).
//
// ThreadSanitizer does not see how FFmpeg's threads hand work over (atomics in uninstrumented
// code) and reports races there, so builds with it keep FFmpeg's work on the calling thread.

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
