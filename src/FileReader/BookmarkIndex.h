#pragma once

// The bookmark index of a RAW recording: built from the payload, or loaded from the side file an
// earlier load wrote beside it once the file proves to belong to the recording.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvex/RawFileReader.h"

namespace quorvex {

class RawCursor;

class BookmarkIndex {
public:
    using Bookmark = RawFileReader::Bookmark;
    using BookmarkMap = RawFileReader::BookmarkMap;

    /// What the side file is checked against besides the payload.
    struct Recording {
        uint64_t file_size = 0;
        uint16_t width = 0;
        uint16_t height = 0;
    };

    /// The minimum spacing of bookmarks in decoder time (microseconds).
    static constexpr uint64_t kPeriodUs = 2000;
    /// The side-file version written and required.
    static constexpr const char* kVersion = "1.0.0";

    /// The decoder's time at the data start: the header's start time, unless it lies after the
    /// first events of the payload by more than a bookmark period; then 0 (the first time the
    /// words give is used), with a Warning.
    static uint64_t checkedStartTime(RawCursor& cursor, uint64_t header_start);

    /// Takes the index from the side file at `path` when one is there and belongs to the
    /// recording; otherwise builds it and writes the side file (an empty path: in memory only).
    void loadOrBuild(const std::string& path, RawCursor& cursor, const Recording& recording);

    const BookmarkMap& map() const { return marks_; }
    bool empty() const { return marks_.empty(); }
    /// Every trigger edge of the recording, in file order.
    std::vector<EventTriggerIn> edges() const;

    /// The bookmark a seek to `timestamp` starts from: the one with the greatest key not above
    /// it, or the one before when that key is `timestamp` and the bookmark lies inside the
    /// payload (events with its time may lie just before it). Null outside the index.
    const Bookmark* startForTime(uint64_t timestamp) const;
    /// The bookmark a seek to event `event_num` starts from: the first one for 0, else the last
    /// one with fewer events before it. Null beyond the index.
    const Bookmark* startForEvent(uint64_t event_num) const;

private:
    /// Builds the index in one counting pass over the payload; the cursor stands anywhere after.
    void build(RawCursor& cursor);
    /// Loads the side file when every check passes; logs the first that fails.
    bool load(const std::string& path, RawCursor& cursor, const Recording& recording);
    /// True when decoding the last segment gives the last bookmark's time and count.
    bool endAgrees(RawCursor& cursor, const BookmarkMap& marks) const;
    void save(const std::string& path, const Recording& recording) const;
    void setMarks(BookmarkMap marks);

    BookmarkMap marks_;
    std::map<uint64_t, uint64_t> counts_;  ///< event count -> key of the last bookmark with it
};

}  // namespace quorvex
