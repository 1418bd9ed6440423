#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvex/DvsFileReader.h"
#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/base/DvsFileInfo.h"
#include "quorvex/detail/CallbackTable.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

class BookmarkIndex;
class DataToVideoConverter;
class RawCursor;

/// Reader of RAW recordings: a text header of "%" lines followed by EVT3 words.
///
/// loadFile builds a bookmark index over the payload (or takes it from the ".qxmark.tmp" side
/// file that an earlier load wrote next to the recording); the seeks start from the nearest
/// bookmark and count through at most one segment. After a seek, each trigger edge at or after
/// the target reaches the trigger callbacks once, when its words are read.
class QUORVEX_EXPORT RawFileReader : public DvsFileReader {
public:
    /// A position in the file at which the decoder's time and the number of events decoded
    /// before it are known, with the trigger edges of the segment that it opens.
    struct Bookmark {
        uint64_t file_pos = 0;
        DecoderStatus decode_status;  ///< carries no data; never interpreted
        uint64_t timestamp = 0;       ///< decoder time at file_pos; equal to the map key
        uint64_t event_count = 0;     ///< events from the data start up to file_pos
        std::vector<EventTriggerIn> trigger_list;
    };
    using BookmarkMap = std::map<uint64_t, Bookmark>;

    explicit RawFileReader(std::string path);
    ~RawFileReader() override;
    RawFileReader(const RawFileReader&) = delete;
    RawFileReader& operator=(const RawFileReader&) = delete;
    RawFileReader(RawFileReader&&) = delete;
    RawFileReader& operator=(RawFileReader&&) = delete;

    /// Loads once; a further call on a loaded reader changes nothing and returns true.
    /// A header number that does not convert leaves by std::invalid_argument or
    /// std::out_of_range, and a file-system error while looking for the side file by
    /// std::filesystem::filesystem_error; the reader then stays unloaded.
    bool loadFile() override;
    bool getStartTimeStamp(uint64_t& timestamp) override;
    bool getEndTimeStamp(uint64_t& timestamp) override;
    bool getMaxEvents(uint64_t& events) override;
    bool reachedEndOfEvents() override;
    bool seekTime(uint64_t timestamp) override;
    bool seekNEvents(uint64_t event_num) override;
    uint64_t getCurrentPosTimeStamp() override;
    uint64_t getCurrentPosEventNum() override;

    EventsPtr getNEvents(uint64_t n) override;
    EventsPtr getNEventsGivenStartTimeStamp(uint64_t start_timestamp, uint64_t n) override;
    EventsPtr getNEventsGivenStartEvent(uint64_t start_event, uint64_t n) override;
    EventsPtr getNTimeEvents(uint64_t dt) override;
    EventsPtr getNTimeEventsGivenStartTimeStamp(uint64_t start_timestamp, uint64_t dt) override;
    EventsPtr getNTimeEventsGivenStartEvent(uint64_t start_event, uint64_t dt) override;

    bool extractEventData(uint64_t start, uint64_t end, std::string path) override;
    bool exportEventDataToVideo(uint64_t start, uint64_t end, std::string path) override;

    uint32_t addTriggerInCallback(TriggerInCallback callback) override;
    bool removeTriggerInCallback(uint32_t id) override;

    uint16_t getWidth() const override;
    uint16_t getHeight() const override;
    bool getFileInfo(DvsFileInfo& info) override;
    std::vector<EventTriggerIn> getTriggerList() override;

    /// The bookmark index (unchanged once loadFile has returned).
    const BookmarkMap& getAllBookmarks() const;
    /// The edges of the segment opened by the bookmark with exactly this key; empty otherwise.
    std::vector<EventTriggerIn> getTriggerListForBookmark(uint64_t key);
    void clearTriggerList();

private:
    /// Also sets flip_x_ from the header.
    bool readFileHeader(std::ifstream& stream, DvsFileInfo& info);
    /// Back to an unloaded reader.
    void resetForLoad();
    void onTriggerIn(EventTriggerIn trigger);
    void eventsToRgbData(EventsPtr events, std::vector<uint8_t>& picture);
    /// Moves the read position on by `dt` in time without reading: the export's empty slices.
    void skipTime(uint64_t dt);

    static constexpr uint64_t read_block_size_ = 0x20000;

    std::string file_path_;
    std::string bookmark_path_;
    std::unique_ptr<RawCursor> cursor_;     ///< file, decoder and read position
    std::unique_ptr<BookmarkIndex> index_;  ///< the bookmarks
    std::mutex stream_mutex_;               ///< serialises the cursor between seeks and reads
    EventsPtr output_events_;
    uint64_t start_timestamp_ = 0;
    uint64_t end_timestamp_ = 0;
    uint64_t max_events_ = 0;
    DvsFileInfo file_info_;
    bool flip_x_ = false;  ///< the header's "% flip_x 1": the words hold mirrored x
    CallbackTable<TriggerInCallback> trigger_callbacks_;
    std::vector<EventTriggerIn> trigger_list_;
    std::mutex trigger_list_mutex_;
    std::shared_ptr<DataToVideoConverter> video_converter_;
    int32_t fps_ = 30;
    std::atomic<bool> loaded_{false};
};

}  // namespace quorvex
