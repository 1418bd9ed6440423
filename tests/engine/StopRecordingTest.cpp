// stopRecording tells the caller whether the recording is complete: the engine over its own
// recorder, which the camera loop feeds while the camera streams.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProbe.h"
#include "TestPaths.h"
#include "quorvex/base/LogCapture.h"

namespace quorvex::test {
namespace {

TEST(StopRecording, AnswersWhetherTheRecordingIsComplete) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "every buffer dropped" : "complete");
        TempDir dir;
        const std::string path = dir.file("engine.raw");
        ProbeCamera camera;
        LogCapture capture;
        EXPECT_EQ(camera.stopRecording(), 0) << "no recording runs";

        DvsFileRecorder& recorder = camera.fileRecorder();
        // A queue with no room: every buffer handed to the disk is dropped.
        if (drop) recorder.setQueueLimit(0);
        ASSERT_TRUE(recorder.startRecording(path, camera.fileInfo()));
        const std::vector<uint8_t> block(DvsFileRecorder::kBufferSize, 0x5A);
        for (int i = 0; i < 3; ++i) recorder.writeData(block);

        EXPECT_EQ(camera.stopRecording(), drop ? -1 : 0);
        EXPECT_EQ(capture.contains(LogLevelType::Error, "incomplete"), drop);
        EXPECT_EQ(camera.stopRecording(), 0) << "nothing left to stop";
        if (!drop) {
            EXPECT_GE(std::filesystem::file_size(path), 3 * block.size());
        }
    }
}

}  // namespace
}  // namespace quorvex::test
