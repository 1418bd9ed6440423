#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/base/DvsFileInfo.h"

namespace quorvex {

/// Reads a recorded event file. Obtain one from createFileReader, call loadFile, then move
/// through the recording by time or by event number and pull events.
///
/// One thread reads, seeks, extracts and exports at a time; trigger callbacks may be added and
/// removed, and the trigger list read, from any thread.
class QUORVEX_EXPORT DvsFileReader {
public:
    using EventsPtr = std::shared_ptr<std::vector<Event2D>>;
    using TriggerInCallback = std::function<void(EventTriggerIn trigger)>;

    DvsFileReader() = default;
    DvsFileReader(const DvsFileReader&) {}
    DvsFileReader& operator=(const DvsFileReader&) { return *this; }
    virtual ~DvsFileReader() {}

    /// Opens the file, reads its header and builds or loads its index.
    virtual bool loadFile() = 0;
    virtual bool getStartTimeStamp(uint64_t& timestamp) = 0;
    virtual bool getEndTimeStamp(uint64_t& timestamp) = 0;
    virtual bool getMaxEvents(uint64_t& events) = 0;
    /// True once the read position in time lies past the end of the recording.
    virtual bool reachedEndOfEvents() = 0;
    /// Moves the read position to the first event at or after `timestamp`.
    virtual bool seekTime(uint64_t timestamp) = 0;
    /// Moves the read position so that the next event handed out is event number `event_num`.
    virtual bool seekNEvents(uint64_t event_num) = 0;
    virtual uint64_t getCurrentPosTimeStamp() = 0;
    virtual uint64_t getCurrentPosEventNum() = 0;

    /// The next n events. The vector is reused by the next retrieval: copy it to keep it.
    virtual EventsPtr getNEvents(uint64_t n) = 0;
    virtual EventsPtr getNEventsGivenStartTimeStamp(uint64_t start_timestamp, uint64_t n) = 0;
    virtual EventsPtr getNEventsGivenStartEvent(uint64_t start_event, uint64_t n) = 0;
    /// The events of the next dt microseconds.
    virtual EventsPtr getNTimeEvents(uint64_t dt) = 0;
    virtual EventsPtr getNTimeEventsGivenStartTimeStamp(uint64_t start_timestamp, uint64_t dt) = 0;
    virtual EventsPtr getNTimeEventsGivenStartEvent(uint64_t start_event, uint64_t dt) = 0;

    /// Copies the recording's data between two times into a new file of the same kind.
    virtual bool extractEventData(uint64_t start, uint64_t end, std::string path) = 0;
    /// Renders the events between two times to an H.264 video.
    virtual bool exportEventDataToVideo(uint64_t start, uint64_t end, std::string path) = 0;

    virtual uint32_t addTriggerInCallback(TriggerInCallback callback) = 0;
    virtual bool removeTriggerInCallback(uint32_t id) = 0;

    virtual uint16_t getWidth() const = 0;
    virtual uint16_t getHeight() const = 0;
    virtual bool getFileInfo(DvsFileInfo& info) {
        (void)info;
        return false;
    }
    /// Every trigger edge of the recording.
    virtual std::vector<EventTriggerIn> getTriggerList() { return {}; }

    /// A reader for `path`: a RawFileReader for a path ending in ".raw", empty otherwise.
    static std::unique_ptr<DvsFileReader> createFileReader(std::string path);
};

}  // namespace quorvex
