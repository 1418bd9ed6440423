/*
 * Chooses the writer for an event source's content and turns the source and device settings into
 * that writer's parameters. Generated content shares one writer and differs only in its event
 * rate, while payload content is replayed from the configured bytes. A null result means there is
 * nothing to send, and the reason has been logged.
 */
#include "ContentWriter.h"

#include <algorithm>

#include "CounterWriter.h"
#include "PayloadWriter.h"
#include "quorvex/base/Logger.h"

namespace quorvex::sim {

std::unique_ptr<ContentWriter> makeContentWriter(const EventSourceConfig& events,
                                                 const SimCameraConfig& device) {
    switch (events.content) {
        case EventContent::Counter:
        case EventContent::DenseVectors: {
            CounterWriter::Params params;
            params.width = device.width;
            params.height = device.height;
            params.events_per_microsecond = std::max<uint32_t>(events.events_per_microsecond, 1);
            // Dense content raises the rate to at least one full row per microsecond, so that long
            // runs share one time and can be written as vectors. At width 1280 a configured 10
            // becomes 1280, while 5000 stays as it is.
            if (events.content == EventContent::DenseVectors) {
                params.events_per_microsecond =
                    std::max<uint32_t>(params.events_per_microsecond, device.width);
            }
            params.start_timestamp = events.start_timestamp;
            params.total_events = events.total_events;
            params.trigger_period_us = events.trigger_period_us;
            params.mirror_x = device.mirror_x;
            return std::make_unique<CounterWriter>(params);
        }
        case EventContent::Payload:
            // Fewer than two bytes do not make one 16-bit word. An odd length above that only
            // warns.
            if (events.payload.size() < 2) {
                QX_LOG(Error, "SimEventSource", "Payload content for device %s has no payload words",
                       device.description.serial_number.c_str());
                return nullptr;
            }
            if (events.payload.size() % 2 != 0) {
                QX_LOG(Warning, "SimEventSource",
                       "Payload of device %s has an odd trailing byte; it is dropped",
                       device.description.serial_number.c_str());
            }
            return std::make_unique<PayloadWriter>(events.payload, events.total_events);
    }
    QX_LOG(Error, "SimEventSource", "Unknown event content %d", static_cast<int>(events.content));
    return nullptr;
}

}  // namespace quorvex::sim
