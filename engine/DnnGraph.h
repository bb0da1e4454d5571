#pragma once
// DnnGraph: builds a cv::dnn::Net layer by layer from TF-layout weights (NHWC nets exported by
// tfjs), so that each network is written as a short list of calls mirroring its TF graph.
//
// Conventions
// - Tensors inside the net are NCHW (OpenCV); weights come in TF layout and are converted here:
//   conv filters [kh, kw, in, out] -> [out, in, kh, kw]; depthwise [kh, kw, C, 1] -> [C, 1, kh, kw]
//   with group = C; dense [in, out] -> [out, in].
// - Padding::Same is TF "same" (odd totals put the extra row/column at the bottom/right;
//   OpenCV's pad_mode "SAME" does exactly that for convolutions). Padding::Valid is no padding.
//   Pooling needs explicit pads: use tfSamePads() with the known input size.
// - Pooling never rounds its output size up (ceil_mode = false).
// - Affine folding (scale layers, batch norm) is done on ConvWeights before the layer is added,
//   so the net runs one convolution instead of conv + scale.
// - OpenCV fuses an activation into the convolution before it; that stays correct when the
//   pre-activation output is used elsewhere (OpenCV then keeps it separate).
// Every add* call returns a Node: a layer id and output index. input() is the net's one input
// (blob "data"). Errors: a weight tensor whose shape does not fit the call throws
// ModelError{Corrupt} (a model that does not have the expected shapes is a corrupt model).
// The builder owns the net until net() / take() is used; it is not thread-safe.
#include <array>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "engine/Weights.h"

namespace tamblet::engine {

struct Node {
    int id = 0;   // layer id; 0 is the input
    int out = 0;  // output index of that layer
};

enum class Padding { Same, Valid };

enum class Activation { None, Relu, Relu6, Leaky };

// Convolution weights in OpenCV layout: filter [out, in/group, kh, kw], bias[out] (empty = none).
struct ConvWeights {
    cv::Mat filter;
    std::vector<float> bias;
    int group = 1;
    int outChannels() const { return filter.size[0]; }
};

// From a TF conv filter [kh, kw, in, out] and an optional bias [out].
ConvWeights convFromTf(const Tensor& filter, const Tensor* bias = nullptr);
// From a TF depthwise filter [kh, kw, C, 1] (multiplier 1) and an optional bias [C]; group = C.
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

class DnnGraph {
public:
    DnnGraph();

    Node input() const { return Node{0, 0}; }

    // Convolution (full or grouped, as the weights say), then the activation.
    Node conv(Node in, const ConvWeights& w, const ConvOptions& opt);
    // Depthwise 3x3 (no bias, no activation) then pointwise 1x1 with bias, then the activation:
    // TF's separableConv2d.
    Node separable(Node in, const ConvWeights& depthwise, const ConvWeights& pointwise, const ConvOptions& opt);

    Node maxPool(Node in, int kernel, int stride, Pads pads = {});
    // Average pool; with padding the padded cells are not counted (as TF), except where
    // countPadded says so.
    Node avgPool(Node in, int kernel, int stride, Pads pads = {}, bool countPadded = false);
    Node globalAvgPool(Node in);

    Node add(const std::vector<Node>& terms);  // element-wise sum
    Node activation(Node in, Activation act, float leakySlope = 0.1f);
    Node relu(Node in) { return activation(in, Activation::Relu); }
    Node concat(const std::vector<Node>& parts, int axis = 1);

    // Appends `extra` zero channels after the existing ones.
    Node padChannels(Node in, int extra);
    // Appends zero rows at the bottom and zero columns at the right.
    Node padSpatial(Node in, int bottom, int right);

    // Fully connected from a TF dense kernel [in, out] and an optional bias [out]; the input is
    // flattened from axis 1. Output [N, out].
    Node dense(Node in, const Tensor& kernel, const Tensor* bias = nullptr);

    Node permute(Node in, const std::vector<int>& order);
    // Reshape; a 0 keeps that input dimension, one -1 is inferred.
    Node reshape(Node in, const std::vector<int>& shape);
    Node sigmoid(Node in);

    // The name to pass to cv::dnn::Net::forward for a node's output.
    std::string outputName(Node n) const;

    cv::dnn::Net& net() { return net_; }
    cv::dnn::Net take() { return std::move(net_); }

private:
    Node addLayer(const std::string& type, cv::dnn::LayerParams& params, const std::vector<Node>& inputs);
    Node pool(Node in, const std::string& kind, int kernel, int stride, Pads pads, bool countPadded);

    cv::dnn::Net net_;
    std::vector<std::string> names_{"data"};  // by layer id
};

}  // namespace tamblet::engine
