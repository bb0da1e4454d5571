#include "DebugOutput.h"

#include <QString>
#include <cstdio>
#include <mutex>

namespace tk {
namespace {
std::mutex g_mutex;
// Held while a message is written, so that messages from several threads never interleave
// and a sink is never entered twice at once.
std::mutex g_writeMutex;
DebugSink g_sink;

void writeStderr(const std::u16string& msg) {
    const QByteArray utf8 = QString::fromStdU16String(msg).toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stderr);
    std::fflush(stderr);
}
}  // namespace

void OutputDebugText(const std::u16string& msg) {
    DebugSink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    std::lock_guard write(g_writeMutex);
    if (sink) sink(msg); else writeStderr(msg);
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard lock(g_mutex);
    DebugSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

}  // namespace tk
