// NetGraph against a direct NHWC implementation of the TF operations the nets use:
// catches weight layout conversions, the side the odd "same" padding goes to, folding, pooling
// sizes and padding. Runs in the process's precision: CTest runs it as chosen (bf16 on a
// processor that has it) and again forced to fp32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/core/utility.hpp>

#include "engine/graph/Precision.h"
#include "engine/graph/NetGraph.h"

using namespace tamblet::engine;

namespace {

// It lies slightly under 1/6, so a hard sigmoid tops out at 6 * 0.1666259765625 = 0.999755859375,
// not 1. The graph calls and the reference helpers must use this same constant or their results
// drift apart.
constexpr float kSixth = 0.1666259765625f;  // 1/6 as a model stores it in float16

// Values are stored row by row with channels innermost. With w = 5 and c = 2, at(1, 2, 1) reads
// v[(1 * 5 + 2) * 2 + 1] = v[15]. Nothing is bounds-checked, so callers must compare sizes or clip
// coordinates first.
struct Nhwc {  // batch 1
    int h = 0, w = 0, c = 0;
    std::vector<float> v;
    float at(int y, int x, int ch) const { return v[(static_cast<std::size_t>(y) * w + x) * c + ch]; }
};

// Values are uniform in [-1, 1) and come from the caller's generator, so with a fixed seed the
// order of the calls decides what each tensor holds. Adding or moving a call changes the data of
// those after it.
Tensor randomTensor(const std::string& name, std::vector<int> shape, std::mt19937& rng) {
    Tensor t;
    t.name = name;
    t.shape = std::move(shape);
    std::size_t n = 1;
    for (int d : t.shape) n *= static_cast<std::size_t>(d);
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

// The graph's output for one input (g built on in's shape), as NHWC.
Nhwc run(NetGraph& g, NetNode out, const Nhwc& in) {
    // The output has to be registered before forward(), and its index is then used to read the
    // result. Outputs the test registered earlier on g keep their own indices and are filled by
    // the same forward().
    const int index = g.output(out);
    g.forward(in.v.data());
    return {out.h, out.w, out.c, g.result(index)};
}

// TF conv2d / depthwise (group = channels) with TF "same" or valid padding.
Nhwc refConv(const Nhwc& in, const Tensor& f, bool depthwise, int stride, bool same, const std::vector<float>& bias) {
    // A full filter is laid out [height, width, in, out]. A depthwise one is [height, width,
    // channels, 1], so its output count comes from the input instead of shape[3].
    const int kh = f.shape[0], kw = f.shape[1], out = depthwise ? in.c : f.shape[3];
    int oh, ow, pt = 0, pl = 0;
    if (same) {
        // Rounds up: 7 cells at stride 2 give (7 + 1) / 2 = 4 outputs.
        oh = (in.h + stride - 1) / stride;
        ow = (in.w + stride - 1) / stride;
        // Only the padding before the data is needed, because cells past the far edge are dropped
        // by the bounds check below. For 8 cells, kernel 3, stride 2 the total is (4 - 1) * 2 + 3
        // - 8 = 1, all of it after, so pt is 0.
        pt = tfSamePads(in.h, kh, stride)[0];
        pl = tfSamePads(in.w, kw, stride)[0];
    } else {
        // Only windows wholly inside count: 9 cells, kernel 7, stride 2 give (9 - 7) / 2 + 1 = 2.
        // The kernel must not exceed the input.
        oh = (in.h - kh) / stride + 1;
        ow = (in.w - kw) / stride + 1;
    }
    Nhwc r{oh, ow, out, std::vector<float>(static_cast<std::size_t>(oh) * ow * out)};
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int o = 0; o < out; ++o) {
                // The sum is kept in double so that the reference adds little rounding of its own
                // to the comparison. An empty bias vector means no bias.
                double s = bias.empty() ? 0.0 : bias[o];
                for (int dy = 0; dy < kh; ++dy)
                    for (int dx = 0; dx < kw; ++dx) {
                        const int sy = y * stride + dy - pt, sx = x * stride + dx - pl;
                        // Skipping a cell outside the input is the same as multiplying a zero
                        // there, which is what zero padding means for a convolution.
                        if (sy < 0 || sx < 0 || sy >= in.h || sx >= in.w) continue;
                        if (depthwise) {
                            // Channel o of the input meets only channel o of the filter. The
                            // filter's last axis has size 1, so it drops out of the index.
                            s += in.at(sy, sx, o) * f.data[(static_cast<std::size_t>(dy) * kw + dx) * in.c + o];
                        } else {
                            // The output channel is the fastest-moving filter index and the input
                            // channel the next, as in TF's layout. This is what exposes a wrong
                            // reordering in convFromTf.
                            for (int i = 0; i < in.c; ++i)
                                s += in.at(sy, sx, i) * f.data[((static_cast<std::size_t>(dy) * kw + dx) * in.c + i) * out + o];
                        }
                    }
                r.v[(static_cast<std::size_t>(y) * ow + x) * out + o] = static_cast<float>(s);
            }
    return r;
}

// fp32 within `tol`; bfloat16 (8-bit mantissas) within a few hundredths of values of about 1,
// which still catches a wrong layout or padding (errors of the order of the values).
float tolerance(float ref, float tol) {
    // In bf16 the caller's tol is ignored and the allowance grows with the value: a reference of 2
    // may be off by 0.03 + 0.02 = 0.05.
    return defaultPrecision() == Precision::Bf16 ? 0.03f + 0.01f * std::abs(ref) : tol;
}

// Shapes are checked first because at() would otherwise read out of range. A failed ASSERT leaves
// only this helper, so the calling test goes on after it.
void expectSame(const Nhwc& got, const Nhwc& ref, float tol = 1e-4f) {
    ASSERT_EQ(got.h, ref.h);
    ASSERT_EQ(got.w, ref.w);
    ASSERT_EQ(got.c, ref.c);
    ASSERT_EQ(got.v.size(), ref.v.size());
    for (int y = 0; y < ref.h; ++y)
        for (int x = 0; x < ref.w; ++x)
            for (int ch = 0; ch < ref.c; ++ch)
                ASSERT_NEAR(got.at(y, x, ch), ref.at(y, x, ch), tolerance(ref.at(y, x, ch), tol)) << "at c" << ch << " y" << y << " x" << x;
}

}  // namespace

// One shape for both parameterised tests. The size is the input's height; the full convolution
// makes the width one larger, the depthwise test keeps it square.
struct ConvCase {
    int size, kernel, stride;
    bool same;
};
// Named in test listings and failure messages instead of a byte dump.
void PrintTo(const ConvCase& c, std::ostream* os) { *os << "size " << c.size << ", kernel " << c.kernel << ", stride " << c.stride << (c.same ? ", same" : ", valid"); }

class GraphConv : public ::testing::TestWithParam<ConvCase> {};

// Unequal height and width catch swapped axes and give the two axes different paddings. For size
// 8, kernel 3, stride 2, the 8 rows are padded 0 before and 1 after, while the 9 columns get 1 on
// both sides.
TEST_P(GraphConv, FullConvolutionMatchesTf) {
    const auto c = GetParam();
    std::mt19937 rng(7);
    const Nhwc in = randomInput(c.size, c.size + 1, 3, rng);
    const Tensor f = randomTensor("f", {c.kernel, c.kernel, 3, 5}, rng);
    const Tensor b = randomTensor("b", {5}, rng);
    NetGraph g(in.h, in.w, in.c);
    const NetNode out = g.conv(g.input(), convFromTf(f, &b), {c.stride, c.same ? Padding::Same : Padding::Valid});
    expectSame(run(g, out, in), refConv(in, f, false, c.stride, c.same, b.data));
}

// The graph gets batch norm merged into the weights, while the reference convolves without bias
// and normalises afterwards. The two agree because (x - mean) * s + beta is the same as scaling
// the weights by s and using beta - mean * s as bias.
TEST_P(GraphConv, DepthwiseWithFoldedBatchNormMatchesTf) {
    const auto c = GetParam();
    std::mt19937 rng(11);
    const Nhwc in = randomInput(c.size, c.size, 4, rng);
    const Tensor f = randomTensor("dw", {c.kernel, c.kernel, 4, 1}, rng);
    const Tensor gamma = randomTensor("g", {4}, rng), beta = randomTensor("b", {4}, rng), mean = randomTensor("m", {4}, rng);
    Tensor var = randomTensor("v", {4}, rng);
    // Variances must be positive for the square root. The 0.1 floor also keeps the scale from
    // growing so large that rounding errors outgrow the tolerance.
    for (auto& v : var.data) v = std::abs(v) + 0.1f;
    ConvWeights w = depthwiseFromTf(f);
    // Folding changes w in place, so it has to come before w is handed to g.conv.
    foldBatchNorm(w, gamma, beta, mean, var, 0.001f);
    NetGraph g(in.h, in.w, in.c);
    const NetNode out = g.conv(g.input(), w, {c.stride, c.same ? Padding::Same : Padding::Valid, 0, Activation::Relu6});
    Nhwc ref = refConv(in, f, true, c.stride, c.same, {});
    for (std::size_t i = 0; i < ref.v.size(); ++i) {
        // Channels are innermost, so the flat index modulo the 4 channels is the channel.
        const int ch = static_cast<int>(i % 4);
        // The epsilon must equal the one passed to foldBatchNorm above.
        const float s = gamma.data[ch] / std::sqrt(var.data[ch] + 0.001f);
        ref.v[i] = std::clamp((ref.v[i] - mean.data[ch]) * s + beta.data[ch], 0.0f, 6.0f);
    }
    expectSame(run(g, out, in), ref);
}

// Even sizes with stride 2 give an odd "same" total: the extra row/column goes bottom/right.
INSTANTIATE_TEST_SUITE_P(Shapes, GraphConv,
                         ::testing::Values(ConvCase{8, 3, 2, true}, ConvCase{7, 3, 2, true}, ConvCase{6, 3, 1, true},
                                           ConvCase{9, 7, 2, false}, ConvCase{6, 1, 1, true}),
                         [](const ::testing::TestParamInfo<ConvCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, as in
                             // size8_kernel3_stride2_same. A new case that differs in none of
                             // these four fields would clash.
                             const ConvCase& c = info.param;
                             return "size" + std::to_string(c.size) + "_kernel" + std::to_string(c.kernel) + "_stride" + std::to_string(c.stride) +
                                    (c.same ? "_same" : "_valid");
                         });

// Pins the exact text of describe(), so a change of its wording or numbering has to be made here
// too. The graph is described without being run.
TEST(Graph, DescribesEachNodeWithItsShapesAndWeights) {
    std::mt19937 rng(5);
    NetGraph g(8, 8, 3);
    const NetNode c = g.conv(g.input(), convFromTf(randomTensor("stem/filters", {3, 3, 3, 4}, rng)), {2, Padding::Same, 0, Activation::Relu6});
    // The extra padded cell per axis does not enlarge the result: (4 + 1 - 2) / 2 + 1 rounds down
    // to 2.
    const NetNode p = g.maxPool(c, 2, 2, {0, 1, 0, 1});
    // The relu is created while the argument list is built, before the sum, which is why it is
    // node 2 and the sum node 3.
    g.output(g.add({p, g.relu(p)}));
    EXPECT_EQ(g.describe(),
              "input 1x8x8x3\n"
              "0 conv 3x3/2 same relu6: 1x8x8x3 -> 1x4x4x4  stem/filters\n"
              "1 max pool 2x2/2 pad 0,1,0,1: 1x4x4x4 -> 1x2x2x4\n"
              "2 clamp relu: 1x2x2x4 -> 1x2x2x4\n"
              "3 add: 1x2x2x4 + 1x2x2x4 -> 1x2x2x4\n"
              "output 0: 1x2x2x4\n");
    // The input and the output are not counted as nodes. A convolution carries the name of its
    // filter tensor.
    ASSERT_EQ(g.nodes().size(), 4u);
    EXPECT_EQ(g.nodes()[0].kind, NetOp::Conv);
    EXPECT_EQ(g.nodes()[0].weights, "stem/filters");
}

TEST(Graph, SeparableWithExplicitPadAndLeakyMatchesTf) {
    std::mt19937 rng(3);
    const Nhwc in = randomInput(6, 6, 3, rng);
    const Tensor dw = randomTensor("dw", {3, 3, 3, 1}, rng), pw = randomTensor("pw", {1, 1, 3, 4}, rng), b = randomTensor("b", {4}, rng);
    NetGraph g(in.h, in.w, in.c);
    // An explicit pad of 1 around a 3x3 kernel at stride 1 keeps 6 cells at 6, which is what
    // "same" gives, so the reference can use "same". The leaky slope applies once, after the
    // pointwise step; nothing is applied between the two convolutions.
    const NetNode out = g.separable(g.input(), depthwiseFromTf(dw), convFromTf(pw, &b), {1, Padding::Valid, 1, Activation::Leaky, 0.1f});
    Nhwc ref = refConv(refConv(in, dw, true, 1, true, {}), pw, false, 1, true, b.data);
    for (auto& v : ref.v) v = v > 0 ? v : 0.1f * v;
    expectSame(run(g, out, in), ref);
}

// Both pools hang off the same input and are read after one forward(). On 7 cells the padded one
// makes 4 windows, the last half outside; the unpadded one makes (7 - 2) / 2 + 1 = 3 and leaves
// the last row and column unread.
TEST(Graph, PoolingUsesExplicitBottomRightPadsAndFloorsSizes) {
    std::mt19937 rng(5);
    const Nhwc in = randomInput(7, 7, 2, rng);
    NetGraph g(in.h, in.w, in.c);
    const int mx = g.output(g.maxPool(g.input(), 2, 2, tfSamePads2d(7, 2, 2)));  // 7 -> 4, pad after
    const int av = g.output(g.avgPool(g.input(), 2, 2));                          // 7 -> 3, valid
    g.forward(in.v.data());
    Nhwc refMax{4, 4, 2, std::vector<float>(32)}, refAvg{3, 3, 2, std::vector<float>(18)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int ch = 0; ch < 2; ++ch) {
                // The start value lies far below the inputs' range of [-1, 1), and each window has
                // at least one real cell, so it does not survive into the result.
                float m = -1e9f, s = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int sy = 2 * y + dy, sx = 2 * x + dx;
                        if (sy >= 7 || sx >= 7) continue;  // padding never wins a max
                        m = std::max(m, in.at(sy, sx, ch));
                        s += in.at(sy, sx, ch);
                    }
                refMax.v[(y * 4 + x) * 2 + ch] = m;
                // Windows 0 to 2 end at cell 5 at the latest, so they are wholly inside and
                // dividing by 4 is right. Window 3 exists only for the max pool.
                if (y < 3 && x < 3) refAvg.v[(y * 3 + x) * 2 + ch] = s / 4;
            }
    expectSame({4, 4, 2, g.result(mx)}, refMax);
    expectSame({3, 3, 2, g.result(av)}, refAvg);
}

TEST(Graph, ZeroPaddingSumsAndGlobalPool) {
    std::mt19937 rng(9);
    const Nhwc in = randomInput(3, 3, 2, rng);
    NetGraph g(in.h, in.w, in.c);
    const NetNode padded = g.padSpatial(g.padChannels(g.input(), 2), 1, 1);  // 4x4x4
    // The same node is given three times and must be counted three times, not merged into one
    // operand.
    const NetNode sum = g.add({padded, padded, padded});
    const Nhwc out = run(g, g.globalAvgPool(sum), in);
    ASSERT_EQ(out.c, 4);
    for (int ch = 0; ch < 4; ++ch) {
        double s = 0;
        // Channels 2 and 3 were added as zeros, so their expected mean stays 0. For the others the
        // 9 real cells are divided by all 16: a sum of 2 gives 3 * 2 / 16 = 0.375.
        if (ch < 2)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) s += in.at(y, x, ch);
        EXPECT_NEAR(out.v[static_cast<std::size_t>(ch)], 3.0 * s / 16.0, tolerance(static_cast<float>(3.0 * s / 16.0), 1e-5f)) << ch;  // padded cells count in the mean
    }
}

TEST(Graph, ReluAfterASumClampsOnlyNegatives) {
    std::mt19937 rng(21);
    const Nhwc in = randomInput(2, 2, 3, rng);
    NetGraph g(in.h, in.w, in.c);
    const Nhwc out = run(g, g.relu(g.add({g.input(), g.input()})), in);
    for (std::size_t i = 0; i < in.v.size(); ++i) {
        const float want = std::max(0.0f, 2 * in.v[i]);
        EXPECT_NEAR(out.v[i], want, tolerance(want, 1e-6f)) << i;
        // The tolerance alone would let a small negative through, up to 0.03 in bf16. A clamped
        // value has to be exactly zero.
        if (want == 0) {
            EXPECT_EQ(out.v[i], 0.0f) << i;
        }
    }
}

TEST(Graph, DenseTakesTfKernelInOut) {
    std::mt19937 rng(13);
    const Nhwc in = randomInput(1, 1, 6, rng);
    const Tensor k = randomTensor("k", {6, 3}, rng), b = randomTensor("b", {3}, rng);
    NetGraph g(in.h, in.w, in.c);
    const Nhwc out = run(g, g.dense(g.input(), k, &b), in);
    ASSERT_EQ(out.v.size(), 3u);
    for (int o = 0; o < 3; ++o) {
        double s = b.data[o];
        // The kernel is [in, out], so the weight from input i to output o sits at i * 3 + o. A
        // transposed kernel would still have 18 values, and only the results would show it.
        for (int i = 0; i < 6; ++i) s += in.v[i] * k.data[i * 3 + o];
        EXPECT_NEAR(out.v[static_cast<std::size_t>(o)], s, tolerance(static_cast<float>(s), 1e-5f));
    }
}

// A convolution whose output is summed with another branch, then clamped: the bf16 lowering
// fuses the sum and the relu into the convolution, which must still add the right cells.
TEST(Graph, ConvolutionSummedWithAnotherBranchMatchesTf) {
    std::mt19937 rng(23);
    const Nhwc in = randomInput(10, 10, 32, rng);
    Tensor a = randomTensor("a", {3, 3, 32, 64}, rng);
    const Tensor b = randomTensor("b", {1, 1, 32, 64}, rng), bias = randomTensor("bias", {64}, rng);
    for (float& v : a.data) v *= 0.2f;  // sums of 288 products kept near 1, where bf16's tolerance is set
    NetGraph g(in.h, in.w, in.c);
    // The branch is convolved at full size and then pooled from 10 to 5, so it meets the stride-2
    // shortcut at 5 x 5 x 64.
    const NetNode branch = g.maxPool(g.conv(g.input(), convFromTf(a), {1, Padding::Same}), 3, 2, tfSamePads2d(10, 3, 2));  // 5 x 5
    const NetNode shortcut = g.conv(g.input(), convFromTf(b, &bias), {2, Padding::Same});                                   // made after
    const Nhwc out = run(g, g.relu(g.add({branch, shortcut})), in);
    const Nhwc full = refConv(in, a, false, 1, true, {}), side = refConv(in, b, false, 2, true, bias.data);
    // Starts from the shortcut, bias included. The loop adds the pooled branch to it and clamps
    // the sum, so the relu must come after the addition.
    Nhwc ref = side;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            for (int ch = 0; ch < 64; ++ch) {
                float m = -1e9f;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx) {
                        const int sy = 2 * y + dy, sx = 2 * x + dx;  // "same" pads only after: 10 -> 5 needs 1
                        if (sy < 10 && sx < 10) m = std::max(m, full.at(sy, sx, ch));
                    }
                float& v = ref.v[(static_cast<std::size_t>(y) * 5 + x) * 64 + ch];
                v = std::max(0.0f, v + m);
            }
    expectSame(out, ref);
}

// In a bf16 process a net that keeps fp32 runs in fp32: every kind of node must give the values
// of a graph made in an fp32 process.
TEST(Graph, KeptFp32InABf16ProcessGivesFp32Values) {
    if (!bf16Supported()) GTEST_SKIP() << "no native bfloat16 here: every graph runs in fp32";
    std::mt19937 rng(29);
    const Nhwc in = randomInput(9, 9, 8, rng);
    const Tensor a = randomTensor("a", {3, 3, 8, 16}, rng), d = randomTensor("d", {3, 3, 16, 1}, rng), k = randomTensor("k", {24, 5}, rng);
    // Builds and runs the same net in a graph constructed under the given default precision. The
    // default is switched only around the constructor and put back at once, because it is shared
    // by the process and tolerance() reads it too.
    const auto result = [&](Precision made) {
        const Precision before = defaultPrecision();
        setDefaultPrecision(made);
        NetGraph g(in.h, in.w, in.c);
        setDefaultPrecision(before);
        // Called before the first node is added, so the whole net is built with the choice already
        // made.
        g.keepFp32();
        const NetNode x = g.conv(g.input(), convFromTf(a), {2, Padding::Same, 0, Activation::Leaky, 0.1f});  // 5 x 5 x 16
        const NetNode y = g.relu(g.add({x, g.conv(x, depthwiseFromTf(d), {1, Padding::Same, 0, Activation::Relu6})}));
        // The pool takes 5 to (5 - 2) / 2 + 1 = 2, the padding takes 2 to 3 and 16 channels to 24.
        // The dense kernel's 24 inputs depend on this.
        const NetNode z = g.padSpatial(g.padChannels(g.maxPool(y, 2, 2), 8), 1, 1);  // 3 x 3 x 24
        g.output(g.avgPool(z, 2, 1));
        const int dense = g.output(g.dense(g.globalAvgPool(z), k));
        g.forward(in.v.data());
        return std::make_pair(g.result(0), g.result(dense));
    };
    const auto kept = result(Precision::Bf16), fp32 = result(Precision::Fp32);
    ASSERT_EQ(kept.first.size(), fp32.first.size());
    // Uses a fixed 1e-4 and not tolerance(), which would allow at least 0.03 in a bf16 process and
    // so miss a node that had not stayed in fp32.
    for (std::size_t i = 0; i < kept.first.size(); ++i) EXPECT_NEAR(kept.first[i], fp32.first[i], 1e-4) << i;
    ASSERT_EQ(kept.second.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(kept.second[i], fp32.second[i], 1e-4) << i;
}

namespace {

// Element-wise helpers of the reference side.
Nhwc mapped(Nhwc t, float (*f)(float)) {
    for (auto& v : t.v) v = f(v);
    return t;
}
// Zero up to -3 and nearly x from 3 on. For x = 1 it is 1 * 4 * kSixth, about 0.6665.
float hardSwishOf(float x) { return x * kSixth * std::clamp(x + 3.0f, 0.0f, 6.0f); }
float hardSigmoidOf(float x) { return kSixth * std::clamp(x + 3.0f, 0.0f, 6.0f); }
float sigmoidOf(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// TF's bilinear resize to twice the size, no half-pixel centres, no aligned corners.
Nhwc refDouble(const Nhwc& in) {
    Nhwc r{2 * in.h, 2 * in.w, in.c, std::vector<float>(static_cast<std::size_t>(4) * in.h * in.w * in.c)};
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            for (int ch = 0; ch < in.c; ++ch) {
                // Even output positions fall exactly on an input cell and odd ones halfway between
                // two: y = 3 gives 1.5, the mean of rows 1 and 2.
                const float sy = y * 0.5f, sx = x * 0.5f;
                const int y0 = static_cast<int>(sy), x0 = static_cast<int>(sx);
                // The last odd position has no next cell, so the edge cell is repeated. With 4
                // rows, y = 7 gives y0 = 3 and y1 = 3.
                const int y1 = std::min(y0 + 1, in.h - 1), x1 = std::min(x0 + 1, in.w - 1);
                const float fy = sy - y0, fx = sx - x0;
                const float top = in.at(y0, x0, ch) + (in.at(y0, x1, ch) - in.at(y0, x0, ch)) * fx;
                const float bottom = in.at(y1, x0, ch) + (in.at(y1, x1, ch) - in.at(y1, x0, ch)) * fx;
                r.v[(static_cast<std::size_t>(y) * r.w + x) * r.c + ch] = top + (bottom - top) * fy;
            }
    return r;
}

}  // namespace

// A MobileNetV3 block: expansion with hard swish, depthwise, squeeze-and-excite (mean, relu,
// hard sigmoid, per-channel product). These nodes run on oneDNN in either precision.
TEST(Graph, MobileNetV3BlockMatchesTf) {
    std::mt19937 rng(31);
    const Nhwc in = randomInput(7, 7, 8, rng);
    const Tensor expand = randomTensor("expand", {1, 1, 8, 16}, rng), eb = randomTensor("eb", {16}, rng);
    const Tensor dw = randomTensor("dw", {3, 3, 16, 1}, rng);
    const Tensor squeeze = randomTensor("squeeze", {1, 1, 16, 4}, rng), excite = randomTensor("excite", {1, 1, 4, 16}, rng);
    NetGraph g(in.h, in.w, in.c);
    const NetNode e = g.hardSwish(g.conv(g.input(), convFromTf(expand, &eb), {1, Padding::Same}), kSixth);
    const NetNode d = g.conv(e, depthwiseFromTf(dw), {2, Padding::Same});  // 4 x 4 x 16
    // One scale per channel: the 4 x 4 x 16 map is averaged to 1 x 1 x 16, narrowed to 4 channels
    // and widened back to 16, so the scales fit the channels of d.
    const NetNode scales = g.hardSigmoid(g.conv(g.conv(g.globalAvgPool(d), convFromTf(squeeze), {1, Padding::Same, 0, Activation::Relu}),
                                                convFromTf(excite), {1, Padding::Same}),
                                         kSixth);
    const Nhwc out = run(g, g.multiply(scales, d), in);  // scales first: the graph puts them second

    const Nhwc dRef = refConv(mapped(refConv(in, expand, false, 1, true, eb.data), hardSwishOf), dw, true, 2, true, {});
    Nhwc mean{1, 1, 16, std::vector<float>(16, 0.0f)};
    for (int ch = 0; ch < 16; ++ch) {
        // Each cell is divided by the 16 positions before it is added, so the sum is already the
        // mean.
        for (int y = 0; y < dRef.h; ++y)
            for (int x = 0; x < dRef.w; ++x) mean.v[static_cast<std::size_t>(ch)] += dRef.at(y, x, ch) / (dRef.h * dRef.w);
    }
    // Reads from the inside out: squeeze, relu, excite, hard sigmoid. Neither convolution has a
    // bias, matching the graph above.
    const Nhwc sRef = mapped(refConv(mapped(refConv(mean, squeeze, false, 1, true, {}), [](float v) { return std::max(v, 0.0f); }), excite, false, 1, true, {}),
                             hardSigmoidOf);
    Nhwc ref = dRef;
    for (int y = 0; y < ref.h; ++y)
        for (int x = 0; x < ref.w; ++x)
            for (int ch = 0; ch < ref.c; ++ch) ref.v[(static_cast<std::size_t>(y) * ref.w + x) * ref.c + ch] *= sRef.v[static_cast<std::size_t>(ch)];
    expectSame(out, ref);
}

// A detection head's merge: a coarse branch doubled, concatenated after a fine one, then
// activations on steps of their own (nothing to fuse them into), one of them two oneDNN steps.
TEST(Graph, DoubledBranchConcatenatedThenActivatedMatchesTf) {
    std::mt19937 rng(37);
    const Nhwc in = randomInput(8, 8, 4, rng);
    const Tensor fine = randomTensor("fine", {3, 3, 4, 3}, rng), coarse = randomTensor("coarse", {3, 3, 4, 5}, rng);
    NetGraph g(in.h, in.w, in.c);
    const NetNode f = g.conv(g.input(), convFromTf(fine), {1, Padding::Same});
    const NetNode c = g.upsample2x(g.conv(g.input(), convFromTf(coarse), {2, Padding::Same}));  // 4 x 4 -> 8 x 8
    const NetNode joined = g.concat({f, c});
    // Registered before run() adds the second output, so a single forward() fills both. The joined
    // tensor feeds two activations, and neither may overwrite it for the other.
    const int swish = g.output(g.hardSwish(joined, kSixth));
    const Nhwc out = run(g, g.sigmoid(g.clamp(joined, -1.0f, 2.0f)), in);
    EXPECT_EQ(joined.c, 8);

    const Nhwc fRef = refConv(in, fine, false, 1, true, {}), cRef = refDouble(refConv(in, coarse, false, 2, true, {}));
    Nhwc cat{8, 8, 8, std::vector<float>(8 * 8 * 8)};
    // Channels 0 to 2 come from the fine branch and 3 to 7 from the doubled one. Swapping the
    // operands of concat would shift them all.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int ch = 0; ch < 8; ++ch) cat.v[(static_cast<std::size_t>(y) * 8 + x) * 8 + ch] = ch < 3 ? fRef.at(y, x, ch) : cRef.at(y, x, ch - 3);
    expectSame({8, 8, 8, g.result(swish)}, mapped(cat, hardSwishOf));
    expectSame(out, mapped(mapped(cat, [](float v) { return std::clamp(v, -1.0f, 2.0f); }), sigmoidOf));
}

TEST(Graph, ProductsAndConcatenationsRefuseShapesThatDoNotFit) {
    NetGraph g(4, 4, 3);
    // Tensors that do not fit each other give ModelError. Arguments that are wrong whatever the
    // tensors, such as a single input to concat or a lower bound above the upper one, give
    // std::invalid_argument.
    const NetNode a = g.input(), half = g.maxPool(a, 2, 2);
    EXPECT_THROW(g.multiply(a, half), ModelError);              // 4 x 4 by 2 x 2
    EXPECT_THROW(g.multiply(a, g.globalAvgPool(g.padChannels(a, 1))), ModelError);  // 3 channels by 4 scales
    EXPECT_THROW(g.concat({a, half}), ModelError);
    EXPECT_THROW(g.concat({a}), std::invalid_argument);
    EXPECT_THROW(g.clamp(a, 1.0f, 0.0f), std::invalid_argument);
}

// Runtimes are made per thread count: both must compute the same net.
TEST(Graph, OneAndTwoThreadsGiveTheSameResult) {
    std::mt19937 rng(19);
    const Nhwc in = randomInput(33, 31, 3, rng);
    const Tensor f = randomTensor("f", {3, 3, 3, 16}, rng), b = randomTensor("b", {16}, rng);
    NetGraph g(in.h, in.w, in.c);
    const NetNode out = g.conv(g.input(), convFromTf(f, &b), {2, Padding::Same, 0, Activation::Relu6});
    const int index = g.output(out);
    // OpenCV's thread count is global to the process, so it is saved here and put back before the
    // first ASSERT, which could leave the test early.
    const int before = cv::getNumThreads();
    cv::setNumThreads(1);
    g.forward(in.v.data());
    // A copy is kept because the second forward() replaces the graph's result.
    const std::vector<float> one = g.result(index);
    cv::setNumThreads(2);
    g.forward(in.v.data());
    cv::setNumThreads(before);
    ASSERT_EQ(one.size(), g.result(index).size());
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(one[i], g.result(index)[i], tolerance(one[i], 1e-6f)) << i;
    // Agreement between the two runs would not show an error they share, so the single-threaded
    // result is also checked against the reference.
    expectSame({out.h, out.w, out.c, one}, [&] {
        Nhwc ref = refConv(in, f, false, 2, true, b.data);
        for (auto& v : ref.v) v = std::clamp(v, 0.0f, 6.0f);
        return ref;
    }());
}

// A plan made ahead (makePlan) is the one the next run uses: no second plan, the same result.
TEST(Graph, APlanMadeAheadIsTheOneTheRunUses) {
    std::mt19937 rng(23);
    const Nhwc in = randomInput(17, 19, 3, rng);
    const Tensor f = randomTensor("f", {3, 3, 3, 8}, rng), b = randomTensor("b", {8}, rng);
    const auto make = [&](NetGraph& g) { return g.output(g.conv(g.input(), convFromTf(f, &b), {1, Padding::Same, 0, Activation::Relu6})); };
    // Counts plans by the heading each one prints in describe(). The search text must follow any
    // change of that wording, or the count drops to 0.
    const auto plans = [](const NetGraph& g) {
        const std::string d = g.describe();
        std::size_t n = 0;
        for (std::size_t at = d.find("oneDNN steps for"); at != std::string::npos; at = d.find("oneDNN steps for", at + 1)) ++n;
        return n;
    };
    const int before = cv::getNumThreads();
    // Set before makePlan() and kept until both runs are done, since a plan made under another
    // thread count might not be the one the run looks for.
    cv::setNumThreads(1);
    NetGraph ahead(in.h, in.w, in.c), plain(in.h, in.w, in.c);
    const int a = make(ahead), p = make(plain);
    ahead.makePlan();
    EXPECT_EQ(plans(ahead), 1u);
    EXPECT_EQ(plans(plain), 0u);
    ahead.forward(in.v.data());
    plain.forward(in.v.data());
    cv::setNumThreads(before);
    EXPECT_EQ(plans(ahead), 1u);
    // Compared exactly, without a tolerance: the same net with the same thread count must give
    // equal values whether its plan was made early or not.
    EXPECT_EQ(ahead.result(a), plain.result(p));
}

TEST(Graph, WrongTensorShapesAreCorruptModels) {
    std::mt19937 rng(1);
    // Each tensor breaks one rule: f has three dimensions instead of four, dw has a channel
    // multiplier of 2, and bias has 7 values for the 8 outputs of ok, which is well formed itself.
    const Tensor f = randomTensor("f", {3, 3, 4}, rng);
    const Tensor dw = randomTensor("dw", {3, 3, 4, 2}, rng);
    const Tensor ok = randomTensor("ok", {1, 1, 4, 8}, rng);
    const Tensor bias = randomTensor("b", {7}, rng);
    // Returns -1 when nothing is thrown, so a missing refusal fails the comparison. Exceptions of
    // other types pass through and fail the test.
    auto kindOf = [](auto&& fn) {
        try {
            fn();
        } catch (const ModelError& e) {
            return static_cast<int>(e.kind());
        }
        return -1;
    };
    EXPECT_EQ(kindOf([&] { convFromTf(f); }), ModelError::Corrupt);
    EXPECT_EQ(kindOf([&] { depthwiseFromTf(dw); }), ModelError::Corrupt);
    EXPECT_EQ(kindOf([&] { convFromTf(ok, &bias); }), ModelError::Corrupt);
    ConvWeights w = convFromTf(ok);
    // Scales and offsets are per output channel: 7 of them cannot fit 8 outputs.
    EXPECT_EQ(kindOf([&] { foldAffine(w, std::vector<float>(7, 1.0f), std::vector<float>(7, 0.0f)); }), ModelError::Corrupt);
    // Weights that do not fit the node they are applied to.
    NetGraph g(4, 4, 3);
    EXPECT_EQ(kindOf([&] { g.conv(g.input(), convFromTf(ok), {}); }), ModelError::Corrupt);       // 4 inputs, node has 3
    EXPECT_EQ(kindOf([&] { g.conv(g.input(), depthwiseFromTf(randomTensor("d", {3, 3, 5, 1}, rng)), {}); }), ModelError::Corrupt);
    // The kernel expects 4 inputs, but the flattened node has 3.
    NetGraph flat(1, 1, 3);
    EXPECT_EQ(kindOf([&] { flat.dense(flat.input(), randomTensor("k", {4, 2}, rng)); }), ModelError::Corrupt);
}
