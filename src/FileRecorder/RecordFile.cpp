/*
 * Wraps an output stream with a sticky failure flag: write, flush and close set it, later writes
 * and flushes then return false, and only a new open() clears it.
 */
#include "FileRecorder/RecordFile.h"

namespace quorvex {

bool RecordFile::open(const std::string& path) {
    if (out_.is_open()) out_.close();
    out_.clear();
    failed_ = false;
    out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    return out_.is_open();
}

bool RecordFile::write(const void* data, std::size_t size) {
    if (failed_ || !out_.is_open()) return false;
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out_) failed_ = true;
    return !failed_;
}

bool RecordFile::flush() {
    if (failed_ || !out_.is_open()) return false;
    out_.flush();
    if (!out_) failed_ = true;
    return !failed_;
}

bool RecordFile::close() {
    if (!out_.is_open()) return !failed_;
    out_.close();
    // Closing flushes what the stream still buffers, so a full disk may show only here.
    if (!out_) failed_ = true;
    return !failed_;
}

}  // namespace quorvex
