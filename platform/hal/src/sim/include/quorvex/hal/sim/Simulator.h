#pragma once

// Simulated cameras: what tests, benchmarks and the sample program plug in place of hardware.
// Discovery (UsbInterface / EthInterface) finds the plugged devices; their interfaces reach the
// device's register store and event source.
//
// The fusion camera (SimCameraConfig::kessar: USB 0x2207:0x0006, events big-endian with x
// mirrored, paced at real time) in short:
// - Board: "firmware_version" (board::kFirmwareVersionAddress, "1.0.0") and "usb_serialnumber"
//   (board::kSerialNumberAddress, the description's serial) are 64-byte blocks read and written
//   by control transfers; a read answers the text and zero bytes, a write stores the block (a
//   later read answers it; discovery keeps the description's serial). "aps_shutter"
//   (board::kApsShutterAddress) holds the exposure time in µs that the ApsCtrl tool reads as
//   "exposure_time" (SimCameraConfig::aps_exposure_time_us, 10,000). The other board registers
//   start at the reset values that a register controller over the board table declares when it
//   is made (the first declaration of an address wins).
// - Calibration: SimDevice::setCalibration(CalibrationPreset) chooses in one call what
//   Interface::readCalibrationData answers: a valid calibration (the preset's default), none,
//   malformed text, or a valid text above the 1 MiB cap of jsonDataToParam.
// - Control frames: SimDevice::ctrlFrames() holds each frame as UsbInterface::transferFrame sent
//   it, bytes included. The event enable / start frames switch the event output
//   (SimDevice::eventOutputOn).
// - One device clock (device time, in µs) for both sensors. While the event stream sends
//   (started, output on), its content's time is the clock: paced, it follows the wall clock
//   (EventSourceConfig::events_per_second over events_per_microsecond, real time by default);
//   unpaced, it runs as fast as the event consumer takes the events (ahead of what the consumer
//   took by the buffers in the queue, EventSourceConfig::queue_buffers). While the event output is
//   off (or the event stream stopped, or stalled) the clock runs on at the same rate on the wall
//   clock, so the events after a restart carry the time that passed: the Counter sequence goes
//   on unbroken, its time jumped forward (CounterChecker with time jumps allowed). The clock
//   stands still until a stream first starts, and at the end of a content that was all sent
//   (total_events) while the event stream stays started.
// - The frame sensor runs while the frame endpoint's stream is started and bit 0 of
//   "aps_ctrl" (board::kApsCtrlAddress) is 1; each run is a SimDevice::FrameRun on the device
//   clock, begun and ended at the device time of the switch. A run has one exposure per slot
//   (FrameSourceConfig::edgeTime(k)) from the first slot at or after its start: slot k makes one
//   EXT_TRIGGER edge of value 1 on kExposureTriggerChannel in the event stream, if the event
//   output is on as the stream passes it, and (but the run's first slot) one frame. The first
//   edge of a run has no frame; frame n of the run belongs to slot first_slot + 1 + n.
// - Frames: the endpoint UsbDataTransferEndpoint::ApsData sends FrameCode frames (3840x2160
//   NV12, 12,441,600 bytes). Frame n of a run is made once device time has passed its edge,
//   whatever the event consumer does: frames go on while the event output is off and while the
//   event stream restarts (their edges are then not in the event stream), and stop with the
//   frame sensor. Each carries in its pixels its device index, counted from 0 over the device's
//   life (FrameCode::readNv12 on the frame, FrameCode::readBgr24 on its BGR24 conversion); a
//   frame that is due waits for room in the queue, held back, never dropped. With no event
//   stream sending, a frame stream that is not paced (FrameSourceConfig::paced = false) moves
//   the clock on itself, as fast as its consumer takes the frames.
// - So a test tells, for the frame whose pixels read n, the time of its edge with
//   SimDevice::exposureEdgeOf(n), and the camera's window [T - 200 - exposure, T + 25,720] with
//   exposure = "aps_shutter". In the camera's order (events, then the frame sensor) the first
//   run's first slot is the first after the events started; a benchmark that wants frames
//   faster than 30 per second paces its events faster (or runs them unpaced), or runs frames
//   alone with paced = false.
// - Faults: see the fusion blocks of Faults.
//
// The other cameras have no device clock of their own: a restarted event stream of theirs goes
// on at the time where it stood.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/EventTypes.h"
#include "quorvex/Export.h"
#include "quorvex/RegisterOperation.h"
#include "quorvex/hal/HalTypes.h"
#include "quorvex/hal/sim/FrameCode.h"

namespace quorvex {
class DataTransfer;
}

namespace quorvex::sim {

/// The fusion camera board's registers as the simulated device holds them.
namespace board {
constexpr uint32_t kApsCtrlAddress = 0x5000;          ///< "aps_ctrl": bit 0 switches the frames on
constexpr uint32_t kApsShutterAddress = 0x5002;       ///< "aps_shutter": exposure time in µs
constexpr uint32_t kFirmwareVersionAddress = 0x6000;  ///< "firmware_version": 64-byte text block
constexpr uint32_t kSerialNumberAddress = 0x6001;     ///< "usb_serialnumber": 64-byte text block
constexpr uint16_t kBlockBytes = 64;
}  // namespace board

/// What a simulated event source emits.
enum class EventContent {
    /// Content-coded: event k of the stream is CounterPattern::event(k, ...), so a consumer can
    /// prove that nothing was lost, duplicated or reordered. The events of one row at one time
    /// are written as an IMX636 writes them: each group of 32 columns (starting at a multiple of
    /// 32) that holds five or more of them as one vector, VECT_BASE_X then exactly VECT_12,
    /// VECT_12, VECT_8 with the masks of the columns that fire; the others as EVT_ADDR_X words.
    /// So any EVT3 reader that takes vectors only in that form reads every event.
    Counter,
    /// The Counter sequence with at least one full row per microsecond
    /// (events_per_microsecond is raised to the sensor width), so nearly every event comes in a
    /// full 32-column vector: the best case for a decoder. A CounterChecker built with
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

/// The fusion camera's frames and the exposure edges that time them (see the top of this file).
struct FrameSourceConfig {
    /// Frames per second of device time: exposure edges are 1'000'000 / frames_per_second µs
    /// apart (33,333 µs at 30).
    uint32_t frames_per_second = 30;
    /// With no event stream sending, whether device time runs on the wall clock (frames at
    /// frames_per_second of wall-clock time, the first of a run one or two periods after its
    /// start); false = frames as fast as the consumer takes them, device time with them.
    bool paced = true;
    /// Device time of exposure edge 0; edge k is at exposure_start + k * periodUs().
    uint64_t exposure_start = 0;
    /// Whether the event stream carries the exposure edges of the frame sensor's runs.
    bool exposure_edges = true;
    /// An extra edge of value 0 on kExposureTriggerChannel this long after an exposure edge
    /// (0 = none; at least one period: none, with a warning).
    uint32_t falling_edge_delay_us = 0;
    /// ... after the edge of slot first_slot + j of a run when j % falling_edge_every == 0 (0
    /// counts as 1).
    uint32_t falling_edge_every = 1;

    /// At least 1 µs.
    uint32_t periodUs() const {
        const uint32_t period = 1'000'000 / (frames_per_second != 0 ? frames_per_second : 1);
        return period != 0 ? period : 1;
    }
    /// Device time of exposure edge k.
    uint64_t edgeTime(uint64_t k) const { return exposure_start + k * periodUs(); }
};

/// What the fusion camera's calibration store holds.
enum class CalibrationPreset {
    Absent,     ///< nothing: readCalibrationData answers false
    Present,    ///< a valid calibration (calibrationText(Present)) that jsonDataToParam accepts
    Malformed,  ///< the valid text cut in the middle: not JSON
    Oversized,  ///< a valid calibration padded past kMaxCalibrationJsonBytes (1 MiB)
};

/// The bytes of a preset (empty for Absent).
QX_HAL_EXPORT std::vector<uint8_t> calibrationText(CalibrationPreset preset);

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
class QX_HAL_EXPORT RegisterStore {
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

    // Used by the simulated connections behind the interfaces.
    void write(uint32_t address, uint32_t value);
    /// (old & ~mask) | (value & mask) in one step; returns the new value.
    uint32_t maskedWrite(uint32_t address, uint32_t value, uint32_t mask);
    uint32_t read(uint32_t address);
    /// Stores the block; a block of 4 bytes is the register's value (little-endian) instead.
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

    /// While a thrower is set, every register write (whole, masked or block) calls it first,
    /// so that what it throws reaches the writer, as from a transport that fails by throwing;
    /// an empty function clears it. Any thread.
    void setRegisterWriteThrower(std::function<void()> thrower) {
        auto next = thrower ? std::make_shared<const std::function<void()>>(std::move(thrower)) : nullptr;
        std::lock_guard<std::mutex> lock(thrower_mutex_);
        register_write_thrower_ = std::move(next);
    }
    /// Calls the thrower, when one is set (the simulated connections, before each write).
    void throwOnRegisterWrite() const {
        std::shared_ptr<const std::function<void()>> thrower;
        {
            std::lock_guard<std::mutex> lock(thrower_mutex_);
            thrower = register_write_thrower_;
        }
        if (thrower) (*thrower)();
    }

    // Fusion camera: control frames and single registers.
    /// UsbInterface::transferFrame throws std::runtime_error while set (the frame is not recorded).
    std::atomic<bool> throw_on_transfer_frame{false};
    /// Reads of this one register address fail (-1), whole-register and control-transfer alike
    /// (so does a field write, which reads first), while the others work (-1 = none).
    /// board::kApsShutterAddress makes the ApsCtrl tool's "exposure_time" read fail.
    std::atomic<int64_t> fail_reads_of_register{-1};

    // Fusion camera: frames and exposure edges. The "_at" faults name a frame's device index
    // and fire once, the first time that index comes (then they read -1 again).
    /// The exposure edge of frame n is left out of the event stream; the frame still comes.
    std::atomic<int64_t> frame_without_edge_at{-1};
    /// Frame n is not sent (its index is skipped); its exposure edge still comes.
    std::atomic<int64_t> edge_without_frame_at{-1};
    /// Frame n is sent with wrong_frame_bytes bytes (its code still reads when they hold it).
    std::atomic<int64_t> wrong_size_frame_at{-1};
    std::atomic<uint32_t> wrong_frame_bytes{static_cast<uint32_t>(FrameCode::kNv12Bytes / 2)};
    /// No frames while set (a stalled frame transfer); the frames that fall due meanwhile are
    /// held back, not dropped, and come at once afterwards.
    std::atomic<bool> stall_frames{false};
    /// When non-zero, the device disconnects once it has produced this many frames.
    std::atomic<uint64_t> disconnect_after_frames{0};

private:
    mutable std::mutex thrower_mutex_;
    std::shared_ptr<const std::function<void()>> register_write_thrower_;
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
    /// Fusion camera: its frames and exposure edges.
    FrameSourceConfig frames;
    /// Fusion camera: the text of the "firmware_version" block; the "usb_serialnumber" block
    /// starts as the description's serial number.
    std::string firmware_version;
    /// Fusion camera: the value "aps_shutter" starts with (0 = the reset value its register
    /// controller declares, 0x66).
    uint32_t aps_exposure_time_us = 0;
    CalibrationPreset calibration = CalibrationPreset::Absent;

    static SimCameraConfig evk4(const std::string& serial);        ///< USB 0x04B4:0x00F5, 1280x720
    static SimCameraConfig evk5(const std::string& serial);        ///< USB 0x04B4:0x00C4, 1280x720
    static SimCameraConfig ormalynUsb(const std::string& serial);  ///< USB 0x04B5:0x0001, 1280x720
    static SimCameraConfig ormalynEth(const std::string& serial, const std::string& ip = "192.0.2.10");
    static SimCameraConfig brel320(const std::string& serial);  ///< USB 0x04B5:0xFFFF, 320x320
    /// USB 0x2207:0x0006, fusion, 1280x720 events sent mirrored and big-endian; firmware
    /// "1.0.0", exposure time 10,000 µs, calibration present, frames at 30 per second.
    static SimCameraConfig kessar(const std::string& serial);
};

class SimTransfer;
class DeviceClock;

/// A control frame as the device received it.
struct CtrlFrameRecord {
    uint32_t property = 0;
    std::vector<uint32_t> payload;
    /// The frame's bytes as sent: property, payload size and payload words, little-endian.
    std::vector<uint8_t> bytes;
};

/// A forced IP configuration as the device received it.
struct ForcedIp {
    uint32_t ip = 0, mask = 0, gateway = 0;
};

/// One plugged simulated camera. Made by Simulator::plug (always owned by a shared pointer).
class QX_HAL_EXPORT SimDevice : public std::enable_shared_from_this<SimDevice> {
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

    /// What the device sees of the host on one endpoint: the data transfers of that endpoint
    /// that exist now (made by createDataTransferUniquePtr and not yet destroyed), how many of
    /// them are started, and the buffers they could not queue for the host (their overruns).
    struct EndpointState {
        size_t transfers = 0;
        size_t started = 0;
        uint64_t overruns = 0;
    };
    EndpointState endpointState(UsbDataTransferEndpoint endpoint) const;

    /// Ethernet cameras send events only while their event stream is switched on.
    bool ethEventStreamEnabled() const { return eth_stream_.load(); }
    void setEthEventStream(bool on) { eth_stream_.store(on); }
    /// A USB camera's event output, switched by the control frames kEventEnableProperty and
    /// kEventStartProperty (second payload word: 0 off, else on); on until told otherwise. While
    /// it is off a started event stream sends nothing (what is queued is still handed out).
    static constexpr uint32_t kEventEnableProperty = 0x40010010;
    static constexpr uint32_t kEventStartProperty = 0x40010200;
    bool eventOutputOn() const { return event_output_.load(); }
    void setEventOutput(bool on) { event_output_.store(on); }

    /// Device time now (see the top of this file).
    uint64_t deviceTime() const;
    /// One run of the frame sensor: its exposure slots are first_slot, first_slot + 1, ... before
    /// end_slot (kOpen while it runs), at frameSource().edgeTime(slot) as the run began; frame n
    /// of the run has device index first_frame + n and belongs to slot first_slot + 1 + n.
    struct FrameRun {
        static constexpr uint64_t kOpen = UINT64_MAX;
        bool active = false;
        uint64_t first_slot = 0;
        uint64_t end_slot = kOpen;
        uint32_t first_frame = 0;
        uint32_t frames = 0;           ///< frame indices the run took, once it ended
        uint64_t first_edge_time = 0;  ///< device time of first_slot
        uint32_t period_us = 0;
        uint64_t edges_sent = 0;  ///< its exposure edges the event stream carried so far
    };
    /// The frame sensor's runs so far, oldest first.
    std::vector<FrameRun> frameRuns() const;
    /// The last run (a default one when there was none).
    FrameRun lastFrameRun() const;
    /// Device time of the exposure edge of the frame with device index `frame` (none for an
    /// index no run gave).
    std::optional<uint64_t> exposureEdgeOf(uint32_t frame) const;

    /// The calibration bytes the device stores (empty: none).
    std::vector<uint8_t> calibration() const;
    void setCalibration(std::vector<uint8_t> bytes);
    /// Stores calibrationText(preset).
    void setCalibration(CalibrationPreset preset);

    /// A control-transfer block as text: its bytes up to the first zero byte (board registers
    /// "firmware_version" and "usb_serialnumber").
    std::string blockText(uint32_t address) const;
    /// Sets a 64-byte block: the text (at most 64 bytes are kept) and zero bytes after it.
    void setBlockText(uint32_t address, const std::string& text);

    /// Fusion camera: changes the frames and exposure edges; the frame stream takes it at its
    /// next start, with the run it begins.
    void setFrameSource(const FrameSourceConfig& frames);
    FrameSourceConfig frameSource() const;
    /// Frames made so far and handed out (all frame streams of this device).
    uint64_t framesProduced() const { return frames_produced_.load(); }
    uint64_t framesDelivered() const { return frames_delivered_.load(); }

    /// What the device was sent.
    std::vector<CtrlFrameRecord> ctrlFrames() const;
    std::vector<std::pair<std::string, uint32_t>> firmwareUpdates() const;
    std::vector<ForcedIp> forcedIps() const;
    void recordCtrlFrame(CtrlFrameRecord frame);
    void recordFirmwareUpdate(const std::string& path, uint32_t value);
    void recordForcedIp(ForcedIp ip);

    /// Makes a data transfer of this device (what createDataTransferUniquePtr gives): events on
    /// UsbDataTransferEndpoint::DvsData, a fusion camera's frames on ApsData. Empty for an
    /// endpoint the device does not have.
    std::unique_ptr<DataTransfer> makeDataTransfer(uint32_t buffer_bytes, uint8_t queue_depth,
                                                   UsbDataTransferEndpoint endpoint);

private:
    friend class SimTransfer;
    friend class SimEventSource;
    friend class SimFrameSource;
    void attach(SimTransfer* source, bool frames);
    void detach(SimTransfer* source);
    /// The event source configuration and its generation (bumped by setEventSource).
    std::pair<EventSourceConfig, uint64_t> eventSourceWithGeneration() const;
    /// A frame transfer of this device exists.
    bool frameEndpointOpen() const;
    DeviceClock& deviceClock() { return *device_clock_; }

    SimCameraConfig config_;
    RegisterStore registers_;
    Faults faults_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> eth_stream_{false};
    std::atomic<bool> event_output_{true};
    std::atomic<uint64_t> events_produced_{0};
    std::atomic<uint64_t> events_delivered_{0};
    std::atomic<uint64_t> events_lost_{0};
    std::atomic<uint64_t> frames_produced_{0};
    std::atomic<uint64_t> frames_delivered_{0};
    const std::unique_ptr<DeviceClock> device_clock_;
    // Guards everything below; taken before a transfer's queue lock, never while one is held.
    mutable std::mutex mutex_;
    EventSourceConfig events_;
    uint64_t events_generation_ = 0;
    FrameSourceConfig frames_;
    std::vector<uint8_t> calibration_;
    std::vector<CtrlFrameRecord> ctrl_frames_;
    std::vector<std::pair<std::string, uint32_t>> firmware_updates_;
    std::vector<ForcedIp> forced_ips_;
    std::vector<SimTransfer*> sources_;
    std::vector<SimTransfer*> frame_sources_;
};

/// The set of plugged devices, searched by discovery, in plug order.
class QX_HAL_EXPORT Simulator {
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
struct QX_HAL_EXPORT CounterPattern {
    /// Event k: x = k % width, y = (k / width) % height, polarity = (k / (width * height)) & 1,
    /// timestamp = start + k / events_per_microsecond.
    static Event2D event(uint64_t k, uint16_t width, uint16_t height, uint32_t events_per_microsecond,
                         uint64_t start_timestamp = 0);
};

/// Checks that a stream of event ranges is exactly the Counter sequence from event 0. With
/// `time_may_jump`, the time of an event may also lie later than the sequence says, and the
/// sequence's time goes on from there (a fusion camera's events after its event output was off):
/// each event is still checked to be the next one, once, in order.
class QX_HAL_EXPORT CounterChecker {
public:
    CounterChecker(uint16_t width, uint16_t height, uint32_t events_per_microsecond,
                   uint64_t start_timestamp = 0, bool time_may_jump = false);
    void feed(const Event2D* begin, const Event2D* end);
    uint64_t count() const { return next_; }
    bool ok() const { return errors_ == 0; }
    uint64_t errors() const { return errors_; }
    /// Index of the first event that differed (or count() when none did).
    uint64_t firstError() const { return errors_ == 0 ? next_ : first_error_; }
    /// The forward jumps of time taken (time_may_jump), in µs each, in order.
    const std::vector<uint64_t>& timeJumps() const { return jumps_; }

private:
    uint16_t width_, height_;
    uint32_t per_us_;
    uint64_t next_ = 0;
    uint64_t errors_ = 0;
    uint64_t first_error_ = ~uint64_t{0};
    bool time_may_jump_ = false;
    std::vector<uint64_t> jumps_;
    // The expected event for next_, kept incrementally.
    uint32_t x_ = 0, y_ = 0, sub_ = 0;
    uint8_t p_ = 0;
    uint64_t t_ = 0;
};

}  // namespace quorvex::sim
