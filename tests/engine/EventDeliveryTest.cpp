// The delivery of decoded events on its own, bound to a real decoder: ranges to the events
// callbacks and the batches, edges to the trigger table or to a camera's own trigger handling,
// and tables that are emptied while their ids go on.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProbe.h"
#include "camera/EventDelivery.h"
#include "quorvex/base/LogCapture.h"
#include "quorvex/hal/Evt3Encoder.h"

namespace quorvex::test {
namespace {

/// Four events and, between the second and the third, a trigger edge.
std::vector<uint8_t> streamWithAnEdge() {
    const std::vector<Event2D> events = eventsAt({10, 20, 30, 40});
    Evt3Encoder encoder;
    encoder.addEvents(events.data(), events.data() + 2);
    encoder.addTrigger(25, 0, 1);
    encoder.addEvents(events.data() + 2, events.data() + 4);
    return encoder.take();
}

TEST(EventDelivery, ABoundDecoderFeedsTheCallbacksTheBatchesAndTheTriggerTable) {
    EventDelivery delivery("DvsCameraPrivate");
    EVT3Decoder decoder(1280, 720);
    delivery.bind(decoder);
    delivery.setBatchEventsNum(3);
    std::vector<uint64_t> seen;
    std::vector<EventTriggerIn> edges;
    delivery.events().add([&](Event2D* b, Event2D* e) {
        for (Event2D* p = b; p != e; ++p) seen.push_back(p->timestamp);
    });
    delivery.triggers().add([&](EventTriggerIn t) { edges.push_back(t); });

    decoder.decode(streamWithAnEdge());

    EXPECT_EQ(seen, (std::vector<uint64_t>{10, 20, 30, 40}));
    EXPECT_EQ(edges, (std::vector<EventTriggerIn>{EventTriggerIn(0, 1, 25)}));
    // Two ranges, split at the edge: {10, 20, 30} made a batch, 40 waits for the next one.
    EXPECT_EQ(delivery.batcher().channel(BatchMode::BY_COUNT).publishedCount(), 1u);
    EXPECT_EQ(timestampsOf(delivery.batcher().channel(BatchMode::BY_COUNT).buffer()),
              (std::vector<uint64_t>{40}));
}

// The fusion camera handles edges itself and passes on only those its callers are to see.
TEST(EventDelivery, ATriggerHandlerOfTheCameraTakesTheEdgesInstead) {
    EventDelivery delivery("KessarCamera");
    EVT3Decoder decoder(1280, 720);
    std::vector<EventTriggerIn> handled, passed_on;
    delivery.bind(decoder, [&](EventTriggerIn t) {
        handled.push_back(t);
        t.polarity = 5;
        delivery.triggerArrived(t);
    });
    delivery.triggers().add([&](EventTriggerIn t) { passed_on.push_back(t); });
    uint64_t events = 0;
    delivery.events().add([&](Event2D* b, Event2D* e) { events += static_cast<uint64_t>(e - b); });

    decoder.decode(streamWithAnEdge());

    EXPECT_EQ(events, 4u);
    EXPECT_EQ(handled, (std::vector<EventTriggerIn>{EventTriggerIn(0, 1, 25)}));
    EXPECT_EQ(passed_on, (std::vector<EventTriggerIn>{EventTriggerIn(0, 5, 25)}));
}

TEST(EventDelivery, ClearingTheTablesKeepsTheirIdsGoing) {
    EventDelivery delivery("KessarCamera");
    int calls = 0;
    EXPECT_EQ(delivery.events().add([&](Event2D*, Event2D*) { ++calls; }), 0u);
    EXPECT_EQ(delivery.events().add([&](Event2D*, Event2D*) { ++calls; }), 1u);
    EXPECT_EQ(delivery.triggers().add([&](EventTriggerIn) { ++calls; }), 0u);
    delivery.clearCallbacks();

    std::vector<Event2D> events = numbered(0, 2);
    delivery.eventsArrived(events.data(), events.data() + events.size());
    delivery.triggerArrived(EventTriggerIn());
    EXPECT_EQ(calls, 0) << "no earlier callback fires";
    EXPECT_FALSE(delivery.events().remove(0));
    EXPECT_EQ(delivery.events().add([](Event2D*, Event2D*) {}), 2u);
    EXPECT_EQ(delivery.triggers().add([](EventTriggerIn) {}), 1u);
}

TEST(EventDelivery, ZeroBatchSettingsAreRefusedUnderTheCamerasSource) {
    LogCapture capture;
    EventDelivery delivery("KessarCamera");
    delivery.setBatchEventsNum(0);
    delivery.setBatchEventsTime(0);
    EXPECT_EQ(delivery.batcher().mode(), BatchMode::NONE);
    ASSERT_EQ(capture.count(LogLevelType::Warning), 2u);
    for (const auto& record : capture.records()) EXPECT_EQ(record.source, "KessarCamera");
}

}  // namespace
}  // namespace quorvex::test
