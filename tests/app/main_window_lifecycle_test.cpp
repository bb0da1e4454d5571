// Start and end of the program around the main window: the nine owned objects, the engines'
// work buffers, the leak report at the end, the log sink and the handling of an exception that
// escapes a click handler.
#include "AppTestSupport.h"

#include "app/Program.h"
#include "toolkit/Controls.h"
#include "toolkit/TrackedHeap.h"

#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

bool FaceLibrariesBuilt() {
    return QFileInfo::exists(QStringLiteral(TAMBLET_LIB_DIR "/libfacesdk_face_detection.so")) &&
           QFileInfo::exists(QStringLiteral(TAMBLET_MODEL_DIR));
}

void CloseSoon(TMainForm& form) { QTimer::singleShot(0, &form, &QWidget::close); }

TEST(MainWindowLifecycle, OpeningAndClosingCreatesAndReleasesTheNineObjectsWithoutLeak) {
    TestApp();
    LeakReportCapture leaks;
    const std::size_t before = tk::LiveBlockCount();
    int ownedWhileOpen = -1;
    std::vector<std::size_t> buffersWhileOpen;
    bool visible = false;
    const int code = RunMainWindow(TestApp(), [&](TMainForm& form) {
        visible = form.isVisible();
        ownedWhileOpen = TMainFormTestAccess::OwnedObjectCount(form);
        buffersWhileOpen = tk::LiveBlockSizes();
        EXPECT_EQ(TMainFormTestAccess::Models1(form)->Count(), 0);
        EXPECT_EQ(TMainFormTestAccess::InfoLib(form)->Count(), 0);
        CloseSoon(form);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(visible);
    EXPECT_EQ(ownedWhileOpen, 9);
    if (FaceLibrariesBuilt()) {
        // The five engines ran with their own buffers while the window was open.
        const auto count = [&](std::size_t size) { return std::count(buffersWhileOpen.begin(), buffersWhileOpen.end(), size); };
        EXPECT_EQ(count(41943040), 3);
        EXPECT_EQ(count(31457280), 2);
    }
    EXPECT_EQ(tk::LiveBlockCount(), before);
    EXPECT_TRUE(leaks.reports.empty());
}

TEST(MainWindowLifecycle, DestroyReleasesEveryOwnedObjectAndMayRunTwice) {
    TestApp();
    const std::size_t before = tk::LiveBlockCount();
    TMainForm form;
    ASSERT_EQ(TMainFormTestAccess::OwnedObjectCount(form), 9);
    form.FormDestroy(&form);
    EXPECT_EQ(TMainFormTestAccess::OwnedObjectCount(form), 0);
    EXPECT_EQ(tk::LiveBlockCount(), before);
    form.FormDestroy(&form);  // releasing fields that hold nothing does nothing
    EXPECT_EQ(TMainFormTestAccess::OwnedObjectCount(form), 0);
}

TEST(MainWindowLifecycle, ABlockLeftOnTheHeapIsReportedBySizeAtTheEnd) {
    TestApp();
    LeakReportCapture leaks;
    void* leaked = nullptr;
    RunMainWindow(TestApp(), [&](TMainForm& form) {
        leaked = tk::HeapAlloc(4321);
        CloseSoon(form);
    });
    ASSERT_EQ(leaks.reports.size(), 1u);
    EXPECT_EQ(leaks.reports[0].title, QStringLiteral("Unexpected Memory Leak"));
    // Only the block left behind: the engines' buffers were freed with the window before.
    EXPECT_EQ(leaks.reports[0].text, QString::fromStdString(tk::LeakReportText({4321})));
    EXPECT_TRUE(leaks.reports[0].text.contains(QStringLiteral("4321")));
    tk::HeapFree(leaked);
    EXPECT_FALSE(tk::ReportMemoryLeaks());
    EXPECT_EQ(leaks.reports.size(), 1u);
}

TEST(MainWindowLifecycle, EngineSetLogReachesTheDebugChannelUnchanged) {
    TestApp();
    TMainForm form;
    TFaceSDK* sdk = TMainFormTestAccess::Sdk(form);
    ASSERT_NE(sdk, nullptr);
    ASSERT_TRUE(static_cast<bool>(sdk->OnLog()));
    DebugCapture debug;
    const std::u16string messages[] = {u"detection engine started", u"", u"人脸 %d\r\n", std::u16string(u"a\0b", 3)};
    for (const auto& m : messages) sdk->OnLog()(m);
    ASSERT_EQ(debug.messages.size(), std::size(messages));
    for (std::size_t i = 0; i < std::size(messages); ++i) EXPECT_EQ(debug.messages[i], messages[i]) << i;
}

TEST(MainWindowLifecycle, AnExceptionEscapingAClickShowsItsTextAndTheWindowStaysUsable) {
    TestApp();
    ErrorBoxCapture errors;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    int clicks = 0;
    form.btn1->OnClick = [](QObject*) { throw std::runtime_error("Bitmap image is not valid"); };
    form.btn2->OnClick = [&](QObject* sender) {
        EXPECT_EQ(sender, form.btn2);
        ++clicks;
    };
    QTest::mouseClick(form.btn1, Qt::LeftButton);
    EXPECT_EQ(errors.texts, QStringList{QStringLiteral("Bitmap image is not valid")});
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.btn2, Qt::LeftButton);
    QTest::mouseClick(form.btn1, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(errors.texts.size(), 2);

    // Performed from code, the click runs the same handler and its exception reaches the caller.
    EXPECT_THROW(form.btn1->Click(), std::runtime_error);
    form.btn2->Click();
    EXPECT_EQ(clicks, 2);
}

}  // namespace
