/*
 * Readies a convolution's weights for the graph: a converter checks the TF tensor and reorders it,
 * then foldBatchNorm() or foldAffine() may multiply a following scale and shift into the result.
 * Folding relies on the out count and the depthwise flag, so it comes after conversion.
 * foldBatchNorm() only works out a scale and shift per channel and leaves the rest to
 * foldAffine(). The padding functions are separate arithmetic on sizes.
 */
#include "engine/graph/ConvWeights.h"

#include <algorithm>

#include <cmath>
#include <stdexcept>

namespace tamblet::engine {
namespace {

[[noreturn]] void badShape(const Tensor& t, const std::string& want) {
    throw ModelError(ModelError::Corrupt, "tensor " + t.name + " does not have the shape of " + want);
}

std::vector<float> biasOf(const Tensor* bias, int out) {
    // No bias gives an empty vector, which foldAffine() later fills with zeros.
    if (!bias) return {};
    if (bias->elementCount() != static_cast<std::size_t>(out)) badShape(*bias, "a bias of " + std::to_string(out));
    return bias->data;
}


}  // namespace

ConvWeights convFromTf(const Tensor& filter, const Tensor* bias) {
    if (filter.shape.size() != 4) badShape(filter, "a conv filter [kh, kw, in, out]");
    ConvWeights w;
    w.kh = filter.shape[0], w.kw = filter.shape[1], w.in = filter.shape[2], w.out = filter.shape[3];
    w.name = filter.name;
    const std::size_t taps = static_cast<std::size_t>(w.kh) * w.kw, in = static_cast<std::size_t>(w.in), out = static_cast<std::size_t>(w.out);
    // Per tap an [in, out] matrix transposed into rows of stride taps * in, in tiles that stay
    // in cache: read column by column, the descriptor's megabytes of filters took tens of ms.
    if (filter.data.size() != taps * in * out) badShape(filter, "its own element count");
    w.filter.resize(taps * in * out);
    const float* src = filter.data.data();
    float* dst = w.filter.data();
    constexpr std::size_t kTile = 16;
    for (std::size_t k = 0; k < taps; ++k)
        for (std::size_t i0 = 0; i0 < in; i0 += kTile)
            for (std::size_t o0 = 0; o0 < out; o0 += kTile) {
                // Cuts the last tile short where a side is no multiple of 16: in = 20 gives 0..15
                // and 16..19.
                const std::size_t i1 = std::min(in, i0 + kTile), o1 = std::min(out, o0 + kTile);
                // With one tap, in = 2 and out = 3, source element 1 (input 0, output 1) lands at
                // 2, and element 3 (input 1, output 0) at 1.
                for (std::size_t o = o0; o < o1; ++o)
                    for (std::size_t i = i0; i < i1; ++i) dst[(o * taps + k) * in + i] = src[(k * in + i) * out + o];
            }
    w.bias = biasOf(bias, w.out);
    return w;
}

ConvWeights depthwiseFromTf(const Tensor& filter, const Tensor* bias) {
    if (filter.shape.size() != 4 || filter.shape[3] != 1) badShape(filter, "a depthwise filter [kh, kw, C, 1]");
    ConvWeights w;
    w.kh = filter.shape[0], w.kw = filter.shape[1], w.in = w.out = filter.shape[2];
    w.depthwise = true;
    w.name = filter.name;
    w.filter = filter.data;  // [kh, kw, C, 1] holds its values in the graph's [1, kh, kw, C] order
    w.bias = biasOf(bias, w.out);
    return w;
}

void foldAffine(ConvWeights& conv, const std::vector<float>& scale, const std::vector<float>& shift) {
    const std::size_t out = static_cast<std::size_t>(conv.out);
    if (scale.size() != out || shift.size() != out)
        throw ModelError(ModelError::Corrupt, "affine parameters do not match the convolution's " + std::to_string(out) + " channels");
    if (conv.bias.empty()) conv.bias.assign(out, 0.0f);
    // The output channel is outermost in a dense filter, innermost in a depthwise one.
    const std::size_t block = conv.depthwise ? out : conv.filter.size() / out;
    float* f = conv.filter.data();
    // A dense filter of 6 values with out = 2 has blocks of 3: the first takes scale[0], the
    // second scale[1]. In a depthwise one a block is one tap across the channels, so the two
    // scales alternate.
    for (std::size_t start = 0; start < conv.filter.size(); start += block)
        for (std::size_t j = 0; j < block; ++j) f[start + j] *= conv.depthwise ? scale[j] : scale[start / block];
    // The old bias is scaled too, because the scale applied to the convolution's whole output,
    // bias included.
    for (std::size_t o = 0; o < out; ++o) conv.bias[o] = conv.bias[o] * scale[o] + shift[o];
}

void foldBatchNorm(ConvWeights& conv, const Tensor& gamma, const Tensor& beta, const Tensor& mean,
                   const Tensor& variance, float epsilon) {
    const std::size_t out = static_cast<std::size_t>(conv.outChannels());
    for (const Tensor* t : {&gamma, &beta, &mean, &variance})
        if (t->elementCount() != out) badShape(*t, "a batch norm of " + std::to_string(out));
    std::vector<float> scale(out), shift(out);
    for (std::size_t c = 0; c < out; ++c) {
        scale[c] = gamma.data[c] / std::sqrt(variance.data[c] + epsilon);
        // From (x - mean) * scale + beta. With gamma 2, variance + epsilon 4, mean 3 and beta 1,
        // scale is 1 and shift -2, so x = 5 gives 3.
        shift[c] = beta.data[c] - mean.data[c] * scale[c];
    }
    foldAffine(conv, scale, shift);
}

std::array<int, 2> tfSamePads(int n, int k, int s) {
    // Output size is n / s rounded up. For n = 4, k = 3, s = 2 it is 2, the total pad is 2 + 3 - 4
    // = 1, and the result {0, 1}. The total is held at 0 where the stride exceeds the window, as
    // with k = 1.
    const int out = (n + s - 1) / s;
    const int total = std::max(0, (out - 1) * s + k - n);
    return {total / 2, total - total / 2};
}

Pads tfSamePads2d(int n, int k, int s) {
    const auto p = tfSamePads(n, k, s);
    // Pads runs top, bottom, left, right, so the before/after pair is given twice.
    return Pads{p[0], p[1], p[0], p[1]};
}

}  // namespace tamblet::engine
