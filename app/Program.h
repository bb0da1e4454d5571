#pragma once
// The program's run once the application object exists: create the main window (its creation
// handler starts the engines), show it, run the message loop until it is closed, destroy it
// (its destruction handler stops the engines), then make the heap's leak report.
// onShown, when given, runs right after the window is shown and before the loop starts (tests
// use it to drive and close the window). Returns the loop's exit code.
#include <functional>

class QApplication;
class TMainForm;

int RunMainWindow(QApplication& app, const std::function<void(TMainForm&)>& onShown = {});
