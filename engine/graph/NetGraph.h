#pragma once
// NetGraph: a network described as a list of nodes (NetOp: operation, inputs,
// parameters, the weight behind it) built layer by layer from ConvWeights (ConvWeights.h) so
// that each network reads as a short list of calls mirroring its TF graph (TfLayers.h). The
// list is lowered to oneDNN (DnnlPlan.h) when the graph first runs, in the process's precision
// (Precision.h) or in fp32 for a net that keeps it; all nets share oneDNN's one pool of
// threads. describe() prints the list layer by layer with shapes, then the plan's steps with
// each one's precision and kernel. Runs one input at a time.
//
// Conventions
// - Tensors are NHWC with N = 1: the input is [1, h, w, c] floats, pixel-interleaved, written
//   by the input builders straight into inputData().
// - conv() takes ConvWeights as they are (already in the graph's layout); a depthwise one must
//   have as many channels as its input. Clamping activations are fused; a leaky one is a node
//   of its own.
// - Padding::Same is TF "same" (odd totals put the extra row/column at the bottom/right).
// - Outputs are marked with output(); run() fills one buffer per output, in marking order,
//   each holding the NHWC values of that node (for a 1 x 1 conv head: cell row-major, then
//   channel, which is TF's order).
// Ownership: the graph owns its weights, its oneDNN plans and the buffers it returns (valid
// until the next run()). Plans are made per thread count (cv::getNumThreads() at the time of
// the call, cut to the free cores by ThreadBudget) on first use, or ahead by makePlan().
// Errors: a weight shape that does not fit throws ModelError{Corrupt}; a oneDNN failure
// (unsupported CPU, no memory) throws dnnl::error (a std::exception). Not safe for
// concurrent use.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/graph/ActivationRanges.h"
#include "engine/graph/ConvWeights.h"
#include "engine/graph/Precision.h"

namespace tamblet::engine {

struct NetNode {
    std::uint32_t id = 0;  // value index within its graph
    int h = 0, w = 0, c = 0;
};

// One node of a graph.
struct NetOp {
    enum Kind { Conv, DepthwiseConv, MaxPool, AvgPool, GlobalAvgPool, LeakyRelu, Clamp, Add, Pad, Dense,
                HardSwish, HardSigmoid, Sigmoid, Mul, Concat, Upsample2x };
    Kind kind = Conv;
    std::vector<std::uint32_t> inputs;  // value indices: the data first, then filter and bias
    std::uint32_t output = 0;
    int kernelH = 0, kernelW = 0, stride = 1;
    int inChannels = 0, outChannels = 0;  // convolutions
    Pads pads;            // explicit zero padding of convolutions and pools
    bool tfSame = false;  // TF "same" padding, worked out when lowered
    float lo = 0, hi = 0;  // output clamp (fused activations; Clamp's bounds)
    float slope = 0;       // LeakyRelu; HardSwish and HardSigmoid: the model's 1/6
    std::size_t padAfter[4] = {0, 0, 0, 0};  // Pad: zeros after each NHWC axis
    std::string weights;   // the model's tensor behind the filter, for describe()
};

// A value of the graph: a [1, h, w, c] tensor, or a weight with its data.
struct NetValue {
    std::vector<std::size_t> dims;
    const float* data = nullptr;  // static weights, else null
};

class DnnlPlan;

class NetGraph {
public:
    NetGraph(int height, int width, int channels);
    ~NetGraph();
    NetGraph(const NetGraph&) = delete;
    NetGraph& operator=(const NetGraph&) = delete;

    NetNode input() const { return input_; }
    NetNode conv(NetNode in, ConvWeights w, const ConvOptions& opt);  // moved in: the graph keeps the weights
    // Max pool with explicit pads (padded cells never win).
    NetNode maxPool(NetNode in, int kernel, int stride, Pads pads = {});
    // x for x >= 0, slope * x otherwise.
    NetNode leaky(NetNode in, float slope);
    // Depthwise (no bias, no activation) then pointwise with the activation: TF's separableConv2d.
    NetNode separable(NetNode in, ConvWeights depthwise, ConvWeights pointwise, const ConvOptions& opt);
    // Element-wise sum of two or more nodes of one shape.
    NetNode add(const std::vector<NetNode>& terms);
    NetNode relu(NetNode in);
    // Average pool without padding (windows that do not fit are dropped, as TF "valid").
    NetNode avgPool(NetNode in, int kernel, int stride);
    NetNode globalAvgPool(NetNode in);
    // Zero channels appended after the existing ones; zero rows at the bottom, columns at the right.
    NetNode padChannels(NetNode in, int extra);
    NetNode padSpatial(NetNode in, int bottom, int right);
    // Fully connected from a TF dense kernel [in, out] and an optional bias, on a 1 x 1 node.
    NetNode dense(NetNode in, const Tensor& kernel, const Tensor* bias = nullptr);
    // MobileNetV3's activations, with the model's own constant for 1/6 (`sixth`):
    // hard swish x * sixth * relu6(x + 3), hard sigmoid sixth * relu6(x + 3).
    NetNode hardSwish(NetNode in, float sixth);
    NetNode hardSigmoid(NetNode in, float sixth);
    NetNode sigmoid(NetNode in);
    NetNode clamp(NetNode in, float lo, float hi);
    // Element-wise product of two nodes of one shape, or of a node and a 1 x 1 x C node
    // (per-channel scales, as squeeze-and-excite blocks give).
    NetNode multiply(NetNode a, NetNode b);
    // Nodes of one height and width, their channels one after another.
    NetNode concat(const std::vector<NetNode>& parts);
    // Twice the height and width, TF's bilinear resize without half-pixel centres or aligned
    // corners: output (2i + 1) is the mean of inputs i and i + 1, the last input repeated.
    NetNode upsample2x(NetNode in);
    // Marks a node as an output; returns its index among the outputs.
    int output(NetNode n);

    // The graph's own input: input().h x w x c floats, NHWC. The input builders write into it,
    // then run() runs the net on it.
    float* inputData() { return interleaved_.data(); }
    void run();
    // Makes the plan that run() would use if called here now (the same thread count), so that
    // the first run does not pay for it: lets an engine's start make plans beside other work.
    void makePlan();
    // At most `limit` threads for run() (0, the default: cv::getNumThreads()), before the free
    // cores cut it further.
    void setThreadLimit(int limit) { threadLimit_ = limit; }
    // Copies one NHWC input of input().h x w x c floats into inputData(), then runs.
    void forward(const float* input);
    const std::vector<float>& result(int index) const { return results_.at(static_cast<std::size_t>(index)); }

    // The precision asked of it: defaultPrecision() when made; a net that needs fp32 keeps it.
    // Asked int8, a net without calibrated ranges (or on a processor without int8 kernels,
    // int8Supported()) runs in its float choice (floatChoice()).
    Precision precision() const { return precision_; }
    void keepFp32();
    // The net's name in the int8 range table (ActivationRanges.h); a graph without one has no
    // ranges, so runs in float whatever the precision.
    void setName(std::string name) { name_ = std::move(name); }
    // Ranges of its own instead of the table's (by value index, as recorded for this graph).
    void setRanges(NetRanges ranges) { ownRanges_ = std::move(ranges); }

    const std::vector<NetOp>& nodes() const { return nodes_; }
    // The graph, one node a line: index, operation with its parameters, input and output shapes,
    // the weight behind it; then the outputs; then, once it has run, the steps of each plan with
    // the precision and kernel oneDNN chose for each.
    std::string describe() const;

private:
    NetNode tensor(int h, int w, int c);
    NetNode unary(NetOp::Kind kind, NetNode in, float slope);
    void mustBeBuilding() const;
    int runThreads() const;  // run()'s thread count, here and now
    DnnlPlan& planFor(int threads);  // made when first asked for
    std::uint32_t constant(std::vector<std::size_t> dims, std::vector<float> data);

    std::vector<NetValue> values_;
    std::vector<NetOp> nodes_;
    NetNode input_;
    std::vector<NetNode> outputs_;
    std::vector<std::vector<float>> results_;
    std::vector<float> interleaved_;  // the input, NHWC
    std::deque<std::vector<float>> weights_;  // read while plans are made
    std::map<int, std::unique_ptr<DnnlPlan>> plans_;  // one per thread count
    Precision precision_ = defaultPrecision();
    Precision planPrecision_ = precision_;  // what its plans run in (run())
    int threadLimit_ = 0;
    std::string name_;
    std::optional<NetRanges> ownRanges_;
};

}  // namespace tamblet::engine
