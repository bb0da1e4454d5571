// The engine set's state machine (start, restart, stop, failures, construction and
// destruction) against scripted fakes of the five libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <set>

#include "FakeVendor.h"
#include "sdk/FaceSDK.h"
#include "toolkit/TrackedHeap.h"

namespace {

using fake::Fake;

// Reads the protected handles.
class Probe : public TFaceSDK {
public:
    // The base constructor starts the engines at once, so start codes and throws must be scripted
    // before a Probe is made.
    Probe() : TFaceSDK(fake::Api()) {}
    void* Handle(fake::Engine e) const {
        switch (e) {
            case fake::kDetection: return FFaceDetectionEngine;
            case fake::kRecognition: return FFaceRecognitionEngine;
            case fake::kTracking: return FFaceTrackingEngine;
            case fake::kAge: return FFaceAgeEngine;
            default: return FFaceGenderEngine;
        }
    }
};

// One row per engine: its start and stop operations and which buffer size it takes.
struct EngineRow {
    fake::Engine engine;
    const char* name;
    std::int32_t (TFaceSDK::*start)(bool);
    std::int32_t (TFaceSDK::*stop)();
    bool estimation;
};

const EngineRow kEngines[] = {
    {fake::kDetection, "detection", &TFaceSDK::InitialFaceDetectionEngine,
     &TFaceSDK::UnInitialFaceDetectionEngine, false},
    {fake::kRecognition, "recognition", &TFaceSDK::InitialFaceRecognitionEngine,
     &TFaceSDK::UnInitialFaceRecognitionEngine, false},
    {fake::kTracking, "tracking", &TFaceSDK::InitialFaceTrackingEngine,
     &TFaceSDK::UnInitialFaceTrackingEngine, false},
    {fake::kAge, "age", &TFaceSDK::InitialFaceAgeEngine, &TFaceSDK::UnInitialFaceAgeEngine, true},
    {fake::kGender, "gender", &TFaceSDK::InitialFaceGenderEngine, &TFaceSDK::UnInitialFaceGenderEngine,
     true},
};

// Counts across the whole process, not from the fixture's baseline, so an exact expectation needs
// a size that nothing else uses.
std::size_t LiveWithSize(std::size_t size) {
    const auto sizes = tk::LiveBlockSizes();
    return static_cast<std::size_t>(std::count(sizes.begin(), sizes.end(), size));
}

// Gives each test an empty script and a baseline of live blocks, so Live() tells only what has
// been added since set-up and is still held.
class EngineSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fake() = fake::FakeScript{};
        base_ = tk::LiveBlockCount();
    }
    std::size_t Live() const { return tk::LiveBlockCount() - base_; }
    std::size_t base_ = 0;
};

// 40 MiB for detection, recognition and tracking, and 30 MiB below for age and gender; these are
// the defaults that construction has to pass on.
constexpr std::int32_t kWork = 41943040;
constexpr std::int32_t kEstimation = 31457280;

}  // namespace

TEST_F(EngineSetTest, ConstructionStartsAllFiveWithBuffersOfTheirOwnAndDestructionStopsThem) {
    std::vector<void*> handles;
    {
        Probe sdk;
        EXPECT_EQ(Fake().calls,
                  (std::vector<std::string>{"AFD_Init", "AFR_Init", "AFT_Init", "ASAE_Init", "ASGE_Init"}));
        std::set<void*> buffers;
        for (const auto& row : kEngines) {
            ASSERT_EQ(Fake().starts[row.engine].size(), 1u) << row.name;
            const auto& call = Fake().starts[row.engine][0];
            EXPECT_EQ(call.size, row.estimation ? kEstimation : kWork) << row.name;
            EXPECT_NE(call.buffer, nullptr) << row.name;
            buffers.insert(call.buffer);
            EXPECT_NE(sdk.Handle(row.engine), nullptr) << row.name;
            handles.push_back(sdk.Handle(row.engine));
        }
        EXPECT_EQ(buffers.size(), 5u);
        for (auto e : {fake::kDetection, fake::kTracking}) {
            const auto& call = Fake().starts[e][0];
            EXPECT_EQ(call.orient, 5);
            EXPECT_EQ(call.scale, 16);
            EXPECT_EQ(call.maxFace, 100);  // every face of a group photo
        }
        EXPECT_EQ(Live(), 5u);
        // At least, not exactly: LiveWithSize would also count equal-sized blocks from outside
        // this test.
        EXPECT_GE(LiveWithSize(kWork), 3u);
        EXPECT_GE(LiveWithSize(kEstimation), 2u);
        EXPECT_EQ(sdk.Scale(), 16);
        EXPECT_EQ(sdk.MaxFace(), 100);
        EXPECT_EQ(sdk.WorkKBufferSize(), kWork);
        EXPECT_EQ(sdk.EstimationBufferSize(), kEstimation);
        EXPECT_FALSE(sdk.OnLog());
        Fake().calls.clear();
    }
    // Stops run in an order of their own: tracking goes before recognition, although it started
    // after it.
    EXPECT_EQ(Fake().calls,
              (std::vector<std::string>{"AFD_Stop", "AFT_Stop", "AFR_Stop", "ASAE_Stop", "ASGE_Stop"}));
    for (const auto& row : kEngines)
        EXPECT_EQ(Fake().stops[row.engine], std::vector<void*>{handles[row.engine]}) << row.name;
    EXPECT_EQ(Live(), 0u);
}

TEST_F(EngineSetTest, EnginesThatFailToStartStayAbsentAndAreNeverStopped) {
    for (auto& code : Fake().startCode) code = FACESDK_E_MODEL_MISSING;
    Fake().startCode[fake::kAge] = 0;  // only age starts
    {
        Probe sdk;
        for (const auto& row : kEngines)
            EXPECT_EQ(sdk.Handle(row.engine) != nullptr, row.engine == fake::kAge) << row.name;
        EXPECT_EQ(Live(), 1u);  // the refused starts gave their buffers back
        Fake().calls.clear();
    }
    // The destructor must skip an engine with a null handle, so of the five only age may be
    // stopped.
    EXPECT_EQ(Fake().calls, std::vector<std::string>{"ASAE_Stop"});
    EXPECT_EQ(Live(), 0u);
}

TEST_F(EngineSetTest, PerEngineStartAndStopFollowTheStateMachine) {
    for (const auto& row : kEngines) {
        SCOPED_TRACE(row.name);
        // Every Probe starts all five engines, so without a reset the counts of 2 and 4 starts
        // below would include those of earlier rows.
        Fake() = fake::FakeScript{};
        Probe sdk;
        const auto e = row.engine;
        void* first = sdk.Handle(e);
        ASSERT_NE(first, nullptr);

        // Running, start without Deinitial: 0, no vendor call, new settings not applied.
        sdk.SetScale(8);
        sdk.SetMaxFace(3);
        // 2 MiB and 3 MiB differ from the defaults, so a live block of such a size points to the
        // restarted engine; the other four keep their 40 and 30 MiB buffers.
        sdk.SetWorkKBufferSize(2 * 1024 * 1024);
        sdk.SetEstimationBufferSize(3 * 1024 * 1024);
        Fake().calls.clear();
        EXPECT_EQ((sdk.*row.start)(false), 0);
        EXPECT_TRUE(Fake().calls.empty());
        EXPECT_EQ(sdk.Handle(e), first);

        // Deinitial: stop, fresh buffer, start again with the current settings.
        EXPECT_EQ((sdk.*row.start)(true), 0);
        ASSERT_EQ(Fake().stops[e], std::vector<void*>{first});
        ASSERT_EQ(Fake().starts[e].size(), 2u);
        // Refers into a vector that the next start may reallocate, so it must not be used after
        // the refused start further down.
        const auto& again = Fake().starts[e][1];
        EXPECT_EQ(again.size, row.estimation ? 3 * 1024 * 1024 : 2 * 1024 * 1024);
        if (e == fake::kDetection || e == fake::kTracking) {
            EXPECT_EQ(again.scale, 8);
            EXPECT_EQ(again.maxFace, 3);
            EXPECT_EQ(again.orient, 5);
        }
        // The fake numbers successful starts: detection goes from 0x1001 to 0x1006, as
        // construction used numbers 1 to 5.
        EXPECT_NE(sdk.Handle(e), first);
        EXPECT_NE(sdk.Handle(e), nullptr);
        EXPECT_EQ(LiveWithSize(static_cast<std::size_t>(again.size)), 1u);

        // Deinitial with a stop that fails: the stop's code, no start, still running.
        Fake().stopCode[e] = 77;
        void* second = sdk.Handle(e);
        // A stop that fails ends the restart there; starting anyway would lose the handle of an
        // engine that still runs.
        EXPECT_EQ((sdk.*row.start)(true), 77);
        EXPECT_EQ(Fake().starts[e].size(), 2u);
        EXPECT_EQ(sdk.Handle(e), second);

        // A failing stop keeps handle and buffer.
        EXPECT_EQ((sdk.*row.stop)(), 77);
        EXPECT_EQ(sdk.Handle(e), second);
        EXPECT_EQ(LiveWithSize(static_cast<std::size_t>(again.size)), 1u);

        // A successful stop clears the handle and frees the buffer; stopping again is a no-op.
        Fake().stopCode[e] = 0;
        EXPECT_EQ((sdk.*row.stop)(), 0);
        EXPECT_EQ(sdk.Handle(e), nullptr);
        EXPECT_EQ(LiveWithSize(static_cast<std::size_t>(again.size)), 0u);
        Fake().calls.clear();
        EXPECT_EQ((sdk.*row.stop)(), 0);
        EXPECT_TRUE(Fake().calls.empty());

        // A refused start: its code, nothing held; the next start tries again.
        Fake().startCode[e] = FACESDK_E_BUFFER_TOO_SMALL;
        const std::size_t liveBefore = Live();
        EXPECT_EQ((sdk.*row.start)(false), FACESDK_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(sdk.Handle(e), nullptr);
        // The buffer allocated for the refused start must be released again, or each retry would
        // leak one.
        EXPECT_EQ(Live(), liveBefore);
        Fake().startCode[e] = 0;
        EXPECT_EQ((sdk.*row.start)(false), 0);
        // Construction, the restart, the refused start and this one; the restart that failed at
        // its stop added none.
        EXPECT_EQ(Fake().starts[e].size(), 4u);
        EXPECT_NE(sdk.Handle(e), nullptr);
        EXPECT_EQ(Live(), liveBefore + 1);
    }
}

TEST_F(EngineSetTest, DestructionFreesBuffersEvenWhenStopsFail) {
    {
        Probe sdk;
        // Set after construction, when the engines already run, so each stop in the destructor
        // fails.
        for (auto& code : Fake().stopCode) code = 9;
    }
    EXPECT_EQ(Live(), 0u);
    // Ten calls also show that one failing stop neither prevents the others nor is repeated.
    EXPECT_EQ(Fake().calls.size(), 10u);  // five starts, five stops
}

TEST_F(EngineSetTest, OutOfMemoryDuringConstructionUndoesTheStartsAndLeaves) {
    // Age is fourth in line, so three engines run when the exception comes and gender is still to
    // be tried.
    Fake().startThrows[fake::kAge] = true;
    EXPECT_THROW(Probe{}, std::bad_alloc);
    // Gender was never tried; the three started engines were stopped in destruction order.
    EXPECT_TRUE(Fake().starts[fake::kGender].empty());
    // The list holds four starts and then the three stops, so its last three entries are the
    // clean-up; age has no stop because its start gave no handle.
    const std::vector<std::string> stops(Fake().calls.end() - 3, Fake().calls.end());
    EXPECT_EQ(stops, (std::vector<std::string>{"AFD_Stop", "AFT_Stop", "AFR_Stop"}));
    // Zero includes the buffer that was allocated for the throwing age start.
    EXPECT_EQ(Live(), 0u);
}

TEST_F(EngineSetTest, SettingsReadBackWhatWasWrittenAndCallNothing) {
    Probe sdk;
    Fake().calls.clear();
    sdk.SetScale(32);
    sdk.SetMaxFace(7);
    // The largest signed 32-bit value and the 1 below are kept as given: the setters neither clamp
    // nor refuse them, and sizes take effect only at a start.
    sdk.SetWorkKBufferSize(0x7FFFFFFF);
    sdk.SetEstimationBufferSize(1);
    std::u16string got;
    sdk.SetOnLog([&](const std::u16string& m) { got = m; });
    EXPECT_EQ(sdk.Scale(), 32);
    EXPECT_EQ(sdk.MaxFace(), 7);
    EXPECT_EQ(sdk.WorkKBufferSize(), 0x7FFFFFFF);
    EXPECT_EQ(sdk.EstimationBufferSize(), 1);
    EXPECT_TRUE(Fake().calls.empty());
    // Calling through the getter shows that it returns the stored handler, not just that one is
    // set.
    sdk.OnLog()(u"引擎");
    EXPECT_EQ(got, u"引擎");
}
