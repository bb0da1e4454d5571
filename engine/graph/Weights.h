#pragma once
// Weights of one pre-trained model: a JSON manifest "<model>-weights_manifest.json" listing
// tensors (name, shape, dtype, optional uint8 quantisation with scale and min) and the .bin
// files named in its "paths", tensors stored back to back in manifest order.
//
// WeightSet::load(dir, model) reads and checks everything at once:
// - a missing manifest or .bin throws ModelError{Missing};
// - malformed JSON, an unknown dtype, a non-positive dimension, byte counts that do not add
//   up to the files' sizes throw ModelError{Corrupt}. Nothing is read past a buffer.
// uint8-quantised tensors are dequantised as float(q * scale + min) (computed in double),
// float16-quantised ones as the half's value; float32 tensors are taken as stored
// (little-endian); int32 tensors become floats. A scalar has the shape [] and one value.
// get(name) throws ModelError{Corrupt} when the tensor is absent: a network that needs a
// tensor the file does not have is a corrupt model.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/EngineApi.h"

namespace tamblet::engine {

class TAMBLET_ENGINE_API ModelError : public std::runtime_error {
public:
    enum Kind { Missing, Corrupt };
    ModelError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct Tensor {
    std::string name;
    std::vector<int> shape;  // as stored (TF layout: filters [kh, kw, in, out])
    std::vector<float> data;
    std::size_t elementCount() const { return data.size(); }
};

class TAMBLET_ENGINE_API WeightSet {
public:
    static WeightSet load(const std::filesystem::path& dir, const std::string& model);
    // Every check of load() (the same ModelError for the same fault), keeping no tensor: a
    // model that may never run is checked at start for a fraction of its load's time and memory.
    static void check(const std::filesystem::path& dir, const std::string& model);
    // The same, read once for every holder in the process: while one holds the set, the next
    // gets it again unless one of its files has changed size or time since (then it is read
    // anew, and so checked anew). The engines of one set all read the landmark model. Thread-safe.
    static std::shared_ptr<const WeightSet> shared(const std::filesystem::path& dir, const std::string& model);
    // The tensors a manifest (a list of groups, as above) lists, its .bin files read from dir.
    static WeightSet fromManifest(const std::filesystem::path& dir, const std::string& model, const nlohmann::json& manifest);
    // A model's JSON file: ModelError{Missing} when absent, {Corrupt} when not JSON.
    static nlohmann::json readJson(const std::filesystem::path& file, const std::string& model);

    const Tensor& get(const std::string& name) const;
    bool has(const std::string& name) const { return index_.count(name) != 0; }
    const std::vector<Tensor>& tensors() const { return tensors_; }
    const std::string& model() const { return model_; }

private:
    // keep false: checks only; the tensors keep names and shapes, no data.
    static WeightSet read(const std::filesystem::path& dir, const std::string& model, const nlohmann::json& manifest, bool keep);

    std::string model_;
    std::vector<Tensor> tensors_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tamblet::engine
