// The program's start as a user meets it, timed: the window's first paint after launch, then
// clicks on "load picture 1" with the given photos, the first after a pause as a person
// would take. bench/window_start.sh runs it under Xvfb and sums the runs up.
//
//   TAMBLET_LAUNCH_NS=$(date +%s%N) window_start_probe [--pause-ms N] PHOTO...
//
// Prints one line: paint_ms=<launch to first paint> click_ms=<c1>,<c2>,... (each click from
// press to the end of its action). Without TAMBLET_LAUNCH_NS the paint time is counted from
// the start of main(). With TAMBLET_SHOT=FILE.png the window is saved there after the last
// click, to look at what the user sees; with TAMBLET_SHOT_VIEW=FILE.png the full-size view of
// slot 1's picture is opened and saved there too.
#include "app/FirstPaint.h"
#include "app/Main.h"
#include "app/Program.h"
#include "base/HugePageHeap.h"
#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/OpenDialog.h"
#include "toolkit/PictureWindow.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::system_clock;

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}
}  // namespace

int main(int argc, char* argv[]) {
    base::UseHugePageHeap();  // as Tamblet's main()
    Clock::time_point launch = Clock::now();
    if (const char* ns = std::getenv("TAMBLET_LAUNCH_NS"))
        launch = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::atoll(ns))));
    int pauseMs = 1000;
    std::vector<QString> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pause-ms" && i + 1 < argc) pauseMs = std::atoi(argv[++i]);
        else photos.push_back(QString::fromLocal8Bit(argv[i]));
    }

    QApplication app(argc, argv);
    tk::InitApplication(app, QStringLiteral("Tamblet"), QStringLiteral("bench"));
    double paintMs = -1;
    std::vector<double> clicks;
    const int code = RunMainWindow(app, [&](TMainForm& form) {
        RunAfterFirstPaint(form, [&] {
            paintMs = MsSince(launch);
            QTimer::singleShot(pauseMs, &form, [&] {
                for (const QString& photo : photos) {
                    tk::TOpenDialog::ScriptAnswers({photo});
                    const auto start = Clock::now();
                    form.btn1->click();
                    clicks.push_back(MsSince(start));
                    QApplication::processEvents();
                }
                tk::TOpenDialog::StopScripting();
                if (const char* shot = std::getenv("TAMBLET_SHOT")) form.grab().save(QString::fromLocal8Bit(shot));
                if (const char* shot = std::getenv("TAMBLET_SHOT_VIEW")) {
                    form.ShowFullSize(form.img1);
                    if (auto* view = form.findChild<tk::TPictureWindow*>()) {
                        view->resize(900, 700);
                        QApplication::processEvents();
                        view->grab().save(QString::fromLocal8Bit(shot));
                    }
                }
                form.close();
            });
        });
    });
    std::printf("paint_ms=%.0f click_ms=", paintMs);
    for (std::size_t i = 0; i < clicks.size(); ++i) std::printf("%s%.0f", i ? "," : "", clicks[i]);
    std::printf("\n");
    return code;
}
