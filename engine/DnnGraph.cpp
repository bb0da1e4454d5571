/*
 * Converts TF-layout weights to OpenCV's order and assembles them into a cv::dnn network. A caller
 * turns tensors into ConvWeights, may fold a scale or batch norm into them, and then chains layer
 * calls, handing the Node from one to the next. Layers enter the net through addLayer, which names
 * them, connects their inputs and records the name by layer id for outputName. Folding has to come
 * before conv(), which clones the weights, so later changes to them do not reach the net.
 */
#include "engine/DnnGraph.h"

#include <cmath>
#include <stdexcept>

namespace tamblet::engine {
namespace {

[[noreturn]] void badShape(const Tensor& t, const std::string& want) {
    throw ModelError(ModelError::Corrupt, "tensor " + t.name + " does not have the shape of " + want);
}

// An empty result means no bias, which conv() turns into bias_term = false. A count that differs
// from the channel count throws here, before a layer could be built on it.
std::vector<float> biasOf(const Tensor* bias, int out) {
    if (!bias) return {};
    if (bias->elementCount() != static_cast<std::size_t>(out)) badShape(*bias, "a bias of " + std::to_string(out));
    return bias->data;
}

cv::dnn::DictValue intArray(const std::vector<int>& v) {
    return cv::dnn::DictValue::arrayInt(v.data(), static_cast<int>(v.size()));
}

}  // namespace

ConvWeights convFromTf(const Tensor& filter, const Tensor* bias) {
    if (filter.shape.size() != 4) badShape(filter, "a conv filter [kh, kw, in, out]");
    const int kh = filter.shape[0], kw = filter.shape[1], in = filter.shape[2], out = filter.shape[3];
    ConvWeights w;
    const int sizes[] = {out, in, kh, kw};
    w.filter.create(4, sizes, CV_32F);
    float* dst = w.filter.ptr<float>();
    const float* src = filter.data.data();
    // In TF the output channel varies fastest, in OpenCV the kernel column. For a [3, 3, 2, 4]
    // filter, y = 1, x = 2, i = 1, o = 3 is read from ((1*3+2)*2+1)*4+3 = 47 and written to
    // ((3*2+1)*3+1)*3+2 = 68. The size_t cast keeps the index product out of int range limits.
    for (int y = 0; y < kh; ++y)
        for (int x = 0; x < kw; ++x)
            for (int i = 0; i < in; ++i)
                for (int o = 0; o < out; ++o)
                    dst[((static_cast<std::size_t>(o) * in + i) * kh + y) * kw + x] =
                        src[((static_cast<std::size_t>(y) * kw + x) * in + i) * out + o];
    w.bias = biasOf(bias, out);
    return w;
}

ConvWeights depthwiseFromTf(const Tensor& filter, const Tensor* bias) {
    if (filter.shape.size() != 4 || filter.shape[3] != 1) badShape(filter, "a depthwise filter [kh, kw, C, 1]");
    const int kh = filter.shape[0], kw = filter.shape[1], c = filter.shape[2];
    ConvWeights w;
    const int sizes[] = {c, 1, kh, kw};
    w.filter.create(4, sizes, CV_32F);
    float* dst = w.filter.ptr<float>();
    const float* src = filter.data.data();
    for (int y = 0; y < kh; ++y)
        for (int x = 0; x < kw; ++x)
            for (int ch = 0; ch < c; ++ch)
                dst[(static_cast<std::size_t>(ch) * kh + y) * kw + x] = src[(static_cast<std::size_t>(y) * kw + x) * c + ch];
    w.bias = biasOf(bias, c);
    // One group per channel makes filter ch see channel ch alone. The filter's second dimension is
    // 1 for the same reason: it counts inputs per group.
    w.group = c;
    return w;
}

// Folding works because convolution is linear: scale * (W*x + b) + shift equals (scale*W)*x +
// (scale*b + shift). It holds only if no activation sits between the two steps.
void foldAffine(ConvWeights& conv, const std::vector<float>& scale, const std::vector<float>& shift) {
    const int out = conv.outChannels();
    if (scale.size() != static_cast<std::size_t>(out) || shift.size() != static_cast<std::size_t>(out))
        throw ModelError(ModelError::Corrupt, "affine parameters do not match the convolution's " + std::to_string(out) + " channels");
    // The shift needs a bias to land in; starting from zero, the folded bias is the shift alone.
    if (conv.bias.empty()) conv.bias.assign(out, 0.0f);
    // Output channels are the first axis, so each one's weights form a contiguous run of this
    // length.
    const std::size_t per = conv.filter.total() / static_cast<std::size_t>(out);
    float* w = conv.filter.ptr<float>();
    for (int o = 0; o < out; ++o) {
        for (std::size_t k = 0; k < per; ++k) w[o * per + k] *= scale[o];
        // The old bias passes through the scale too: bias 2, scale 3 and shift 1 give 7.
        conv.bias[o] = conv.bias[o] * scale[o] + shift[o];
    }
}

void foldBatchNorm(ConvWeights& conv, const Tensor& gamma, const Tensor& beta, const Tensor& mean,
                   const Tensor& variance, float epsilon) {
    const std::size_t out = static_cast<std::size_t>(conv.outChannels());
    for (const Tensor* t : {&gamma, &beta, &mean, &variance})
        if (t->elementCount() != out) badShape(*t, "a batch norm of " + std::to_string(out));
    std::vector<float> scale(out), shift(out);
    for (std::size_t c = 0; c < out; ++c) {
        // With gamma 2, beta 1, mean 3, variance 4 and a negligible epsilon, scale is 2 / 2 = 1
        // and shift is 1 - 3 = -2, so an input at the mean comes out as beta. Epsilon keeps the
        // divisor above zero for a channel of zero variance.
        scale[c] = gamma.data[c] / std::sqrt(variance.data[c] + epsilon);
        shift[c] = beta.data[c] - mean.data[c] * scale[c];
    }
    foldAffine(conv, scale, shift);
}

std::array<int, 2> tfSamePads(int n, int k, int s) {
    // The output size is n / s rounded up, and the padding is whatever the windows then lack. n =
    // 14, k = 3, s = 2 gives 7 outputs and 6*2 + 3 - 14 = 1, so {0, 1}; n = 7 gives 4 outputs and
    // {1, 1}. A window smaller than the stride can make the total negative, hence the max.
    const int out = (n + s - 1) / s;
    const int total = std::max(0, (out - 1) * s + k - n);
    return {total / 2, total - total / 2};
}

Pads tfSamePads2d(int n, int k, int s) {
    const auto p = tfSamePads(n, k, s);
    return Pads{p[0], p[1], p[0], p[1]};
}

// The net's input layer has id 0, matching the "data" entry that names_ starts with.
DnnGraph::DnnGraph() { net_.setInputsNames({"data"}); }

Node DnnGraph::addLayer(const std::string& type, cv::dnn::LayerParams& params, const std::vector<Node>& inputs) {
    // names_ grows with the layers, which keeps the names distinct; the first convolution of a new
    // graph is Convolution_1 if it is the first layer.
    params.name = type + "_" + std::to_string(names_.size());
    params.type = type;
    const int id = net_.addLayer(params.name, type, params);
    if (id < 0) throw std::logic_error("cv::dnn refused layer " + params.name);
    // names_ is indexed by layer id, so it is stretched to reach the id that OpenCV handed out.
    if (static_cast<std::size_t>(id) >= names_.size()) names_.resize(static_cast<std::size_t>(id) + 1);
    names_[static_cast<std::size_t>(id)] = params.name;
    // The position in the list becomes the input number, so for concat the order of the parts
    // decides the order in the result.
    for (std::size_t i = 0; i < inputs.size(); ++i) net_.connect(inputs[i].id, inputs[i].out, id, static_cast<int>(i));
    return Node{id, 0};
}

Node DnnGraph::conv(Node in, const ConvWeights& w, const ConvOptions& opt) {
    cv::dnn::LayerParams p;
    p.set("kernel_h", w.filter.size[2]);
    p.set("kernel_w", w.filter.size[3]);
    p.set("stride_h", opt.stride);
    p.set("stride_w", opt.stride);
    if (opt.padding == Padding::Same) {
        p.set("pad_mode", "SAME");
    } else {
        p.set("pad_h", opt.explicitPad);
        p.set("pad_w", opt.explicitPad);
    }
    p.set("num_output", w.outChannels());
    p.set("group", w.group);
    p.set("bias_term", !w.bias.empty());
    p.blobs.push_back(w.filter.clone());
    // The Mat only wraps the vector's memory; clone() gives the layer its own copy, so the
    // ConvWeights may be a temporary.
    if (!w.bias.empty()) p.blobs.push_back(cv::Mat(1, static_cast<int>(w.bias.size()), CV_32F, const_cast<float*>(w.bias.data())).clone());
    const Node n = addLayer("Convolution", p, {in});
    return opt.activation == Activation::None ? n : activation(n, opt.activation, opt.leakySlope);
}

Node DnnGraph::separable(Node in, const ConvWeights& depthwise, const ConvWeights& pointwise, const ConvOptions& opt) {
    // Stride and padding go to the depthwise step alone. Repeating a stride of 2 in the pointwise
    // step would take 56 to 14 instead of 28.
    ConvOptions dw = opt;
    dw.activation = Activation::None;
    ConvOptions pw;
    pw.activation = opt.activation;
    pw.leakySlope = opt.leakySlope;
    return conv(conv(in, depthwise, dw), pointwise, pw);
}

Node DnnGraph::pool(Node in, const std::string& kind, int kernel, int stride, Pads pads, bool countPadded) {
    cv::dnn::LayerParams p;
    p.set("pool", kind);
    p.set("kernel_h", kernel);
    p.set("kernel_w", kernel);
    p.set("stride_h", stride);
    p.set("stride_w", stride);
    p.set("pad_t", pads.top);
    p.set("pad_b", pads.bottom);
    p.set("pad_l", pads.left);
    p.set("pad_r", pads.right);
    p.set("ceil_mode", false);
    // When false, the average divides by the real cells under the window, so values at padded
    // edges are not pulled towards zero.
    if (kind == "ave") p.set("ave_pool_padded_area", countPadded);
    return addLayer("Pooling", p, {in});
}

Node DnnGraph::maxPool(Node in, int kernel, int stride, Pads pads) { return pool(in, "max", kernel, stride, pads, false); }

Node DnnGraph::avgPool(Node in, int kernel, int stride, Pads pads, bool countPadded) {
    return pool(in, "ave", kernel, stride, pads, countPadded);
}

Node DnnGraph::globalAvgPool(Node in) {
    cv::dnn::LayerParams p;
    p.set("pool", "ave");
    p.set("global_pooling", true);
    return addLayer("Pooling", p, {in});
}

Node DnnGraph::add(const std::vector<Node>& terms) {
    cv::dnn::LayerParams p;
    p.set("operation", "sum");
    return addLayer("Eltwise", p, terms);
}

Node DnnGraph::activation(Node in, Activation act, float leakySlope) {
    cv::dnn::LayerParams p;
    switch (act) {
    case Activation::None:
        // No layer is added here; the caller gets its own node back.
        return in;
    case Activation::Relu:
        return addLayer("ReLU", p, {in});
    case Activation::Leaky:
        // The slope multiplies negative inputs: at 0.1, -2 becomes -0.2.
        p.set("negative_slope", leakySlope);
        return addLayer("ReLU", p, {in});
    case Activation::Relu6:
        p.set("min_value", 0.0f);
        p.set("max_value", 6.0f);
        return addLayer("ReLU6", p, {in});
    }
    return in;
}

Node DnnGraph::concat(const std::vector<Node>& parts, int axis) {
    cv::dnn::LayerParams p;
    p.set("axis", axis);
    return addLayer("Concat", p, parts);
}

Node DnnGraph::padChannels(Node in, int extra) {
    cv::dnn::LayerParams p;
    // The list holds a before/after pair for each of N, C, H and W, so the fourth number adds
    // channels at the end.
    p.set("paddings", intArray({0, 0, 0, extra, 0, 0, 0, 0}));
    p.set("value", 0.0);
    return addLayer("Padding", p, {in});
}

Node DnnGraph::padSpatial(Node in, int bottom, int right) {
    cv::dnn::LayerParams p;
    // In the same pair order, the sixth number is the end of the height and the eighth the end of
    // the width.
    p.set("paddings", intArray({0, 0, 0, 0, 0, bottom, 0, right}));
    p.set("value", 0.0);
    return addLayer("Padding", p, {in});
}

Node DnnGraph::dense(Node in, const Tensor& kernel, const Tensor* bias) {
    if (kernel.shape.size() != 2) badShape(kernel, "a dense kernel [in, out]");
    const int inCount = kernel.shape[0], out = kernel.shape[1];
    cv::Mat w(out, inCount, CV_32F);
    for (int i = 0; i < inCount; ++i)
        for (int o = 0; o < out; ++o) w.at<float>(o, i) = kernel.data[static_cast<std::size_t>(i) * out + o];
    cv::dnn::LayerParams p;
    p.set("num_output", out);
    p.set("bias_term", bias != nullptr);
    p.set("axis", 1);
    p.blobs.push_back(w);
    if (bias) {
        const auto b = biasOf(bias, out);
        // b dies with this block, so its values are cloned. w above is pushed as it is, because
        // that Mat owns its reference-counted buffer.
        p.blobs.push_back(cv::Mat(1, out, CV_32F, const_cast<float*>(b.data())).clone());
    }
    return addLayer("InnerProduct", p, {in});
}

Node DnnGraph::permute(Node in, const std::vector<int>& order) {
    cv::dnn::LayerParams p;
    p.set("order", intArray(order));
    return addLayer("Permute", p, {in});
}

Node DnnGraph::reshape(Node in, const std::vector<int>& shape) {
    cv::dnn::LayerParams p;
    p.set("dim", intArray(shape));
    return addLayer("Reshape", p, {in});
}

Node DnnGraph::sigmoid(Node in) {
    cv::dnn::LayerParams p;
    return addLayer("Sigmoid", p, {in});
}

std::string DnnGraph::outputName(Node n) const {
    // at() throws std::out_of_range for an id this graph did not hand out. Only the layer id is
    // used; the node's output index does not enter the name.
    return names_.at(static_cast<std::size_t>(n.id));
}

}  // namespace tamblet::engine
