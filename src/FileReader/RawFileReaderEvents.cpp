// Handing out the events of a RAW recording by count and by time, and its trigger edges.

#include <algorithm>

#include "FileReader/RawCursor.h"
#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

using raw_reader::kSource;
using raw_reader::saturatingAdd;
using raw_reader::saturatingSub;

/// The result vector is reserved for what a request can return, up to this many events; beyond
/// it grows as it fills.
constexpr uint64_t kMaxReserve = uint64_t(1) << 24;

DvsFileReader::EventsPtr emptyEvents() { return std::make_shared<std::vector<Event2D>>(); }

}  // namespace

void RawFileReader::onTriggerIn(EventTriggerIn trigger) {
    // The trigger list already holds every edge of the recording (from the index); decoding
    // only reports the edges to the callbacks.
    trigger_callbacks_.invoke(trigger);
}

DvsFileReader::EventsPtr RawFileReader::getNEvents(uint64_t n) {
    if (!loaded_) return emptyEvents();
    RawCursor& cursor = *cursor_;
    std::lock_guard<std::mutex> lock(stream_mutex_);
    const uint64_t current = cursor.event_num;
    const uint64_t available = saturatingSub(max_events_, current);
    if (n > available) {
        QX_LOG(Warning, kSource, "Requested number of events exceeds total number of events.");
        n = available;
    }
    // The result is written over the last one, so that its elements are reused.
    EventOutput output(*output_events_);
    bool read = true;
    if (cursor.heldCount() > n) {
        cursor.takeHeld(output, static_cast<size_t>(n));
    } else {
        output_events_->reserve(static_cast<size_t>(std::min(n, kMaxReserve)));
        cursor.takeHeld(output, cursor.heldCount());
        read = cursor.readCount(output, n);
    }
    output.finish();
    if (!read) return output_events_;
    if (!output.empty()) cursor.timestamp = saturatingAdd(output.back().timestamp, 1);
    cursor.event_num = saturatingAdd(current, output.size());
    return output_events_;
}

DvsFileReader::EventsPtr RawFileReader::getNEventsGivenStartTimeStamp(uint64_t start_timestamp, uint64_t n) {
    if (!seekTime(start_timestamp)) return emptyEvents();
    return getNEvents(n);
}

DvsFileReader::EventsPtr RawFileReader::getNEventsGivenStartEvent(uint64_t start_event, uint64_t n) {
    if (!seekNEvents(start_event)) return emptyEvents();
    return getNEvents(n);
}

DvsFileReader::EventsPtr RawFileReader::getNTimeEvents(uint64_t dt) {
    if (!loaded_) return emptyEvents();
    RawCursor& cursor = *cursor_;
    std::lock_guard<std::mutex> lock(stream_mutex_);
    const uint64_t current = cursor.timestamp;
    uint64_t ts_target = saturatingAdd(current, dt);
    if (ts_target < start_timestamp_) {
        QX_LOG(Warning, kSource, "Requested interval is before start timestamp.");
        cursor.event_num = 0;
        cursor.timestamp = ts_target;
        return emptyEvents();
    }
    if (current > end_timestamp_) {
        QX_LOG(Warning, kSource, "Current read pos exceeds end timestamp.");
        cursor.event_num = max_events_;
        return emptyEvents();
    }
    if (ts_target > end_timestamp_) {
        QX_LOG(Warning, kSource, "Requested interval exceeds end timestamp.");
        ts_target = saturatingAdd(end_timestamp_, 1);
    }
    cursor.timestamp = saturatingAdd(current, dt);
    EventOutput output(*output_events_);
    // Later events are not earlier: the held ones reach past the target, or all of them belong.
    const bool read = cursor.takeHeldBefore(output, ts_target) || cursor.readUntil(output, ts_target);
    output.finish();
    if (!read) return output_events_;
    cursor.event_num = saturatingAdd(cursor.event_num, output.size());
    return output_events_;
}

void RawFileReader::skipTime(uint64_t dt) { cursor_->timestamp = saturatingAdd(cursor_->timestamp, dt); }

DvsFileReader::EventsPtr RawFileReader::getNTimeEventsGivenStartTimeStamp(uint64_t start_timestamp,
                                                                          uint64_t dt) {
    if (!seekTime(start_timestamp)) return emptyEvents();
    return getNTimeEvents(dt);
}

DvsFileReader::EventsPtr RawFileReader::getNTimeEventsGivenStartEvent(uint64_t start_event, uint64_t dt) {
    if (!seekNEvents(start_event)) return emptyEvents();
    return getNTimeEvents(dt);
}

uint32_t RawFileReader::addTriggerInCallback(TriggerInCallback callback) {
    return trigger_callbacks_.add(std::move(callback));
}

bool RawFileReader::removeTriggerInCallback(uint32_t id) { return trigger_callbacks_.remove(id); }

std::vector<EventTriggerIn> RawFileReader::getTriggerList() {
    std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
    return trigger_list_;
}

void RawFileReader::clearTriggerList() {
    std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
    trigger_list_.clear();
}

}  // namespace quorvex
