// Handing out the events of a RAW recording by count and by time, and its trigger edges.

#include <algorithm>

#include "FileReader/RawFileReaderUtil.h"
#include "quorvex/RawFileReader.h"
#include "quorvex/base/Logger.h"

namespace quorvex {
namespace {

using raw_reader::kSource;
using raw_reader::saturatingAdd;
using raw_reader::saturatingSub;

DvsFileReader::EventsPtr emptyEvents() { return std::make_shared<std::vector<Event2D>>(); }

}  // namespace

void RawFileReader::resetReadState() {
    leftover_events_->clear();
    leftover_begin_ = 0;
    decoded_events_->clear();
}

void RawFileReader::setRoute(Route route, bool triggers_wanted) {
    route_ = route;
    if (!decoder_) return;
    // Without an events callback the decoder only counts, which is what dropping needs.
    const bool events = route == Route::Count || route == Route::Time || route == Route::Skip;
    const bool triggers = triggers_wanted && route != Route::Prime && deliver_triggers_;
    if (events)
        decoder_->setEventsStreamHandleCallback(
            [this](Event2D* begin, Event2D* end) { onDecodedEvents(begin, end); });
    else
        decoder_->setEventsStreamHandleCallback(nullptr);
    if (triggers)
        decoder_->setTriggerInCallback([this](EventTriggerIn trigger) { onTriggerIn(trigger); });
    else
        decoder_->setTriggerInCallback(nullptr);
}

void RawFileReader::takeLeftover(size_t count) {
    auto& leftover = *leftover_events_;
    const auto begin = leftover.begin() + static_cast<std::ptrdiff_t>(leftover_begin_);
    output_events_->insert(output_events_->end(), begin, begin + static_cast<std::ptrdiff_t>(count));
    leftover_begin_ += count;
    if (leftover_begin_ == leftover.size()) {
        leftover.clear();
        leftover_begin_ = 0;
    }
}

bool RawFileReader::readAndDecodeEvents(const std::function<bool()>& stop_condition) {
    // stream_mutex_ is held by the caller.
    const uint64_t w = wordSize();
    read_buffer_.resize(static_cast<size_t>(read_block_size_));
    while (true) {
        file_stream_.read(reinterpret_cast<char*>(read_buffer_.data()),
                          static_cast<std::streamsize>(read_block_size_));
        const uint64_t n = static_cast<uint64_t>(file_stream_.gcount());
        // Only whole words are decoded: a trailing part word at the end of the file is never read.
        const uint64_t whole = n - n % w;
        if (whole == 0) break;
        decoder_->decode(read_buffer_.data(), read_buffer_.data() + whole);
        if (stop_condition()) return true;
    }
    return !output_events_->empty();
}

void RawFileReader::onDecodedEvents(Event2D* begin, Event2D* end) {
    if (begin == end) return;
    auto& output = *output_events_;
    auto& leftover = *leftover_events_;
    switch (route_) {
        case Route::Discard:
        case Route::Prime:
            return;
        case Route::Count: {
            const uint64_t need = saturatingSub(route_limit_, output.size());
            const auto take =
                static_cast<std::ptrdiff_t>(std::min<uint64_t>(need, static_cast<uint64_t>(end - begin)));
            output.insert(output.end(), begin, begin + take);
            leftover.insert(leftover.end(), begin + take, end);
            return;
        }
        case Route::Time: {
            if (!route_done_ && (end - 1)->timestamp < route_limit_) {
                output.insert(output.end(), begin, end);
                return;
            }
            Event2D* split = route_done_ ? begin : binarySearchTimestamp(route_limit_, begin, end);
            output.insert(output.end(), begin, split);
            leftover.insert(leftover.end(), split, end);
            route_done_ = true;
            return;
        }
        case Route::Skip: {
            const auto count = static_cast<uint64_t>(end - begin);
            if (route_limit_ >= count) {
                route_limit_ -= count;
                if (route_limit_ == 0) route_done_ = true;
                return;
            }
            leftover.insert(leftover.end(), begin + static_cast<std::ptrdiff_t>(route_limit_), end);
            route_limit_ = 0;
            route_done_ = true;
            return;
        }
    }
}

void RawFileReader::onTriggerIn(EventTriggerIn trigger) {
    // The trigger list already holds every edge of the recording (from the index); decoding
    // only reports the edges to the callbacks.
    if (route_ == Route::Prime || !deliver_triggers_) return;
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    for (auto& entry : trigger_callbacks_) entry.second(trigger);
}

DvsFileReader::EventsPtr RawFileReader::getNEvents(uint64_t n) {
    if (!loaded_) return emptyEvents();
    std::lock_guard<std::mutex> lock(stream_mutex_);
    const uint64_t current = current_event_num_;
    const uint64_t available = saturatingSub(max_events_, current);
    if (n > available) {
        QX_LOG(Warning, kSource, "Requested number of events exceeds total number of events.");
        n = available;
    }
    output_events_->clear();
    const size_t held = leftover_events_->size() - leftover_begin_;
    if (held > n) {
        takeLeftover(static_cast<size_t>(n));
    } else {
        takeLeftover(held);
        setRoute(Route::Count);
        route_limit_ = n;
        const bool read = readAndDecodeEvents([this, n] { return output_events_->size() >= n; });
        setRoute(Route::Discard);
        if (!read) return output_events_;
    }
    if (!output_events_->empty()) current_timestamp_ = saturatingAdd(output_events_->back().timestamp, 1);
    current_event_num_ = saturatingAdd(current, output_events_->size());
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
    std::lock_guard<std::mutex> lock(stream_mutex_);
    const uint64_t current = current_timestamp_;
    uint64_t ts_target = saturatingAdd(current, dt);
    if (ts_target < start_timestamp_) {
        QX_LOG(Warning, kSource, "Requested interval is before start timestamp.");
        current_event_num_ = 0;
        current_timestamp_ = ts_target;
        return emptyEvents();
    }
    if (current > end_timestamp_) {
        QX_LOG(Warning, kSource, "Current read pos exceeds end timestamp.");
        current_event_num_ = max_events_;
        return emptyEvents();
    }
    if (ts_target > end_timestamp_) {
        QX_LOG(Warning, kSource, "Requested interval exceeds end timestamp.");
        ts_target = saturatingAdd(end_timestamp_, 1);
    }
    current_timestamp_ = saturatingAdd(current, dt);
    output_events_->clear();

    auto& leftover = *leftover_events_;
    const size_t held = leftover.size() - leftover_begin_;
    if (held > 0 && leftover.back().timestamp >= ts_target) {
        Event2D* first = leftover.data() + leftover_begin_;
        Event2D* split = binarySearchTimestamp(ts_target, first, leftover.data() + leftover.size());
        takeLeftover(static_cast<size_t>(split - first));
    } else {
        takeLeftover(held);
        setRoute(Route::Time);
        route_limit_ = ts_target;
        route_done_ = false;
        // Done once an event at or after the target came: later events are not earlier.
        const bool read = readAndDecodeEvents([this] { return route_done_; });
        setRoute(Route::Discard);
        if (!read) return output_events_;
    }
    current_event_num_ = saturatingAdd(current_event_num_, output_events_->size());
    return output_events_;
}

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
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    const uint32_t id = next_callback_id_++;
    trigger_callbacks_[id] = std::move(callback);
    return id;
}

bool RawFileReader::removeTriggerInCallback(uint32_t id) {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    return trigger_callbacks_.erase(id) > 0;
}

std::vector<EventTriggerIn> RawFileReader::getTriggerList() {
    std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
    return trigger_list_;
}

void RawFileReader::clearTriggerList() {
    std::lock_guard<std::mutex> list_lock(trigger_list_mutex_);
    trigger_list_.clear();
}

}  // namespace quorvex
