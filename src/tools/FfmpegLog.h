#pragma once

// FFmpeg's own log lines (an encoder's statistics, a demuxer's complaints) go through the
// library's logger instead of straight to the terminal, with the source "FFmpeg".
//
// FFmpeg's levels map onto the logger's: panic, fatal and error to Error, warning to Warning,
// info to Info, verbose, debug and trace to Debug. Lines below FFmpeg's log level are dropped
// before they reach the logger; routing sets that level to warning, so by default only FFmpeg's
// warnings and errors are logged (av_log_set_level raises or lowers it afterwards).

namespace quorvex {

/// Installs the routing once per process (later calls do nothing). The FFmpeg users of the
/// library call it before their first FFmpeg call. FFmpeg's default handler is put back when the
/// library is unloaded.
void routeFfmpegLog();

}  // namespace quorvex
