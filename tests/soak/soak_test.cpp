// Soak: many loads into alternating slots and many enrol/identify rounds in one window, as a
// long session would. Resident memory must settle (no growth per action) and closing the
// window must leave no heap block behind.
#include "WindowFixture.h"

#include "base/HugePageHeap.h"
#include "toolkit/TrackedHeap.h"

#include <QFile>
#include <cstdio>
#include <unistd.h>

namespace {

// The heap as Tamblet's main() sets it up, before anything else is made.
const bool kProgramHeap = (base::UseHugePageHeap(), true);

long ResidentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

int EnvCount(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

class Soak : public WindowFixture {};

TEST_F(Soak, LoadsAndGalleryRoundsKeepMemoryFlatAndLeaveNoBlock) {
    const int loads = EnvCount("SOAK_LOADS", 500);
    const int rounds = EnvCount("SOAK_ROUNDS", 50);
    const char* photos[] = {"sample1.jpg", "sample2.jpg", "sample3.jpg", "sample4.jpg", "sample5.jpg", "sample6.jpg"};

    long afterFirst50 = 0;
    for (int i = 0; i < loads; ++i) {
        Load(i % 2 == 0 ? form->btn1 : form->btn2, Demo(photos[i % 6]));
        if (i + 1 == 50) afterFirst50 = ResidentKiB();
    }
    ASSERT_GT(Info1().Count(), 0);
    ASSERT_GT(Info2().Count(), 0);
    for (int r = 0; r < rounds; ++r) {
        Load(form->Button_AddLib, Demo(photos[r % 6]));
        Load(form->Button_Com, Demo(photos[(r + 3) % 6]));
    }
    const long atEnd = ResidentKiB();
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(u'\n').toStdString();
    std::printf("soak: %d loads, %d enrol/identify rounds; resident after 50 loads %ld KiB, at end %ld KiB (%+.1f %%)\n",
                loads, rounds, afterFirst50, atEnd, 100.0 * (atEnd - afterFirst50) / afterFirst50);
    EXPECT_LT(std::abs(atEnd - afterFirst50), afterFirst50 / 10);

    form.reset();
    // The window's work buffers and features were the only heap blocks of this process.
    EXPECT_EQ(tk::LiveBlockCount(), 0u) << tk::LeakReportText(tk::LiveBlockSizes());
}

}  // namespace
