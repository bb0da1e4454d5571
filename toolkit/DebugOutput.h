#pragma once
// The debug-output channel: a message goes unchanged (no prefix, time stamp or line end of
// ours) to the sink in force. By default that is standard error, written as UTF-8 bytes and
// flushed, which is where a debugger or a terminal on Linux sees it. Tests swap the sink.
// Any thread may write: messages are written one at a time, each on the writer's thread, so a
// sink is never entered by two threads at once.
#include <functional>
#include <string>

namespace tk {

using DebugSink = std::function<void(const std::u16string&)>;

void OutputDebugText(const std::u16string& msg);
// Installs a sink and returns the previous one; an empty sink restores the default.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace tk
