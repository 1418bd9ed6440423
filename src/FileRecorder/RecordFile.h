#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace quorvex {

/// The output file of a recording: opened for binary writing (an existing file is truncated),
/// written in order, closed. After the first failed write it writes nothing more, so a recording
/// never goes on past a hole; failed() tells whether everything written so far reached the file.
class RecordFile {
public:
    /// False when the file cannot be opened. Forgets an earlier failure.
    bool open(const std::string& path);
    /// False when the bytes did not reach the file, now or because an earlier write failed.
    bool write(const void* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool flush();
    /// False when a write or the close itself failed. Closing a closed file changes nothing.
    bool close();
    bool failed() const { return failed_; }

private:
    std::ofstream out_;
    bool failed_ = false;
};

}  // namespace quorvex
