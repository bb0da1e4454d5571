#pragma once
// Work shared among threads of the pool the nets run on (oneDNN's OpenMP pool), instead of
// threads of its own: the pool's workers spin for a while after each net run, and a second
// pool's threads would fight them for the cores. Called inside such a shared step, both run
// on the calling thread alone (no nested pools).
//
// runLanes(n, lane): lane(0) .. lane(n - 1) at once, one thread each (n <= 1: on this thread).
// Every lane runs to its end; then the exception of the lowest-numbered lane that threw, if
// any, is thrown again.
// forRanges(count, threads, body): body(begin, end) over [0, count) cut into `threads`
// contiguous parts of nearly equal size, at once.
#include <cstddef>
#include <functional>

namespace tamblet::engine {

void runLanes(int lanes, const std::function<void(int lane)>& lane);
void forRanges(int count, int threads, const std::function<void(int begin, int end)>& body);

}  // namespace tamblet::engine
