#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvex/DvsFileReader.h"
#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/base/DvsFileInfo.h"
#include "quorvex/hal/Decoder.h"

namespace quorvex {

class DataToVideoConverter;

/// Reader of RAW recordings: a text header of "%" lines followed by EVT3 words.
///
/// loadFile builds a bookmark index over the payload (or takes it from the ".qxmark.tmp" side
/// file that an earlier load wrote next to the recording); the seeks start from the nearest
/// bookmark and decode at most one segment.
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
    /// Where the decoder's events go while the reader decodes.
    enum class Route : uint8_t {
        Discard,  ///< counted only; trigger edges reach the callbacks
        Prime,    ///< restoring decoder state: events and edges dropped
        Count,    ///< output_events_ up to route_limit_ events, the rest to leftover_events_
        Time,     ///< events before route_limit_ to output_events_, the rest to leftover_events_
        Skip,     ///< the next route_limit_ events dropped, the rest to leftover_events_
    };

    // Header (RawFileReaderHeader.cpp).
    bool readFileHeader(std::ifstream& stream, DvsFileInfo& info);

    // Bookmark index and side file (RawFileReaderBookmarks.cpp).
    void initBookmark();
    void serializeBookmarkMap(const BookmarkMap& map, const std::string& path);
    uint8_t crc8(const std::vector<uint8_t>& data);
    bool checkBookmarksFromFile(const std::string& path);
    bool loadBookmarksFromFile(const std::string& path);

    // Seeking (RawFileReaderSeek.cpp).
    bool getRawFileBookmark(uint64_t timestamp, Bookmark& out);
    bool getRawFileBookmarkByNEvents(uint64_t event_num, Bookmark& out);
    const Bookmark* findBookmarkByTime(uint64_t timestamp) const;
    const Bookmark* findBookmarkByCount(uint64_t event_num) const;
    /// Puts the stream at `pos` with the decoder in the state that decoding from the data start
    /// leaves there: row and vector base restored from the words before `pos`, time `timestamp`.
    void restoreDecoderAt(uint64_t pos, uint64_t timestamp);
    void primeDecoderAt(uint64_t pos);
    /// The chunk of words during which a scan's condition became true.
    struct ScanHit {
        uint64_t pos = 0;           ///< file position of the chunk
        uint64_t count_before = 0;  ///< events from the scan's start up to the chunk
        uint64_t time_before = 0;   ///< decoder time before the chunk
        std::vector<uint8_t> bytes;
    };
    /// Counts events from the stream position `from` on, chunk by chunk, until `done(events so
    /// far)` holds after a chunk.
    bool scanUntil(uint64_t from, const std::function<bool(uint64_t)>& done, ScanHit& hit);
    /// Decodes the whole words of [from, to) in pieces of at most one block along the current
    /// route; returns the number of events.
    uint64_t decodeRange(uint64_t from, uint64_t to);

    // Retrieval (RawFileReaderEvents.cpp). Called with stream_mutex_ held.
    bool readAndDecodeEvents(const std::function<bool()>& stop_condition);
    void onDecodedEvents(Event2D* begin, Event2D* end);
    void onTriggerIn(EventTriggerIn trigger);
    void takeLeftover(size_t count);
    void resetReadState();
    /// Sets the route and gives the decoder only the callbacks that the route needs.
    void setRoute(Route route, bool triggers = true);

    // Range extraction and video export (RawFileReaderExport.cpp).
    void eventsToRgbData(EventsPtr events, std::vector<uint8_t>& picture);

    void resetForLoad();
    uint64_t wordSize() const;
    uint64_t dataStart() const { return data_start_pos_ < 0 ? 0 : static_cast<uint64_t>(data_start_pos_); }

    static constexpr const char* BOOKMARK_VERSION = "1.0.0";
    static constexpr uint64_t bookmark_period_us = 2000;

    std::unique_ptr<Decoder> decoder_;
    std::string file_path_;
    std::string bookmark_path_;
    std::ifstream file_stream_;
    std::mutex stream_mutex_;
    uint64_t read_block_size_ = 0x20000;
    std::vector<uint8_t> read_buffer_;
    int64_t data_start_pos_ = 0;
    EventsPtr decoded_events_;
    EventsPtr leftover_events_;
    EventsPtr output_events_;
    std::atomic<uint64_t> current_event_num_{0};
    std::atomic<uint64_t> current_timestamp_{0};
    uint64_t start_timestamp_ = 0;
    uint64_t end_timestamp_ = 0;
    uint64_t max_events_ = 0;
    DvsFileInfo file_info_;
    uint64_t file_size_ = 0;
    std::unordered_map<uint32_t, TriggerInCallback> trigger_callbacks_;
    uint32_t next_callback_id_ = 0;
    std::mutex callbacks_mutex_;
    std::vector<EventTriggerIn> trigger_list_;
    std::mutex trigger_list_mutex_;
    std::shared_ptr<DataToVideoConverter> video_converter_;
    int32_t fps_ = 30;
    BookmarkMap bookmark_map_;
    std::map<uint64_t, uint64_t> count_map_;

    // Read-position bookkeeping beyond the members above.
    std::atomic<bool> loaded_{false};
    size_t leftover_begin_ = 0;  ///< leftover_events_ before this index are already handed out
    Route route_ = Route::Discard;
    uint64_t route_limit_ = 0;
    bool route_done_ = false;  ///< the route's target was reached in the last decoded range
    bool deliver_triggers_ = false;
};

}  // namespace quorvex
