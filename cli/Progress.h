#pragma once
// The progress line of a long run: files done, files per second and the time left, redrawn
// in place on standard error at most a few times a second. Only on a terminal and when not
// asked to be quiet; otherwise it writes nothing. Message() puts a line of its own above it.
// The destructor clears the line.
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

// "12/2000 files, 3.4 files/s, 9:43 left" (before the first file is done: no rate, no time).
std::string ProgressText(std::size_t ADone, std::size_t ATotal, double ASeconds);

class TProgressLine {
public:
    TProgressLine(std::ostream& AErr, bool AShown, std::size_t ATotal);
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    void SetDone(std::size_t ADone);
    void Message(const std::string& ALine);

private:
    void Draw();
    void Clear();

    std::ostream& FErr;
    bool FShown;
    std::size_t FTotal;
    std::size_t FDone = 0;
    bool FDrawn = false;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FLastDraw{};
};

// Whether standard error is a terminal.
bool ErrorIsTerminal();
