// The sync edge: armed with setSyncTimestamp, made by decode at the first time word that brings
// the time to it, in stream order, once per arming; never by the other paths.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "DecoderTestUtil.h"
#include "quorvex/hal/Evt3Encoder.h"
#include "quorvex/hal/HalTypes.h"

namespace quorvex {
namespace {

using E = Evt3Encoder;
using test::wordBytes;

uint16_t Y(uint16_t y) { return E::word(E::EVT_ADDR_Y, y); }
uint16_t X(uint16_t x) { return E::word(E::EVT_ADDR_X, x); }
// The low 12 bits of the time. High counts in steps of 4096, so High(1) followed by Low(5) means
// 4096 + 5 = 4101.
uint16_t Low(uint16_t t) { return E::word(E::EVT_TIME_LOW, t); }
uint16_t High(uint16_t t) { return E::word(E::EVT_TIME_HIGH, t); }
// The channel sits from bit 8 upwards and the value in bit 0: Trigger(3, 0) carries the payload
// 0x300.
uint16_t Trigger(int channel, int value) {
    return E::word(E::EXT_TRIGGER, static_cast<uint16_t>((channel << 8) | value));
}

/// What a decoder hands over, in order: "e<x>@<t>" for an event, "t<id>/<polarity>@<t>" for an edge.
struct Log {
    std::vector<std::string> lines;
    // May be empty, in which case edges are only logged.
    std::function<void(EVT3Decoder&, const EventTriggerIn&)> on_edge;

    // The callbacks keep this object's address and a reference to the decoder, so the log must
    // stay in place and both must live for as long as decoding goes on.
    void attach(EVT3Decoder& d) {
        // Events arrive in ranges and edges one at a time, both into the same list. The expected
        // order therefore holds only if the decoder hands over the events before an edge ahead of
        // that edge.
        d.setEventsStreamHandleCallback([this](Event2D* b, Event2D* e) {
            for (; b != e; ++b)
                lines.push_back("e" + std::to_string(b->x) + "@" + std::to_string(b->timestamp));
        });
        d.setTriggerInCallback([this, &d](EventTriggerIn t) {
            lines.push_back("t" + std::to_string(t.id) + "/" + std::to_string(t.polarity) + "@" +
                            std::to_string(t.timestamp));
            // Runs after the line is stored, while decode is still in progress, so a new arming
            // can take effect later in the same call.
            if (on_edge) on_edge(d, t);
        });
    }
};

// One scenario: the words, when the sync time is armed, and the exact lines the log must then
// hold.
struct Case {
    const char* name;
    std::vector<std::vector<uint16_t>> calls;  ///< the words of each decode call
    uint64_t arm_before = 0;                   ///< armed before the first call (0: not)
    uint64_t arm_after_first = 0;              ///< armed between the first and the second call
    /// Called on every edge handed over (may arm the next sync edge).
    std::function<void(EVT3Decoder&, const EventTriggerIn&)> on_edge;
    std::vector<std::string> expected;
    // 0 when the arming was used up or withdrawn; otherwise the time still waiting.
    uint64_t armed_at_end = 0;
};

// In the expected lines polarity 2 marks a sync edge, while recorded edges have 0 or 1. A sync
// edge carries the armed time, not that of the word that released it: armed at 100, a jump from 10
// to 500 gives "t0/2@100" and then "e2@500". Its stamp can therefore be lower than that of an
// event before it, as when 20 is armed after events at 50. A word that steps back from 50 to 40
// also releases the edge, but the next event keeps 50.
std::vector<Case> cases() {
    return {
        {"armed before its time",
         {{Y(1), Low(10), X(1), Low(20), X(2), Low(30), X(3)}},
         20,
         0,
         nullptr,
         {"e1@10", "t0/2@20", "e2@20", "e3@30"}},
        {"reached exactly by TIME_LOW",
         {{High(1), Low(4), X(1), Low(5), X(2)}},
         4101,
         0,
         nullptr,
         {"e1@4100", "t0/2@4101", "e2@4101"}},
        {"reached exactly by TIME_HIGH",
         {{High(1), X(1), High(2), X(2), Low(1), X(3)}},
         0x2000,
         0,
         nullptr,
         {"e1@4096", "t0/2@8192", "e2@8192", "e3@8193"}},
        {"passed by a time word that jumps beyond it",
         {{Low(10), X(1), Low(500), X(2)}},
         100,
         0,
         nullptr,
         {"e1@10", "t0/2@100", "e2@500"}},
        {"not reached", {{Low(10), X(1), Low(20), X(2)}}, 21, 0, nullptr, {"e1@10", "e2@20"}, 21},
        {"armed after its time: at the next time word",
         {{Low(50), X(1)}, {X(2), Low(51), X(3)}},
         0,
         20,
         nullptr,
         {"e1@50", "e2@50", "t0/2@20", "e3@51"}},
        {"armed after its time: at the next time word, also one that steps back",
         {{Low(50), X(1)}, {X(2), Low(40), X(3)}},
         0,
         45,
         nullptr,
         {"e1@50", "e2@50", "t0/2@45", "e3@50"}},
        {"a recorded edge stays as its word says",
         {{Low(10), Trigger(0, 1), X(1), Trigger(3, 0), Low(20), X(2)}},
         20,
         0,
         nullptr,
         {"t0/1@10", "e1@10", "t3/0@10", "t0/2@20", "e2@20"}},
        {"armed from the callback of an exposure edge",
         {{Low(100), Trigger(0, 1), X(1), Low(110), X(2), Low(125), X(3), Low(130), Trigger(0, 1), X(4),
           Low(150), X(5), Low(155), X(6)}},
         0,
         0,
         [](EVT3Decoder& d, const EventTriggerIn& t) {
             // Only recorded rising edges arm. The edge at 100 arms 125, which Low(125) meets
             // exactly; the one at 130 arms 155, so Low(150) is still too early. Without the
             // polarity test the sync edge at 125 would arm 150 itself and add another edge.
             if (t.polarity == 1) d.setSyncTimestamp(t.timestamp + 25);
         },
         {"t0/1@100", "e1@100", "e2@110", "t0/2@125", "e3@125", "t0/1@130", "e4@130", "e5@150", "t0/2@155",
          "e6@155"}},
        {"re-armed from the sync edge's own callback",
         {{Low(10), X(1), Low(20), X(2), Low(30), X(3), Low(40), X(4)}},
         20,
         0,
         [](EVT3Decoder& d, const EventTriggerIn& t) {
             // The test for 20 limits this to one re-arming. Low(30) falls short of 35, Low(40)
             // releases the edge stamped 35, and that edge arms nothing further.
             if (t.polarity == 2 && t.timestamp == 20) d.setSyncTimestamp(35);
         },
         {"e1@10", "t0/2@20", "e2@20", "e3@30", "t0/2@35", "e4@40"}},
        {"disarmed from a callback",
         {{Low(10), Trigger(1, 1), X(1), Low(20), X(2)}},
         20,
         0,
         [](EVT3Decoder& d, const EventTriggerIn&) { d.setSyncTimestamp(0); },
         {"t1/1@10", "e1@10", "e2@20"}},
        {"across decode calls",
         {{Low(10), X(1)}, {X(2)}, {Low(20)}, {X(3), Low(30), X(4)}},
         20,
         0,
         nullptr,
         {"e1@10", "e2@10", "t0/2@20", "e3@20", "e4@30"}},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the scenario's name instead of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SyncEdgeTest : public ::testing::TestWithParam<Case> {};

/// The words of every call as one byte stream, and the byte offsets where the calls begin.
std::vector<uint8_t> streamOf(const Case& c, std::vector<size_t>& call_starts) {
    std::vector<uint8_t> bytes;
    for (const auto& words : c.calls) {
        // The offset is taken before the words are appended, so it marks the first byte of this
        // call. The total length is not added here.
        call_starts.push_back(bytes.size());
        const auto b = wordBytes(words);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}

TEST_P(SyncEdgeTest, OnePerArmingInStreamOrder) {
    const Case& c = GetParam();
    std::vector<size_t> call_starts;
    const auto bytes = streamOf(c, call_starts);
    // With the end of the stream as an extra entry, call i covers the bytes from entry i up to
    // entry i + 1, the last call included.
    call_starts.push_back(bytes.size());
    // The calls as given, then the same stream cut into pieces of 1 and 3 bytes (the arming
    // between the first and the second call then comes after the bytes of the first).
    for (const size_t piece : {size_t(0), size_t(1), size_t(3)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EVT3Decoder d(1280, 720);
        Log log;
        log.on_edge = c.on_edge;
        log.attach(d);
        if (c.arm_before) d.setSyncTimestamp(c.arm_before);
        for (size_t call = 0; call + 1 < call_starts.size(); ++call) {
            // Arming comes before any byte of the second call is fed, whatever the piece size, so
            // the point in the stream stays the same.
            if (call == 1 && c.arm_after_first) d.setSyncTimestamp(c.arm_after_first);
            const size_t from = call_starts[call], to = call_starts[call + 1];
            // Pieces stop at the end of their call: a call of 14 bytes in pieces of 3 ends with
            // one of 2 bytes. Odd pieces split words, and neither the lines nor their order may
            // change for that.
            for (size_t pos = from; pos < to; pos += piece == 0 ? to - from : piece)
                d.decode(bytes.data() + pos,
                         bytes.data() + std::min(to, pos + (piece == 0 ? to - from : piece)));
        }
        EXPECT_EQ(log.lines, c.expected);
        EXPECT_EQ(d.getSyncTimestamp(), c.armed_at_end);
    }
}

TEST_P(SyncEdgeTest, TheOtherPathsMakeNone) {
    const Case& c = GetParam();
    std::vector<size_t> call_starts;
    const auto bytes = streamOf(c, call_starts);
    for (int path = 0; path < 3; ++path) {
        SCOPED_TRACE("path " + std::to_string(path));
        EVT3Decoder d(1280, 720);
        Log log;
        log.attach(d);
        // Scenarios that start unarmed get 20, so each run has a pending sync time that a wrong
        // path could use up.
        d.setSyncTimestamp(c.arm_before ? c.arm_before : 20);
        std::vector<EventTriggerIn> edges;
        if (path == 0) d.decodeTimeOnly(bytes.data(), bytes.data() + bytes.size());
        if (path == 1) d.preprocessEventData(bytes.data(), bytes.data() + bytes.size(), edges);
        if (path == 2) d.countEvents(bytes.data(), bytes.data() + bytes.size());
        // Recorded triggers must not reach the callback on these paths either; preprocessEventData
        // puts them in the vector instead.
        EXPECT_TRUE(log.lines.empty());
        // Recorded edges may be present here, but none with the sync polarity.
        for (const auto& e : edges) EXPECT_NE(e.polarity, 2);
        EXPECT_EQ(d.getSyncTimestamp(), c.arm_before ? c.arm_before : 20u);  // still armed
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncEdgeTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite, so scenario names have to differ after
                             // the replacement too: "not reached" becomes "not_reached".
                             std::string name = info.param.name;
                             for (auto& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(SyncEdge, ChannelIsTheExposureChannel) {
    EVT3Decoder d(1280, 720);
    std::vector<EventTriggerIn> got;
    d.setTriggerInCallback([&](EventTriggerIn t) { got.push_back(t); });
    d.setSyncTimestamp(7);
    // No high time word is needed: a new decoder starts at time 0, so Low(7) alone brings it to 7.
    d.decode(wordBytes({Low(7)}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], EventTriggerIn(kExposureTriggerChannel, 2, 7));
    // Without a trigger callback the edge is still spent.
    EVT3Decoder quiet(1280, 720);
    // Low(8) passes the armed 7, and reading back 0 shows that the arming is gone although nobody
    // was told of the edge.
    quiet.setSyncTimestamp(7);
    quiet.decode(wordBytes({Low(8)}));
    EXPECT_EQ(quiet.getSyncTimestamp(), 0u);
}

}  // namespace
}  // namespace quorvex
