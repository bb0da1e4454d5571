/*
 * Builds a network as two growing lists, values (tensors and weights) and nodes, and runs it
 * through oneDNN plans made from them. Each builder call checks shapes, appends a value for its
 * result and a node that writes it, and hands back the value's index, so a node comes after the
 * nodes it reads. run() picks a thread count, gets or makes the plan for it and lets that plan
 * read the input buffer and fill the result buffers. Once a plan exists the builders throw, so
 * layers and outputs must be complete before the first run() or makePlan().
 */
#include "engine/graph/NetGraph.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <opencv2/core/utility.hpp>

#include "engine/graph/DnnlPlan.h"
#include "engine/graph/ThreadBudget.h"

namespace tamblet::engine {
namespace {

// The order of `inputs` carries meaning: convolutions and dense layers put the data first, then
// filter, then bias, and describe() prints inputs[0] as the data.
NetOp makeOp(NetOp::Kind kind, std::vector<std::uint32_t> inputs, std::uint32_t output) {
    NetOp op;
    op.kind = kind;
    op.inputs = std::move(inputs);
    op.output = output;
    return op;
}

// How a node reads in describe(): its operation and parameters.
std::string opText(const NetOp& op) {
    std::ostringstream o;
    const auto window = [&] { o << ' ' << op.kernelH << 'x' << op.kernelW << '/' << op.stride; };
    const auto padding = [&] {
        if (op.tfSame) o << " same";
        const Pads& p = op.pads;
        if (p.top || p.bottom || p.left || p.right) o << " pad " << p.top << ',' << p.bottom << ',' << p.left << ',' << p.right;
    };
    // Infinite bounds mean no clamp and print nothing, so a convolution without a fused activation
    // shows only its window and padding. A relu() node has bounds 0 and infinity and reads "clamp
    // relu".
    const auto clamp = [&] {
        if (op.lo == 0 && op.hi == 6) o << " relu6";
        else if (op.lo == 0 && std::isinf(op.hi)) o << " relu";
        else if (!std::isinf(op.lo) || !std::isinf(op.hi)) o << " clamp " << op.lo << ".." << op.hi;
    };
    switch (op.kind) {
    case NetOp::Conv: o << "conv"; window(); padding(); clamp(); break;
    case NetOp::DepthwiseConv: o << "depthwise"; window(); padding(); clamp(); break;
    case NetOp::MaxPool: o << "max pool"; window(); padding(); break;
    case NetOp::AvgPool: o << "avg pool"; window(); break;
    case NetOp::GlobalAvgPool: o << "global avg pool"; break;
    case NetOp::LeakyRelu: o << "leaky relu " << op.slope; break;
    case NetOp::Clamp: o << "clamp"; clamp(); break;
    case NetOp::Add: o << "add"; break;
    case NetOp::Pad: o << "zero pad after " << op.padAfter[1] << ',' << op.padAfter[2] << ',' << op.padAfter[3]; break;
    case NetOp::Dense: o << "dense"; break;
    case NetOp::HardSwish: o << "hard swish"; break;
    case NetOp::HardSigmoid: o << "hard sigmoid"; break;
    case NetOp::Sigmoid: o << "sigmoid"; break;
    case NetOp::Mul: o << "multiply"; break;
    case NetOp::Concat: o << "concat"; break;
    case NetOp::Upsample2x: o << "upsample x2"; break;
    }
    return o.str();
}

// Input size divided by stride, rounded up, which is TF's "same" output whatever the kernel: 7 at
// stride 2 gives (7 + 1) / 2 = 4, and 8 gives 9 / 2 = 4 as well.
int sameOut(int n, int s) { return (n + s - 1) / s; }

}  // namespace

// The input is the first value made, so its index is 0. Its buffer is sized here once and never
// resized, which keeps the pointer from inputData() valid as long as the graph lives.
NetGraph::NetGraph(int height, int width, int channels) {
    if (height <= 0 || width <= 0 || channels <= 0) throw std::invalid_argument("NetGraph: empty input");
    input_ = tensor(height, width, channels);
    interleaved_.assign(static_cast<std::size_t>(height) * width * channels, 0.0f);
}

// Defined here because the header only declares DnnlPlan, and destroying the plans needs the
// complete type.
NetGraph::~NetGraph() = default;

// Null data marks a value computed at run time, as opposed to a weight. Activation ranges are kept
// by value index, so the order and number of tensor() and constant() calls matter: one more value
// in a builder shifts every later index away from ranges recorded before.
NetNode NetGraph::tensor(int h, int w, int c) {
    values_.push_back({{1, static_cast<std::size_t>(h), static_cast<std::size_t>(w), static_cast<std::size_t>(c)}, nullptr});
    return {static_cast<std::uint32_t>(values_.size() - 1), h, w, c};
}

// The data is stored first and the pointer taken from its stored place. weights_ is a deque, so
// adding more weights leaves earlier vectors where they are and the pointers in values_ stay good.
std::uint32_t NetGraph::constant(std::vector<std::size_t> dims, std::vector<float> data) {
    weights_.push_back(std::move(data));
    values_.push_back({std::move(dims), weights_.back().data()});
    return static_cast<std::uint32_t>(values_.size() - 1);
}

// Adds filter, bias and result values in that order, then the node. `w` is emptied piece by piece
// as its parts move into the graph, so the sizes needed later are copied out first.
NetNode NetGraph::conv(NetNode in, ConvWeights w, const ConvOptions& opt) {
    mustBeBuilding();
    const int out = w.out, kh = w.kh, kw = w.kw;
    const bool depthwise = w.depthwise;
    if (depthwise ? (w.in != in.c || out != in.c) : w.in != in.c)
        throw ModelError(ModelError::Corrupt, "convolution weights do not fit a " + std::to_string(in.c) + "-channel input");
    const int s = opt.stride;
    // A 1 x 1 window at stride 1 never needs padding, so "same" is then recorded as an ordinary
    // unpadded convolution.
    const bool tfSame = opt.padding == Padding::Same && (kh > 1 || kw > 1 || s > 1);
    const int pad = opt.padding == Padding::Same ? 0 : opt.explicitPad;
    // Explicit padding counts on both sides and the division drops a partial last step: height
    // 112, pad 1, kernel 3, stride 2 gives (112 + 2 - 3) / 2 + 1 = 56.
    const int oh = opt.padding == Padding::Same ? sameOut(in.h, s) : (in.h + 2 * pad - kh) / s + 1;
    const int ow = opt.padding == Padding::Same ? sameOut(in.w, s) : (in.w + 2 * pad - kw) / s + 1;
    if (oh <= 0 || ow <= 0) throw ModelError(ModelError::Corrupt, "convolution window larger than its input");
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Infinite bounds stand for no clamp. A leaky activation leaves them so, since it cannot be
    // expressed as bounds and becomes a node of its own at the end.
    float lo = -inf, hi = inf;
    if (opt.activation == Activation::Relu) lo = 0;
    if (opt.activation == Activation::Relu6) lo = 0, hi = 6;

    // Already in the graph's layout (ConvWeights.h).
    const auto dim = [](int v) { return static_cast<std::size_t>(v); };
    const std::uint32_t filter = depthwise ? constant({1, dim(kh), dim(kw), dim(out)}, std::move(w.filter))
                                           : constant({dim(out), dim(kh), dim(kw), dim(in.c)}, std::move(w.filter));
    // A missing bias becomes zeros, so a convolution node has three inputs in either case.
    if (w.bias.empty()) w.bias.assign(dim(out), 0.0f);
    const std::uint32_t bias = constant({dim(out)}, std::move(w.bias));
    const NetNode result = tensor(oh, ow, out);
    NetOp op = makeOp(depthwise ? NetOp::DepthwiseConv : NetOp::Conv, {in.id, filter, bias}, result.id);
    op.kernelH = kh, op.kernelW = kw, op.stride = s;
    op.inChannels = in.c, op.outChannels = out;
    op.pads = {pad, pad, pad, pad};
    op.tfSame = tfSame;
    op.lo = lo, op.hi = hi;
    op.weights = std::move(w.name);
    nodes_.push_back(std::move(op));
    // The caller gets the value after the activation; the convolution's own result stays an inner
    // value of the graph.
    if (opt.activation == Activation::Leaky) return leaky(result, opt.leakySlope);
    return result;
}

// Stride and padding from `opt` apply to the depthwise step alone. The pointwise step takes over
// only the activation and its slope, and the other options keep their defaults.
NetNode NetGraph::separable(NetNode in, ConvWeights depthwise, ConvWeights pointwise, const ConvOptions& opt) {
    ConvOptions dw = opt;
    dw.activation = Activation::None;
    ConvOptions pw;
    pw.activation = opt.activation;
    pw.leakySlope = opt.leakySlope;
    return conv(conv(in, std::move(depthwise), dw), std::move(pointwise), pw);
}

NetNode NetGraph::maxPool(NetNode in, int kernel, int stride, Pads pads) {
    mustBeBuilding();
    // Each side's padding counts separately: height 8 with one row at the bottom, kernel 3, stride
    // 2 gives (8 + 1 - 3) / 2 + 1 = 4.
    const int oh = (in.h + pads.top + pads.bottom - kernel) / stride + 1, ow = (in.w + pads.left + pads.right - kernel) / stride + 1;
    if (oh <= 0 || ow <= 0) throw ModelError(ModelError::Corrupt, "pooling window larger than its input");
    const NetNode result = tensor(oh, ow, in.c);
    NetOp op = makeOp(NetOp::MaxPool, {in.id}, result.id);
    op.kernelH = op.kernelW = kernel, op.stride = stride;
    op.pads = pads;
    nodes_.push_back(std::move(op));
    return result;
}

NetNode NetGraph::leaky(NetNode in, float slope) {
    mustBeBuilding();
    const NetNode result = tensor(in.h, in.w, in.c);
    NetOp op = makeOp(NetOp::LeakyRelu, {in.id}, result.id);
    op.slope = slope;
    nodes_.push_back(std::move(op));
    return result;
}

// Has to come before the first plan, because the precision is read when a plan is made. It also
// makes a named graph eligible for range recording in run().
void NetGraph::keepFp32() {
    mustBeBuilding();
    precision_ = Precision::Fp32;
}

// Plans are lowered from the lists as they stood, so a later node would not reach them. makePlan()
// closes the graph just as a first run does.
void NetGraph::mustBeBuilding() const {
    if (!plans_.empty()) throw std::logic_error("NetGraph: graph changed after the first run");
}

NetNode NetGraph::add(const std::vector<NetNode>& terms) {
    mustBeBuilding();
    if (terms.size() < 2) throw std::invalid_argument("NetGraph: a sum needs two terms");
    NetNode sum = terms[0];
    // Three terms a, b, c become two nodes, (a + b) and then that sum + c, each with a value of
    // its own.
    for (std::size_t k = 1; k < terms.size(); ++k) {
        const NetNode& t = terms[k];
        if (t.h != sum.h || t.w != sum.w || t.c != sum.c) throw ModelError(ModelError::Corrupt, "sum of differently shaped tensors");
        const NetNode result = tensor(sum.h, sum.w, sum.c);
        nodes_.push_back(makeOp(NetOp::Add, {sum.id, t.id}, result.id));
        sum = result;
    }
    return sum;
}

NetNode NetGraph::relu(NetNode in) { return clamp(in, 0.0f, std::numeric_limits<float>::infinity()); }

NetNode NetGraph::avgPool(NetNode in, int kernel, int stride) {
    mustBeBuilding();
    const int oh = (in.h - kernel) / stride + 1, ow = (in.w - kernel) / stride + 1;
    // Compared directly because the size formula would not show it: input 2, kernel 3, stride 2
    // gives (2 - 3) / 2 + 1 = 1, as integer division rounds towards zero.
    if (in.h < kernel || in.w < kernel) throw ModelError(ModelError::Corrupt, "pooling window larger than its input");
    // Only a window that covers the whole input may turn global. An 8 x 8 input with kernel 7 and
    // stride 2 also gives 1 x 1, but leaves out a row and a column, so it stays an ordinary pool.
    if (oh == 1 && ow == 1 && in.h == kernel && in.w == kernel) return globalAvgPool(in);
    const NetNode result = tensor(oh, ow, in.c);
    NetOp op = makeOp(NetOp::AvgPool, {in.id}, result.id);
    op.kernelH = op.kernelW = kernel, op.stride = stride;
    nodes_.push_back(std::move(op));
    return result;
}

// The 1 x 1 x C result is the shape dense() requires and multiply() accepts as per-channel scales.
NetNode NetGraph::globalAvgPool(NetNode in) {
    mustBeBuilding();
    const NetNode result = tensor(1, 1, in.c);
    nodes_.push_back(makeOp(NetOp::GlobalAvgPool, {in.id}, result.id));
    return result;
}

NetNode NetGraph::padChannels(NetNode in, int extra) {
    mustBeBuilding();
    if (extra < 0) throw std::invalid_argument("NetGraph: negative padding");
    const NetNode result = tensor(in.h, in.w, in.c + extra);
    NetOp op = makeOp(NetOp::Pad, {in.id}, result.id);
    // Axis 3 of NHWC is the channels; padSpatial() uses axes 1 and 2, the height and width.
    op.padAfter[3] = static_cast<std::size_t>(extra);
    nodes_.push_back(std::move(op));
    return result;
}

NetNode NetGraph::padSpatial(NetNode in, int bottom, int right) {
    mustBeBuilding();
    if (bottom < 0 || right < 0) throw std::invalid_argument("NetGraph: negative padding");
    const NetNode result = tensor(in.h + bottom, in.w + right, in.c);
    NetOp op = makeOp(NetOp::Pad, {in.id}, result.id);
    op.padAfter[1] = static_cast<std::size_t>(bottom), op.padAfter[2] = static_cast<std::size_t>(right);
    nodes_.push_back(std::move(op));
    return result;
}

NetNode NetGraph::dense(NetNode in, const Tensor& kernel, const Tensor* bias) {
    mustBeBuilding();
    if (in.h != 1 || in.w != 1) throw std::logic_error("NetGraph: dense layers follow a 1 x 1 node");
    // The element count is checked as well as the shape, so that the data really holds in x out
    // values before the plan reads it by those dimensions.
    if (kernel.shape.size() != 2 || kernel.shape[0] != in.c || kernel.elementCount() != static_cast<std::size_t>(kernel.shape[0]) * kernel.shape[1])
        throw ModelError(ModelError::Corrupt, kernel.name + ": not a dense kernel [" + std::to_string(in.c) + ", out]");
    const int out = kernel.shape[1];
    if (bias && bias->elementCount() != static_cast<std::size_t>(out))
        throw ModelError(ModelError::Corrupt, bias->name + ": expected " + std::to_string(out) + " values");
    // Kernel and bias are copied, where conv() moves its weights in, so the caller's tensors need
    // not outlive this call.
    const std::uint32_t filter = constant({static_cast<std::size_t>(in.c), static_cast<std::size_t>(out)}, kernel.data);
    const std::uint32_t b = constant({static_cast<std::size_t>(out)}, bias ? bias->data : std::vector<float>(static_cast<std::size_t>(out), 0.0f));
    const NetNode result = tensor(1, 1, out);
    NetOp op = makeOp(NetOp::Dense, {in.id, filter, b}, result.id);
    op.weights = kernel.name;
    nodes_.push_back(std::move(op));
    return result;
}

// For element-wise steps that keep the shape. `slope` carries the model's 1/6 for the hard
// activations; sigmoid passes 0.
NetNode NetGraph::unary(NetOp::Kind kind, NetNode in, float slope) {
    mustBeBuilding();
    const NetNode result = tensor(in.h, in.w, in.c);
    NetOp op = makeOp(kind, {in.id}, result.id);
    op.slope = slope;
    nodes_.push_back(std::move(op));
    return result;
}

NetNode NetGraph::hardSwish(NetNode in, float sixth) { return unary(NetOp::HardSwish, in, sixth); }
NetNode NetGraph::hardSigmoid(NetNode in, float sixth) { return unary(NetOp::HardSigmoid, in, sixth); }
NetNode NetGraph::sigmoid(NetNode in) { return unary(NetOp::Sigmoid, in, 0); }

NetNode NetGraph::clamp(NetNode in, float lo, float hi) {
    mustBeBuilding();
    // Written as a negation so that a NaN bound is refused too; equal bounds are allowed.
    if (!(lo <= hi)) throw std::invalid_argument("NetGraph: empty clamp range");
    const NetNode result = tensor(in.h, in.w, in.c);
    NetOp op = makeOp(NetOp::Clamp, {in.id}, result.id);
    op.lo = lo, op.hi = hi;
    nodes_.push_back(std::move(op));
    return result;
}

NetNode NetGraph::multiply(NetNode a, NetNode b) {
    mustBeBuilding();
    const auto perChannel = [](const NetNode& n) { return n.h == 1 && n.w == 1; };
    // Puts the full-size tensor first, so the result takes its shape from `a` and the node has any
    // per-channel scales as its second input: 1 x 1 x 96 times 14 x 14 x 96 is stored the other
    // way round.
    if (perChannel(a) && !perChannel(b)) std::swap(a, b);  // the scales second
    if (a.c != b.c || (!(a.h == b.h && a.w == b.w) && !perChannel(b)))
        throw ModelError(ModelError::Corrupt, "product of tensors whose shapes do not fit");
    const NetNode result = tensor(a.h, a.w, a.c);
    nodes_.push_back(makeOp(NetOp::Mul, {a.id, b.id}, result.id));
    return result;
}

NetNode NetGraph::concat(const std::vector<NetNode>& parts) {
    mustBeBuilding();
    if (parts.size() < 2) throw std::invalid_argument("NetGraph: a concatenation needs two parts");
    int channels = 0;
    std::vector<std::uint32_t> ids;
    // The order of `parts` is the order of the channels in the result; sizes are compared with the
    // first part.
    for (const NetNode& p : parts) {
        if (p.h != parts[0].h || p.w != parts[0].w) throw ModelError(ModelError::Corrupt, "concatenation of tensors of different sizes");
        channels += p.c;
        ids.push_back(p.id);
    }
    const NetNode result = tensor(parts[0].h, parts[0].w, channels);
    nodes_.push_back(makeOp(NetOp::Concat, std::move(ids), result.id));
    return result;
}

NetNode NetGraph::upsample2x(NetNode in) {
    mustBeBuilding();
    const NetNode result = tensor(2 * in.h, 2 * in.w, in.c);
    nodes_.push_back(makeOp(NetOp::Upsample2x, {in.id}, result.id));
    return result;
}

// The index returned serves both outputs_ and results_, which grow together. Growing results_ can
// move its vectors, so take references from result() only after the last output is marked.
int NetGraph::output(NetNode n) {
    if (!plans_.empty()) throw std::logic_error("NetGraph: output marked after the first run");
    outputs_.push_back(n);
    results_.emplace_back(static_cast<std::size_t>(n.h) * n.w * n.c);
    return static_cast<int>(outputs_.size() - 1);
}

// `input` must hold the full h x w x c floats. Callers that fill inputData() themselves call run()
// directly and save this copy.
void NetGraph::forward(const float* input) {
    std::copy(input, input + static_cast<std::size_t>(input_.h) * input_.w * input_.c, interleaved_.begin());
    run();
}

int NetGraph::runThreads() const {
    // A set limit can only lower OpenCV's count: limit 4 with 8 threads gives 4, limit 8 with 2
    // threads gives 2. The budget may then cut it further, so the count can differ between runs.
    const int limit = threadLimit_ > 0 ? std::min(threadLimit_, std::max(1, cv::getNumThreads())) : cv::getNumThreads();
    // Inside a lane (Lanes.h) a net has its lane's thread only.
    return omp_in_parallel() ? 1 : ThreadBudget::shared().threads(limit);
}

void NetGraph::makePlan() {
    // A graph without nodes has nothing to lower; run() copies its input instead.
    if (!nodes_.empty()) planFor(runThreads());
}

// Outputs, name, ranges and precision are read when a plan is made, so set them all before that.
// Ranges given with setRanges() go before the table's and are used without asking int8Supported().
// A thread count not seen before costs a new plan, later runs with it reuse that plan.
DnnlPlan& NetGraph::planFor(int threads) {
    auto& plan = plans_[threads];
    if (!plan) {
        std::vector<std::uint32_t> outs;
        for (const NetNode& o : outputs_) outs.push_back(o.id);
        // The table's nets run in int8 where oneDNN has int8 kernels of its own: with VNNI (u8
        // at 0..255), or with AVX2 alone (u8 at 0..127, DnnlPlan.cpp); elsewhere in float.
        const NetRanges* ranges = precision_ != Precision::Int8 ? nullptr
                                  : ownRanges_                  ? &*ownRanges_
                                  : int8Supported()             ? calibratedRanges(name_, values_.size())
                                                                : nullptr;
        // The default's float nets: bf16 only where the net's task figures hold in it.
        Precision runs = precision_;
        bool fp32Ends = false;
        // Int8 was asked for but there are no ranges to scale by, so the net falls back to its
        // float choice. "centernet", for instance, runs in bf16 with fp32 ends where the processor
        // has bf16, else in fp32 throughout. A bf16 or fp32 request skips this block and runs as
        // asked.
        if (runs == Precision::Int8 && !ranges) {
            const FloatChoice choice = bf16Supported() ? floatChoice(name_) : FloatChoice::Fp32;
            runs = choice == FloatChoice::Fp32 ? Precision::Fp32 : Precision::Bf16;
            fp32Ends = choice == FloatChoice::Bf16Fp32Ends;
        }
        plan = std::make_unique<DnnlPlan>(nodes_, values_, input_.id, outs, threads, runs, ranges, fp32Ends);
        // One member serves all plans, since the thread count plays no part in the choice;
        // describe() prints it.
        planPrecision_ = runs;
    }
    return *plan;
}

void NetGraph::run() {
    const int threads = runThreads();
    // With no nodes, the only node a caller can have marked is the input itself, so each result
    // buffer has the input's size.
    if (nodes_.empty()) {  // the input is the one output
        for (auto& r : results_) std::copy(interleaved_.begin(), interleaved_.end(), r.begin());
        return;
    }
    DnnlPlan& plan = planFor(threads);
    plan.run(interleaved_.data(), results_);
    // Ranges are gathered only from graphs asked to run in fp32, where observe() finds the values
    // held as floats; an int8 request that fell back to fp32 does not record. The name is needed
    // because ranges are merged, and later looked up, under it.
    if (precision_ == Precision::Fp32 && !name_.empty() && RangeRecording::on()) {
        NetRanges seen;
        plan.observe(seen);
        RangeRecording::merge(name_, seen);
    }
}

std::string NetGraph::describe() const {
    // Joins the dimensions with "x", so a 7 by 7 tensor of 96 channels reads 1x7x7x96.
    const auto shape = [&](std::uint32_t v) {
        const auto& d = values_[v].dims;
        std::ostringstream o;
        for (std::size_t k = 0; k < d.size(); ++k) o << (k ? "x" : "") << d[k];
        return o.str();
    };
    std::ostringstream out;
    out << "input " << shape(input_.id) << '\n';
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        const NetOp& op = nodes_[k];
        // Sums, products and concatenations read only data; other nodes' later inputs are weights.
        const bool allData = op.kind == NetOp::Add || op.kind == NetOp::Mul || op.kind == NetOp::Concat;
        out << k << ' ' << opText(op) << ": " << shape(op.inputs[0]);
        for (std::size_t i = 1; allData && i < op.inputs.size(); ++i) out << " + " << shape(op.inputs[i]);
        out << " -> " << shape(op.output);
        if (!op.weights.empty()) out << "  " << op.weights;
        out << '\n';
    }
    for (std::size_t o = 0; o < outputs_.size(); ++o) out << "output " << o << ": " << shape(outputs_[o].id) << '\n';
    // The map is ordered by thread count, so plans print from the fewest threads up; before the
    // first plan is made this adds nothing.
    for (const auto& [threads, plan] : plans_)
        out << "oneDNN steps for " << threads << " thread(s), " << precisionName(planPrecision_) << ":\n" << plan->describe();
    return out.str();
}

}  // namespace tamblet::engine
