// Preparing the networks: the worker that runs the warm-up, the hook that starts it after the
// window's first paint, and the window's use of both (started after the paint, waited for by
// every action and by the window's end).
#include "AppTestSupport.h"
#include "PhotoSupport.h"

#include "app/EngineWarmUp.h"
#include "app/FirstPaint.h"
#include "app/Program.h"
#include "toolkit/Controls.h"
#include "toolkit/TrackedHeap.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

TEST(EngineWarmUp, RunsItsJobOnceOnAnotherThreadAndWaitSeesItsWork) {
    TEngineWarmUp warmUp;
    EXPECT_FALSE(warmUp.Started());
    warmUp.Wait();  // nothing started: returns at once

    int runs = 0;
    int value = 0;  // written by the job, read after Wait() without a lock
    std::thread::id where;
    warmUp.Start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        value = 42;
        where = std::this_thread::get_id();
        ++runs;
    });
    warmUp.Start([&] { ++runs; });  // a second start does nothing
    EXPECT_TRUE(warmUp.Started());
    warmUp.Wait();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(runs, 1);
    EXPECT_NE(where, std::this_thread::get_id());
    warmUp.Wait();  // waiting again is harmless
}

TEST(EngineWarmUp, AFailingJobIsDroppedAndTheDestructorWaits) {
    std::atomic<bool> finished{false};
    {
        TEngineWarmUp failing;
        failing.Start([] { throw std::runtime_error("no models"); });
        failing.Wait();
        TEngineWarmUp slow;
        slow.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

TEST(FirstPaint, TheActionRunsOnceAfterTheFirstPaintAndNotBefore) {
    TestApp();
    QWidget widget;
    widget.resize(120, 80);
    int runs = 0;
    RunAfterFirstPaint(widget, [&] { ++runs; });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "not shown, not painted";
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
    widget.update();
    widget.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);

    // Destroyed before it was ever painted: nothing runs.
    auto* never = new QWidget;
    bool ran = false;
    RunAfterFirstPaint(*never, [&] { ran = true; });
    delete never;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(WindowWarmUp, StartsAfterTheFirstPaintAndClosingWhileItRunsLeavesNoLeak) {
    TestApp();
    LeakReportCapture leaks;
    const std::size_t before = tk::LiveBlockCount();
    bool startedBeforeShow = true, startedAfterPaint = false;
    RunMainWindow(TestApp(), [&](TMainForm& form) {
        startedBeforeShow = TMainFormTestAccess::WarmUp(form).Started();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        for (int i = 0; i < 50 && !TMainFormTestAccess::WarmUp(form).Started(); ++i) QTest::qWait(10);
        startedAfterPaint = TMainFormTestAccess::WarmUp(form).Started();
        // Closed at once, most likely while the networks are still being prepared.
        QTimer::singleShot(0, &form, &QWidget::close);
    });
    EXPECT_FALSE(startedBeforeShow);
    EXPECT_TRUE(startedAfterPaint);
    EXPECT_EQ(tk::LiveBlockCount(), before);
    EXPECT_TRUE(leaks.reports.empty());
}

TEST(WindowWarmUp, AClickDuringTheWarmUpWaitsAndGivesTheSameFacesAsAColdEngineSet) {
    TestApp();
    ErrorBoxCapture errors;
    // The faces a fresh engine set finds, without any warm-up.
    std::unique_ptr<TFaceBaseInfoList> cold;
    std::unique_ptr<TFaceModels> coldModels;
    {
        TFaceSDK sdk;
        sdk.DRAGfromBmp(Decoded(Demo("sample1.jpg")), cold, coldModels);
    }
    ASSERT_GT(cold->Count(), 0);

    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY_WITH_TIMEOUT(TMainFormTestAccess::WarmUp(form).Started(), 2000);
    {
        ScriptedDialog script({Demo("sample1.jpg")});
        QTest::mouseClick(form.btn1, Qt::LeftButton);
    }
    const TFaceBaseInfoList& warm = *TMainFormTestAccess::Info1(form);
    ASSERT_EQ(warm.Count(), cold->Count());
    for (std::int32_t i = 0; i < warm.Count(); ++i) {
        EXPECT_EQ(warm.Items(i).FaceRect.left, cold->Items(i).FaceRect.left) << i;
        EXPECT_EQ(warm.Items(i).FaceRect.bottom, cold->Items(i).FaceRect.bottom) << i;
        EXPECT_EQ(warm.Items(i).Age, cold->Items(i).Age) << i;
        EXPECT_EQ(warm.Items(i).Gender, cold->Items(i).Gender) << i;
    }
    EXPECT_EQ(TMainFormTestAccess::Models1(form)->Count(), coldModels->Count());
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
