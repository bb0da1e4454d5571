/*
 * Supplies the tensor ranges that int8 scales come from, and gathers new ones. For reading,
 * calibratedRanges() parses the text from tableText() once and answers lookups from that copy. For
 * recording, a RangeRecording object holds no data itself: its constructor switches on one shared
 * map behind a mutex, merge() widens it, and toJson() prints it in the form parseRangeTable()
 * reads. The destructor drops the map, so toJson() has to come before it.
 */
#include "engine/graph/ActivationRanges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/graph/Int8RangeTable.h"

namespace tamblet::engine {
namespace {

std::mutex& recordingMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, NetRanges>* recording = nullptr;  // guarded by recordingMutex()

// Away from zero to three significant digits: a bound that only grows, stable in its last bits.
float outward(float v) {
    if (v == 0 || !std::isfinite(v)) return v;
    // The unit of the third significant digit: 12.34 gives e = 0.1 and ceil(123.4) = 124, so 12.4;
    // -12.34 gives -12.4.
    const double e = std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 2);
    const double q = v > 0 ? std::ceil(v / e) : std::floor(v / e);
    return static_cast<float>(q * e);
}

// The built-in table, or a candidate one named by TAMBLET_INT8_RANGES (to measure a table, or
// a few of its nets, before it is built in).
std::string tableText() {
    const char* file = std::getenv("TAMBLET_INT8_RANGES");
    if (!file || !*file) return std::string(kInt8RangeTable);
    std::ifstream in(file, std::ios::binary);
    // Throws instead of falling back to the built-in table, so a mistyped path cannot pass for a
    // measurement of the candidate.
    if (!in) throw std::runtime_error(std::string("int8 range table: cannot read ") + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<std::pair<std::string, NetRanges>> parseRangeTable(std::string_view text) {
    std::vector<std::pair<std::string, NetRanges>> out;
    // The last argument turns the parser's exceptions off: malformed text comes back as a
    // discarded value and gets the same error as a wrong shape.
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("nets") || !doc["nets"].is_object())
        throw std::runtime_error("int8 range table: not an object with \"nets\"");
    for (const auto& [name, net] : doc["nets"].items()) {
        if (!net.is_array()) throw std::runtime_error("int8 range table: " + name + " is not a list");
        NetRanges ranges(net.size());
        for (std::size_t v = 0; v < net.size(); ++v) {
            const auto& r = net[v];
            // The entry keeps its default lo = +inf, hi = -inf, for which seen() is false.
            if (r.is_null()) continue;  // never materialised
            if (!r.is_array() || r.size() != 2 || !r[0].is_number() || !r[1].is_number() || r[0].get<float>() > r[1].get<float>())
                throw std::runtime_error("int8 range table: " + name + " value " + std::to_string(v) + " is not [lo, hi]");
            ranges[v] = {r[0].get<float>(), r[1].get<float>()};
        }
        out.emplace_back(name, std::move(ranges));
    }
    return out;
}

const NetRanges* calibratedRanges(std::string_view name, std::size_t valueCount) {
    // Parsed on the first call and then kept, so returned pointers stay good and a later change of
    // the environment variable has no effect. If parsing throws, the next call tries again.
    static const auto table = [] {
        std::map<std::string, NetRanges, std::less<>> t;
        for (auto& [n, r] : parseRangeTable(tableText())) t.emplace(n, std::move(r));
        return t;
    }();
    const auto it = table.find(name);
    // Ranges belong to tensors by index alone, so an entry of another length could give them to
    // the wrong tensors.
    if (it == table.end() || it->second.size() != valueCount) return nullptr;
    return &it->second;
}

RangeRecording::RangeRecording() {
    const std::lock_guard<std::mutex> lock(recordingMutex());
    // A constructor that throws runs no destructor, so the recording already under way keeps its
    // map.
    if (recording) throw std::logic_error("RangeRecording: one is already under way");
    recording = new std::map<std::string, NetRanges>();
}

RangeRecording::~RangeRecording() {
    const std::lock_guard<std::mutex> lock(recordingMutex());
    delete recording;
    recording = nullptr;
}

bool RangeRecording::on() {
    const std::lock_guard<std::mutex> lock(recordingMutex());
    return recording != nullptr;
}

void RangeRecording::merge(const std::string& net, const NetRanges& seen) {
    const std::lock_guard<std::mutex> lock(recordingMutex());
    // Tested again under the lock, since the recording may have ended after the caller asked on().
    if (!recording) return;
    NetRanges& r = (*recording)[net];
    if (r.size() < seen.size()) r.resize(seen.size());
    for (std::size_t v = 0; v < seen.size(); ++v)
        if (seen[v].seen()) r[v].widen(seen[v].lo, seen[v].hi);
}

std::string RangeRecording::toJson() const {
    std::vector<Net> all;
    {
        // This lock ends with the block: the overload called below takes the same mutex, which is
        // not recursive, and would deadlock.
        const std::lock_guard<std::mutex> lock(recordingMutex());
        for (const auto& entry : *recording) all.push_back({entry.first});
    }
    return toJson(all);
}

std::string RangeRecording::toJson(const std::vector<Net>& nets) const {
    const std::lock_guard<std::mutex> lock(recordingMutex());
    std::string out = "{\n  \"nets\": {";
    bool firstNet = true;
    for (const auto& [name, ranges] : *recording) {
        const auto net = std::find_if(nets.begin(), nets.end(), [&](const Net& n) { return n.name == name; });
        if (net == nets.end()) continue;
        // Where the float tail starts: the first of its last `floatTail` recorded tensors.
        std::size_t tail = ranges.size();
        // Walks back from the end, counting only tensors with a range. With five values, value 3
        // unseen and floatTail = 2, it passes 4, 3 and 2 and stops at tail = 2, so values 2 to 4
        // become null.
        for (std::size_t left = net->floatTail; left > 0 && tail > 0;)
            if (ranges[--tail].seen()) --left;
        out += firstNet ? "\n" : ",\n";
        firstNet = false;
        out += "    \"" + name + "\": [";
        for (std::size_t v = 0; v < ranges.size(); ++v) {
            out += v ? ", " : "";
            if (!ranges[v].seen() || v >= tail) {
                out += "null";
                continue;
            }
            char buf[64];
            // Rounded by outward() first, because %.3g alone rounds to nearest and would print
            // 12.34 as 12.3.
            std::snprintf(buf, sizeof buf, "[%.3g, %.3g]", outward(ranges[v].lo), outward(ranges[v].hi));
            out += buf;
        }
        out += "]";
    }
    out += "\n  }\n}\n";
    return out;
}

}  // namespace tamblet::engine
