/*
 * Records a neural net as a list of values and operations, then runs it through oneDNN or XNNPACK.
 * The builder methods check shapes, append to values_ and nodes_, and return a node naming the new
 * value, which later calls take as input. The first run with a given thread count translates the
 * lists into a plan or runtime that is kept for later runs, and from then on the graph can no
 * longer be changed. Input and results live in buffers owned by the graph and shared by its runs
 * without a lock, so runs of one graph must not overlap.
 */
#include "engine/graph/XnnGraph.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <opencv2/core/utility.hpp>
#include <pthreadpool.h>
#include <xnnpack.h>

#include "engine/graph/DnnlPlan.h"
#include "engine/graph/ThreadBudget.h"

namespace tamblet::engine {
namespace {

void check(xnn_status status, const char* what) {
    if (status != xnn_status_success) throw std::runtime_error(std::string("XNNPACK: ") + what + " failed (status " + std::to_string(status) + ")");
}

// XNNPACK keeps a process-wide count of initialisations; one per graph is fine.
struct XnnInit {
    // If initialisation fails the constructor throws, and the destructor, with its matching
    // deinitialise call, does not run.
    XnnInit() { check(xnn_initialize(nullptr), "initialisation"); }
    ~XnnInit() { xnn_deinitialize(); }
};

// One pool per thread count for every graph: pools of their own would keep idle workers
// spinning against each other on a two-core machine.
pthreadpool_t sharedPool(int threads) {
    // The mutex guards the lookup and the creation, so two graphs that ask for the same count at
    // once get one pool.
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<pthreadpool, void (*)(pthreadpool_t)>> pools;
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = pools.find(threads);
    if (it == pools.end()) {
        pthreadpool_t pool = pthreadpool_create(static_cast<std::size_t>(threads));
        if (!pool) throw std::runtime_error("XNNPACK: no thread pool");
        it = pools.emplace(threads, std::unique_ptr<pthreadpool, void (*)(pthreadpool_t)>(pool, pthreadpool_destroy)).first;
    }
    // The map keeps ownership until the process ends; callers must not destroy the pool.
    return it->second.get();
}

// The one place where nodes become XNNPACK calls (value indices mapped to the subgraph's ids).
xnn_status lower(xnn_subgraph_t g, const XnnOp& op, const std::vector<std::uint32_t>& id) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Node inputs are indices into the graph's values_, and id translates them to the numbers
    // XNNPACK gave out. at() throws if a node lacks an input.
    const std::uint32_t x = id[op.inputs.at(0)], y = id[op.output];
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    // XNNPACK takes padding as top, right, bottom, left, while Pads lists top, bottom, left,
    // right, hence the named copies.
    const std::uint32_t t = u(op.pads.top), r = u(op.pads.right), b = u(op.pads.bottom), l = u(op.pads.left);
    const std::uint32_t kh = u(op.kernelH), kw = u(op.kernelW), s = u(op.stride);
    // With this flag XNNPACK works out the padding from the input size itself and expects explicit
    // pads of zero, which conv() ensures.
    const std::uint32_t flags = op.tfSame ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
    switch (op.kind) {
    case XnnOp::Conv:
        // The three ones are the vertical and horizontal dilation and the number of groups. lo and
        // hi build the activation into the convolution, so no separate clamp runs.
        return xnn_define_convolution_2d(g, t, r, b, l, kh, kw, s, s, 1, 1, 1, static_cast<std::size_t>(op.inChannels),
                                         static_cast<std::size_t>(op.outChannels), op.lo, op.hi, x, id[op.inputs.at(1)],
                                         id[op.inputs.at(2)], y, flags);
    case XnnOp::DepthwiseConv:
        // Here the third 1 is the depth multiplier: one output channel for each input channel, as
        // conv() demands of depthwise weights.
        return xnn_define_depthwise_convolution_2d(g, t, r, b, l, kh, kw, s, s, 1, 1, 1, static_cast<std::size_t>(op.inChannels), op.lo, op.hi,
                                                   x, id[op.inputs.at(1)], id[op.inputs.at(2)], y, flags);
    case XnnOp::MaxPool:
        return xnn_define_max_pooling_2d(g, t, r, b, l, kh, kw, s, s, 1, 1, -inf, inf, x, y, 0);
    case XnnOp::AvgPool:
        return xnn_define_average_pooling_2d(g, t, r, b, l, kh, kw, s, s, -inf, inf, x, y, 0);
    case XnnOp::GlobalAvgPool:
        return xnn_define_global_average_pooling_2d(g, -inf, inf, x, y, 0);
    case XnnOp::LeakyRelu:
        return xnn_define_leaky_relu(g, op.slope, x, y, 0);
    case XnnOp::Clamp:
        return xnn_define_clamp(g, op.lo, op.hi, x, y, 0);
    case XnnOp::Add:
        return xnn_define_add2(g, -inf, inf, x, id[op.inputs.at(1)], y, 0);
    case XnnOp::Pad: {
        const std::size_t before[4] = {0, 0, 0, 0};
        // Both arrays are in batch, height, width, channel order; nothing is ever added in front.
        return xnn_define_static_constant_pad(g, before, op.padAfter, 0.0f, x, y, 0);
    }
    case XnnOp::Dense:
        // Dense kernels are stored as [in, out], whereas XNNPACK reads [out, in] unless told that
        // they are transposed.
        return xnn_define_fully_connected(g, -inf, inf, x, id[op.inputs.at(1)], id[op.inputs.at(2)], y, XNN_FLAG_TRANSPOSE_WEIGHTS);
    default:  // oneDNN only (XnnOp::Kind)
        break;
    }
    // build() passes this status to check(), so a graph holding a oneDNN-only node fails with an
    // exception if it reaches XNNPACK.
    return xnn_status_invalid_parameter;
}

// Fields not set here keep the defaults of XnnOp; each builder method then fills in those its
// operation uses.
XnnOp makeOp(XnnOp::Kind kind, std::vector<std::uint32_t> inputs, std::uint32_t output) {
    XnnOp op;
    op.kind = kind;
    op.inputs = std::move(inputs);
    op.output = output;
    return op;
}

// How a node reads in describe(): its operation and parameters.
std::string opText(const XnnOp& op) {
    std::ostringstream o;
    const auto window = [&] { o << ' ' << op.kernelH << 'x' << op.kernelW << '/' << op.stride; };
    const auto padding = [&] {
        if (op.tfSame) o << " same";
        const Pads& p = op.pads;
        if (p.top || p.bottom || p.left || p.right) o << " pad " << p.top << ',' << p.bottom << ',' << p.left << ',' << p.right;
    };
    // Names the usual ranges and prints others as numbers: 0..6 reads "relu6", 0..infinity "relu",
    // -1..1 "clamp -1..1". A range open at both ends prints nothing, as it changes no value.
    const auto clamp = [&] {
        if (op.lo == 0 && op.hi == 6) o << " relu6";
        else if (op.lo == 0 && std::isinf(op.hi)) o << " relu";
        else if (!std::isinf(op.lo) || !std::isinf(op.hi)) o << " clamp " << op.lo << ".." << op.hi;
    };
    switch (op.kind) {
    case XnnOp::Conv: o << "conv"; window(); padding(); clamp(); break;
    case XnnOp::DepthwiseConv: o << "depthwise"; window(); padding(); clamp(); break;
    case XnnOp::MaxPool: o << "max pool"; window(); padding(); break;
    // No padding is printed because avgPool() has no way to set any.
    case XnnOp::AvgPool: o << "avg pool"; window(); break;
    case XnnOp::GlobalAvgPool: o << "global avg pool"; break;
    case XnnOp::LeakyRelu: o << "leaky relu " << op.slope; break;
    case XnnOp::Clamp: o << "clamp"; clamp(); break;
    case XnnOp::Add: o << "add"; break;
    // Index 0 is the batch, which the builder methods never pad.
    case XnnOp::Pad: o << "zero pad after " << op.padAfter[1] << ',' << op.padAfter[2] << ',' << op.padAfter[3]; break;
    case XnnOp::Dense: o << "dense"; break;
    case XnnOp::HardSwish: o << "hard swish"; break;
    case XnnOp::HardSigmoid: o << "hard sigmoid"; break;
    case XnnOp::Sigmoid: o << "sigmoid"; break;
    case XnnOp::Mul: o << "multiply"; break;
    case XnnOp::Concat: o << "concat"; break;
    case XnnOp::Upsample2x: o << "upsample x2"; break;
    }
    return o.str();
}

// Output size under "same" padding: n / s rounded up, whatever the kernel size. 5 with stride 2
// gives 3, and 4 gives 2.
int sameOut(int n, int s) { return (n + s - 1) / s; }

}  // namespace

struct XnnGraph::Runtime {
    // Must stay the first member: it is set up before any XNNPACK object exists and torn down
    // after the destructor body has deleted them.
    XnnInit init;
    xnn_subgraph_t subgraph = nullptr;
    xnn_runtime_t runtime = nullptr;
    bool bound = false;  // external buffers set up
    // The null tests matter when build() throws halfway, since the destructor then meets a
    // subgraph without a runtime, or neither.
    ~Runtime() {
        if (runtime) xnn_delete_runtime(runtime);
        if (subgraph) xnn_delete_subgraph(subgraph);
    }
};

XnnGraph::XnnGraph(int height, int width, int channels) {
    if (height <= 0 || width <= 0 || channels <= 0) throw std::invalid_argument("XnnGraph: empty input");
    // The input is the first value, so its index is 0. The spare room after the data below is
    // rounded up to whole floats: 16 bytes would add 4, and 17 would add 5.
    input_ = tensor(height, width, channels);
    // XNNPACK may read up to XNN_EXTRA_BYTES past the end of an input.
    interleaved_.assign(static_cast<std::size_t>(height) * width * channels + (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float), 0.0f);
}

// Defined here, where Runtime is a complete type, because deleting it through a unique_ptr needs
// its full definition.
XnnGraph::~XnnGraph() = default;

// Adds a value that a run computes or receives. Its null data pointer sets it apart from a
// constant, and the batch size is fixed at 1.
XnnNode XnnGraph::tensor(int h, int w, int c) {
    values_.push_back({{1, static_cast<std::size_t>(h), static_cast<std::size_t>(w), static_cast<std::size_t>(c)}, nullptr});
    return {static_cast<std::uint32_t>(values_.size() - 1), h, w, c};
}

// weights_ takes over the numbers and the value keeps a bare pointer to them. XNNPACK refers to
// constant data instead of copying it at definition, so the data must live as long as the
// runtimes.
std::uint32_t XnnGraph::constant(std::vector<std::size_t> dims, std::vector<float> data) {
    weights_.push_back(std::move(data));
    values_.push_back({std::move(dims), weights_.back().data()});
    return static_cast<std::uint32_t>(values_.size() - 1);
}

XnnNode XnnGraph::conv(XnnNode in, ConvWeights w, const ConvOptions& opt) {
    mustBeBuilding();
    const int out = w.out, kh = w.kh, kw = w.kw;
    const bool depthwise = w.depthwise;
    // A depthwise convolution must also keep the channel count: 32 channels in, 32 out.
    if (depthwise ? (w.in != in.c || out != in.c) : w.in != in.c)
        throw ModelError(ModelError::Corrupt, "convolution weights do not fit a " + std::to_string(in.c) + "-channel input");
    const int s = opt.stride;
    // A 1 x 1 kernel with stride 1 needs no padding, so "same" is dropped there and the node is a
    // plain convolution.
    const bool tfSame = opt.padding == Padding::Same && (kh > 1 || kw > 1 || s > 1);
    const int pad = opt.padding == Padding::Same ? 0 : opt.explicitPad;
    // Example with height 224 and stride 2: "same" gives (224 + 1) / 2 = 112, and a 3 x 3 kernel
    // with an explicit pad of 1 gives (224 + 2 - 3) / 2 + 1 = 112.
    const int oh = opt.padding == Padding::Same ? sameOut(in.h, s) : (in.h + 2 * pad - kh) / s + 1;
    const int ow = opt.padding == Padding::Same ? sameOut(in.w, s) : (in.w + 2 * pad - kw) / s + 1;
    if (oh <= 0 || ow <= 0) throw ModelError(ModelError::Corrupt, "convolution window larger than its input");
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Relu and Relu6 are just output limits, so they travel inside the convolution node. A leaky
    // slope cannot be written as a range and gets its own node at the end.
    float lo = -inf, hi = inf;
    if (opt.activation == Activation::Relu) lo = 0;
    if (opt.activation == Activation::Relu6) lo = 0, hi = 6;

    // Already in XNNPACK's layout (ConvWeights.h).
    const auto dim = [](int v) { return static_cast<std::size_t>(v); };
    // Layouts are [1, kh, kw, channels] for depthwise and [out, kh, kw, in] otherwise. The filter
    // is moved out of w, which is this method's own copy.
    const std::uint32_t filter = depthwise ? constant({1, dim(kh), dim(kw), dim(out)}, std::move(w.filter))
                                           : constant({dim(out), dim(kh), dim(kw), dim(in.c)}, std::move(w.filter));
    // lower() passes a bias for each convolution, so a missing one becomes zeros, which add
    // nothing.
    if (w.bias.empty()) w.bias.assign(dim(out), 0.0f);
    const std::uint32_t bias = constant({dim(out)}, std::move(w.bias));
    const XnnNode result = tensor(oh, ow, out);
    XnnOp op = makeOp(depthwise ? XnnOp::DepthwiseConv : XnnOp::Conv, {in.id, filter, bias}, result.id);
    op.kernelH = kh, op.kernelW = kw, op.stride = s;
    op.inChannels = in.c, op.outChannels = out;
    op.pads = {pad, pad, pad, pad};
    op.tfSame = tfSame;
    op.lo = lo, op.hi = hi;
    op.weights = std::move(w.name);
    nodes_.push_back(std::move(op));
    // The caller must go on from the leaky node's value; result holds the convolution before
    // activation.
    if (opt.activation == Activation::Leaky) return leaky(result, opt.leakySlope);
    return result;
}

// Stride and padding act in the depthwise step and the activation after the pointwise one. The
// pointwise step takes nothing else from opt and otherwise uses the ConvOptions defaults, so with
// Relu6 the value between the two steps is not clamped.
XnnNode XnnGraph::separable(XnnNode in, ConvWeights depthwise, ConvWeights pointwise, const ConvOptions& opt) {
    ConvOptions dw = opt;
    dw.activation = Activation::None;
    ConvOptions pw;
    pw.activation = opt.activation;
    pw.leakySlope = opt.leakySlope;
    return conv(conv(in, std::move(depthwise), dw), std::move(pointwise), pw);
}

XnnNode XnnGraph::maxPool(XnnNode in, int kernel, int stride, Pads pads) {
    mustBeBuilding();
    // Example: height 112 with 1 row of padding above and below, kernel 3 and stride 2 gives (112
    // + 2 - 3) / 2 + 1 = 56.
    const int oh = (in.h + pads.top + pads.bottom - kernel) / stride + 1, ow = (in.w + pads.left + pads.right - kernel) / stride + 1;
    if (oh <= 0 || ow <= 0) throw ModelError(ModelError::Corrupt, "pooling window larger than its input");
    const XnnNode result = tensor(oh, ow, in.c);
    XnnOp op = makeOp(XnnOp::MaxPool, {in.id}, result.id);
    op.kernelH = op.kernelW = kernel, op.stride = stride;
    op.pads = pads;
    nodes_.push_back(std::move(op));
    return result;
}

// Unlike the nodes made by unary(), this one has a case in lower(), so it leaves the choice of
// back end alone.
XnnNode XnnGraph::leaky(XnnNode in, float slope) {
    mustBeBuilding();
    const XnnNode result = tensor(in.h, in.w, in.c);
    XnnOp op = makeOp(XnnOp::LeakyRelu, {in.id}, result.id);
    op.slope = slope;
    nodes_.push_back(std::move(op));
    return result;
}

void XnnGraph::keepFp32() {
    mustBeBuilding();
    // Handed to DnnlPlan when a plan is made; the XNNPACK path defines its tensors as fp32 in any
    // case.
    precision_ = Precision::Fp32;
}

// Plans and runtimes are translated from the lists once. A node added later would be absent from
// those already made but present in one made for another thread count.
void XnnGraph::mustBeBuilding() const {
    if (!runtimes_.empty() || !plans_.empty()) throw std::logic_error("XnnGraph: graph changed after the first run");
}

// Sums are built pairwise: three terms give two Add nodes with a value in between. Shapes must
// match exactly, as nothing is broadcast.
XnnNode XnnGraph::add(const std::vector<XnnNode>& terms) {
    mustBeBuilding();
    if (terms.size() < 2) throw std::invalid_argument("XnnGraph: a sum needs two terms");
    XnnNode sum = terms[0];
    for (std::size_t k = 1; k < terms.size(); ++k) {
        const XnnNode& t = terms[k];
        if (t.h != sum.h || t.w != sum.w || t.c != sum.c) throw ModelError(ModelError::Corrupt, "sum of differently shaped tensors");
        const XnnNode result = tensor(sum.h, sum.w, sum.c);
        nodes_.push_back(makeOp(XnnOp::Add, {sum.id, t.id}, result.id));
        sum = result;
    }
    return sum;
}

XnnNode XnnGraph::relu(XnnNode in) { return clamp(in, 0.0f, std::numeric_limits<float>::infinity()); }

XnnNode XnnGraph::avgPool(XnnNode in, int kernel, int stride) {
    mustBeBuilding();
    const int oh = (in.h - kernel) / stride + 1, ow = (in.w - kernel) / stride + 1;
    // Compared directly because the size formula can hide it: input 6, kernel 7 and stride 2 give
    // -1 / 2 + 1 = 1, since integer division drops the fraction.
    if (in.h < kernel || in.w < kernel) throw ModelError(ModelError::Corrupt, "pooling window larger than its input");
    // A window that covers the input exactly, such as kernel 7 on 7 x 7, is the mean of each
    // channel, so the global operation gives the same result and the stride no longer matters.
    if (oh == 1 && ow == 1 && in.h == kernel && in.w == kernel) return globalAvgPool(in);
    const XnnNode result = tensor(oh, ow, in.c);
    XnnOp op = makeOp(XnnOp::AvgPool, {in.id}, result.id);
    op.kernelH = op.kernelW = kernel, op.stride = stride;
    nodes_.push_back(std::move(op));
    return result;
}

XnnNode XnnGraph::globalAvgPool(XnnNode in) {
    mustBeBuilding();
    const XnnNode result = tensor(1, 1, in.c);
    nodes_.push_back(makeOp(XnnOp::GlobalAvgPool, {in.id}, result.id));
    return result;
}

XnnNode XnnGraph::padChannels(XnnNode in, int extra) {
    mustBeBuilding();
    if (extra < 0) throw std::invalid_argument("XnnGraph: negative padding");
    const XnnNode result = tensor(in.h, in.w, in.c + extra);
    XnnOp op = makeOp(XnnOp::Pad, {in.id}, result.id);
    // Index 3 is the channel dimension, so the zeros follow the existing channels: 24 channels
    // with 8 extra become 32. An extra of 0 is accepted and adds nothing.
    op.padAfter[3] = static_cast<std::size_t>(extra);
    nodes_.push_back(std::move(op));
    return result;
}

XnnNode XnnGraph::padSpatial(XnnNode in, int bottom, int right) {
    mustBeBuilding();
    if (bottom < 0 || right < 0) throw std::invalid_argument("XnnGraph: negative padding");
    // Grows just the lower and right edges: 112 x 112 with bottom 1 and right 1 becomes 113 x 113,
    // and existing pixels keep their coordinates.
    const XnnNode result = tensor(in.h + bottom, in.w + right, in.c);
    XnnOp op = makeOp(XnnOp::Pad, {in.id}, result.id);
    op.padAfter[1] = static_cast<std::size_t>(bottom), op.padAfter[2] = static_cast<std::size_t>(right);
    nodes_.push_back(std::move(op));
    return result;
}

XnnNode XnnGraph::dense(XnnNode in, const Tensor& kernel, const Tensor* bias) {
    mustBeBuilding();
    // A wrong shape here is a mistake in the code that builds the net, hence logic_error; weights
    // that do not fit are blamed on the model below.
    if (in.h != 1 || in.w != 1) throw std::logic_error("XnnGraph: dense layers follow a 1 x 1 node");
    // The rank is tested first because the later conditions index shape[0] and shape[1].
    if (kernel.shape.size() != 2 || kernel.shape[0] != in.c || kernel.elementCount() != static_cast<std::size_t>(kernel.shape[0]) * kernel.shape[1])
        throw ModelError(ModelError::Corrupt, kernel.name + ": not a dense kernel [" + std::to_string(in.c) + ", out]");
    const int out = kernel.shape[1];
    if (bias && bias->elementCount() != static_cast<std::size_t>(out))
        throw ModelError(ModelError::Corrupt, bias->name + ": expected " + std::to_string(out) + " values");
    // Copies the kernel, so the graph does not depend on the caller's tensor after this call.
    const std::uint32_t filter = constant({static_cast<std::size_t>(in.c), static_cast<std::size_t>(out)}, kernel.data);
    const std::uint32_t b = constant({static_cast<std::size_t>(out)}, bias ? bias->data : std::vector<float>(static_cast<std::size_t>(out), 0.0f));
    const XnnNode result = tensor(1, 1, out);
    XnnOp op = makeOp(XnnOp::Dense, {in.id, filter, b}, result.id);
    op.weights = kernel.name;
    nodes_.push_back(std::move(op));
    return result;
}

// For kinds that lower() cannot translate, so it sets onDnnl_ to steer run() to oneDNN. The slope
// field doubles as the operation's single parameter.
XnnNode XnnGraph::unary(XnnOp::Kind kind, XnnNode in, float slope) {
    mustBeBuilding();
    const XnnNode result = tensor(in.h, in.w, in.c);
    XnnOp op = makeOp(kind, {in.id}, result.id);
    op.slope = slope;
    nodes_.push_back(std::move(op));
    onDnnl_ = true;
    return result;
}

// The factor travels in the node's slope field.
XnnNode XnnGraph::hardSwish(XnnNode in, float sixth) { return unary(XnnOp::HardSwish, in, sixth); }
XnnNode XnnGraph::hardSigmoid(XnnNode in, float sixth) { return unary(XnnOp::HardSigmoid, in, sixth); }
XnnNode XnnGraph::sigmoid(XnnNode in) { return unary(XnnOp::Sigmoid, in, 0); }

XnnNode XnnGraph::clamp(XnnNode in, float lo, float hi) {
    mustBeBuilding();
    // Written as a negation so that a NaN bound is refused too; equal bounds are allowed.
    if (!(lo <= hi)) throw std::invalid_argument("XnnGraph: empty clamp range");
    const XnnNode result = tensor(in.h, in.w, in.c);
    XnnOp op = makeOp(XnnOp::Clamp, {in.id}, result.id);
    op.lo = lo, op.hi = hi;
    nodes_.push_back(std::move(op));
    return result;
}

XnnNode XnnGraph::multiply(XnnNode a, XnnNode b) {
    mustBeBuilding();
    const auto perChannel = [](const XnnNode& n) { return n.h == 1 && n.w == 1; };
    // The product does not depend on the order, so a 1 x 1 operand may come first and is moved to
    // second place. If both are 1 x 1 they stay as they are.
    if (perChannel(a) && !perChannel(b)) std::swap(a, b);  // the scales second
    // Channels must agree in either case. Beyond that, b has the same size as a or holds one
    // factor per channel: 14 x 14 x 96 times 1 x 1 x 96 scales each of the 96 channels.
    if (a.c != b.c || (!(a.h == b.h && a.w == b.w) && !perChannel(b)))
        throw ModelError(ModelError::Corrupt, "product of tensors whose shapes do not fit");
    const XnnNode result = tensor(a.h, a.w, a.c);
    nodes_.push_back(makeOp(XnnOp::Mul, {a.id, b.id}, result.id));
    onDnnl_ = true;
    return result;
}

XnnNode XnnGraph::concat(const std::vector<XnnNode>& parts) {
    mustBeBuilding();
    if (parts.size() < 2) throw std::invalid_argument("XnnGraph: a concatenation needs two parts");
    int channels = 0;
    std::vector<std::uint32_t> ids;
    for (const XnnNode& p : parts) {
        // Parts are joined along the channels, so height and width must agree: 14 x 14 x 16 and 14
        // x 14 x 24 give 14 x 14 x 40, in the order of the list.
        if (p.h != parts[0].h || p.w != parts[0].w) throw ModelError(ModelError::Corrupt, "concatenation of tensors of different sizes");
        channels += p.c;
        ids.push_back(p.id);
    }
    const XnnNode result = tensor(parts[0].h, parts[0].w, channels);
    nodes_.push_back(makeOp(XnnOp::Concat, std::move(ids), result.id));
    onDnnl_ = true;
    return result;
}

XnnNode XnnGraph::upsample2x(XnnNode in) {
    mustBeBuilding();
    const XnnNode result = tensor(2 * in.h, 2 * in.w, in.c);
    nodes_.push_back(makeOp(XnnOp::Upsample2x, {in.id}, result.id));
    // lower() has no case for this kind, so the graph needs oneDNN.
    onDnnl_ = true;
    return result;
}

int XnnGraph::output(XnnNode n) {
    // Runtimes hold the addresses of the result buffers and the number of outputs, both of which a
    // new output could change.
    if (!runtimes_.empty() || !plans_.empty()) throw std::logic_error("XnnGraph: output marked after the first run");
    outputs_.push_back(n);
    // Kept in step with outputs_, so the returned index serves for both lists.
    results_.emplace_back(static_cast<std::size_t>(n.h) * n.w * n.c);
    return static_cast<int>(outputs_.size() - 1);
}

// Translates the recorded lists into a new XNNPACK runtime and leaves the graph itself unchanged.
// With one thread no pool is passed, and the net runs on the calling thread.
std::unique_ptr<XnnGraph::Runtime> XnnGraph::build(int threads) const {
    auto rt = std::make_unique<Runtime>();
    // External ids: 0 the input, 1.. the outputs.
    const auto externals = static_cast<std::uint32_t>(1 + outputs_.size());
    check(xnn_create_subgraph(externals, 0, &rt->subgraph), "subgraph");
    // Maps each index in values_ to its XNNPACK id. It must be filled before the nodes are
    // defined, as they refer to their tensors by these ids.
    std::vector<std::uint32_t> ids(values_.size(), XNN_INVALID_VALUE_ID);
    for (std::size_t v = 0; v < values_.size(); ++v) {
        // Values that are neither input nor output keep the invalid id, which tells XNNPACK to
        // choose one of its own.
        std::uint32_t external = XNN_INVALID_VALUE_ID, flags = 0;
        if (v == input_.id) {
            external = 0;
            flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
        }
        for (std::size_t o = 0; o < outputs_.size(); ++o)
            if (outputs_[o].id == v) {
                external = static_cast<std::uint32_t>(1 + o);
                flags |= XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
            }
        // The data pointer decides the role: constants pass their numbers, computed values pass
        // null.
        check(xnn_define_tensor_value(rt->subgraph, xnn_datatype_fp32, values_[v].dims.size(), values_[v].dims.data(), values_[v].data,
                                      external, flags, &ids[v]),
              "tensor definition");
    }
    // Recording order is a valid execution order, because a builder method can take just nodes
    // that already exist.
    for (const XnnOp& op : nodes_) check(lower(rt->subgraph, op, ids), "node definition");
    // Yielding workers leave the cores to the next step (OpenCV's own pool, another graph).
    check(xnn_create_runtime_v2(rt->subgraph, threads > 1 ? sharedPool(threads) : nullptr, XNN_FLAG_YIELD_WORKERS, &rt->runtime), "runtime");
    return rt;
}

XnnGraph::Runtime& XnnGraph::runtimeFor(int threads) {
    // The thread count may change between runs, so several runtimes can exist side by side. If
    // build() throws, the slot stays empty and the next run with this count tries again.
    auto& slot = runtimes_[threads];
    if (!slot) slot = build(threads);
    return *slot;
}

void XnnGraph::forward(const float* input) {
    // Reads exactly height x width x channels floats from the caller, channels next to each other
    // for each pixel, and leaves the spare room at the end untouched.
    std::copy(input, input + static_cast<std::size_t>(input_.h) * input_.w * input_.c, interleaved_.begin());
    run();
}

void XnnGraph::run() {
    // The graph's own limit can lower OpenCV's thread count but not raise it: a limit of 4 with 2
    // OpenCV threads gives 2. A limit of 0 or less means that none is set.
    const int limit = threadLimit_ > 0 ? std::min(threadLimit_, std::max(1, cv::getNumThreads())) : cv::getNumThreads();
    // Inside a lane (Lanes.h) a net has its lane's thread only.
    const int threads = omp_in_parallel() ? 1 : ThreadBudget::shared().threads(limit);
    // oneDNN's OpenMP workers spin for a while after each step: a net on XNNPACK's own pool right
    // after one would fight them for the cores, so in a bf16 process every net runs on oneDNN.
    if (onDnnl_ && DnnlPlan::supports(nodes_)) {
        // Plans are kept per thread count, like the runtimes, and made on the first run that needs
        // them.
        auto& plan = plans_[threads];
        if (!plan) {
            std::vector<std::uint32_t> outs;
            // Follows the order of output() calls, so the plan's outputs line up with results_.
            for (const XnnNode& o : outputs_) outs.push_back(o.id);
            plan = std::make_unique<DnnlPlan>(nodes_, values_, input_.id, outs, threads, precision_);
        }
        plan->run(interleaved_.data(), results_);
        return;
    }
    Runtime& rt = runtimeFor(threads);
    // Binding once is enough, because the input and result buffers keep their addresses after the
    // first run: forward() copies into the same storage, and output() refuses to add more.
    if (!rt.bound) {
        std::vector<xnn_external_value> bind{{0, interleaved_.data()}};
        // The ids must match those given out in build(): 0 for the input, then 1 + o for output o.
        for (std::size_t o = 0; o < outputs_.size(); ++o) bind.push_back({static_cast<std::uint32_t>(1 + o), results_[o].data()});
        check(xnn_setup_runtime(rt.runtime, bind.size(), bind.data()), "setup");
        rt.bound = true;
    }
    check(xnn_invoke_runtime(rt.runtime), "run");
}

// Writes one line per node, for example "0 conv 3x3/2 same relu6: 1x224x224x3 -> 1x112x112x32",
// followed by the name of its weights if it has one.
std::string XnnGraph::describe() const {
    const auto shape = [&](std::uint32_t v) {
        const auto& d = values_[v].dims;
        std::ostringstream o;
        for (std::size_t k = 0; k < d.size(); ++k) o << (k ? "x" : "") << d[k];
        return o.str();
    };
    std::ostringstream out;
    out << "input " << shape(input_.id) << '\n';
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        const XnnOp& op = nodes_[k];
        // Sums, products and concatenations read only data; other nodes' later inputs are weights.
        const bool allData = op.kind == XnnOp::Add || op.kind == XnnOp::Mul || op.kind == XnnOp::Concat;
        out << k << ' ' << opText(op) << ": " << shape(op.inputs[0]);
        for (std::size_t i = 1; allData && i < op.inputs.size(); ++i) out << " + " << shape(op.inputs[i]);
        out << " -> " << shape(op.output);
        if (!op.weights.empty()) out << "  " << op.weights;
        out << '\n';
    }
    for (std::size_t o = 0; o < outputs_.size(); ++o) out << "output " << o << ": " << shape(outputs_[o].id) << '\n';
    // Plans come into being during run(), so a graph that has not run yet shows no oneDNN steps.
    for (const auto& [threads, plan] : plans_) out << "oneDNN steps for " << threads << " thread(s):\n" << plan->describe();
    return out.str();
}

}  // namespace tamblet::engine
