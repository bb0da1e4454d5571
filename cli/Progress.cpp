/*
 * Keeps a status line current by erasing and rewriting it in place, extrapolating the time left
 * from the average speed since construction. SetDone and Message redraw through Draw, and FDrawn
 * tells Clear whether there is a line to erase.
 */
#include "Progress.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include <unistd.h>

namespace {

std::string Duration(double ASeconds) {
    // Rounding before splitting keeps the seconds below 60: 59.6 gives 1:00, and 3725 gives
    // 1:02:05.
    const long s = std::lround(ASeconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string ProgressText(std::size_t ADone, std::size_t ATotal, double ASeconds) {
    std::string text = std::to_string(ADone) + "/" + std::to_string(ATotal) + " files";
    if (ADone == 0 || ASeconds <= 0) return text;
    // 10 of 40 files in 5 s make 2.0 files/s and 30 / 2 = 0:15 left. The subtraction below is
    // unsigned, so ADone must not exceed ATotal.
    const double rate = static_cast<double>(ADone) / ASeconds;
    char buf[32];
    std::snprintf(buf, sizeof buf, ", %.1f files/s", rate);
    text += buf;
    text += ", " + Duration(static_cast<double>(ATotal - ADone) / rate) + " left";
    return text;
}

TProgressLine::TProgressLine(std::ostream& AErr, bool AShown, std::size_t ATotal)
    : FErr(AErr), FShown(AShown), FTotal(ATotal) {
    Draw();
}

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::SetDone(std::size_t ADone) {
    FDone = ADone;
    const auto now = std::chrono::steady_clock::now();
    // The last file bypasses the 250 ms limit, so that the final count is shown.
    if (ADone < FTotal && now - FLastDraw < std::chrono::milliseconds(250)) return;
    Draw();
}

void TProgressLine::Message(const std::string& ALine) {
    Clear();
    FErr << ALine << '\n';
    Draw();
}

void TProgressLine::Draw() {
    if (!FShown) return;
    FLastDraw = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = FLastDraw - FStart;
    // Erasing to the end of the line keeps a shorter text from leaving the tail of a longer one.
    FErr << "\r\033[K" << ProgressText(FDone, FTotal, elapsed.count()) << std::flush;
    FDrawn = true;
}

void TProgressLine::Clear() {
    if (!FDrawn) return;
    FErr << "\r\033[K" << std::flush;
    FDrawn = false;
}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }
