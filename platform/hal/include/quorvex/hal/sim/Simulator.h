#pragma once

// Simulated cameras: what tests, benchmarks and the sample program plug in place of hardware.
// Discovery (UsbInterface / EthInterface) finds the plugged devices; their interfaces reach the
// device's register store and event source.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/RegisterOperation.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex::sim {

/// What a simulated event source emits.
enum class EventContent {
    /// Content-coded: event k of the stream is CounterPattern::event(k, ...), so a consumer can
    /// prove that nothing was lost, duplicated or reordered.
    Counter,
    /// Dense vector words (VECT_12 with full masks), the best case for a decoder.
    DenseVectors,
    /// The bytes of EventSourceConfig::payload, repeated (time words are shifted each round so
    /// time keeps ascending).
    Payload,
};

struct EventSourceConfig {
    EventContent content = EventContent::Counter;
    /// Events per second of device time and of wall-clock pacing; 0 = as fast as the consumer takes them.
    uint64_t events_per_second = 1'000'000;
    /// Events per microsecond of device time in the Counter pattern (>= 1).
    uint32_t events_per_microsecond = 1;
    /// Stop producing after this many events (0 = endless).
    uint64_t total_events = 0;
    /// Bytes per raw buffer.
    uint32_t buffer_bytes = 131072;
    /// Buffers the transfer may hold before it counts an overrun.
    uint32_t queue_buffers = 256;
    /// One trigger edge every this many µs of device time on channel 0, rising and falling in turn (0 = none).
    uint32_t trigger_period_us = 0;
    /// Device time of the first event.
    uint64_t start_timestamp = 0;
    std::vector<uint8_t> payload;
};

/// A whole-register write or a sequence step as the device saw it.
struct RegisterAccess {
    enum Kind { Write, MaskedWrite, Delay, Read } kind = Write;
    uint32_t address = 0;
    uint32_t value = 0;  ///< value written (for a masked write: the resulting register value)
    uint32_t mask = 0;
    uint32_t delay = 0;
};

/// The register values of a simulated device and a log of every access.
class QX_PLATFORM_EXPORT RegisterStore {
public:
    uint32_t value(uint32_t address) const;  ///< 0 for a register never written
    void set(uint32_t address, uint32_t value);
    std::vector<RegisterAccess> log() const;
    void clearLog();
    /// Sum of the delay steps the device was asked to wait, in microseconds.
    uint64_t totalDelayUs() const;

    // Used by the interfaces.
    void write(uint32_t address, uint32_t value);
    uint32_t read(uint32_t address);
    void delay(uint32_t microseconds);
    void setSleepDelays(bool sleep) { sleep_delays_ = sleep; }  ///< default: recorded, not slept

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, uint32_t>> values_;  // sorted by address
    std::vector<RegisterAccess> log_;
    uint64_t total_delay_us_ = 0;
    std::atomic<bool> sleep_delays_{false};
};

/// Faults a test can inject.
struct Faults {
    /// The next this-many interface creations answer empty.
    std::atomic<int> fail_interface_creations{0};
    /// While set, the event source produces nothing (a stalled device).
    std::atomic<bool> stall{false};
    /// Register accesses fail (-1) while set.
    std::atomic<bool> fail_register_access{false};
};

struct SimCameraConfig {
    CameraDescription description;
    EventSourceConfig events;

    static SimCameraConfig evk4(const std::string& serial);       ///< USB 0x04B4:0x00F5, 1280x720
    static SimCameraConfig evk5(const std::string& serial);       ///< USB 0x04B4:0x00C4, 1280x720
    static SimCameraConfig ormalynUsb(const std::string& serial); ///< USB 0x04B5:0x0001, 1280x720
    static SimCameraConfig ormalynEth(const std::string& serial, const std::string& ip = "192.0.2.10");
    static SimCameraConfig brel320(const std::string& serial);    ///< USB 0x04B5:0xFFFF, 320x320
    static SimCameraConfig kessar(const std::string& serial);     ///< USB 0x2207:0x0006
};

class SimEventSource;

/// One plugged simulated camera.
class QX_PLATFORM_EXPORT SimDevice {
public:
    explicit SimDevice(SimCameraConfig config);
    ~SimDevice();

    const CameraDescription& description() const { return config_.description; }
    const SimCameraConfig& config() const { return config_; }
    uint16_t width() const;
    uint16_t height() const;

    RegisterStore& registers() { return registers_; }
    Faults& faults() { return faults_; }

    bool connected() const { return connected_.load(); }
    /// The device disappears: transfers end, register accesses fail, searches no longer find it.
    void disconnect();

    /// Changes what the next started stream emits.
    void setEventSource(const EventSourceConfig& events);
    /// Events the source has produced so far (all streams of this device).
    uint64_t eventsProduced() const;

    bool ethEventStreamEnabled() const { return eth_stream_.load(); }
    void setEthEventStream(bool on) { eth_stream_.store(on); }
    std::vector<uint8_t>& calibration() { return calibration_; }

    /// Makes the source of a data transfer of this device (used by createDataTransferUniquePtr).
    std::unique_ptr<SimEventSource> makeEventSource(uint32_t buffer_bytes, uint8_t queue_depth,
                                                    UsbDataTransferEndpoint endpoint);

private:
    SimCameraConfig config_;
    RegisterStore registers_;
    Faults faults_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> eth_stream_{false};
    std::atomic<uint64_t> events_produced_{0};
    std::vector<uint8_t> calibration_;
    mutable std::mutex mutex_;
    friend class SimEventSource;
};

/// The set of plugged devices, searched by discovery.
class QX_PLATFORM_EXPORT Simulator {
public:
    static Simulator& instance();

    std::shared_ptr<SimDevice> plug(SimCameraConfig config);
    /// Disconnects and removes the device; false when no device has that serial.
    bool unplug(const std::string& serial);
    void unplugAll();
    std::shared_ptr<SimDevice> find(const std::string& serial) const;
    std::vector<std::shared_ptr<SimDevice>> devices() const;

private:
    Simulator() = default;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimDevice>> devices_;
};

/// The content-coded event sequence of EventContent::Counter.
struct QX_PLATFORM_EXPORT CounterPattern {
    /// Event k: x = k % width, y = (k / width) % height, polarity = (k / (width * height)) & 1,
    /// timestamp = start + k / events_per_microsecond.
    static Event2D event(uint64_t k, uint16_t width, uint16_t height, uint32_t events_per_microsecond,
                         uint64_t start_timestamp = 0);
};

/// Checks that a stream of event ranges is exactly the Counter sequence from event 0.
class QX_PLATFORM_EXPORT CounterChecker {
public:
    CounterChecker(uint16_t width, uint16_t height, uint32_t events_per_microsecond, uint64_t start_timestamp = 0);
    void feed(const Event2D* begin, const Event2D* end);
    uint64_t count() const { return next_; }
    bool ok() const { return errors_ == 0; }
    uint64_t errors() const { return errors_; }
    /// Index of the first event that differed (or count() when none did).
    uint64_t firstError() const { return first_error_; }

private:
    uint16_t width_, height_;
    uint32_t per_us_;
    uint64_t start_;
    uint64_t next_ = 0;
    uint64_t errors_ = 0;
    uint64_t first_error_ = ~uint64_t{0};
};

}  // namespace quorvex::sim
