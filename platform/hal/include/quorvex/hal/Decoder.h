#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"

namespace quorvex {

/// "EVT3;height=720;width=1280": the encoding and the geometry of a raw stream.
class QX_HAL_EXPORT RawEventStreamFormat {
public:
    RawEventStreamFormat() = default;
    explicit RawEventStreamFormat(std::string format);

    const std::string& format() const { return format_; }
    const std::string& encoding() const { return encoding_; }  ///< "EVT3"
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    /// True for a known encoding with a width and a height.
    bool valid() const { return valid_; }

private:
    std::string format_;
    std::string encoding_;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    bool valid_ = false;
};

/// The decoder's status at a position of a stream. It carries no data.
struct DecoderStatus {};

/// Turns raw words into events. State lasts across calls; time never moves backwards.
/// Callbacks run synchronously on the decoding thread and receive time-ascending ranges that
/// are valid only during the call (events before a trigger edge are handed over before it).
/// Events outside width x height are dropped. The current time and the two counters may be
/// read from another thread while decoding runs.
///
/// The current time is the highest time the words have given. Events and edges are stamped
/// with the time of the words before them, raised to the stamp of the last event or edge when
/// the time stepped back; a step back that no event saw therefore changes no stamp.
class QX_HAL_EXPORT Decoder {
public:
    using EventsCallback = std::function<void(Event2D* begin, Event2D* end)>;
    using TriggerCallback = std::function<void(EventTriggerIn trigger)>;

    virtual ~Decoder();

    void setEventsStreamHandleCallback(EventsCallback callback) { events_callback_ = std::move(callback); }
    void setTriggerInCallback(TriggerCallback callback) { trigger_callback_ = std::move(callback); }

    /// Decodes [begin, end) and returns the number of events (also without callbacks). A
    /// trailing odd byte is kept and completed by the next call of any decoding path.
    virtual uint64_t decode(const uint8_t* begin, const uint8_t* end) = 0;
    uint64_t decode(const std::vector<uint8_t>& bytes) {
        return decode(bytes.data(), bytes.data() + bytes.size());
    }
    /// Advances the time exactly as decode would, without producing events or edges.
    virtual void decodeTimeOnly(const uint8_t* begin, const uint8_t* end) = 0;
    /// The counting path: returns what decode would return for [begin, end) and leaves the time,
    /// the decoding state and the two counters as decode would, without producing events or
    /// calling a callback.
    virtual uint64_t countEvents(const uint8_t* begin, const uint8_t* end) = 0;

    /// Sets the time, also backwards; later time words are read in the 24-bit epoch of
    /// `timestamp` (a later wrap adds 2^24).
    virtual void setCurrentTimestamp(uint64_t timestamp) = 0;
    uint64_t getCurrentTimestamp() const { return current_timestamp_.load(std::memory_order_relaxed); }
    /// Arms the sync edge at `timestamp` (the end of an exposure window of the fusion camera); 0
    /// disarms it. While armed, decode hands one EventTriggerIn with polarity 2, the exposure
    /// channel's id and timestamp `timestamp` to the trigger callback right after the first time
    /// word after which the time is at `timestamp` or beyond (the next time word when it is there
    /// already), in stream order: the events before it are handed over first. Then it is
    /// disarmed until it is armed again, which the trigger callback may do. The time-only, the
    /// preprocessing and the counting paths make none. Any thread.
    void setSyncTimestamp(uint64_t timestamp) { sync_timestamp_.store(timestamp, std::memory_order_relaxed); }
    uint64_t getSyncTimestamp() const { return sync_timestamp_.load(std::memory_order_relaxed); }
    virtual void setDecodeStatus(const DecoderStatus& status);
    /// Mirrors x (x' = width - 1 - x).
    void setFlipX(bool flip) { flip_x_ = flip; }

    /// Counter A: events decoded by `decode`; counter B: words `decode` skipped as unknown or
    /// unusable (reserved types, padding) plus events dropped for lying outside the sensor.
    /// The time-only paths leave both unchanged.
    uint64_t getStatisticA() const { return statistic_a_.load(std::memory_order_relaxed); }
    uint64_t getStatisticB() const { return statistic_b_.load(std::memory_order_relaxed); }
    virtual size_t getBytesPerWord() const = 0;

    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }

protected:
    Decoder(uint16_t width, uint16_t height) : width_(width), height_(height) {}

    /// The armed sync time, or the largest value when none is.
    uint64_t armedSync() const {
        const uint64_t t = sync_timestamp_.load(std::memory_order_relaxed);
        return t != 0 ? t : ~uint64_t{0};
    }

    EventsCallback events_callback_;
    TriggerCallback trigger_callback_;
    std::atomic<uint64_t> current_timestamp_{0};
    std::atomic<uint64_t> sync_timestamp_{0};
    std::atomic<uint64_t> statistic_a_{0};
    std::atomic<uint64_t> statistic_b_{0};
    uint16_t width_;
    uint16_t height_;
    bool flip_x_ = false;
};

/// The EVT 3.0 decoder.
class QX_HAL_EXPORT EVT3Decoder : public Decoder {
public:
    /// Where countEventData stops early: before the first word whose events would bring the
    /// events counted by the call to `events` or more, or before the first time word after
    /// which the time would be at or beyond `time`.
    struct CountLimit {
        uint64_t events = ~uint64_t{0};
        uint64_t time = ~uint64_t{0};
    };
    /// What countEventData went over.
    struct Counted {
        uint64_t events = 0;  ///< as decode would return them
        size_t bytes = 0;     ///< consumed from the range; fewer than given when a limit stopped it
    };

    EVT3Decoder(uint16_t width, uint16_t height);
    ~EVT3Decoder() override;

    uint64_t decode(const uint8_t* begin, const uint8_t* end) override;
    using Decoder::decode;
    void decodeTimeOnly(const uint8_t* begin, const uint8_t* end) override;
    uint64_t countEvents(const uint8_t* begin, const uint8_t* end) override;
    void setCurrentTimestamp(uint64_t timestamp) override;
    size_t getBytesPerWord() const override { return 2; }

    /// Advances the time over [begin, end) and appends its trigger edges to `triggers`.
    /// Returns the number of edges appended.
    size_t preprocessEventData(const uint8_t* begin, const uint8_t* end,
                               std::vector<EventTriggerIn>& triggers);
    /// The counting path up to a limit: counts as countEvents does, appends the trigger edges to
    /// `triggers` when given, and stops before the word at which `limit` is reached. The words
    /// not consumed are left as they were, so decoding can go on from the first of them.
    Counted countEventData(const uint8_t* begin, const uint8_t* end, const CountLimit& limit,
                           std::vector<EventTriggerIn>* triggers);

    /// Resuming in the middle of a stream: sets the row and the vector base as decoding the
    /// stream up to a point leaves them, from `history`, the whole words just before that point
    /// (row 0 and base 0 for what it does not set), and drops a pending odd byte. The time is
    /// left as it is. Returns true when the history set both the row and the vector base, so
    /// that the state is exact.
    bool restoreAddressState(const uint8_t* history_begin, const uint8_t* history_end);

private:
    struct State;
    /// Where `run` stopped.
    struct RunEnd {
        size_t bytes = 0;      ///< consumed
        bool at_sync = false;  ///< after the time word that reached the armed sync time
    };
    /// The decoding loop behind `decode`: produces the events and keeps the statistics; kFlip
    /// mirrors x, kSync watches for the armed sync time. It stops early after a time word that
    /// reaches the armed sync time, or after a trigger callback that changed the arming.
    template <bool kFlip, bool kSync>
    uint64_t run(const uint8_t* begin, const uint8_t* end, RunEnd& ended);
    /// Hands the armed sync edge to the trigger callback and disarms it.
    void syncEdge();
    /// The time-only paths: the time and the edges as `run` gives them, without the events.
    void runTime(const uint8_t* begin, const uint8_t* end, std::vector<EventTriggerIn>* triggers);
    /// The counting path: the events `run` would hand over, counted, with the time,
    /// the edges, the row and vector state and the counters as it leaves them. Stops before the
    /// word at which `limit` is reached; returns the bytes consumed.
    size_t runCount(const uint8_t* begin, const uint8_t* end, const CountLimit& limit,
                    std::vector<EventTriggerIn>* triggers, uint64_t& events);
    /// Leaves the row and vector state as `run` would after [begin, end); returns which of the
    /// two the range set (bit 0 the row, bit 1 the vector base).
    unsigned settleAddressState(const uint8_t* begin, const uint8_t* end);
    /// One decoding call on whole words and the odd byte kept between calls; for the counting
    /// path `limit` and `consumed` tell where it stops.
    uint64_t feed(const uint8_t* begin, const uint8_t* end, int mode, std::vector<EventTriggerIn>* triggers,
                  const CountLimit* limit = nullptr, size_t* consumed = nullptr);
    uint64_t dispatch(const uint8_t* begin, const uint8_t* end, int mode,
                      std::vector<EventTriggerIn>* triggers, const CountLimit* limit, size_t* consumed);

    std::unique_ptr<State> state_;
};

class QX_HAL_EXPORT DecoderFactory {
public:
    /// An EVT3 decoder for a valid EVT3 format; empty otherwise.
    static std::unique_ptr<Decoder> createUniqueDecoder(const RawEventStreamFormat& format);
};

/// The first event of [begin, end) at or after `timestamp`, or `end`.
QX_HAL_EXPORT Event2D* binarySearchTimestamp(uint64_t timestamp, Event2D* begin, Event2D* end);
QX_HAL_EXPORT const Event2D* binarySearchTimestamp(uint64_t timestamp, const Event2D* begin,
                                                   const Event2D* end);

}  // namespace quorvex
