// The engine set on the five real face libraries: a default start, starts that the
// libraries refuse (work buffer below 1 MiB, settings out of range) and restarts.
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/FaceSDK.h"
#include "toolkit/TrackedHeap.h"

namespace {

class Probe : public TFaceSDK {
public:
    bool Running(int e) const {
        const void* handles[] = {FFaceDetectionEngine, FFaceRecognitionEngine, FFaceTrackingEngine, FFaceAgeEngine,
                                 FFaceGenderEngine};
        return handles[e] != nullptr;
    }
};

enum { kDetection, kRecognition, kTracking, kAge, kGender };

std::size_t Count(std::size_t size) {
    const auto sizes = tk::LiveBlockSizes();
    return static_cast<std::size_t>(std::count(sizes.begin(), sizes.end(), size));
}

}  // namespace

TEST(EngineSetLibraries, DefaultStartRunsAllFiveAndTheDestructorFreesTheirBuffers) {
    const std::size_t before = tk::LiveBlockCount();
    const std::size_t work = Count(41943040), estimation = Count(31457280);
    {
        Probe sdk;
        for (int e = kDetection; e <= kGender; ++e) EXPECT_TRUE(sdk.Running(e)) << e;
        EXPECT_EQ(Count(41943040), work + 3);
        EXPECT_EQ(Count(31457280), estimation + 2);
    }
    EXPECT_EQ(tk::LiveBlockCount(), before);
}

TEST(EngineSetLibraries, TooSmallBuffersAndBadSettingsAreRefusedAndLeaveTheEngineAbsent) {
    Probe sdk;
    const std::size_t before = tk::LiveBlockCount();

    // Work buffers one byte below the minimum: stop, change, start again.
    sdk.SetWorkKBufferSize(FACESDK_MIN_WORK_BUFFER_SIZE - 1);
    sdk.SetEstimationBufferSize(FACESDK_MIN_WORK_BUFFER_SIZE - 1);
    EXPECT_EQ(sdk.UnInitialFaceDetectionEngine(), 0);
    EXPECT_EQ(sdk.InitialFaceDetectionEngine(false), FACESDK_E_BUFFER_TOO_SMALL);
    EXPECT_FALSE(sdk.Running(kDetection));
    // Deinitial true: the running engine is stopped, the new start refused.
    EXPECT_EQ(sdk.InitialFaceRecognitionEngine(true), FACESDK_E_BUFFER_TOO_SMALL);
    EXPECT_FALSE(sdk.Running(kRecognition));
    EXPECT_EQ(sdk.InitialFaceAgeEngine(true), FACESDK_E_BUFFER_TOO_SMALL);
    EXPECT_FALSE(sdk.Running(kAge));
    EXPECT_EQ(sdk.InitialFaceGenderEngine(true), FACESDK_E_BUFFER_TOO_SMALL);
    EXPECT_FALSE(sdk.Running(kGender));
    EXPECT_EQ(tk::LiveBlockCount(), before - 4);  // their buffers went with them

    // Exactly the minimum is enough.
    sdk.SetWorkKBufferSize(FACESDK_MIN_WORK_BUFFER_SIZE);
    sdk.SetEstimationBufferSize(FACESDK_MIN_WORK_BUFFER_SIZE);
    EXPECT_EQ(sdk.InitialFaceDetectionEngine(false), 0);
    EXPECT_EQ(sdk.InitialFaceRecognitionEngine(false), 0);
    EXPECT_EQ(sdk.InitialFaceAgeEngine(false), 0);
    EXPECT_EQ(sdk.InitialFaceGenderEngine(false), 0);
    EXPECT_EQ(Count(FACESDK_MIN_WORK_BUFFER_SIZE), 4u);

    // Detection and tracking check scale and maximal face count at their start only.
    sdk.SetScale(1);
    EXPECT_EQ(sdk.InitialFaceTrackingEngine(false), 0);  // running: nothing reapplied
    EXPECT_EQ(sdk.InitialFaceTrackingEngine(true), FACESDK_E_INVALID_SETTING);
    EXPECT_FALSE(sdk.Running(kTracking));
    sdk.SetScale(16);
    sdk.SetMaxFace(0);
    EXPECT_EQ(sdk.InitialFaceDetectionEngine(true), FACESDK_E_INVALID_SETTING);
    EXPECT_FALSE(sdk.Running(kDetection));
    sdk.SetMaxFace(10);
    EXPECT_EQ(sdk.InitialFaceDetectionEngine(false), 0);
    EXPECT_EQ(sdk.InitialFaceTrackingEngine(false), 0);
    for (int e = kDetection; e <= kGender; ++e) EXPECT_TRUE(sdk.Running(e)) << e;
}
