// DnnGraph against a direct NHWC implementation of the TF operations: catches layout
// conversions, the side the odd "same" padding goes to, folding and pooling sizes.
#include <gtest/gtest.h>

#include <random>

#include "engine/DnnGraph.h"

using namespace tamblet::engine;

namespace {

// Runs small DnnGraph networks on seeded random input and compares them with plain loops over NHWC
// data. The same TF-shaped tensors feed the graph's converters and the reference loops, so a wrong
// transpose shows up as a wrong number. toBlob reorders the input to NCHW, run forwards it to the
// wanted node, and expectSame reads the NCHW result against the NHWC reference. The last test
// instead checks that badly shaped tensors are refused.
struct Nhwc {  // batch 1
    int h = 0, w = 0, c = 0;
    std::vector<float> v;
    float at(int y, int x, int ch) const { return v[(static_cast<std::size_t>(y) * w + x) * c + ch]; }
};

Tensor randomTensor(const std::string& name, std::vector<int> shape, std::mt19937& rng) {
    Tensor t;
    t.name = name;
    t.shape = std::move(shape);
    std::size_t n = 1;
    for (int d : t.shape) n *= static_cast<std::size_t>(d);
    // The generator is passed by reference, so values depend on the seed and on the order of the
    // calls; reordering them in a test changes its data.
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    t.data.resize(n);
    for (auto& x : t.data) x = dist(rng);
    return t;
}

Nhwc randomInput(int h, int w, int c, std::mt19937& rng) {
    Nhwc in{h, w, c, {}};
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    in.v.resize(static_cast<std::size_t>(h) * w * c);
    for (auto& x : in.v) x = dist(rng);
    return in;
}

cv::Mat toBlob(const Nhwc& in) {
    // OpenCV's dnn module takes batch, channels, height, width, while the reference keeps channels
    // last.
    const int sizes[] = {1, in.c, in.h, in.w};
    cv::Mat blob(4, sizes, CV_32F);
    for (int ch = 0; ch < in.c; ++ch)
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x) blob.ptr<float>(0, ch, y)[x] = in.at(y, x, ch);
    return blob;
}

cv::Mat run(DnnGraph& g, Node out, const Nhwc& in) {
    g.net().setInput(toBlob(in));
    // The Mat that forward returns can share the net's own buffer; the clone keeps the result
    // valid after another forward or the graph's end.
    return g.net().forward(g.outputName(out)).clone();
}

// TF conv2d / depthwise (group = channels) with TF "same" or valid padding.
Nhwc refConv(const Nhwc& in, const Tensor& f, bool depthwise, int stride, bool same, const std::vector<float>& bias) {
    // Kernels are laid out as height, width, input channels, output channels. A depthwise one has
    // 1 in the last place, so its output count comes from the input.
    const int kh = f.shape[0], kw = f.shape[1], out = depthwise ? in.c : f.shape[3];
    int oh, ow, pt = 0, pl = 0;
    if (same) {
        // "Same" rounds the size up: both 7 and 8 with stride 2 give 4.
        oh = (in.h + stride - 1) / stride;
        ow = (in.w + stride - 1) / stride;
        // Only the leading pads are needed, since the bounds check below takes care of the
        // trailing side. For size 8, kernel 3, stride 2 the total is (4 - 1) * 2 + 3 - 8 = 1, so 0
        // goes before and 1 after.
        pt = tfSamePads(in.h, kh, stride)[0];
        pl = tfSamePads(in.w, kw, stride)[0];
    } else {
        // "Valid" counts whole windows only: 9 with kernel 7 and stride 2 gives 2, and so does 10.
        oh = (in.h - kh) / stride + 1;
        ow = (in.w - kw) / stride + 1;
    }
    Nhwc r{oh, ow, out, std::vector<float>(static_cast<std::size_t>(oh) * ow * out)};
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int o = 0; o < out; ++o) {
                // Summed in double so that the reference's own rounding stays small beside the
                // tolerance.
                double s = bias.empty() ? 0.0 : bias[o];
                for (int dy = 0; dy < kh; ++dy)
                    for (int dx = 0; dx < kw; ++dx) {
                        const int sy = y * stride + dy - pt, sx = x * stride + dx - pl;
                        // Skipping a cell outside the input equals padding with zeros.
                        if (sy < 0 || sx < 0 || sy >= in.h || sx >= in.w) continue;
                        if (depthwise) {
                            s += in.at(sy, sx, o) * f.data[(static_cast<std::size_t>(dy) * kw + dx) * in.c + o];
                        } else {
                            // The output channel varies fastest in the kernel. With a 3 x 3 x 3 x
                            // 5 kernel, dy 1, dx 0, i 2, o 4 reads element ((3 + 0) * 3 + 2) * 5 +
                            // 4 = 59.
                            for (int i = 0; i < in.c; ++i)
                                s += in.at(sy, sx, i) * f.data[((static_cast<std::size_t>(dy) * kw + dx) * in.c + i) * out + o];
                        }
                    }
                r.v[(static_cast<std::size_t>(y) * ow + x) * out + o] = static_cast<float>(s);
            }
    return r;
}

void expectSame(const cv::Mat& blob, const Nhwc& ref, float tol = 1e-4f) {
    // The rank comes first because the next lines read sizes 1 to 3. A failed ASSERT leaves only
    // this helper, at the first bad cell, and the calling test goes on.
    ASSERT_EQ(blob.dims, 4);
    ASSERT_EQ(blob.size[1], ref.c);
    ASSERT_EQ(blob.size[2], ref.h);
    ASSERT_EQ(blob.size[3], ref.w);
    for (int ch = 0; ch < ref.c; ++ch)
        for (int y = 0; y < ref.h; ++y)
            for (int x = 0; x < ref.w; ++x)
                ASSERT_NEAR(blob.ptr<float>(0, ch, y)[x], ref.at(y, x, ch), tol) << "at c" << ch << " y" << y << " x" << x;
}

}  // namespace

struct ConvCase {
    int size, kernel, stride;
    bool same;
};

class GraphConv : public ::testing::TestWithParam<ConvCase> {};

TEST_P(GraphConv, FullConvolutionMatchesTf) {
    const auto c = GetParam();
    std::mt19937 rng(7);
    // The width is one more than the height, so swapped axes show, and one case can pad its axes
    // differently: 8 x 9 with kernel 3 and stride 2 has 0 rows above but 1 column to the left.
    const Nhwc in = randomInput(c.size, c.size + 1, 3, rng);
    const Tensor f = randomTensor("f", {c.kernel, c.kernel, 3, 5}, rng);
    const Tensor b = randomTensor("b", {5}, rng);
    DnnGraph g;
    const Node out = g.conv(g.input(), convFromTf(f, &b), {c.stride, c.same ? Padding::Same : Padding::Valid});
    expectSame(run(g, out, in), refConv(in, f, false, c.stride, c.same, b.data));
}

TEST_P(GraphConv, DepthwiseWithFoldedBatchNormMatchesTf) {
    const auto c = GetParam();
    std::mt19937 rng(11);
    const Nhwc in = randomInput(c.size, c.size, 4, rng);
    const Tensor f = randomTensor("dw", {c.kernel, c.kernel, 4, 1}, rng);
    const Tensor gamma = randomTensor("g", {4}, rng), beta = randomTensor("b", {4}, rng), mean = randomTensor("m", {4}, rng);
    Tensor var = randomTensor("v", {4}, rng);
    // Keeps each variance at 0.1 or more, so the square root is real and the scale stays moderate.
    for (auto& v : var.data) v = std::abs(v) + 0.1f;
    ConvWeights w = depthwiseFromTf(f);
    // Has to come before g.conv, which is given the weights with the normalisation already in
    // them.
    foldBatchNorm(w, gamma, beta, mean, var, 0.001f);
    DnnGraph g;
    const Node out = g.conv(g.input(), w, {c.stride, c.same ? Padding::Same : Padding::Valid, 0, Activation::Relu6});
    Nhwc ref = refConv(in, f, true, c.stride, c.same, {});
    for (std::size_t i = 0; i < ref.v.size(); ++i) {
        const int ch = static_cast<int>(i % 4);
        // Folding works because (x - mean) * s + beta equals x * s + (beta - mean * s), a scaled
        // kernel plus a bias. With gamma 0.5 and variance 0.249, s is 0.5 / sqrt(0.25) = 1. The
        // clamp for Relu6 comes after this, as in the graph.
        const float s = gamma.data[ch] / std::sqrt(var.data[ch] + 0.001f);
        ref.v[i] = std::clamp((ref.v[i] - mean.data[ch]) * s + beta.data[ch], 0.0f, 6.0f);
    }
    expectSame(run(g, out, in), ref);
}

// Even sizes with stride 2 give an odd "same" total: the extra row/column goes bottom/right.
INSTANTIATE_TEST_SUITE_P(Shapes, GraphConv,
                         ::testing::Values(ConvCase{8, 3, 2, true}, ConvCase{7, 3, 2, true}, ConvCase{6, 3, 1, true},
                                           ConvCase{9, 7, 2, false}, ConvCase{6, 1, 1, true}));

TEST(Graph, SeparableWithExplicitPadAndLeakyMatchesTf) {
    std::mt19937 rng(3);
    const Nhwc in = randomInput(6, 6, 3, rng);
    const Tensor dw = randomTensor("dw", {3, 3, 3, 1}, rng), pw = randomTensor("pw", {1, 1, 3, 4}, rng), b = randomTensor("b", {4}, rng);
    DnnGraph g;
    const Node out = g.separable(g.input(), depthwiseFromTf(dw), convFromTf(pw, &b), {1, Padding::Valid, 1, Activation::Leaky, 0.1f});
    // For a 3 x 3 kernel at stride 1, "same" is one cell on every side, which matches the explicit
    // pad of 1. The leaky slope is applied once, after the pointwise step, with none between the
    // two convolutions.
    Nhwc ref = refConv(refConv(in, dw, true, 1, true, {}), pw, false, 1, true, b.data);
    for (auto& v : ref.v) v = v > 0 ? v : 0.1f * v;
    expectSame(run(g, out, in), ref);
}

TEST(Graph, PoolingUsesExplicitBottomRightPadsAndFloorsSizes) {
    std::mt19937 rng(5);
    const Nhwc in = randomInput(7, 7, 2, rng);
    DnnGraph g;
    const Node mx = g.maxPool(g.input(), 2, 2, tfSamePads2d(7, 2, 2));  // 7 -> 4, pad after
    const Node av = g.avgPool(g.input(), 2, 2);                          // 7 -> 3, valid
    g.net().setInput(toBlob(in));
    std::vector<cv::Mat> outs;
    // One forward fetches both nodes, in the order of the names.
    g.net().forward(outs, std::vector<cv::String>{g.outputName(mx), g.outputName(av)});
    Nhwc refMax{4, 4, 2, std::vector<float>(32)}, refAvg{3, 3, 2, std::vector<float>(18)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int ch = 0; ch < 2; ++ch) {
                float m = -1e9f, s = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int sy = 2 * y + dy, sx = 2 * x + dx;
                        if (sy >= 7 || sx >= 7) continue;  // padding never wins a max
                        m = std::max(m, in.at(sy, sx, ch));
                        s += in.at(sy, sx, ch);
                    }
                refMax.v[(y * 4 + x) * 2 + ch] = m;
                // Averages exist only for windows wholly inside: the last starts at 4 and ends at
                // 5, so s holds four values here and dividing by 4 is right.
                if (y < 3 && x < 3) refAvg.v[(y * 3 + x) * 2 + ch] = s / 4;
            }
    expectSame(outs[0], refMax);
    expectSame(outs[1], refAvg);
}

TEST(Graph, ZeroPaddingAddConcatAndGlobalPool) {
    std::mt19937 rng(9);
    const Nhwc in = randomInput(3, 3, 2, rng);
    DnnGraph g;
    const Node padded = g.padSpatial(g.padChannels(g.input(), 2), 1, 1);  // 4x4x4
    const Node sum = g.add({padded, padded});
    const Node cat = g.concat({sum, padded});  // 8 channels
    const Node pooled = g.globalAvgPool(cat);
    const cv::Mat out = run(g, pooled, in);
    ASSERT_EQ(out.size[1], 8);
    for (int ch = 0; ch < 8; ++ch) {
        // Channels 0-3 of the concatenation are the doubled sum, 4-7 the padded input itself;
        // within each four, the last two are the zero channels.
        const int src = ch % 4;
        double s = 0;
        if (src < 2)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) s += in.at(y, x, src);
        // Divides by the 16 cells of the padded 4 x 4, not the 9 real ones: a channel summing to
        // 3.2 gives 0.4 in the sum and 0.2 in the copy.
        const double want = s / 16.0 * (ch < 4 ? 2.0 : 1.0);  // padded cells count in the mean
        EXPECT_NEAR(out.ptr<float>(0, ch)[0], want, 1e-5) << ch;
    }
}

TEST(Graph, DenseTakesTfKernelInOut) {
    std::mt19937 rng(13);
    // With one pixel, NCHW and NHWC order coincide, so a mismatch points at the kernel or bias.
    const Nhwc in = randomInput(1, 1, 6, rng);
    const Tensor k = randomTensor("k", {6, 3}, rng), b = randomTensor("b", {3}, rng);
    DnnGraph g;
    const cv::Mat out = run(g, g.dense(g.input(), k, &b), in);
    ASSERT_EQ(out.total(), 3u);
    for (int o = 0; o < 3; ++o) {
        double s = b.data[o];
        for (int i = 0; i < 6; ++i) s += in.v[i] * k.data[i * 3 + o];
        EXPECT_NEAR(out.ptr<float>()[o], s, 1e-5);
    }
}

TEST(Graph, PermuteAndReshapeGiveTfRowMajorOrder) {
    std::mt19937 rng(17);
    const Nhwc in = randomInput(2, 3, 4, rng);
    DnnGraph g;
    // The permute moves channels last; in the reshape 0 keeps the batch size and -1 is worked out
    // as 24 / 2 = 12.
    const cv::Mat out = run(g, g.reshape(g.permute(g.input(), {0, 2, 3, 1}), {0, -1, 2}), in);
    ASSERT_EQ(out.dims, 3);
    ASSERT_EQ(out.size[1], 12);
    ASSERT_EQ(out.size[2], 2);
    // Values are only moved, never computed, so they must match exactly.
    for (std::size_t i = 0; i < in.v.size(); ++i) EXPECT_EQ(out.ptr<float>()[i], in.v[i]);  // NHWC flat order
}

TEST(Graph, WrongTensorShapesAreCorruptModels) {
    std::mt19937 rng(1);
    // Each tensor breaks one rule: a kernel of rank 3, a depthwise multiplier of 2, and 7 biases
    // for 8 outputs.
    const Tensor f = randomTensor("f", {3, 3, 4}, rng);
    const Tensor dw = randomTensor("dw", {3, 3, 4, 2}, rng);
    const Tensor ok = randomTensor("ok", {1, 1, 4, 8}, rng);
    const Tensor bias = randomTensor("b", {7}, rng);
    auto kindOf = [](auto&& fn) {
        try {
            fn();
        } catch (const ModelError& e) {
            return static_cast<int>(e.kind());
        }
        // Stands for "nothing was thrown"; an exception of another type is not caught and fails
        // the test.
        return -1;
    };
    EXPECT_EQ(kindOf([&] { convFromTf(f); }), ModelError::Corrupt);
    EXPECT_EQ(kindOf([&] { depthwiseFromTf(dw); }), ModelError::Corrupt);
    EXPECT_EQ(kindOf([&] { convFromTf(ok, &bias); }), ModelError::Corrupt);
    ConvWeights w = convFromTf(ok);
    // The weights are valid with 8 outputs, so the 7 scales and offsets are what must be refused.
    EXPECT_EQ(kindOf([&] { foldAffine(w, std::vector<float>(7, 1.0f), std::vector<float>(7, 0.0f)); }), ModelError::Corrupt);
}
