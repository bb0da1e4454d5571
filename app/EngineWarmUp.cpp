#include "EngineWarmUp.h"

TEngineWarmUp::~TEngineWarmUp() { Wait(); }

void TEngineWarmUp::Start(std::function<void()> job) {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([job = std::move(job)] {
        try {
            job();
        } catch (...) {
        }
    });
}

void TEngineWarmUp::Wait() {
    // join() makes everything the job wrote visible to this thread.
    if (thread_.joinable()) thread_.join();
}
