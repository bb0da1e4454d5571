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
    if (!bias) return {};
    if (bias->elementCount() != static_cast<std::size_t>(out)) badShape(*bias, "a bias of " + std::to_string(out));
    return bias->data;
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
    w.group = c;
    return w;
}

void foldAffine(ConvWeights& conv, const std::vector<float>& scale, const std::vector<float>& shift) {
    const int out = conv.outChannels();
    if (scale.size() != static_cast<std::size_t>(out) || shift.size() != static_cast<std::size_t>(out))
        throw ModelError(ModelError::Corrupt, "affine parameters do not match the convolution's " + std::to_string(out) + " channels");
    if (conv.bias.empty()) conv.bias.assign(out, 0.0f);
    const std::size_t per = conv.filter.total() / static_cast<std::size_t>(out);
    float* w = conv.filter.ptr<float>();
    for (int o = 0; o < out; ++o) {
        for (std::size_t k = 0; k < per; ++k) w[o * per + k] *= scale[o];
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
        scale[c] = gamma.data[c] / std::sqrt(variance.data[c] + epsilon);
        shift[c] = beta.data[c] - mean.data[c] * scale[c];
    }
    foldAffine(conv, scale, shift);
}

std::array<int, 2> tfSamePads(int n, int k, int s) {
    const int out = (n + s - 1) / s;
    const int total = std::max(0, (out - 1) * s + k - n);
    return {total / 2, total - total / 2};
}

Pads tfSamePads2d(int n, int k, int s) {
    const auto p = tfSamePads(n, k, s);
    return Pads{p[0], p[1], p[0], p[1]};
}

}  // namespace tamblet::engine
