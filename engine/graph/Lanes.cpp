#include "engine/graph/Lanes.h"

#include <exception>
#include <vector>

#include <omp.h>

namespace tamblet::engine {

void runLanes(int lanes, const std::function<void(int)>& lane) {
    if (lanes <= 1) {
        if (lanes == 1) lane(0);
        return;
    }
    // Exceptions must not leave an OpenMP region: kept per lane, thrown after it.
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(lanes));
#pragma omp parallel num_threads(lanes)
    {
        // A nested call gets a region of one thread: its lanes run in turn.
        for (int k = omp_get_thread_num(); k < lanes; k += omp_get_num_threads()) {
            try {
                lane(k);
            } catch (...) {
                failed[static_cast<std::size_t>(k)] = std::current_exception();
            }
        }
    }
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

void forRanges(int count, int threads, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    if (threads > count) threads = count;
    if (threads <= 1) {
        body(0, count);
        return;
    }
    runLanes(threads, [&](int k) {
        const long long b = static_cast<long long>(count) * k / threads, e = static_cast<long long>(count) * (k + 1) / threads;
        body(static_cast<int>(b), static_cast<int>(e));
    });
}

}  // namespace tamblet::engine
