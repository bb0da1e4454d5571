#pragma once
// Convolution weights of the networks, converted in one step from the TF layout the models are
// stored in (NHWC nets exported by tfjs) to the graph's own layout, and the padding rules
// shared by the graph builder.
//
// - conv filters [kh, kw, in, out] -> [out, kh, kw, in]; depthwise [kh, kw, C, 1] ->
//   [1, kh, kw, C] (the same order of values).
// - Affine folding (scale layers, batch norm) is done on ConvWeights before the layer is added,
//   so the net runs one convolution instead of conv + scale.
// - Padding::Same is TF "same" (odd totals put the extra row/column at the bottom/right).
//   Padding::Valid is no padding, or explicitPad zeros on all four sides.
// Errors: a weight tensor whose shape does not fit throws ModelError{Corrupt} (a model that does
// not have the expected shapes is a corrupt model).
#include <array>
#include <string>
#include <vector>

#include "engine/graph/Weights.h"

namespace tamblet::engine {

enum class Padding { Same, Valid };

enum class Activation { None, Relu, Relu6, Leaky };

// Convolution weights in the graph's layout: filter [out, kh, kw, in], or [1, kh, kw, out] for a
// depthwise convolution (in = out); bias[out] (empty = none).
struct ConvWeights {
    std::vector<float> filter;
    std::vector<float> bias;
    int out = 0, kh = 0, kw = 0, in = 0;
    bool depthwise = false;
    std::string name;  // the model's filter tensor
    int outChannels() const { return out; }
};

// From a TF conv filter [kh, kw, in, out] and an optional bias [out].
ConvWeights convFromTf(const Tensor& filter, const Tensor* bias = nullptr);
// From a TF depthwise filter [kh, kw, C, 1] (multiplier 1) and an optional bias [C].
ConvWeights depthwiseFromTf(const Tensor& filter, const Tensor* bias = nullptr);

// y = x * scale[c] + shift[c] after the convolution, folded into it (bias created if absent).
void foldAffine(ConvWeights& conv, const std::vector<float>& scale, const std::vector<float>& shift);
// Batch norm folded into the convolution: scale = gamma / sqrt(var + eps), shift = beta - mean * scale.
void foldBatchNorm(ConvWeights& conv, const Tensor& gamma, const Tensor& beta, const Tensor& mean,
                   const Tensor& variance, float epsilon);

struct Pads {
    int top = 0, bottom = 0, left = 0, right = 0;
};
// TF "same" pads of one axis for a window k with stride s on an input of n: {before, after},
// the odd one after.
std::array<int, 2> tfSamePads(int n, int k, int s);
// The same for a square input of side n on both axes.
Pads tfSamePads2d(int n, int k, int s);

struct ConvOptions {
    int stride = 1;
    Padding padding = Padding::Same;
    int explicitPad = 0;  // with Padding::Valid: a symmetric zero pad on all four sides
    Activation activation = Activation::None;
    float leakySlope = 0.1f;
};

}  // namespace tamblet::engine
