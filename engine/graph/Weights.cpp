/*
 * Turns a JSON manifest and the binary files it names into float tensors looked up by name, or
 * throws ModelError when the data does not fit the manifest. load(), fromManifest() and check()
 * meet in read(), which walks the groups in order and moves an offset through each group's joined
 * bytes; check() runs the same walk without storing values. shared() puts a process-wide table in
 * front of this, holding weak pointers and file stamps, so that a set still in use is handed out
 * again while its files look unchanged.
 */
#include "engine/graph/Weights.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <utility>
#include <nlohmann/json.hpp>

namespace tamblet::engine {
namespace {

std::vector<unsigned char> readFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload does not throw, so a directory or a path that cannot be examined is
    // also reported as Missing.
    if (!std::filesystem::is_regular_file(path, ec))
        throw ModelError(ModelError::Missing, "model file missing: " + path.string());
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    // ec still holds the result of file_size, so a failed size query and a failed open end in the
    // same error before size is used.
    if (ec || !in) throw ModelError(ModelError::Missing, "cannot open model file: " + path.string());
    // One allocation and one read: the start of every engine reads megabytes of weights.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    // The peek catches a file that has grown since its size was taken, and a shortened one fails
    // in read. An empty file passes and gives an empty vector.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) || in.peek() != EOF)
        throw ModelError(ModelError::Corrupt, "cannot read model file: " + path.string());
    return bytes;
}

// Being noreturn lets a function such as readJson end in a call to it without a return statement.
[[noreturn]] void corrupt(const std::string& model, const std::string& why) {
    throw ModelError(ModelError::Corrupt, "model " + model + " is corrupt: " + why);
}

// IEEE half to float (tfjs "float16" quantisation).
float halfToFloat(std::uint16_t h) {
    // Splits the half into 1 sign, 5 exponent and 10 mantissa bits; the sign moves straight to bit
    // 31, its place in a float.
    const std::uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ffu;
    // This exponent covers infinities as well as NaNs, and both become NaN so that the caller's
    // one isfinite test rejects them.
    if (exponent == 0x1f) return std::numeric_limits<float>::quiet_NaN();  // rejected as non-finite
    if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24
        const float v = std::ldexp(static_cast<float>(mantissa), -24);
        // Negating v rather than the mantissa keeps the sign of a negative zero.
        return sign ? -v : v;
    }
    // 112 is the difference of the exponent biases, 127 - 15, and 13 that of the mantissa widths,
    // 23 - 10. For 0x3C00 the exponent 15 becomes 127 and the mantissa is 0, which gives
    // 0x3F800000, or 1.0f.
    const std::uint32_t bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

WeightSet WeightSet::fromManifest(const std::filesystem::path& dir, const std::string& model, const nlohmann::json& manifest) {
    return read(dir, model, manifest, true);
}

// With keep false the offsets, finite tests and duplicate tests still run, but data stays empty,
// so elementCount() of such a tensor is 0.
WeightSet WeightSet::read(const std::filesystem::path& dir, const std::string& model, const nlohmann::json& manifest, bool keep) {
    WeightSet set;
    set.model_ = model;
    try {
        if (!manifest.is_array() || manifest.empty()) corrupt(model, "manifest is not a list of groups");
        for (const auto& group : manifest) {
            std::vector<unsigned char> bin;
            for (const auto& p : group.at("paths")) {
                // Just the last path component is used: "a/b.bin" is read as dir/b.bin.
                auto part = readFile(dir / std::filesystem::path(p.get<std::string>()).filename());
                // The first part is moved in to spare a copy. Later parts are appended, so a
                // tensor may begin in one file and end in the next.
                if (bin.empty()) bin = std::move(part);
                else bin.insert(bin.end(), part.begin(), part.end());
            }
            // Offsets start again at 0 for each group, because each group has its own joined data.
            std::size_t offset = 0;
            // Bytes of the tensor being read, checked against what is left of the data.
            const auto take = [&](const std::string& name, std::size_t bytes) {
                // Comparing with what is left, rather than adding bytes to offset, keeps the test
                // from wrapping on a huge size.
                if (offset > bin.size() || bin.size() - offset < bytes) corrupt(model, "data ends inside " + name);
                const unsigned char* p = &bin[offset];
                offset += bytes;
                return p;
            };
            for (const auto& w : group.at("weights")) {
                Tensor t;
                t.name = w.at("name").get<std::string>();
                std::size_t count = 1;  // a scalar has the shape []
                for (const auto& d : w.at("shape")) {
                    const auto dim = d.get<long long>();
                    // The upper bound also makes the cast to int below lossless.
                    if (dim <= 0 || dim > (1 << 24)) corrupt(model, "bad dimension in " + t.name);
                    t.shape.push_back(static_cast<int>(dim));
                    if (count > (std::numeric_limits<std::size_t>::max() >> 25)) corrupt(model, "tensor too large: " + t.name);
                    count *= static_cast<std::size_t>(dim);
                }
                const std::string dtype = w.at("dtype").get<std::string>();
                if (dtype != "float32" && dtype != "int32") corrupt(model, "unknown dtype " + dtype);
                if (keep) t.data.resize(count);
                // The inner dtype says how the values are stored, the outer one what they were
                // before quantisation. Without a "quantization" entry the last branch reads four
                // bytes per value.
                const std::string quantised = w.contains("quantization") ? w.at("quantization").at("dtype").get<std::string>() : "";
                if (quantised == "uint8") {
                    const auto& q = w.at("quantization");
                    const double scale = q.at("scale").get<double>();
                    const double min = q.at("min").get<double>();
                    // The uint8 branch has no finite test per value, so its two factors are tested
                    // here.
                    if (!std::isfinite(scale) || !std::isfinite(min)) corrupt(model, "bad quantisation in " + t.name);
                    // Called even when nothing is kept, since the next tensor's position depends
                    // on the offset moving on. A byte 4 with scale 0.5 and min -1 becomes 4 * 0.5
                    // - 1 = 1.
                    const unsigned char* p = take(t.name, count);
                    if (keep)
                        for (std::size_t i = 0; i < count; ++i) t.data[i] = static_cast<float>(p[i] * scale + min);
                } else if (quantised == "float16") {
                    const unsigned char* p = take(t.name, count * 2);
                    for (std::size_t i = 0; i < count; ++i) {
                        std::uint16_t h;
                        // Copied rather than read through a cast pointer: after a uint8 tensor of
                        // odd length the halves start at an odd offset.
                        std::memcpy(&h, p + 2 * i, 2);
                        const float v = halfToFloat(h);
                        if (!std::isfinite(v)) corrupt(model, "non-finite value in " + t.name);
                        if (keep) t.data[i] = v;
                    }
                } else if (!quantised.empty()) {
                    corrupt(model, "unknown quantisation in " + t.name);
                } else {
                    const unsigned char* bytes = take(t.name, count * 4);
                    for (std::size_t i = 0; i < count; ++i) {
                        const unsigned char* p = bytes + 4 * i;
                        if (dtype == "float32") {
                            float f;
                            std::memcpy(&f, p, 4);
                            if (!std::isfinite(f)) corrupt(model, "non-finite value in " + t.name);
                            if (keep) t.data[i] = f;
                        } else if (keep) {
                            std::int32_t v;
                            std::memcpy(&v, p, 4);
                            // Integers beyond 2^24 may be rounded, as a float has 24 significant
                            // bits: 16777217 becomes 16777216.
                            t.data[i] = static_cast<float>(v);
                        }
                    }
                }
                // index_ spans the groups, so a name repeated in a later group is refused too.
                if (set.index_.count(t.name)) corrupt(model, "tensor listed twice: " + t.name);
                // The size before the push is the position the tensor is about to get.
                set.index_.emplace(t.name, set.tensors_.size());
                set.tensors_.push_back(std::move(t));
            }
            // take() refuses too few bytes; this refuses bytes left over after the group's last
            // tensor.
            if (offset != bin.size()) corrupt(model, "weights file size does not match the manifest");
        }
    } catch (const nlohmann::json::exception& e) {
        // Missing keys and values of the wrong type arrive here from at() and get(). A ModelError
        // thrown above is no JSON exception and passes through unchanged.
        corrupt(model, std::string("manifest: ") + e.what());
    }
    return set;
}

nlohmann::json WeightSet::readJson(const std::filesystem::path& file, const std::string& model) {
    const auto bytes = readFile(file);
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
        corrupt(model, file.filename().string() + ": " + e.what());
    }
}

WeightSet WeightSet::load(const std::filesystem::path& dir, const std::string& model) {
    return fromManifest(dir, model, readJson(dir / (model + "-weights_manifest.json"), model));
}

void WeightSet::check(const std::filesystem::path& dir, const std::string& model) {
    // The returned set is dropped; the outcome is whether read() throws.
    read(dir, model, readJson(dir / (model + "-weights_manifest.json"), model), false);
}

namespace {

// A file as it was when read: a later change of size or time means it is another file.
struct FileStamp {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    bool operator==(const FileStamp&) const = default;
};

// Gives nothing when the size or the time cannot be read, which compares unequal to a stored
// stamp, so a file that has vanished counts as changed.
std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    std::error_code ec;
    FileStamp s{path, std::filesystem::file_size(path, ec), {}};
    if (ec) return std::nullopt;
    s.time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return s;
}

// The manifest and the .bin files it names, stamped; nothing when one cannot be stamped.
std::optional<std::vector<FileStamp>> stampsOf(const std::filesystem::path& dir, const std::string& model, const nlohmann::json& manifest) {
    std::vector<FileStamp> stamps;
    const auto add = [&](const std::filesystem::path& p) {
        auto s = stampOf(p);
        if (s) stamps.push_back(std::move(*s));
        return s.has_value();
    };
    if (!add(dir / (model + "-weights_manifest.json"))) return std::nullopt;
    // Reduces the paths to file names as read() does, so the stamps belong to the same files that
    // are read.
    for (const auto& group : manifest)
        for (const auto& p : group.at("paths"))
            if (!add(dir / std::filesystem::path(p.get<std::string>()).filename())) return std::nullopt;
    return stamps;
}

// The weak pointer lets the weights go with their last holder; the stale entry stays until the
// same key is asked for again.
struct SharedEntry {
    std::weak_ptr<const WeightSet> set;
    std::vector<FileStamp> stamps;
};

}  // namespace

std::shared_ptr<const WeightSet> WeightSet::shared(const std::filesystem::path& dir, const std::string& model) {
    static std::mutex mutex;
    static std::map<std::pair<std::filesystem::path, std::string>, SharedEntry> entries;
    std::error_code ec;
    // Different spellings of one directory share an entry; if resolving fails, the path as given
    // is the key.
    const auto canonical = std::filesystem::weakly_canonical(dir, ec);
    const auto key = std::make_pair(ec ? dir : canonical, model);
    // Held through the file reading below, so a second caller for the same model waits and then
    // finds the finished set. Callers for other models wait as well.
    const std::lock_guard lock(mutex);
    auto it = entries.find(key);
    if (it != entries.end()) {
        // lock() takes a strong reference first, so the set cannot disappear while its files are
        // being compared.
        if (auto set = it->second.set.lock()) {
            bool same = true;
            for (const FileStamp& s : it->second.stamps) same = same && stampOf(s.path) == s;
            if (same) return set;
        }
        // Reached when the set has expired or a file has changed. Those who still hold the old set
        // keep it.
        entries.erase(it);
    }
    const nlohmann::json manifest = readJson(dir / (model + "-weights_manifest.json"), model);
    // Stamped before reading: a file that changes while being read is not trusted later.
    std::optional<std::vector<FileStamp>> stamps;
    try {
        stamps = stampsOf(dir, model, manifest);
    } catch (const nlohmann::json::exception&) {
        // fromManifest reports what is wrong with the manifest
    }
    auto set = std::make_shared<const WeightSet>(fromManifest(dir, model, manifest));
    // Without stamps a later change could not be noticed, so the set is returned but not entered,
    // and the next call reads again.
    if (stamps) entries[key] = {set, std::move(*stamps)};
    return set;
}

// The reference points into this set and must not outlive it.
const Tensor& WeightSet::get(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) corrupt(model_, "tensor missing: " + name);
    return tensors_[it->second];
}

}  // namespace tamblet::engine
