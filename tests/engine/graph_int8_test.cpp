// The int8 lowering against fp32 on small graphs: ranges recorded in fp32 (RangeRecording, the
// table's own text form), then the same graph in int8 with them (the convolutions reading the
// picture or writing an output stay float). Catches scales applied the
// wrong way round (bias, sums of terms in other units, outputs), signed values in u8, and
// pooling or padding that forget the units they were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "engine/graph/ActivationRanges.h"
#include "engine/graph/NetGraph.h"
#include "engine/graph/Precision.h"

using namespace tamblet::engine;

namespace {

// The element count is the product of the shape, starting from 1, so an empty shape still gets one
// value. The generator is taken by reference and advances with each draw: adding or reordering
// calls in a case changes the weights drawn after that point.
Tensor randomTensor(const std::string& name, std::vector<int> shape, std::mt19937& rng, float scale = 1.0f) {
    Tensor t;
    t.name = name;
    t.shape = std::move(shape);
    std::size_t n = 1;
    for (int d : t.shape) n *= static_cast<std::size_t>(d);
    std::uniform_real_distribution<float> dist(-scale, scale);
    t.data.resize(n);
    for (auto& x : t.data) x = dist(rng);
    return t;
}

std::vector<float> randomInput(std::size_t n, std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// The picture's own convolution stays float: a 1 x 1 stem in front of each case's int8 layers.
NetNode stem(NetGraph& g) {
    const int c = g.input().c;
    // An identity kernel: ones at i * c + i, so for three channels at 0, 4 and 8 of nine. The stem
    // hands the input on unchanged, and inLo..inHi is therefore also the range the next layer
    // reads.
    Tensor eye{"stem", {1, 1, c, c}, std::vector<float>(static_cast<std::size_t>(c) * c, 0.f)};
    for (int i = 0; i < c; ++i) eye.data[static_cast<std::size_t>(i) * c + i] = 1.f;
    return g.conv(g.input(), convFromTf(eye), {1, Padding::Same, 0, Activation::None, 0});
}

// Builds a graph on an input of h x w x c and marks its outputs.
using Builder = std::function<void(NetGraph&)>;

// The builder runs twice, once in fp32 and once in int8, and has to lay down the same layers with
// the same weights both times. That is why the builders below seed a generator of their own
// instead of sharing one.
struct Int8Case {
    const char* name;
    int h, w, c;
    float inLo, inHi;  // the input's values
    Builder build;
};

std::vector<std::vector<float>> runGraph(const Int8Case& k, Precision p, const std::vector<std::vector<float>>& inputs,
                                         const NetRanges* ranges, std::vector<std::string>* steps = nullptr) {
    // The default precision is changed only around NetGraph's construction and put back before the
    // build, so the graph has to take its precision in the constructor. The ranges, when given, go
    // in before the build adds the layers that need them.
    const Precision before = defaultPrecision();
    setDefaultPrecision(p);
    NetGraph g(k.h, k.w, k.c);
    setDefaultPrecision(before);
    g.setName(std::string("int8 test ") + k.name);
    if (ranges) g.setRanges(*ranges);
    k.build(g);
    std::vector<std::vector<float>> out;
    for (const auto& in : inputs) {
        g.forward(in.data());
        // The number of outputs is not known here, so result() is asked for 0, 1, 2 and on until
        // it throws. The results lie flat, input by input: with two outputs, output 1 of input 2
        // is entry 2 * 2 + 1 = 5. Both precisions give the same order, so the test can compare by
        // index.
        for (std::size_t o = 0;; ++o) {
            try {
                out.push_back(g.result(static_cast<int>(o)));
            } catch (const std::out_of_range&) {
                break;
            }
        }
    }
    if (steps) steps->push_back(g.describe());
    return out;
}

class GraphInt8 : public ::testing::TestWithParam<Int8Case> {};

TEST_P(GraphInt8, GivesTheFp32ValuesWithinAFewQuantisationSteps) {
    const Int8Case& k = GetParam();
    std::mt19937 rng(41);
    std::vector<std::vector<float>> inputs;
    for (int i = 0; i < 4; ++i) inputs.push_back(randomInput(static_cast<std::size_t>(k.h) * k.w * k.c, rng, k.inLo, k.inHi));

    std::vector<std::vector<float>> fp32;
    NetRanges ranges;
    {
        // The recording has to live through the fp32 run and until its table is written; the block
        // then ends it before the int8 run starts. One named net ran, hence one entry, whose
        // second half holds the ranges.
        const RangeRecording recording;
        fp32 = runGraph(k, Precision::Fp32, inputs, nullptr);
        const auto table = parseRangeTable(recording.toJson());
        ASSERT_EQ(table.size(), 1u);
        ranges = table.front().second;
    }
    std::vector<std::string> described;
    const auto int8 = runGraph(k, Precision::Int8, inputs, &ranges, &described);
    // A graph that fell back to float throughout would match fp32 perfectly, and the comparison
    // below would then prove nothing about int8.
    EXPECT_NE(described.front().find("s8->"), std::string::npos) << "no int8 step:\n" << described.front();

    ASSERT_EQ(int8.size(), fp32.size());
    for (std::size_t o = 0; o < fp32.size(); ++o) {
        ASSERT_EQ(int8[o].size(), fp32[o].size());
        // Errors are measured against the largest fp32 magnitude of this result. The worst value
        // may be off by 0.06 * 127, about 7.6 steps, the mean by 0.015 * 127, about 1.9. The
        // tighter mean catches a small shift shared by many values, which the limit on a single
        // one lets through.
        float top = 0, worst = 0;
        double sumErr = 0;
        for (std::size_t i = 0; i < fp32[o].size(); ++i) {
            top = std::max(top, std::fabs(fp32[o][i]));
            worst = std::max(worst, std::fabs(int8[o][i] - fp32[o][i]));
            sumErr += std::fabs(int8[o][i] - fp32[o][i]);
        }
        ASSERT_GT(top, 0.f);
        // A few steps of 1/127 of the range through two or three layers.
        EXPECT_LT(worst, 0.06f * top) << "output " << o << " worst " << worst << " of " << top << "\n" << described.front();
        EXPECT_LT(sumErr / static_cast<double>(fp32[o].size()), 0.015 * top) << "output " << o;
    }
}

const Int8Case kCases[] = {
    {"conv relu then conv", 9, 9, 8, -1.f, 1.f,
     [](NetGraph& g) {
         std::mt19937 rng(1);
         const Tensor ab = randomTensor("ab", {16}, rng), bb = randomTensor("bb", {8}, rng);
         const NetNode a = g.conv(stem(g), convFromTf(randomTensor("a", {3, 3, 8, 16}, rng), &ab), {1, Padding::Same, 0, Activation::Relu, 0});
         g.output(g.conv(a, convFromTf(randomTensor("b", {1, 1, 16, 8}, rng), &bb), {1, Padding::Same, 0, Activation::None, 0}));
     }},
    {"non-negative input, strided leaky, depthwise relu6", 12, 12, 3, 0.f, 255.f,
     [](NetGraph& g) {
         std::mt19937 rng(2);
         // Inputs reach 255, so weights within 0.01 keep a single product within 2.55. Leaky lets
         // a tenth of a negative sum through: the depthwise layer reads signed values although the
         // net's input has none.
         const NetNode a = g.conv(stem(g), convFromTf(randomTensor("a", {3, 3, 3, 16}, rng, 0.01f)), {2, Padding::Same, 0, Activation::Leaky, 0.1f});
         g.output(g.conv(a, depthwiseFromTf(randomTensor("d", {3, 3, 16, 1}, rng)), {1, Padding::Same, 0, Activation::Relu6, 0}));
     }},
    {"residual sum of two int8 terms, then pool and pad", 10, 10, 16, -1.f, 1.f,
     [](NetGraph& g) {
         std::mt19937 rng(3);
         const NetNode x = g.conv(stem(g), convFromTf(randomTensor("a", {1, 1, 16, 16}, rng)), {1, Padding::Same, 0, Activation::Relu, 0});
         const NetNode y = g.conv(x, convFromTf(randomTensor("b", {3, 3, 16, 16}, rng, 0.3f)), {1, Padding::Same, 0, Activation::None, 0});
         const NetNode sum = g.relu(g.add({x, y}));
         // Pooling takes 10 x 10 down to 5 x 5 and padding takes 16 channels up to 24, the depth
         // both heads' weights expect. The two heads differ in size, so a mix-up of outputs shows
         // as well.
         const NetNode pooled = g.padChannels(g.maxPool(sum, 2, 2), 8);
         g.output(g.conv(pooled, convFromTf(randomTensor("c", {1, 1, 24, 4}, rng)), {1, Padding::Same, 0, Activation::None, 0}));
         g.output(g.dense(g.globalAvgPool(pooled), randomTensor("k", {24, 5}, rng)));
     }},
    {"depthwise on a non-negative input", 6, 6, 16, 0.f, 1.f,
     [](NetGraph& g) {
         std::mt19937 rng(3);
         const NetNode d = g.conv(stem(g), depthwiseFromTf(randomTensor("d", {3, 3, 16, 1}, rng)), {1, Padding::Same, 0, Activation::None, 0});
         g.output(g.conv(d, convFromTf(randomTensor("h", {1, 1, 16, 4}, rng)), {1, Padding::Same, 0, Activation::None, 0}));
     }},
    // Full-scale u8 times s8 overflows the 16-bit pair sums of processors without VNNI.
    {"1x1 relu6 on a non-negative input", 6, 6, 16, 0.f, 1.f,
     [](NetGraph& g) {
         // At full scale one product is 255 * 127 = 32385 and a pair adds up to 64770, past the
         // 32767 that a signed 16-bit sum can hold.
         std::mt19937 rng(3);
         const NetNode a = g.conv(stem(g), convFromTf(randomTensor("a", {1, 1, 16, 16}, rng)), {1, Padding::Same, 0, Activation::Relu6, 0});
         g.output(g.conv(a, convFromTf(randomTensor("h", {1, 1, 16, 4}, rng)), {1, Padding::Same, 0, Activation::None, 0}));
     }},
    // The sum's term counts in other units than the convolution's output.
    {"3x3 plus an int8 term", 6, 6, 16, 0.f, 1.f,
     [](NetGraph& g) {
         std::mt19937 rng(3);
         const NetNode x = g.conv(stem(g), convFromTf(randomTensor("a", {1, 1, 16, 16}, rng)), {1, Padding::Same, 0, Activation::Relu, 0});
         const NetNode y = g.conv(x, convFromTf(randomTensor("b", {3, 3, 16, 16}, rng, 0.3f)), {1, Padding::Same, 0, Activation::None, 0});
         g.output(g.conv(g.add({x, y}), convFromTf(randomTensor("h", {1, 1, 16, 4}, rng)), {1, Padding::Same, 0, Activation::None, 0}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, GraphInt8, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n;
    // gtest accepts letters, digits and underscores in these names and wants them distinct, so two
    // cases must not differ in punctuation alone. The cast is needed because isalnum is undefined
    // for negative char values.
    for (const char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// The graph is created as int8 but never given ranges. It must still run, and its description must
// then show neither signed nor unsigned 8-bit data.
TEST(GraphInt8, WithoutRangesRunsInFloat) {
    const Precision before = defaultPrecision();
    setDefaultPrecision(Precision::Int8);
    NetGraph g(4, 4, 2);
    setDefaultPrecision(before);
    std::mt19937 rng(5);
    g.output(g.conv(g.input(), convFromTf(randomTensor("a", {1, 1, 2, 3}, rng)), {1, Padding::Same, 0, Activation::None, 0}));
    const std::vector<float> in(32, 0.5f);
    g.forward(in.data());
    const std::string d = g.describe();
    EXPECT_EQ(d.find("s8"), std::string::npos) << d;
    EXPECT_EQ(d.find("u8"), std::string::npos) << d;
}

TEST(RangeTable, RefusesWhatIsNotATable) {
    for (const char* bad : {"", "[]", "{\"nets\": 3}", "{\"nets\": {\"n\": [[2, 1]]}}", "{\"nets\": {\"n\": [[1]]}}", "{\"nets\": {\"n\": 1}}"})
        EXPECT_THROW(parseRangeTable(bad), std::runtime_error) << bad;
    // A null stands for a tensor that was never seen and keeps its place in the list, so the pair
    // after it still belongs to index 1.
    const auto t = parseRangeTable("{\"nets\": {\"n\": [null, [-1, 2.5]]}}");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FALSE(t[0].second[0].seen());
    EXPECT_FLOAT_EQ(t[0].second[1].lo, -1.f);
    EXPECT_FLOAT_EQ(t[0].second[1].hi, 2.5f);
}

// The last recorded tensors left out of the table keep the layers reading them in float: a
// chain of three int8 convolutions between the picture's and the head's loses them from the end.
TEST(RangeTable, AFloatTailKeepsTheLastLayersFloat) {
    struct Case {
        std::size_t floatTail;
        std::size_t int8Convolutions;
    };
    // Of the four convolutions c0 to c3, the last writes the output and stays float, which leaves
    // three. Counting one range per convolution output, a tail of 3 drops those of c3, c2 and c1:
    // c2 now reads a tensor without a range, and c0 and c1 remain. A tail of 4 leaves c0, and 5
    // also takes the stem's range, leaving none.
    for (const Case k : {Case{0, 3}, Case{3, 2}, Case{4, 1}, Case{5, 0}}) {
        // Run for the recording and again for the int8 graph; the fixed seed inside makes the
        // recorded ranges fit the second graph's weights.
        const auto build = [](NetGraph& g) {
            std::mt19937 rng(9);
            NetNode x = stem(g);
            for (int i = 0; i < 4; ++i)
                x = g.conv(x, convFromTf(randomTensor("c" + std::to_string(i), {3, 3, 4, 4}, rng)), {1, Padding::Same, 0, Activation::Relu, 0.1f});
            g.output(x);
        };
        const Precision before = defaultPrecision();
        std::mt19937 rng(3);
        const auto in = randomInput(8 * 8 * 4, rng, -1, 1);
        std::string table;
        {
            const RangeRecording recording;
            setDefaultPrecision(Precision::Fp32);
            NetGraph g(8, 8, 4);
            setDefaultPrecision(before);
            g.setName("tail");
            build(g);
            g.forward(in.data());
            table = recording.toJson({{"tail", k.floatTail}});
        }
        const auto parsed = parseRangeTable(table);
        ASSERT_EQ(parsed.size(), 1u) << table;
        setDefaultPrecision(Precision::Int8);
        NetGraph g(8, 8, 4);
        setDefaultPrecision(before);
        g.setName("tail");
        g.setRanges(parsed.front().second);
        build(g);
        g.forward(in.data());
        const std::string d = g.describe();
        std::size_t int8 = 0;
        for (std::size_t at = d.find("*s8"); at != std::string::npos; at = d.find("*s8", at + 1)) ++int8;
        EXPECT_EQ(int8, k.int8Convolutions) << "float tail " << k.floatTail << "\n" << d;
    }
}

TEST(RangeTable, TheBuiltInTableMatchesNetsByNameAndSize) {
    // An unknown net gives a null pointer and no exception, so a caller has to test the pointer
    // before using it.
    EXPECT_EQ(calibratedRanges("no such net", 10), nullptr);
}

}  // namespace
