#pragma once
// RunAfterFirstPaint(widget, action): runs action once, on the event loop right after the
// widget has first been painted (so after a window's first picture has been handed to the
// screen), never during the paint itself. Nothing runs when the widget is destroyed first.
#include <QWidget>
#include <functional>

void RunAfterFirstPaint(QWidget& widget, std::function<void()> action);
