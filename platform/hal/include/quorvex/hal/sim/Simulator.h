#pragma once

// Simulated cameras: what tests, benchmarks and the sample program plug in place of hardware.
// Discovery (UsbInterface / EthInterface) finds the plugged devices; their interfaces reach the
// device's register store and event source.

#include <atomic>
#include <cstdint>
#include <map>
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
    /// prove that nothing was lost, duplicated or reordered. Runs of events on one row at one
    /// time are written as vector words, single events as EVT_ADDR_X words.
    Counter,
    /// The Counter sequence with at least one full row per microsecond
    /// (events_per_microsecond is raised to the sensor width), so nearly every word is a VECT_12
    /// with a full mask: the best case for a decoder. A CounterChecker built with
    /// max(events_per_microsecond, width) verifies it.
    DenseVectors,
    /// The bytes of EventSourceConfig::payload, repeated. Each round's EVT_TIME_HIGH words are
    /// shifted past the previous round, so time keeps ascending; the word steps inside a round
    /// stay as they are. A payload that does not begin with EVT_TIME_HIGH gets one in front of
    /// every round. An odd trailing byte is dropped.
    Payload,
};

struct EventSourceConfig {
    EventContent content = EventContent::Counter;
    /// Wall-clock pacing in events per second, like a real sensor: the source hands out what
    /// became due about every millisecond, and a buffer that finds the queue full is dropped and
    /// counted as an overrun. 0 = as fast as the consumer takes them: the source then waits for
    /// room in the queue and never loses a buffer.
    uint64_t events_per_second = 1'000'000;
    /// Events per microsecond of device time in the Counter pattern (>= 1). With the defaults
    /// device time and wall-clock time agree.
    uint32_t events_per_microsecond = 1;
    /// Stop producing after this many events (0 = endless). Payload content stops at the first
    /// word boundary at or past it.
    uint64_t total_events = 0;
    /// Bytes per raw buffer (at most; paced buffers hold what became due). 0 = the size the data
    /// transfer asks for.
    uint32_t buffer_bytes = 0;
    /// Buffers the transfer may hold before it counts an overrun (0 = the transfer's queue depth).
    uint32_t queue_buffers = 256;
    /// One trigger edge every this many µs of device time on channel 0, rising and falling in
    /// turn, the first (rising) at start_timestamp (0 = none). Edges come with events only.
    uint32_t trigger_period_us = 0;
    /// Device time of the first event.
    uint64_t start_timestamp = 0;
    std::vector<uint8_t> payload;
};

/// A whole-register write or a sequence step as the device saw it.
struct RegisterAccess {
    enum Kind { Write, MaskedWrite, Delay, Read, DataWrite, DataRead } kind = Write;
    uint32_t address = 0;
    /// The value written (masked write: the resulting register value; data transfer: the 32-bit
    /// little-endian value of a 4-byte block, else the length).
    uint32_t value = 0;
    uint32_t mask = 0;
    uint32_t delay = 0;
    std::vector<uint8_t> data;  ///< DataWrite: the bytes written; DataRead: the bytes answered

    friend bool operator==(const RegisterAccess& a, const RegisterAccess& b) {
        return a.kind == b.kind && a.address == b.address && a.value == b.value && a.mask == b.mask &&
               a.delay == b.delay && a.data == b.data;
    }
};

/// The register values of a simulated device and a log of every access.
class QX_PLATFORM_EXPORT RegisterStore {
public:
    /// The last value written, else the reset value, else 0.
    uint32_t value(uint32_t address) const;
    /// Sets a value without logging (test set-up).
    void set(uint32_t address, uint32_t value);
    /// The value of a register that was never written (a register controller declares the
    /// reset values of its table; the first declaration of an address wins).
    void setResetValue(uint32_t address, uint32_t value);
    /// Sets the bytes a control-transfer read of `address` answers (no logging).
    void setData(uint32_t address, std::vector<uint8_t> bytes);
    std::vector<uint8_t> data(uint32_t address) const;

    /// Every access in order, reads included.
    std::vector<RegisterAccess> log() const;
    /// The log without the reads: what changed the device or made it wait.
    std::vector<RegisterAccess> writeLog() const;
    void clearLog();
    /// Sum of the delay steps the device was asked to wait, in microseconds.
    uint64_t totalDelayUs() const;

    // Used by the interfaces.
    void write(uint32_t address, uint32_t value);
    /// (old & ~mask) | (value & mask) in one step; returns the new value.
    uint32_t maskedWrite(uint32_t address, uint32_t value, uint32_t mask);
    uint32_t read(uint32_t address);
    void writeData(uint32_t address, const uint8_t* bytes, uint16_t length);
    /// Fills `length` bytes: the block set for `address`, else the register value little-endian,
    /// then zeros.
    void readData(uint32_t address, uint8_t* bytes, uint16_t length);
    void delay(uint32_t microseconds);
    void setSleepDelays(bool sleep) { sleep_delays_ = sleep; }  ///< default: recorded, not slept

private:
    uint32_t valueLocked(uint32_t address) const;

    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> values_;
    std::map<uint32_t, uint32_t> resets_;
    std::map<uint32_t, std::vector<uint8_t>> blocks_;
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
    /// When non-zero, the device disconnects once it has produced this many events (a cable
    /// pulled mid-stream).
    std::atomic<uint64_t> disconnect_after_events{0};

    /// Interface::open fails (-1) while set.
    std::atomic<bool> fail_interface_open{false};
};

struct SimCameraConfig {
    CameraDescription description;
    EventSourceConfig events;
    uint16_t width = 1280;
    uint16_t height = 720;
    /// A fusion camera (found by findUsbFusionCamera, not by findUsbDvsCamera); it also has a
    /// frame endpoint.
    bool fusion = false;
    /// The sensor is mounted mirrored: the device sends x' = width - 1 - x.
    bool mirror_x = false;
    /// The device sends its 16-bit words big-endian.
    bool big_endian_words = false;

    static SimCameraConfig evk4(const std::string& serial);        ///< USB 0x04B4:0x00F5, 1280x720
    static SimCameraConfig evk5(const std::string& serial);        ///< USB 0x04B4:0x00C4, 1280x720
    static SimCameraConfig ormalynUsb(const std::string& serial);  ///< USB 0x04B5:0x0001, 1280x720
    static SimCameraConfig ormalynEth(const std::string& serial, const std::string& ip = "192.0.2.10");
    static SimCameraConfig brel320(const std::string& serial);  ///< USB 0x04B5:0xFFFF, 320x320
    /// USB 0x2207:0x0006, fusion, 1280x720 events sent mirrored and big-endian.
    static SimCameraConfig kessar(const std::string& serial);
};

class SimEventSource;

/// A control frame as the device received it.
struct CtrlFrameRecord {
    uint32_t property = 0;
    std::vector<uint32_t> payload;
};

/// A forced IP configuration as the device received it.
struct ForcedIp {
    uint32_t ip = 0, mask = 0, gateway = 0;
};

/// One plugged simulated camera. Made by Simulator::plug (always owned by a shared pointer).
class QX_PLATFORM_EXPORT SimDevice : public std::enable_shared_from_this<SimDevice> {
public:
    explicit SimDevice(SimCameraConfig config);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const CameraDescription& description() const { return config_.description; }
    const SimCameraConfig& config() const { return config_; }
    uint16_t width() const { return config_.width; }
    uint16_t height() const { return config_.height; }

    RegisterStore& registers() { return registers_; }
    Faults& faults() { return faults_; }

    bool connected() const { return connected_.load(); }
    /// The device disappears: transfers end, register accesses fail, searches no longer find it.
    void disconnect();

    /// Changes what the next started stream emits (a running stream keeps its content). A
    /// stream restarted without a change continues its sequence and its device time.
    void setEventSource(const EventSourceConfig& events);
    EventSourceConfig eventSource() const;
    /// Events the source has produced so far (all streams of this device), handed out, and lost
    /// to overruns.
    uint64_t eventsProduced() const { return events_produced_.load(); }
    uint64_t eventsDelivered() const { return events_delivered_.load(); }
    uint64_t eventsLost() const { return events_lost_.load(); }

    /// Ethernet cameras send events only while their event stream is switched on.
    bool ethEventStreamEnabled() const { return eth_stream_.load(); }
    void setEthEventStream(bool on) { eth_stream_.store(on); }

    /// The calibration bytes the device stores (empty: none).
    std::vector<uint8_t> calibration() const;
    void setCalibration(std::vector<uint8_t> bytes);

    /// What the device was sent.
    std::vector<CtrlFrameRecord> ctrlFrames() const;
    std::vector<std::pair<std::string, uint32_t>> firmwareUpdates() const;
    std::vector<ForcedIp> forcedIps() const;
    void recordCtrlFrame(CtrlFrameRecord frame);
    void recordFirmwareUpdate(const std::string& path, uint32_t value);
    void recordForcedIp(ForcedIp ip);

    /// Makes the source of a data transfer of this device (used by createDataTransferUniquePtr):
    /// events on UsbDataTransferEndpoint::DvsData; a fusion camera's frame endpoint is silent.
    /// Empty for an endpoint the device does not have.
    std::unique_ptr<SimEventSource> makeEventSource(uint32_t buffer_bytes, uint8_t queue_depth,
                                                    UsbDataTransferEndpoint endpoint);

private:
    friend class SimEventSource;
    void attach(SimEventSource* source);
    void detach(SimEventSource* source);
    /// The event source configuration and its generation (bumped by setEventSource).
    std::pair<EventSourceConfig, uint64_t> eventSourceWithGeneration() const;

    SimCameraConfig config_;
    RegisterStore registers_;
    Faults faults_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> eth_stream_{false};
    std::atomic<uint64_t> events_produced_{0};
    std::atomic<uint64_t> events_delivered_{0};
    std::atomic<uint64_t> events_lost_{0};
    mutable std::mutex mutex_;  // guards everything below
    EventSourceConfig events_;
    uint64_t events_generation_ = 0;
    std::vector<uint8_t> calibration_;
    std::vector<CtrlFrameRecord> ctrl_frames_;
    std::vector<std::pair<std::string, uint32_t>> firmware_updates_;
    std::vector<ForcedIp> forced_ips_;
    std::vector<SimEventSource*> sources_;
};

/// The set of plugged devices, searched by discovery, in plug order.
class QX_PLATFORM_EXPORT Simulator {
public:
    static Simulator& instance();

    /// Plugs a device. A device already plugged with the same serial and interface type is
    /// unplugged first (one serial may be on USB and on the network at once).
    std::shared_ptr<SimDevice> plug(SimCameraConfig config);
    /// Disconnects and removes every device with that serial; false when there is none.
    bool unplug(const std::string& serial);
    bool unplug(const std::shared_ptr<SimDevice>& device);
    void unplugAll();
    /// The first plugged device with that serial (and, with the second form, that interface).
    std::shared_ptr<SimDevice> find(const std::string& serial) const;
    std::shared_ptr<SimDevice> find(const std::string& serial, INTERFACE_TYPE type) const;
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
    CounterChecker(uint16_t width, uint16_t height, uint32_t events_per_microsecond,
                   uint64_t start_timestamp = 0);
    void feed(const Event2D* begin, const Event2D* end);
    uint64_t count() const { return next_; }
    bool ok() const { return errors_ == 0; }
    uint64_t errors() const { return errors_; }
    /// Index of the first event that differed (or count() when none did).
    uint64_t firstError() const { return errors_ == 0 ? next_ : first_error_; }

private:
    uint16_t width_, height_;
    uint32_t per_us_;
    uint64_t start_;
    uint64_t next_ = 0;
    uint64_t errors_ = 0;
    uint64_t first_error_ = ~uint64_t{0};
    // The expected event for next_, kept incrementally.
    uint32_t x_ = 0, y_ = 0, sub_ = 0;
    uint8_t p_ = 0;
    uint64_t t_ = 0;
};

}  // namespace quorvex::sim
