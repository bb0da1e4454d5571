#include "engine/graph/DnnlPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>

#include "base/HugePages.h"

namespace tamblet::engine {
namespace {

using dnnl::algorithm;
using dnnl::memory;
using dnnl::prop_kind;
using dt = memory::data_type;
using tag = memory::format_tag;

// The graph's [1, h, w, c] as oneDNN's logical {1, c, h, w}.
memory::dims logical(const NetValue& v) {
    const auto d = [&](std::size_t k) { return static_cast<memory::dim>(v.dims.at(k)); };
    return {1, d(3), d(1), d(2)};
}

// The same layout with another element type.
memory::desc withType(const memory::desc& md, dt type) {
    dnnl_memory_desc_t c = md.data;
    c.data_type = static_cast<dnnl_data_type_t>(type);
    return memory::desc(c);
}

bool isUnbounded(float lo, float hi) { return std::isinf(lo) && lo < 0 && std::isinf(hi) && hi > 0; }

// A clamp as an element-wise step (fused or not): relu when only the bottom is bounded.
std::pair<algorithm, std::pair<float, float>> clampAlgorithm(float lo, float hi) {
    if (lo == 0 && std::isinf(hi)) return {algorithm::eltwise_relu, {0.f, 0.f}};
    const float big = std::numeric_limits<float>::max();
    return {algorithm::eltwise_clip, {std::isinf(lo) ? -big : lo, std::isinf(hi) ? big : hi}};
}

void appendClamp(dnnl::post_ops& po, float lo, float hi) {
    if (isUnbounded(lo, hi)) return;
    const auto [alg, ab] = clampAlgorithm(lo, hi);
    po.append_eltwise(1.f, alg, ab.first, ab.second);
}

bool isActivation(const NetOp& op) {
    switch (op.kind) {
    case NetOp::LeakyRelu:
    case NetOp::Clamp:
    case NetOp::HardSwish:
    case NetOp::HardSigmoid:
    case NetOp::Sigmoid: return true;
    default: return false;
    }
}

// How a fused activation reads in describe().
const char* activationName(const NetOp& op) {
    switch (op.kind) {
    case NetOp::LeakyRelu: return "+leaky";
    case NetOp::HardSwish: return "+hard swish";
    case NetOp::HardSigmoid: return "+hard sigmoid";
    case NetOp::Sigmoid: return "+sigmoid";
    default: return "+clamp";
    }
}

// An activation node as element-wise post-ops (fused, or on an element-wise step of its own).
void appendActivation(dnnl::post_ops& po, const NetOp& op) {
    switch (op.kind) {
    case NetOp::LeakyRelu: po.append_eltwise(1.f, algorithm::eltwise_relu, op.slope, 0.f); break;
    case NetOp::HardSwish:
        // oneDNN's x * relu6(x + 3) / 6, scaled to the model's own sixth.
        po.append_eltwise(1.f, algorithm::eltwise_hardswish, 0.f, 0.f);
        po.append_eltwise(1.f, algorithm::eltwise_linear, 6.f * op.slope, 0.f);
        break;
    case NetOp::HardSigmoid:  // sixth * relu6(x + 3) = clip(sixth * x + 3 sixth, 0, 6 sixth)
        po.append_eltwise(1.f, algorithm::eltwise_linear, op.slope, 3.f * op.slope);
        po.append_eltwise(1.f, algorithm::eltwise_clip, 0.f, 6.f * op.slope);
        break;
    case NetOp::Sigmoid: po.append_eltwise(1.f, algorithm::eltwise_logistic, 0.f, 0.f); break;
    default: appendClamp(po, op.lo, op.hi); break;
    }
}

}  // namespace

struct DnnlPlan::Impl {
    struct Step {
        dnnl::primitive primitive;
        std::unordered_map<int, memory> args;
        std::string what;
        std::function<void()> own;  // a step oneDNN has no primitive for, run in its place
    };

    const std::vector<NetOp>& nodes;
    const std::vector<NetValue>& values;
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    int threads = 1;
    dt act = dt::bf16;  // weights and activations between layers
    std::vector<Step> steps;
    memory input;                           // the caller's NHWC floats
    std::vector<memory> outputs;            // the caller's NHWC floats
    std::vector<std::optional<memory>> at;  // where each value lives once made
    std::vector<std::vector<memory>> copies;  // the same value in other layouts or types
    std::vector<int> uses;                  // data reads of each value, outputs counted as many
    std::vector<int> reader;                // the node that reads a value read once
    std::vector<bool> isOutput;
    std::vector<bool> done;

    Impl(const std::vector<NetOp>& n, const std::vector<NetValue>& v) : nodes(n), values(v) {}

    static std::size_t dataInputs(const NetOp& op) {
        if (op.kind == NetOp::Concat) return op.inputs.size();
        return op.kind == NetOp::Add || op.kind == NetOp::Mul ? 2 : 1;
    }

    // The value in layout `md`, reordered (once) where it lives in another.
    memory need(std::uint32_t v, const memory::desc& md) {
        memory& m = at.at(v).value();
        if (m.get_desc() == md) return m;
        for (const memory& c : copies[v])
            if (c.get_desc() == md) return c;
        memory c(md, engine);
        steps.push_back({dnnl::reorder(m, c), {{DNNL_ARG_FROM, m}, {DNNL_ARG_TO, c}}, "reorder", {}});
        copies[v].push_back(c);
        return c;
    }

    memory weightsFrom(const memory::desc& user, const float* data, const memory::desc& wanted) {
        memory src(user, engine, const_cast<float*>(data));  // read only: the reorder's source
        memory dst(wanted, engine);
        dnnl::reorder(src, dst).execute(stream, src, dst);
        stream.wait();
        return dst;
    }

    memory biasFrom(const memory::desc& md, const NetValue& bias) {
        memory b(md, engine);
        std::memcpy(b.get_data_handle(), bias.data, md.get_size());
        return b;
    }

    void push(dnnl::primitive p, std::unordered_map<int, memory> args, const std::string& what, const char* impl) {
        steps.push_back({std::move(p), std::move(args), what + " [" + impl + "]", {}});
    }

    // The node reading `v` as its only use, if `v` is read once and is no output.
    std::optional<int> soleReader(std::uint32_t v) const {
        if (uses[v] != 1) return std::nullopt;
        return reader[v];
    }

    void convolution(std::size_t k) {
        const NetOp& op = nodes[k];
        const bool depthwise = op.kind == NetOp::DepthwiseConv;
        const NetValue& in = values[op.inputs[0]];
        const memory::dim c = op.inChannels, o = op.outChannels, kh = op.kernelH, kw = op.kernelW, s = op.stride;
        memory::dims padL{op.pads.top, op.pads.left}, padR{op.pads.bottom, op.pads.right};
        if (op.tfSame) {
            const auto ph = tfSamePads(static_cast<int>(in.dims[1]), op.kernelH, op.stride);
            const auto pw = tfSamePads(static_cast<int>(in.dims[2]), op.kernelW, op.stride);
            padL = {ph[0], pw[0]}, padR = {ph[1], pw[1]};
        }

        // The single-use steps after it, which it can do on its own output before writing it.
        std::vector<int> followers;
        for (std::uint32_t v = op.output; const auto j = soleReader(v);) {
            const NetOp& f = nodes[static_cast<std::size_t>(*j)];
            if (f.kind == NetOp::Add) {
                const std::uint32_t other = f.inputs[0] == v ? f.inputs[1] : f.inputs[0];
                if (other == v || !at[other] || at[other]->get_desc().data_type() != act) break;  // not ready
            } else if (!isActivation(f)) {
                break;
            }
            followers.push_back(*j);
            v = f.output;
        }
        const auto sums = static_cast<std::size_t>(std::find_if(followers.begin(), followers.end(), [&](int j) {
                                                      return nodes[static_cast<std::size_t>(j)].kind == NetOp::Add;
                                                  }) - followers.begin());

        const memory::desc src(logical(in), act, tag::any);
        const memory::desc weights = depthwise ? memory::desc({c, 1, 1, kh, kw}, act, tag::any) : memory::desc({o, c, kh, kw}, act, tag::any);
        const memory::desc bias({o}, dt::f32, tag::x);
        std::vector<std::pair<int, std::uint32_t>> terms;  // post-op index, the other term of a sum
        std::uint32_t out = op.output;
        std::string what;
        std::size_t fused = 0;
        // With its first `count` followers fused.
        const auto make = [&](std::size_t count) {
            fused = count;
            dnnl::post_ops po;
            appendClamp(po, op.lo, op.hi);
            terms.clear();
            out = op.output;
            what = depthwise ? "depthwise" : "conv";
            for (std::size_t i = 0; i < count; ++i) {
                const NetOp& f = nodes[static_cast<std::size_t>(followers[i])];
                if (isActivation(f)) {
                    appendActivation(po, f);
                    what += activationName(f);
                } else {
                    const std::uint32_t other = f.inputs[0] == out ? f.inputs[1] : f.inputs[0];
                    terms.emplace_back(po.len(), other);
                    po.append_binary(algorithm::binary_add, at[other]->get_desc());
                    what += "+add";
                }
                out = f.output;
            }
            // A sum is written in its terms' layout.
            const dt type = isOutput[out] ? dt::f32 : act;
            const memory::desc dst = terms.empty() ? memory::desc(logical(values[out]), type, tag::any) : withType(at[terms.back().second]->get_desc(), type);
            const dnnl::convolution_forward::desc d(prop_kind::forward_inference, algorithm::convolution_direct, src, weights, bias, dst, {s, s}, padL, padR);
            dnnl::primitive_attr attr;
            attr.set_post_ops(po);
            return dnnl::convolution_forward::primitive_desc(d, attr, engine);
        };
        // A fused sum can leave oneDNN with only its reference kernel: then the sum is a step of its own.
        auto pd = make(followers.size());
        if (sums < followers.size() && std::string(pd.impl_info_str()).rfind("ref", 0) == 0) pd = make(sums);
        for (std::size_t i = 0; i < fused; ++i) done[static_cast<std::size_t>(followers[i])] = true;

        // The graph's filters: [out, kh, kw, in], or [1, kh, kw, C] for a depthwise one.
        const memory::desc user = depthwise ? memory::desc({c, 1, 1, kh, kw}, dt::f32, memory::dims{1, c * kh * kw, c * kh * kw, kw * c, c})
                                            : memory::desc({o, c, kh, kw}, dt::f32, tag::ohwi);
        memory w = weightsFrom(user, values[op.inputs[1]].data, pd.weights_desc());
        memory b = biasFrom(pd.bias_desc(), values[op.inputs[2]]);
        std::unordered_map<int, memory> args{{DNNL_ARG_SRC, need(op.inputs[0], pd.src_desc())}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_BIAS, b}};
        for (const auto& [index, term] : terms) args.emplace(DNNL_ARG_ATTR_MULTIPLE_POST_OP(index) | DNNL_ARG_SRC_1, *at[term]);
        memory result(pd.dst_desc(), engine);
        args.emplace(DNNL_ARG_DST, result);
        at[out] = result;
        push(dnnl::convolution_forward(pd), std::move(args), what, pd.impl_info_str());
    }

    // A value in the activations' type, in the layout it already has.
    memory asActivation(std::uint32_t v) {
        const memory::desc md = at.at(v).value().get_desc();
        return md.data_type() == act ? *at[v] : need(v, withType(md, act));
    }

    void pooling(const NetOp& op) {
        const NetValue& in = values[op.inputs[0]];
        const memory src = asActivation(op.inputs[0]);
        algorithm alg = algorithm::pooling_max;
        memory::dims kernel{op.kernelH, op.kernelW}, strides{op.stride, op.stride};
        memory::dims padL{op.pads.top, op.pads.left}, padR{op.pads.bottom, op.pads.right};
        if (op.kind == NetOp::AvgPool) alg = algorithm::pooling_avg_exclude_padding;
        if (op.kind == NetOp::GlobalAvgPool) {
            alg = algorithm::pooling_avg_exclude_padding;
            kernel = {static_cast<memory::dim>(in.dims[1]), static_cast<memory::dim>(in.dims[2])};
            strides = {1, 1}, padL = {0, 0}, padR = {0, 0};
        }
        const memory::desc dst(logical(values[op.output]), act, tag::any);
        const dnnl::pooling_forward::desc d(prop_kind::forward_inference, alg, src.get_desc(), dst, strides, kernel, padL, padR);
        const dnnl::pooling_forward::primitive_desc pd(d, engine);
        memory result(pd.dst_desc(), engine);
        at[op.output] = result;
        push(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, result}}, "pool", pd.impl_info_str());
    }

    // An activation on steps of its own, one element-wise primitive per post-op it fuses as
    // (an element-wise primitive with post-ops runs on oneDNN's reference kernel).
    void elementwise(const NetOp& op) {
        memory src = *at.at(op.inputs[0]);
        dnnl::post_ops po;
        appendActivation(po, op);
        for (int i = 0; i < po.len(); ++i) {
            float scale = 0, alpha = 0, beta = 0;
            algorithm alg;
            po.get_params_eltwise(i, scale, alg, alpha, beta);
            const dnnl::eltwise_forward::desc d(prop_kind::forward_inference, alg, src.get_desc(), alpha, beta);
            const dnnl::eltwise_forward::primitive_desc pd(d, engine);
            memory result(pd.dst_desc(), engine);
            push(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, result}}, "eltwise", pd.impl_info_str());
            src = result;
        }
        at[op.output] = src;
    }

    // A sum or product, with the single-use activations after it fused. A product's second term
    // may be per-channel scales (1 x 1 x C), broadcast over the first.
    void binary(const NetOp& op) {
        const memory a = asActivation(op.inputs[0]);
        const NetValue& second = values[op.inputs[1]];
        const bool broadcast = second.dims[1] == 1 && second.dims[2] == 1 && values[op.inputs[0]].dims[1] * values[op.inputs[0]].dims[2] > 1;
        const memory b = broadcast ? need(op.inputs[1], memory::desc(logical(second), act, tag::nhwc)) : need(op.inputs[1], a.get_desc());
        const algorithm alg = op.kind == NetOp::Mul ? algorithm::binary_mul : algorithm::binary_add;
        dnnl::post_ops po;
        std::uint32_t out = op.output;
        while (const auto j = soleReader(out)) {
            const NetOp& f = nodes[static_cast<std::size_t>(*j)];
            if (!isActivation(f)) break;
            appendActivation(po, f);
            done[static_cast<std::size_t>(*j)] = true;
            out = f.output;
        }
        const dnnl::binary::desc d(alg, a.get_desc(), b.get_desc(), a.get_desc());
        dnnl::primitive_attr attr;
        attr.set_post_ops(po);
        const dnnl::binary::primitive_desc pd(d, attr, engine);
        memory result(pd.dst_desc(), engine);
        at[out] = result;
        push(dnnl::binary(pd), {{DNNL_ARG_SRC_0, a}, {DNNL_ARG_SRC_1, b}, {DNNL_ARG_DST, result}}, op.kind == NetOp::Mul ? "multiply" : "add",
             pd.impl_info_str());
    }

    void concat(const NetOp& op) {
        std::vector<memory> parts;
        std::vector<memory::desc> descs;
        for (std::uint32_t v : op.inputs) {
            parts.push_back(asActivation(v));
            descs.push_back(parts.back().get_desc());
        }
        const dnnl::concat::primitive_desc pd(1, descs, engine);
        memory result(pd.dst_desc(), engine);
        std::unordered_map<int, memory> args{{DNNL_ARG_DST, result}};
        for (std::size_t i = 0; i < parts.size(); ++i) args.emplace(DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i), parts[i]);
        at[op.output] = result;
        push(dnnl::concat(pd), std::move(args), "concat", pd.impl_info_str());
    }

    // TF's legacy bilinear doubling (NetGraph::upsample2x): oneDNN's linear resampling uses
    // half-pixel centres, so this is a loop of our own on float NHWC.
    void upsample(const NetOp& op) {
        const NetValue& in = values[op.inputs[0]];
        const memory src = need(op.inputs[0], memory::desc(logical(in), dt::f32, tag::nhwc));
        const memory result(memory::desc(logical(values[op.output]), dt::f32, tag::nhwc), engine);
        const auto h = static_cast<std::ptrdiff_t>(in.dims[1]), w = static_cast<std::ptrdiff_t>(in.dims[2]), c = static_cast<std::ptrdiff_t>(in.dims[3]);
        at[op.output] = result;
        Step step{dnnl::primitive(), {}, "upsample x2 [own]", {}};
        step.own = [src, result, h, w, c] {
            const auto* x = static_cast<const float*>(src.get_data_handle());
            auto* y = static_cast<float*>(result.get_data_handle());
#pragma omp parallel for
            for (std::ptrdiff_t oy = 0; oy < 2 * h; ++oy) {
                const std::ptrdiff_t y0 = oy / 2, y1 = std::min(y0 + oy % 2, h - 1);
                const float* r0 = x + y0 * w * c;
                const float* r1 = x + y1 * w * c;
                float* out = y + oy * 2 * w * c;
                for (std::ptrdiff_t ox = 0; ox < 2 * w; ++ox) {
                    const std::ptrdiff_t x0 = ox / 2, x1 = std::min(x0 + ox % 2, w - 1);
                    const float fy = (oy % 2) ? 0.5f : 0.f, fx = (ox % 2) ? 0.5f : 0.f;
                    for (std::ptrdiff_t k = 0; k < c; ++k) {
                        const float top = r0[x0 * c + k] + (r0[x1 * c + k] - r0[x0 * c + k]) * fx;
                        const float bottom = r1[x0 * c + k] + (r1[x1 * c + k] - r1[x0 * c + k]) * fx;
                        out[ox * c + k] = top + (bottom - top) * fy;
                    }
                }
            }
        };
        steps.push_back(std::move(step));
    }

    // Zeros after the source on the channel and spatial axes: the padded tensor is zeroed once,
    // and each run writes the source into its corner.
    void pad(const NetOp& op) {
        const memory src = asActivation(op.inputs[0]);
        const memory::dims full = logical(values[op.output]);
        const memory::desc dstMd(full, act, full[1] % 16 == 0 ? tag::nChw16c : tag::nhwc);
        memory result(dstMd, engine);
        std::memset(result.get_data_handle(), 0, dstMd.get_size());
        const memory corner(dstMd.submemory_desc(logical(values[op.inputs[0]]), {0, 0, 0, 0}), engine, result.get_data_handle());
        at[op.output] = result;
        push(dnnl::reorder(src, corner), {{DNNL_ARG_FROM, src}, {DNNL_ARG_TO, corner}}, "zero pad", "reorder");
    }

    void dense(const NetOp& op) {
        const NetValue& in = values[op.inputs[0]];
        const memory::dim c = static_cast<memory::dim>(in.dims[3]), o = static_cast<memory::dim>(values[op.output].dims[3]);
        const dt outType = isOutput[op.output] ? dt::f32 : act;
        const memory::desc src({1, c, 1, 1}, act, tag::any);
        const memory::desc weights({o, c, 1, 1}, act, tag::any);
        const memory::desc bias({o}, dt::f32, tag::x);
        const memory::desc dst({1, o}, outType, tag::nc);
        const dnnl::inner_product_forward::desc d(prop_kind::forward_inference, src, weights, bias, dst);
        const dnnl::inner_product_forward::primitive_desc pd(d, engine);
        // TF's dense kernel [in, out].
        const memory::desc user({o, c, 1, 1}, dt::f32, memory::dims{1, o, o * c, o * c});
        memory w = weightsFrom(user, values[op.inputs[1]].data, pd.weights_desc());
        memory b = biasFrom(pd.bias_desc(), values[op.inputs[2]]);
        memory result(pd.dst_desc(), engine);
        push(dnnl::inner_product_forward(pd), {{DNNL_ARG_SRC, need(op.inputs[0], pd.src_desc())}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_BIAS, b}, {DNNL_ARG_DST, result}},
             "dense", pd.impl_info_str());
        // Seen by later steps as the graph's [1, 1, 1, out].
        at[op.output] = memory(pd.dst_desc().reshape({1, o, 1, 1}), engine, result.get_data_handle());
    }
};

DnnlPlan::DnnlPlan(const std::vector<NetOp>& nodes, const std::vector<NetValue>& values, std::uint32_t input,
                   const std::vector<std::uint32_t>& outputs, int threads, Precision precision)
    : impl_(std::make_unique<Impl>(nodes, values)) {
    if (nodes.empty()) throw std::logic_error("DnnlPlan: an empty graph");
    Impl& p = *impl_;
    p.threads = threads;
    p.act = precision == Precision::Bf16 ? dt::bf16 : dt::f32;
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);  // kernels are chosen for the threads they will run on
    const std::size_t n = values.size();
    p.at.resize(n), p.copies.resize(n), p.uses.assign(n, 0), p.reader.assign(n, -1), p.isOutput.assign(n, false);
    p.done.assign(nodes.size(), false);
    for (std::size_t k = 0; k < nodes.size(); ++k)
        for (std::size_t i = 0; i < Impl::dataInputs(nodes[k]); ++i) {
            const std::uint32_t v = nodes[k].inputs[i];
            ++p.uses[v];
            p.reader[v] = static_cast<int>(k);
        }
    for (std::uint32_t v : outputs) p.isOutput[v] = true, p.uses[v] += 1000;

    p.input = memory(memory::desc(logical(values.at(input)), dt::f32, tag::nhwc), p.engine, DNNL_MEMORY_NONE);
    p.at[input] = p.input;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (p.done[k]) continue;
        const NetOp& op = nodes[k];
        switch (op.kind) {
        case NetOp::Conv:
        case NetOp::DepthwiseConv: p.convolution(k); break;
        case NetOp::MaxPool:
        case NetOp::AvgPool:
        case NetOp::GlobalAvgPool: p.pooling(op); break;
        case NetOp::LeakyRelu:
        case NetOp::Clamp:
        case NetOp::HardSwish:
        case NetOp::HardSigmoid:
        case NetOp::Sigmoid: p.elementwise(op); break;
        case NetOp::Add:
        case NetOp::Mul: p.binary(op); break;
        case NetOp::Concat: p.concat(op); break;
        case NetOp::Upsample2x: p.upsample(op); break;
        case NetOp::Dense: p.dense(op); break;
        case NetOp::Pad: p.pad(op); break;
        }
    }
    for (std::uint32_t v : outputs) {
        memory user(memory::desc(logical(values[v]), dt::f32, tag::nhwc), p.engine, DNNL_MEMORY_NONE);
        p.steps.push_back({dnnl::reorder(*p.at.at(v), user), {{DNNL_ARG_FROM, *p.at[v]}, {DNNL_ARG_TO, user}}, "output", {}});
        p.outputs.push_back(user);
    }
    // Activations are written first by the first run: tens of megabytes of fresh pages.
    if (!base::kSanitizedBuild)
        for (const Impl::Step& s : p.steps)
            for (const auto& arg : s.args)
                if (void* h = arg.second.get_data_handle()) base::adviseHuge(h, arg.second.get_desc().get_size());
    omp_set_num_threads(before);
}

DnnlPlan::~DnnlPlan() = default;

void DnnlPlan::run(const float* input, std::vector<std::vector<float>>& outputs) {
    Impl& p = *impl_;
    p.input.set_data_handle(const_cast<float*>(input));  // only read
    for (std::size_t k = 0; k < p.outputs.size(); ++k) p.outputs[k].set_data_handle(outputs.at(k).data());
    const int before = omp_get_max_threads();
    omp_set_num_threads(p.threads);
    for (Impl::Step& s : p.steps) {
        if (s.own) {
            p.stream.wait();
            s.own();
        } else {
            s.primitive.execute(p.stream, s.args);
        }
    }
    p.stream.wait();
    omp_set_num_threads(before);
}

std::string DnnlPlan::describe() const {
    std::ostringstream o;
    for (std::size_t k = 0; k < impl_->steps.size(); ++k) o << k << ' ' << impl_->steps[k].what << '\n';
    return o.str();
}

}  // namespace tamblet::engine
