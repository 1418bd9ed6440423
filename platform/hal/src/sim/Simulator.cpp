/*
 * A process-wide list of plugged devices, guarded by one mutex. Plugging and unplugging share a
 * pattern: the affected devices are moved out of the list under the lock and disconnected after it
 * is released. Lookups return shared pointers, so a device found earlier stays alive after it is
 * unplugged, though disconnected.
 */
#include <algorithm>

#include "quorvex/hal/sim/Simulator.h"

namespace quorvex::sim {

Simulator& Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

std::shared_ptr<SimDevice> Simulator::plug(SimCameraConfig config) {
    auto device = std::make_shared<SimDevice>(std::move(config));
    std::vector<std::shared_ptr<SimDevice>> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const CameraDescription& d = device->description();
        auto same = [&d](const std::shared_ptr<SimDevice>& other) {
            return other->description().serial_number == d.serial_number &&
                   other->description().interface_type == d.interface_type;
        };
        // Copied out before the erase, since remove_if leaves unspecified values in the tail. With
        // one serial on USB and on the network, plugging a new USB device replaces only the USB
        // one.
        std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(replaced), same);
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(), same), devices_.end());
        devices_.push_back(device);
    }
    // Disconnecting wakes transfers and takes their locks, so the list is not kept locked for it.
    // The new device can already be found by now.
    for (auto& old : replaced) old->disconnect();
    return device;
}

// The interface type is not compared, so a serial plugged on both USB and the network loses both
// devices in one call.
bool Simulator::unplug(const std::string& serial) {
    std::vector<std::shared_ptr<SimDevice>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto match = [&serial](const std::shared_ptr<SimDevice>& d) {
            return d->description().serial_number == serial;
        };
        std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(removed), match);
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(), match), devices_.end());
    }
    for (auto& device : removed) device->disconnect();
    return !removed.empty();
}

bool Simulator::unplug(const std::shared_ptr<SimDevice>& device) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Compares pointers, not serials: a device that a later plug() replaced is no longer
        // listed, so this answers false and leaves its successor plugged.
        const auto it = std::find(devices_.begin(), devices_.end(), device);
        if (it != devices_.end()) {
            devices_.erase(it);
            found = true;
        }
    }
    if (found) device->disconnect();
    return found;
}

void Simulator::unplugAll() {
    std::vector<std::shared_ptr<SimDevice>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the list in one step; a device plugged after it stays.
        removed.swap(devices_);
    }
    for (auto& device : removed) device->disconnect();
}

std::shared_ptr<SimDevice> Simulator::find(const std::string& serial) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_) {
        if (d->description().serial_number == serial) return d;
    }
    return nullptr;
}

std::shared_ptr<SimDevice> Simulator::find(const std::string& serial, INTERFACE_TYPE type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_) {
        if (d->description().serial_number == serial && d->description().interface_type == type) return d;
    }
    return nullptr;
}

std::vector<std::shared_ptr<SimDevice>> Simulator::devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can iterate while others plug or unplug.
    return devices_;
}

}  // namespace quorvex::sim
