#pragma once
// ActivationRanges: the smallest and largest value each tensor of a net takes in fp32 over the
// development pictures, which fix the int8 scales of its activations (DnnlPlan.h).
// - calibratedRanges(): the committed table (int8-ranges.json, built into the engine; or the
//   file TAMBLET_INT8_RANGES names, to measure a candidate table) for a net by its name, or null
//   when the table has no entry of that name and size (a net that was not calibrated, or a
//   model whose graph changed): such a net runs in its float precision. A tensor without a
//   range (null) keeps the layers reading it in float.
// - RangeRecording: while one is alive, every fp32 plan that runs widens the ranges of its net
//   (NetGraph::run() through merge(), safe from several threads); toJson() gives the table in the committed file's form, rounded outward to
//   three significant digits so that the same pictures give the same file. One at a time.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EngineApi.h"

namespace tamblet::engine {

struct ValueRange {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    bool seen() const { return lo <= hi; }
    void widen(float a, float b) {
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
    }
};

using NetRanges = std::vector<ValueRange>;  // by the graph's value index

// Null when the table holds no net `name` of `valueCount` values.
TAMBLET_ENGINE_API const NetRanges* calibratedRanges(std::string_view name, std::size_t valueCount);

// Parses a table in the committed form; throws std::runtime_error naming what is wrong.
TAMBLET_ENGINE_API std::vector<std::pair<std::string, NetRanges>> parseRangeTable(std::string_view json);

class TAMBLET_ENGINE_API RangeRecording {
public:
    RangeRecording();
    ~RangeRecording();
    RangeRecording(const RangeRecording&) = delete;
    RangeRecording& operator=(const RangeRecording&) = delete;

    // A net of the table; its last `floatTail` recorded tensors are left out (null), so that
    // the layers reading them run in float.
    struct Net {
        std::string name;
        std::size_t floatTail = 0;
    };
    // The table of every net recorded, or of the nets named only.
    std::string toJson() const;
    std::string toJson(const std::vector<Net>& nets) const;
    // Whether one is under way; merge() widens its ranges of `net` by those seen in one run.
    static bool on();
    static void merge(const std::string& net, const NetRanges& seen);
};

}  // namespace tamblet::engine
