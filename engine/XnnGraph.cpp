/*
 * Records a convolutional network as plain lists of values and ops, then translates them into an
 * XNNPACK runtime the first time a given thread count is used. Layers refer to tensors by their
 * index in the value list, and filters are repacked from OpenCV's channel-first order to the
 * channel-last order used here. All layers and outputs have to be declared before the first run;
 * after that, running only binds buffers and invokes the cached runtime, which writes into result
 * buffers owned by the graph.
 */
#include "engine/XnnGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <opencv2/core/utility.hpp>
#include <pthreadpool.h>
#include <xnnpack.h>

namespace tamblet::engine {
namespace {

void check(xnn_status status, const char* what) {
    if (status != xnn_status_success) throw std::runtime_error(std::string("XNNPACK: ") + what + " failed (status " + std::to_string(status) + ")");
}

// XNNPACK keeps a process-wide count of initialisations; one per graph is fine.
struct XnnInit {
    XnnInit() { check(xnn_initialize(nullptr), "initialisation"); }
    ~XnnInit() { xnn_deinitialize(); }
};

// Rounds the division up, as TensorFlow's SAME padding does: 5 pixels at stride 2 give (5 + 1) / 2
// = 3 outputs.
int sameOut(int n, int s) { return (n + s - 1) / s; }

}  // namespace

// Owns the XNNPACK handles of one thread count. The destructor body frees the runtime before the
// subgraph and pool it was created from, and the init member is destroyed after that body, so the
// library is still initialised during the deletes. Null checks let a half-built object be cleaned
// up when building throws.
struct XnnGraph::Runtime {
    XnnInit init;
    pthreadpool_t pool = nullptr;
    xnn_subgraph_t subgraph = nullptr;
    xnn_runtime_t runtime = nullptr;
    // Input address of the last successful setup; null until then, so the first run binds its
    // buffers.
    const float* boundInput = nullptr;
    ~Runtime() {
        if (runtime) xnn_delete_runtime(runtime);
        if (subgraph) xnn_delete_subgraph(subgraph);
        if (pool) pthreadpool_destroy(pool);
    }
};

XnnGraph::XnnGraph(int height, int width, int channels) {
    if (height <= 0 || width <= 0 || channels <= 0) throw std::invalid_argument("XnnGraph: empty input");
    input_ = tensor(height, width, channels);
}

XnnGraph::~XnnGraph() = default;

XnnNode XnnGraph::tensor(int h, int w, int c) {
    values_.push_back({{1, static_cast<std::size_t>(h), static_cast<std::size_t>(w), static_cast<std::size_t>(c)}, nullptr});
    return {static_cast<std::uint32_t>(values_.size() - 1), h, w, c};
}

// The value entry points into the heap buffer now owned by weights_. That buffer must stay in
// place and unchanged, because a run with a new thread count builds another runtime from it.
std::uint32_t XnnGraph::constant(std::vector<std::size_t> dims, std::vector<float> data) {
    weights_.push_back(std::move(data));
    values_.push_back({std::move(dims), weights_.back().data()});
    return static_cast<std::uint32_t>(values_.size() - 1);
}

XnnNode XnnGraph::conv(XnnNode in, const ConvWeights& w, const ConvOptions& opt) {
    if (!runtimes_.empty()) throw std::logic_error("XnnGraph: layers added after the first run");
    const int out = w.outChannels(), inPerGroup = w.filter.size[1], kh = w.filter.size[2], kw = w.filter.size[3];
    // Only two shapes are accepted: an ungrouped convolution, or one filter per channel with as
    // many outputs as inputs. A 32-channel depthwise layer therefore needs group 32, 32 outputs
    // and 1 input per group.
    const bool depthwise = w.group > 1;
    if (depthwise ? (w.group != in.c || out != in.c || inPerGroup != 1) : (w.group != 1 || inPerGroup != in.c))
        throw ModelError(ModelError::Corrupt, "convolution weights do not fit a " + std::to_string(in.c) + "-channel input");
    const int s = opt.stride;
    Op op{};
    op.kind = depthwise ? Op::Depthwise : Op::Conv;
    op.kh = kh;
    op.kw = kw;
    op.stride = s;
    op.groups = 1;
    op.inChannels = in.c;
    op.outChannels = out;
    // A 1 x 1 window at stride 1 needs no padding, so the flag is left off there. Where it is set,
    // XNNPACK works out the padding itself and requires the explicit pads to be zero.
    op.tfSame = opt.padding == Padding::Same && (kh > 1 || kw > 1 || s > 1);
    int oh, ow;
    if (opt.padding == Padding::Same) {
        oh = sameOut(in.h, s);
        ow = sameOut(in.w, s);
    } else {
        const int p = opt.explicitPad;
        op.pads = {p, p, p, p};
        oh = (in.h + 2 * p - kh) / s + 1;
        ow = (in.w + 2 * p - kw) / s + 1;
    }
    if (oh <= 0 || ow <= 0) throw ModelError(ModelError::Corrupt, "convolution window larger than its input");
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The activation becomes the output clamp of the convolution, with infinity leaving a side
    // open. A leaky slope cannot be expressed as a clamp, hence the throw.
    switch (opt.activation) {
    case Activation::None:
        op.lo = -inf, op.hi = inf;
        break;
    case Activation::Relu:
        op.lo = 0, op.hi = inf;
        break;
    case Activation::Relu6:
        op.lo = 0, op.hi = 6;
        break;
    case Activation::Leaky:
        throw std::logic_error("XnnGraph: leaky activation is not fused");
    }

    // OpenCV [out, in, kh, kw] -> XNNPACK [out, kh, kw, in]; depthwise [1, kh, kw, C].
    const float* src = w.filter.ptr<float>();
    std::vector<float> packed(w.filter.total());
    if (depthwise) {
        // Channels become the innermost index: with a 3 x 3 window and 32 channels, tap 2 of
        // channel 5 moves from 5 * 9 + 2 = 47 to 2 * 32 + 5 = 69.
        for (int c = 0; c < out; ++c)
            for (int k = 0; k < kh * kw; ++k) packed[static_cast<std::size_t>(k) * out + c] = src[static_cast<std::size_t>(c) * kh * kw + k];
        op.filter = constant({1, static_cast<std::size_t>(kh), static_cast<std::size_t>(kw), static_cast<std::size_t>(out)}, std::move(packed));
    } else {
        // With 3 inputs and a 3 x 3 window, output 1, input 2, tap 4 moves from (1 * 3 + 2) * 9 +
        // 4 = 49 to (1 * 9 + 4) * 3 + 2 = 41.
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in.c; ++i)
                for (int k = 0; k < kh * kw; ++k)
                    packed[(static_cast<std::size_t>(o) * kh * kw + k) * in.c + i] = src[(static_cast<std::size_t>(o) * in.c + i) * kh * kw + k];
        op.filter = constant({static_cast<std::size_t>(out), static_cast<std::size_t>(kh), static_cast<std::size_t>(kw), static_cast<std::size_t>(in.c)},
                             std::move(packed));
    }
    // A layer without bias gets explicit zeros, so each op has a bias tensor to pass on.
    op.bias = constant({static_cast<std::size_t>(out)}, w.bias.empty() ? std::vector<float>(static_cast<std::size_t>(out), 0.0f) : w.bias);
    op.in = in.id;
    const XnnNode result = tensor(oh, ow, out);
    op.out = result.id;
    ops_.push_back(op);
    return result;
}

// The returned index selects both the output and its result buffer. Marking is refused after the
// first run because a built runtime has a fixed set of external values.
int XnnGraph::output(XnnNode n) {
    if (!runtimes_.empty()) throw std::logic_error("XnnGraph: output marked after the first run");
    outputs_.push_back(n);
    results_.emplace_back(static_cast<std::size_t>(n.h) * n.w * n.c);
    return static_cast<int>(outputs_.size() - 1);
}

std::unique_ptr<XnnGraph::Runtime> XnnGraph::build(int threads) const {
    auto rt = std::make_unique<Runtime>();
    // External ids: 0 the input, 1.. the outputs.
    const auto externals = static_cast<std::uint32_t>(1 + outputs_.size());
    check(xnn_create_subgraph(externals, 0, &rt->subgraph), "subgraph");
    // Maps the graph's value indices to the ids XNNPACK hands out; ops must be translated through
    // it, as the two numberings can differ.
    std::vector<std::uint32_t> ids(values_.size(), XNN_INVALID_VALUE_ID);
    for (std::size_t v = 0; v < values_.size(); ++v) {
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
        check(xnn_define_tensor_value(rt->subgraph, xnn_datatype_fp32, values_[v].dims.size(), values_[v].dims.data(), values_[v].data,
                                      external, flags, &ids[v]),
              "tensor definition");
    }
    // Ops come after the tensors because they need the translated ids. They are defined in the
    // order they were added, so a producer precedes its consumers.
    for (const Op& op : ops_) {
        const std::uint32_t flags = op.tfSame ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
        const auto t = static_cast<std::uint32_t>(op.pads.top), r = static_cast<std::uint32_t>(op.pads.right);
        const auto b = static_cast<std::uint32_t>(op.pads.bottom), l = static_cast<std::uint32_t>(op.pads.left);
        const auto kh = static_cast<std::uint32_t>(op.kh), kw = static_cast<std::uint32_t>(op.kw), s = static_cast<std::uint32_t>(op.stride);
        if (op.kind == Op::Depthwise)
            check(xnn_define_depthwise_convolution_2d(rt->subgraph, t, r, b, l, kh, kw, s, s, 1, 1, 1, static_cast<std::size_t>(op.inChannels), op.lo,
                                                      op.hi, ids[op.in], ids[op.filter], ids[op.bias], ids[op.out], flags),
                  "depthwise convolution");
        else
            check(xnn_define_convolution_2d(rt->subgraph, t, r, b, l, kh, kw, s, s, 1, 1, 1, static_cast<std::size_t>(op.inChannels),
                                            static_cast<std::size_t>(op.outChannels), op.lo, op.hi, ids[op.in], ids[op.filter], ids[op.bias],
                                            ids[op.out], flags),
                  "convolution");
    }
    // A null pool makes XNNPACK run on the calling thread, so one thread needs no pool.
    if (threads > 1) {
        rt->pool = pthreadpool_create(static_cast<std::size_t>(threads));
        if (!rt->pool) throw std::runtime_error("XNNPACK: no thread pool");
    }
    check(xnn_create_runtime_v2(rt->subgraph, rt->pool, 0, &rt->runtime), "runtime");
    return rt;
}

XnnGraph::Runtime& XnnGraph::runtimeFor(int threads) {
    // If build() throws, the slot stays null and a later call with this thread count tries again.
    auto& slot = runtimes_[threads];
    if (!slot) slot = build(threads);
    return *slot;
}

void XnnGraph::forward(const float* input) {
    // The OpenCV thread setting is read on each run, so changing it switches to another runtime,
    // built on first use.
    Runtime& rt = runtimeFor(std::max(1, cv::getNumThreads()));
    // Comparing addresses is enough: the runtime reads the buffer when invoked, so new data at the
    // same address needs no new setup.
    if (rt.boundInput != input) {
        std::vector<xnn_external_value> bind{{0, const_cast<float*>(input)}};
        // Every runtime is bound to the same result buffers, so each run overwrites the previous
        // results, whatever its thread count.
        for (std::size_t o = 0; o < outputs_.size(); ++o) bind.push_back({static_cast<std::uint32_t>(1 + o), results_[o].data()});
        check(xnn_setup_runtime(rt.runtime, bind.size(), bind.data()), "setup");
        rt.boundInput = input;
    }
    check(xnn_invoke_runtime(rt.runtime), "run");
}

}  // namespace tamblet::engine
