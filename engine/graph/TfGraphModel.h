#pragma once
// TfGraphModel: a tfjs graph model ("<model>.json": the TF graph's nodes and a weights
// manifest; the .bin files beside it) turned into a NetGraph.
//
// build() walks back from the named outputs and adds only the nodes they need, so a model's
// own post-processing (top-k, gathers) is left out and done by the caller. It knows the
// operations of MobileNet-style detectors:
// - _FusedConv2D (BiasAdd, optionally Relu or Relu6), FusedDepthwiseConv2dNative, Conv2D,
//   DepthwiseConv2dNative: stride equal on both axes, dilation 1, SAME or VALID padding;
// - Add/AddV2 and Mul of two tensors (Mul also by 1 x 1 x C scales), Relu, Relu6, Sigmoid,
//   Mean over height and width, ConcatV2 on channels, ResizeBilinear to twice the size
//   (legacy mapping; its size constant is for the model's own input size and scales with the
//   size asked of build()), Identity;
// - hard swish and hard sigmoid as TF writes them (x * k * relu6(x + 3), k * relu6(x + 3),
//   k about 1/6), taken as one node each.
// Anything else on the way to an output throws ModelError{Corrupt} naming the node.
// Errors: ModelError{Missing} for missing files, {Corrupt} for malformed ones (Weights.h).
// Ownership: the model keeps its nodes and weights; each build() returns a graph of its own.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/EngineApi.h"
#include "engine/graph/Weights.h"
#include "engine/graph/NetGraph.h"

namespace tamblet::engine {

struct TfNode {
    std::string name, op;
    std::vector<std::string> inputs;  // node names; ":k" suffixes (k-th output) are kept
    std::vector<int> strides;         // "strides", NHWC
    std::vector<int> dilations;       // "dilations", NHWC (empty: 1)
    std::string padding;              // "SAME" or "VALID"
    std::vector<std::string> fusedOps;  // "fused_ops" of the fused convolutions
    bool alignCorners = false, halfPixelCenters = false;  // ResizeBilinear
    std::vector<int> shape;           // Placeholder: [n, h, w, c], -1 where open
};

class TAMBLET_ENGINE_API TfGraphModel {
public:
    static TfGraphModel load(const std::filesystem::path& dir, const std::string& model);

    // A graph on an input of height x width x channels (the model's placeholder) with the named
    // nodes as its outputs, in order.
    std::unique_ptr<NetGraph> build(int height, int width, int channels, const std::vector<std::string>& outputs) const;

    const WeightSet& weights() const { return weights_; }
    const TfNode* node(const std::string& name) const;
    // A constant's single value (scalars the caller's post-processing needs).
    float scalar(const std::string& name) const;

private:
    std::string model_;
    std::array<int, 2> inputShape_{0, 0};  // the placeholder's height and width
    std::vector<TfNode> nodes_;
    std::unordered_map<std::string, std::size_t> index_;
    WeightSet weights_;
};

}  // namespace tamblet::engine
