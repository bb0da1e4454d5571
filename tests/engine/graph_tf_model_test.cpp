// TfGraphModel: a small tfjs graph model written here (a MobileNetV3-style block and a head that
// doubles and concatenates) must become the graph the same layers give when built by hand, at
// the model's own input size and at another; operations it does not know, and shapes it cannot
// take, fail as corrupt models naming the node. The shipped object model loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "engine/graph/ConvWeights.h"
#include "engine/graph/TfGraphModel.h"
#include "engine/graph/NetGraph.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tamblet::engine;

namespace {

// This is 1365 / 8192, the half-precision value nearest to 1/6. The written model and the graph
// built by hand use the same constant; a plain 1.0f / 6 on one side would make their results
// differ.
constexpr float kSixth = 0.1666259765625f;

// A tfjs graph model under construction: nodes, and constants with their values.
class ModelWriter {
public:
    ModelWriter() {
        // A parameterised test's name holds a slash, which makes this a nested folder, so
        // create_directories is needed to make the parent too. Removing the folder first clears
        // what an interrupted run left behind.
        dir_ = fs::temp_directory_path() / ("tamblet-tfgraph-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~ModelWriter() { fs::remove_all(dir_); }

    // The reference points into nodes_ and is good only until the next node() or constant() call,
    // which may move the vector's elements. Set the attributes at once, as the callers here do.
    json& node(const std::string& name, const std::string& op, std::vector<std::string> inputs = {}) {
        nodes_.push_back({{"name", name}, {"op", op}, {"input", inputs}, {"attr", json::object()}});
        return nodes_.back();
    }
    // The manifest stores no offsets: a tensor is found by the sizes of those before it, so
    // weights_ and values_ must grow together and in the same order. Axes and sizes are written as
    // float32 too, like the real weights. The values are appended before the move empties them.
    void constant(const std::string& name, std::vector<int> shape, std::vector<float> values) {
        node(name, "Const");
        weights_.push_back({{"name", name}, {"shape", shape}, {"dtype", "float32"}});
        values_.insert(values_.end(), values.begin(), values.end());
        tensors_[name] = Tensor{name, std::move(shape), std::move(values)};
    }
    Tensor random(const std::string& name, std::vector<int> shape) {
        std::size_t n = 1;
        for (int d : shape) n *= static_cast<std::size_t>(d);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> v(n);
        for (auto& x : v) x = dist(rng_);
        constant(name, shape, v);
        return tensors_[name];
    }
    // Strides cover batch, height, width and channels, so a stride of 2 becomes 1, 2, 2, 1,
    // written as strings the way protobuf's JSON form writes 64-bit integers. Padding and fused
    // names are expected in base64. With no fused names the attribute is left out altogether.
    static void convAttrs(json& n, int stride, const char* padding, std::vector<std::string> fused = {}) {
        const std::string s = std::to_string(stride);
        n["attr"]["strides"] = {{"list", {{"i", {"1", s, s, "1"}}}}};
        n["attr"]["padding"] = {{"s", padding}};
        if (!fused.empty()) n["attr"]["fused_ops"] = {{"list", {{"s", fused}}}};
    }
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete on return. Calling it again rewrites both, which a test uses to restore a file it
    // removed.
    void write(const std::string& model) const {
        const json j{{"format", "graph-model"},
                     {"modelTopology", {{"node", nodes_}}},
                     {"weightsManifest", {{{"paths", {model + ".bin"}}, {"weights", weights_}}}}};
        std::ofstream(dir_ / (model + ".json")) << j.dump();
        std::ofstream(dir_ / (model + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(values_.data()), static_cast<std::streamsize>(values_.size() * sizeof(float)));
    }
    // Throws on an unknown name, so a breakage that misspells its node fails loudly instead of
    // leaving the model intact.
    json& find(const std::string& name) {
        for (json& n : nodes_)
            if (n["name"] == name) return n;
        throw std::logic_error("no node " + name);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::vector<json> nodes_, weights_;
    std::vector<float> values_;
    std::map<std::string, Tensor> tensors_;
    std::mt19937 rng_{41};
};

// base64 of "SAME", "VALID", "BiasAdd", "Relu6".
const char* kSame = "U0FNRQ==";
const char* kBiasAdd = "Qmlhc0FkZA==";
const char* kRelu6 = "UmVsdTY=";

struct Layers {
    Tensor w1, b1, d, s;
};

// x [1, 4, 4, 2] -> relu6(conv 1x1 + bias) -> hard swish -> depthwise 3x3/2 -> squeeze-excite
// (mean, conv, hard sigmoid, product) -> doubled -> concatenated after the first conv -> sigmoid.
Layers writeBlock(ModelWriter& m) {
    m.node("x", "Placeholder")["attr"]["shape"] = {{"shape", {{"dim", {{{"size", "-1"}}, {{"size", "4"}}, {{"size", "4"}}, {{"size", "2"}}}}}}};
    // The braces matter: they fix the order of the four draws from left to right, which function
    // arguments would not. The copies kept in Layers let byHand use exactly the weights written to
    // the file.
    Layers l{m.random("w1", {1, 1, 2, 3}), m.random("b1", {3}), m.random("d", {3, 3, 3, 1}), m.random("s", {1, 1, 3, 3})};
    m.constant("k", {}, {kSixth});
    m.constant("three", {}, {3.0f});
    m.constant("axes", {2}, {1, 2});
    // The depthwise stride of 2 turns 4 x 4 into 2 x 2, and the resize brings it back to 4 x 4 to
    // match c1. Built at 8 x 8, the same branch goes 8, 4, 8, so the importer has to scale this
    // constant by 8 / 4.
    m.constant("size", {2}, {4, 4});
    m.constant("axis", {}, {3});
    ModelWriter::convAttrs(m.node("c1", "_FusedConv2D", {"x", "w1", "b1"}), 1, kSame, {kBiasAdd, kRelu6});
    // hard swish as TF writes it: (k * c1) * relu6(c1 + 3)
    m.node("hs/mul", "Mul", {"k", "c1"});
    m.node("hs/add", "AddV2", {"c1", "three"});
    m.node("hs/relu6", "Relu6", {"hs/add"});
    m.node("hs", "Mul", {"hs/mul", "hs/relu6"});
    ModelWriter::convAttrs(m.node("dw", "DepthwiseConv2dNative", {"hs", "d"}), 2, kSame);
    m.node("mean", "Mean", {"dw", "axes"});
    ModelWriter::convAttrs(m.node("se", "Conv2D", {"mean", "s"}), 1, kSame);
    // hard sigmoid: relu6(se + 3) * k
    m.node("hsig/add", "Add", {"se", "three"});
    m.node("hsig/relu6", "Relu6", {"hsig/add"});
    // Here the constant is the second factor, while hs/mul has it first, and the sum is an Add
    // where hard swish uses AddV2. The importer has to recognise both spellings to arrive at the
    // same activations.
    m.node("hsig", "Mul", {"hsig/relu6", "k"});
    m.node("scaled", "Mul", {"hsig", "dw"});
    m.node("up", "ResizeBilinear", {"scaled", "size"});
    m.node("cat", "ConcatV2", {"c1", "up", "axis"});
    m.node("sig", "Sigmoid", {"cat"});
    m.node("out", "Identity", {"sig"});
    m.node("unused", "TopKV2", {"out", "k"});  // post-processing that no output asked for needs
    return l;
}

// The same layers through the graph's own calls.
std::unique_ptr<NetGraph> byHand(const Layers& l, int size) {
    // The descriptions are compared as text, so these calls have to yield the same steps in the
    // same order as the imported model.
    auto g = std::make_unique<NetGraph>(size, size, 2);
    const NetNode c1 = g->conv(g->input(), convFromTf(l.w1, &l.b1), {1, Padding::Same, 0, Activation::Relu6});
    const NetNode dw = g->conv(g->hardSwish(c1, kSixth), depthwiseFromTf(l.d), {2, Padding::Same});
    const NetNode scales = g->hardSigmoid(g->conv(g->globalAvgPool(dw), convFromTf(l.s), {1, Padding::Same}), kSixth);
    g->output(g->sigmoid(g->concat({c1, g->upsample2x(g->multiply(scales, dw))})));
    return g;
}

std::vector<float> runOn(NetGraph& g, int size) {
    std::vector<float> in(static_cast<std::size_t>(size) * size * 2);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37f * static_cast<float>(i));
    g.forward(in.data());
    return g.result(0);
}

// Builds and returns the kind of ModelError with its message, or -1 when it builds.
std::pair<int, std::string> buildError(const fs::path& dir, const std::string& model) {
    // Only ModelError is turned into a kind; another exception type escapes and fails the test
    // that called this.
    try {
        TfGraphModel::load(dir, model).build(4, 4, 2, {"out"});
    } catch (const ModelError& e) {
        return {e.kind(), e.what()};
    }
    return {-1, ""};
}

}  // namespace

TEST(TfGraphModel, BuildsTheGraphTheLayersGiveByHand) {
    ModelWriter m;
    const Layers l = writeBlock(m);
    m.write("block");
    const TfGraphModel model = TfGraphModel::load(m.dir(), "block");
    for (int size : {4, 8}) {  // the model's own input, and twice it (the resize's size scales)
        SCOPED_TRACE(size);
        const auto imported = model.build(size, size, 2, {"out"});
        const auto expected = byHand(l, size);
        EXPECT_EQ(imported->describe(), expected->describe());
        const std::vector<float> got = runOn(*imported, size), want = runOn(*expected, size);
        // Three channels from c1 and three from the upsampled branch make six: 96 values at size 4
        // and 384 at size 8.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(size * size * 6));
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], want[i]) << i;
    }
    EXPECT_FLOAT_EQ(model.scalar("three"), 3.0f);
    // The axes constant has two elements, so it cannot be read as a scalar. Below, a tensor name
    // with its output suffix, :0, must find the node of that name.
    EXPECT_THROW(model.scalar("axes"), ModelError);
    EXPECT_EQ(model.node("hs/add:0")->op, "AddV2");
}

struct Breakage {
    const char* name;
    void (*apply)(ModelWriter& m);
    const char* node;  // named in the error
};
// gtest finds this by argument-dependent lookup, so it has to stay in Breakage's namespace; the
// case's name is then printed for the parameter.
void PrintTo(const Breakage& c, std::ostream* os) { *os << c.name; }

class TfGraphModelBroken : public ::testing::TestWithParam<Breakage> {};

TEST_P(TfGraphModelBroken, IsACorruptModelNamingTheNode) {
    ModelWriter m;
    writeBlock(m);
    // The change is made to the nodes in memory and written afterwards, so one altered node is the
    // sole difference from a model that builds.
    GetParam().apply(m);
    m.write("block");
    const auto [kind, what] = buildError(m.dir(), "block");
    EXPECT_EQ(kind, ModelError::Corrupt);
    EXPECT_NE(what.find(GetParam().node), std::string::npos) << what;
}

// The node expected in the message is the one at fault, which need not be the one edited. When cat
// is made to read hsig/add, that sum is no longer wrapped in its activation and is the one named;
// an absent input is named itself, not its reader. The mean over "three" asks for axis 3, the
// channels.
INSTANTIATE_TEST_SUITE_P(
    Cases, TfGraphModelBroken,
    ::testing::Values(
        Breakage{"UnknownOperation", [](ModelWriter& m) { m.find("sig")["op"] = "Tanh"; }, "sig"},
        Breakage{"DilatedConvolution",
                 [](ModelWriter& m) { m.find("dw")["attr"]["dilations"] = {{"list", {{"i", {"1", "2", "2", "1"}}}}}; }, "dw"},
        Breakage{"UnknownFusion", [](ModelWriter& m) { m.find("c1")["attr"]["fused_ops"]["list"]["s"][1] = "VGFuaA=="; }, "c1"},
        Breakage{"ResizeNotToTwice", [](ModelWriter& m) { m.find("up")["input"][1] = "three"; }, "up"},
        Breakage{"ResizeWithHalfPixelCentres", [](ModelWriter& m) { m.find("up")["attr"]["half_pixel_centers"] = {{"b", true}}; }, "up"},
        Breakage{"SumWithAConstantOutsideAnActivation", [](ModelWriter& m) { m.find("cat")["input"][1] = "hsig/add"; }, "hsig/add"},
        Breakage{"ConcatenationNotOnChannels", [](ModelWriter& m) { m.find("cat")["input"][2] = "k"; }, "cat"},
        Breakage{"MeanOverChannels", [](ModelWriter& m) { m.find("mean")["input"][1] = "three"; }, "mean"},
        Breakage{"InputNamedButAbsent", [](ModelWriter& m) { m.find("sig")["input"][0] = "nowhere"; }, "nowhere"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TfGraphModel, MissingFilesAndBrokenTopologyFailWithTheirKind) {
    ModelWriter m;
    writeBlock(m);
    m.write("block");
    EXPECT_EQ(buildError(m.dir(), "other").first, ModelError::Missing);
    fs::remove(m.dir() / "block.bin");
    EXPECT_EQ(buildError(m.dir(), "block").first, ModelError::Missing);
    // Brings the .bin back, so that the next failure can come only from the topology: valid JSON
    // whose node list is a number.
    m.write("block");
    std::ofstream(m.dir() / "block.json") << R"({"modelTopology": {"node": 3}, "weightsManifest": []})";
    EXPECT_EQ(buildError(m.dir(), "block").first, ModelError::Corrupt);
}

TEST(TfGraphModel, TheObjectModelLoadsWithItsDetectionHead) {
    const TfGraphModel model = TfGraphModel::load(TAMBLET_MODEL_DIR, "centernet");
    ASSERT_NE(model.node("tower_0/keypoints"), nullptr);
    EXPECT_FLOAT_EQ(model.scalar("tower_0/mul_3/y"), 4.0f);  // input pixels per heat-map cell
    // The outputs keep the order of the names asked for. At 4 input pixels per cell, 320 gives the
    // 80 x 80 map expected below.
    const auto g = model.build(320, 320, 3, {"tower_0/keypoints", "tower_0/CenternetHead/centernet_wh_output/BiasAdd"});
    const std::string d = g->describe();
    EXPECT_NE(d.find("output 0: 1x80x80x80"), std::string::npos) << d;
    EXPECT_NE(d.find("output 1: 1x80x80x4"), std::string::npos);
}
