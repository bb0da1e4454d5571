/*
 * Runs work on a separate thread while the calling thread keeps handling Qt events, then joins the
 * worker and rethrows whatever the work threw. The count of running waits lets UserActionsHeld
 * report that user actions should be held back.
 */
#include "toolkit/BackgroundWork.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <thread>

namespace tk {
namespace {
int g_waiting = 0;
}  // namespace

void RunOffThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::exception_ptr error;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    ++g_waiting;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // The flag is set before the wake-up. The other way round, the loop could wake, find it
        // still false and sleep again with no further wake-up coming.
        done.store(true, std::memory_order_release);
        if (dispatcher) dispatcher->wakeUp();
    });
    // A loop of our own rather than QEventLoop::exec(): an application quitting meanwhile must not
    // end the wait before the work has.
    try {
        while (!done.load(std::memory_order_acquire)) {
            QEventLoop::ProcessEventsFlags flags = QEventLoop::WaitForMoreEvents;
            // An open modal dialog keeps its input, since it could not be answered otherwise.
            if (!QApplication::activeModalWidget()) flags |= QEventLoop::ExcludeUserInputEvents;
            if (dispatcher)
                dispatcher->processEvents(flags);
            else
                std::this_thread::yield();
        }
    } catch (...) {
        worker.join();
        --g_waiting;
        throw;
    }
    worker.join();
    --g_waiting;
    if (error) std::rethrow_exception(error);
}

bool UserActionsHeld() { return g_waiting > 0 || QApplication::activeModalWidget() != nullptr; }

}  // namespace tk
