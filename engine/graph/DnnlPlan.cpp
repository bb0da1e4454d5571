#include "engine/graph/DnnlPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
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

// nChw8c / nChw16c where `md` has that layout, else nhwc.
tag channelBlocking(const memory::desc& md) {
    const auto& b = md.data.format_desc.blocking;
    if (md.data.format_kind == dnnl_blocked && b.inner_nblks == 1 && b.inner_idxs[0] == 1) {
        if (b.inner_blks[0] == 8) return tag::nChw8c;
        if (b.inner_blks[0] == 16) return tag::nChw16c;
    }
    return tag::nhwc;
}

bool isInt8(dt t) { return t == dt::u8 || t == dt::s8; }

const char* typeName(dt t) {
    switch (t) {
    case dt::u8: return "u8";
    case dt::s8: return "s8";
    case dt::bf16: return "bf16";
    default: return "f32";
    }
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
        std::vector<memory> touches;  // what `own` reads and writes
    };

    // One block for the activations: values that are never alive at once share their bytes.
    struct Arena {
        std::byte* data = nullptr;
        std::size_t mapped = 0;
        std::unique_ptr<std::byte[]> heap;  // in sanitized builds, which guard heap blocks
        Arena() = default;
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
        ~Arena() {
            if (mapped) base::unmapHuge(data, mapped);
        }
        void allocate(std::size_t size) {
            if (!base::kSanitizedBuild) {
                data = static_cast<std::byte*>(base::mapHuge(size, mapped));
                if (!data) throw std::bad_alloc();
                return;
            }
            heap = std::make_unique<std::byte[]>(size + 64);
            data = heap.get() + (64 - reinterpret_cast<std::uintptr_t>(heap.get()) % 64) % 64;
        }
    };
    std::vector<memory> activations;  // made without bytes; placed in the arena at the end
    std::vector<std::pair<memory, memory>> views;  // (view, what it views) of one block
    Arena arena;
    bool sharing = true;  // off while ranges are recorded: every value must survive its run

    const std::vector<NetOp>& nodes;
    const std::vector<NetValue>& values;
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    int threads = 1;
    dt act = dt::bf16;  // weights and activations between layers not in int8
    bool int8 = false;  // convolutions in int8 where their values have ranges
    const NetRanges* ranges = nullptr;
    std::uint32_t inputValue = 0;
    std::vector<dt> qtype;     // a value's int8 type: u8 when never negative, else s8
    std::vector<float> qscale;  // real = stored * scale for the value's int8 copies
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

    // A value's block, placed later (place()).
    memory activation(const memory::desc& md) {
        memory m(md, engine, DNNL_MEMORY_NONE);
        activations.push_back(m);
        return m;
    }

    // Gives each activation its bytes: in first-use order, a block whose last use is over is
    // reused (the smallest that fits, else the largest free one, grown), else a new one.
    void place() {
        std::unordered_map<dnnl_memory_t, std::pair<std::size_t, std::size_t>> life;  // first, last step
        const auto use = [&](const memory& m, std::size_t k) {
            auto [it, fresh] = life.try_emplace(m.get(), k, k);
            if (!fresh) it->second.second = std::max(it->second.second, k);
        };
        for (std::size_t k = 0; k < steps.size(); ++k) {
            for (const auto& arg : steps[k].args) use(arg.second, k);
            for (const memory& m : steps[k].touches) use(m, k);
        }
        for (const auto& [view, of] : views) {  // a view keeps its block alive
            const auto v = life.find(view.get());
            if (v == life.end()) continue;
            use(of, v->second.first);
            use(of, v->second.second);
        }
        struct Slot {
            std::size_t size = 0, freeAfter = 0, offset = 0;
        };
        std::vector<Slot> slots;
        std::vector<std::pair<memory, std::size_t>> placed;  // memory, slot
        std::vector<std::size_t> order(activations.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto lifeOf = [&](std::size_t i) {
            const auto it = life.find(activations[i].get());
            return it == life.end() ? std::pair<std::size_t, std::size_t>{0, steps.size()} : it->second;
        };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lifeOf(a).first < lifeOf(b).first; });
        for (std::size_t i : order) {
            const std::size_t need = (activations[i].get_desc().get_size() + 63) / 64 * 64;
            const auto [first, last] = lifeOf(i);
            std::optional<std::size_t> best;
            for (std::size_t s = 0; sharing && s < slots.size(); ++s) {
                if (slots[s].freeAfter >= first) continue;
                if (!best) {
                    best = s;
                    continue;
                }
                const bool fits = slots[s].size >= need, bestFits = slots[*best].size >= need;
                if ((fits && (!bestFits || slots[s].size < slots[*best].size)) || (!fits && !bestFits && slots[s].size > slots[*best].size)) best = s;
            }
            if (!best) {
                slots.push_back({});
                best = slots.size() - 1;
            }
            slots[*best].size = std::max(slots[*best].size, need);
            slots[*best].freeAfter = last;
            placed.emplace_back(activations[i], *best);
        }
        std::size_t total = 0;
        for (Slot& sl : slots) sl.offset = total, total += sl.size;
        if (total == 0) return;
        arena.allocate(total);
        for (auto& [m, sl] : placed) m.set_data_handle(arena.data + slots[sl].offset);
        for (auto& [view, of] : views) view.set_data_handle(of.get_data_handle());
    }

    bool hasRange(std::uint32_t v) const { return int8 && ranges && v < ranges->size() && (*ranges)[v].seen(); }

    // What one unit of the value stored as `type` is worth.
    float scaleOf(std::uint32_t v, dt type) const { return isInt8(type) ? qscale[v] : 1.f; }

    void setQuantisation() {
        qtype.assign(values.size(), dt::s8);
        qscale.assign(values.size(), 1.f);
        for (std::uint32_t v = 0; v < values.size(); ++v) {
            if (!hasRange(v)) continue;
            const ValueRange r = (*ranges)[v];
            const bool unsignedValue = r.lo >= 0;
            const float top = unsignedValue ? r.hi : std::max(-r.lo, r.hi);
            qtype[v] = unsignedValue ? dt::u8 : dt::s8;
            // Without VNNI the u8 x s8 products are summed in pairs into 16 bits, which 255 x 127
            // overflows: u8 values then keep to 0..127.
            const float levels = unsignedValue && vnniSupported() ? 255.f : 127.f;
            qscale[v] = top > 0 ? top / levels : 1.f;
        }
    }

    // A reorder from `from` to `to`, rescaled where their types count in different units.
    void pushReorder(const memory& from, const memory& to, float ratio, const char* what) {
        dnnl::primitive_attr attr;
        if (ratio != 1.f) attr.set_output_scales(0, {ratio});
        const dnnl::reorder::primitive_desc pd(from, to, attr);
        steps.push_back({dnnl::reorder(pd), {{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, to}}, what, {}, {}});
    }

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
        memory c = activation(md);
        pushReorder(m, c, scaleOf(v, m.get_desc().data_type()) / scaleOf(v, md.data_type()), "reorder");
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
        const auto type = [&](int arg) {
            const auto it = args.find(arg);
            return it == args.end() ? std::string() : std::string(typeName(it->second.get_desc().data_type()));
        };
        std::string types = type(DNNL_ARG_SRC).empty() ? type(DNNL_ARG_SRC_0) : type(DNNL_ARG_SRC);
        if (const std::string w = type(DNNL_ARG_WEIGHTS); !w.empty()) types += "*" + w;
        types += "->" + type(DNNL_ARG_DST);
        steps.push_back({std::move(p), std::move(args), what + " " + types + " [" + impl + "]", {}, {}});
    }

    // Int8 filters: each output channel's weights over its scale, as s8 in the graph's layout,
    // reordered to the kernel's (the reorder adds what the kernel needs, compensation included).
    memory int8Weights(const memory::desc& user, const float* data, const std::vector<float>& scales, bool channelInner,
                       const memory::desc& wanted) {
        const std::size_t channels = scales.size(), n = user.get_size() / sizeof(float), perChannel = n / channels;
        memory q(withType(user, dt::s8), engine);
        auto* out = static_cast<std::int8_t*>(q.get_data_handle());
        for (std::size_t i = 0; i < n; ++i) {
            const float sc = scales[channelInner ? i % channels : i / perChannel];
            out[i] = static_cast<std::int8_t>(std::lround(std::clamp(data[i] / sc, -127.f, 127.f)));
        }
        memory dst(wanted, engine);
        dnnl::reorder(q, dst).execute(stream, q, dst);
        stream.wait();
        return dst;
    }

    // The node reading `v` as its only use, if `v` is read once and is no output.
    std::optional<int> soleReader(std::uint32_t v) const {
        if (uses[v] != 1) return std::nullopt;
        return reader[v];
    }

    // A convolution writing an output of the graph, itself or through one activation.
    bool isHead(const NetOp& op) const {
        const auto next = soleReader(op.output);
        return isOutput[op.output] || (next && isActivation(nodes[static_cast<std::size_t>(*next)]) && isOutput[nodes[static_cast<std::size_t>(*next)].output]);
    }

    // A convolution on the picture itself or a head.
    bool isEnd(std::size_t k) const {
        const NetOp& op = nodes[k];
        return (op.kind == NetOp::Conv || op.kind == NetOp::DepthwiseConv) && (op.inputs[0] == inputValue || isHead(op));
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
        // In int8 when its input has a range, unless it writes an output of the graph (the heads
        // whose boxes and scores the caller reads stay float); the output is int8 too when it
        // has a range, else float.
        const bool quantised = hasRange(op.inputs[0]) && !isHead(op) && op.inputs[0] != inputValue;
        // In int8 the fused steps work in one unit, that of the sums' terms (all alike), and only
        // steps that scale with it are fused: oneDNN 2.6 gives a second linear post-op the first
        // one's factors, so there may be one at the very end and none before.
        std::optional<float> termUnit;
        std::vector<int> followers;
        for (std::uint32_t v = op.output; const auto j = soleReader(v);) {
            const NetOp& f = nodes[static_cast<std::size_t>(*j)];
            if (f.kind == NetOp::Add) {
                const std::uint32_t other = f.inputs[0] == v ? f.inputs[1] : f.inputs[0];
                if (other == v || !at[other]) break;  // not ready
                const dt t = at[other]->get_desc().data_type();
                if (t != act && !isInt8(t)) break;
                if (quantised) {
                    const float unit = scaleOf(other, t);
                    if (termUnit && *termUnit != unit) break;
                    termUnit = unit;
                } else if (isInt8(t)) {
                    break;
                }
            } else if (!isActivation(f) || (quantised && f.kind != NetOp::LeakyRelu && f.kind != NetOp::Clamp)) {
                break;
            }
            followers.push_back(*j);
            v = f.output;
        }
        const auto sums = static_cast<std::size_t>(std::find_if(followers.begin(), followers.end(), [&](int j) {
                                                      return nodes[static_cast<std::size_t>(j)].kind == NetOp::Add;
                                                  }) - followers.begin());

        const dt srcType = quantised ? qtype[op.inputs[0]] : act;
        const memory::desc src(logical(in), srcType, tag::any);
        const dt weightType = quantised ? dt::s8 : act;
        const memory::desc weights = depthwise ? memory::desc({c, 1, 1, kh, kw}, weightType, tag::any) : memory::desc({o, c, kh, kw}, weightType, tag::any);
        const memory::desc bias({o}, dt::f32, tag::x);
        // The graph's filters: [out, kh, kw, in], or [1, kh, kw, C] for a depthwise one.
        const memory::desc user = depthwise ? memory::desc({c, 1, 1, kh, kw}, dt::f32, memory::dims{1, c * kh * kw, c * kh * kw, kw * c, c})
                                            : memory::desc({o, c, kh, kw}, dt::f32, tag::ohwi);
        const float* filter = values[op.inputs[1]].data;
        std::vector<float> weightScales;  // int8: per output channel
        if (quantised) {
            const auto channels = static_cast<std::size_t>(o);
            const auto perChannel = static_cast<std::size_t>(kh * kw * (depthwise ? 1 : c));
            weightScales.assign(channels, 0.f);
            for (std::size_t i = 0; i < channels * perChannel; ++i) {
                const std::size_t ch = depthwise ? i % channels : i / perChannel;
                weightScales[ch] = std::max(weightScales[ch], std::fabs(filter[i]));
            }
            for (float& sc : weightScales) sc = sc > 0 ? sc / 127.f : 1.f;
        }
        const float srcScale = quantised ? qscale[op.inputs[0]] : 1.f;
        std::vector<std::pair<int, std::uint32_t>> terms;  // post-op index, the other term of a sum
        std::uint32_t out = op.output;
        std::string what;
        std::size_t fused = 0;
        // With its first `count` followers fused.
        const auto make = [&](std::size_t count) {
            fused = count;
            out = op.output;
            bool summed = false;
            for (std::size_t i = 0; i < count; ++i) {
                const NetOp& f = nodes[static_cast<std::size_t>(followers[i])];
                summed = summed || f.kind == NetOp::Add;
                out = f.output;
            }
            const dt type = isOutput[out] ? dt::f32 : quantised && hasRange(out) ? qtype[out] : act;
            const float outUnit = scaleOf(out, type);
            // What one unit of the accumulator after the output scales is worth (int8 only).
            const float unit = quantised && summed ? *termUnit : outUnit;
            dnnl::post_ops po;
            appendClamp(po, op.lo / unit, op.hi / unit);
            terms.clear();
            what = depthwise ? "depthwise" : "conv";
            std::uint32_t current = op.output;
            for (std::size_t i = 0; i < count; ++i) {
                const NetOp& f = nodes[static_cast<std::size_t>(followers[i])];
                if (f.kind == NetOp::Clamp) {
                    appendClamp(po, f.lo / unit, f.hi / unit);
                    what += activationName(f);
                } else if (isActivation(f)) {
                    appendActivation(po, f);
                    what += activationName(f);
                } else {
                    const std::uint32_t other = f.inputs[0] == current ? f.inputs[1] : f.inputs[0];
                    terms.emplace_back(po.len(), other);
                    po.append_binary(algorithm::binary_add, at[other]->get_desc());
                    what += "+add";
                }
                current = f.output;
            }
            if (quantised && unit != outUnit) po.append_eltwise(1.f, algorithm::eltwise_linear, unit / outUnit, 0.f);
            // A sum is written in its terms' layout.
            const memory::desc dst = terms.empty() ? memory::desc(logical(values[out]), type, tag::any) : withType(at[terms.back().second]->get_desc(), type);
            const dnnl::convolution_forward::desc d(prop_kind::forward_inference, algorithm::convolution_direct, src, weights, bias, dst, {s, s}, padL, padR);
            dnnl::primitive_attr attr;
            attr.set_post_ops(po);
            if (quantised) {  // the accumulator to `unit`, before the post-ops
                std::vector<float> scales(weightScales);
                for (float& sc : scales) sc *= srcScale / unit;
                attr.set_output_scales(1 << 1, scales);
            }
            return dnnl::convolution_forward::primitive_desc(d, attr, engine);
        };
        // A fused sum can leave oneDNN with only its reference kernel: then the sum is a step of its own.
        auto pd = make(followers.size());
        if (sums < followers.size() && std::string(pd.impl_info_str()).rfind("ref", 0) == 0) pd = make(sums);
        for (std::size_t i = 0; i < fused; ++i) done[static_cast<std::size_t>(followers[i])] = true;

        memory w = quantised ? int8Weights(user, filter, weightScales, depthwise, pd.weights_desc()) : weightsFrom(user, filter, pd.weights_desc());
        memory b = biasFrom(pd.bias_desc(), values[op.inputs[2]]);
        if (quantised) {  // oneDNN adds the bias to the accumulator, before the output scales
            auto* bv = static_cast<float*>(b.get_data_handle());
            for (std::size_t ch = 0; ch < weightScales.size(); ++ch) bv[ch] /= srcScale * weightScales[ch];
        }
        std::unordered_map<int, memory> args{{DNNL_ARG_SRC, need(op.inputs[0], pd.src_desc())}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_BIAS, b}};
        for (const auto& [index, term] : terms) args.emplace(DNNL_ARG_ATTR_MULTIPLE_POST_OP(index) | DNNL_ARG_SRC_1, *at[term]);
        memory result = activation(pd.dst_desc());
        args.emplace(DNNL_ARG_DST, result);
        at[out] = result;
        push(dnnl::convolution_forward(pd), std::move(args), what, pd.impl_info_str());
    }

    // A value in the activations' type, in the layout it already has.
    memory asActivation(std::uint32_t v) {
        const memory::desc md = at.at(v).value().get_desc();
        return md.data_type() == act ? *at[v] : need(v, withType(md, act));
    }

    // An int8 value kept int8 by a step that does not change its units (pooling, padding): the
    // output counts as the input does.
    memory keepingInt8(const NetOp& op) {
        const memory& m = at.at(op.inputs[0]).value();
        if (!isInt8(m.get_desc().data_type())) return asActivation(op.inputs[0]);
        qtype[op.output] = qtype[op.inputs[0]];
        qscale[op.output] = qscale[op.inputs[0]];
        return m;
    }

    void pooling(const NetOp& op) {
        const NetValue& in = values[op.inputs[0]];
        const memory src = keepingInt8(op);
        algorithm alg = algorithm::pooling_max;
        memory::dims kernel{op.kernelH, op.kernelW}, strides{op.stride, op.stride};
        memory::dims padL{op.pads.top, op.pads.left}, padR{op.pads.bottom, op.pads.right};
        if (op.kind == NetOp::AvgPool) alg = algorithm::pooling_avg_exclude_padding;
        if (op.kind == NetOp::GlobalAvgPool) {
            alg = algorithm::pooling_avg_exclude_padding;
            kernel = {static_cast<memory::dim>(in.dims[1]), static_cast<memory::dim>(in.dims[2])};
            strides = {1, 1}, padL = {0, 0}, padR = {0, 0};
        }
        const memory::desc dst(logical(values[op.output]), src.get_desc().data_type(), tag::any);
        const dnnl::pooling_forward::desc d(prop_kind::forward_inference, alg, src.get_desc(), dst, strides, kernel, padL, padR);
        const dnnl::pooling_forward::primitive_desc pd(d, engine);
        memory result = activation(pd.dst_desc());
        at[op.output] = result;
        push(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, result}}, "pool", pd.impl_info_str());
    }

    // An activation on steps of its own, one element-wise primitive per post-op it fuses as
    // (an element-wise primitive with post-ops runs on oneDNN's reference kernel).
    void elementwise(const NetOp& op) {
        memory src = asActivation(op.inputs[0]);
        dnnl::post_ops po;
        appendActivation(po, op);
        for (int i = 0; i < po.len(); ++i) {
            float scale = 0, alpha = 0, beta = 0;
            algorithm alg;
            po.get_params_eltwise(i, scale, alg, alpha, beta);
            const dnnl::eltwise_forward::desc d(prop_kind::forward_inference, alg, src.get_desc(), alpha, beta);
            const dnnl::eltwise_forward::primitive_desc pd(d, engine);
            memory result = activation(pd.dst_desc());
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
        // Broadcast scales in the layout of the tensor they scale: oneDNN 2.6 has only its
        // reference kernel for a blocked tensor times plain scales (most of a MobileNetV3's time).
        const memory b = broadcast ? need(op.inputs[1], memory::desc(logical(second), act, channelBlocking(a.get_desc()))) : need(op.inputs[1], a.get_desc());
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
        memory result = activation(pd.dst_desc());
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
        memory result = activation(pd.dst_desc());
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
        const memory result = activation(memory::desc(logical(values[op.output]), dt::f32, tag::nhwc));
        const auto h = static_cast<std::ptrdiff_t>(in.dims[1]), w = static_cast<std::ptrdiff_t>(in.dims[2]), c = static_cast<std::ptrdiff_t>(in.dims[3]);
        at[op.output] = result;
        Step step{dnnl::primitive(), {}, "upsample x2 [own]", {}, {src, result}};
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
        const memory src = keepingInt8(op);
        const memory::dims full = logical(values[op.output]);
        const dt type = src.get_desc().data_type();
        const memory::desc dstMd(full, type, !isInt8(type) && full[1] % 16 == 0 ? tag::nChw16c : tag::nhwc);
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
        memory result = activation(pd.dst_desc());
        push(dnnl::inner_product_forward(pd), {{DNNL_ARG_SRC, need(op.inputs[0], pd.src_desc())}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_BIAS, b}, {DNNL_ARG_DST, result}},
             "dense", pd.impl_info_str());
        // Seen by later steps as the graph's [1, 1, 1, out].
        at[op.output] = memory(pd.dst_desc().reshape({1, o, 1, 1}), engine, DNNL_MEMORY_NONE);
        views.emplace_back(*at[op.output], result);
    }
};

DnnlPlan::DnnlPlan(const std::vector<NetOp>& nodes, const std::vector<NetValue>& values, std::uint32_t input,
                   const std::vector<std::uint32_t>& outputs, int threads, Precision precision, const NetRanges* ranges, bool fp32Ends)
    : impl_(std::make_unique<Impl>(nodes, values)) {
    if (nodes.empty()) throw std::logic_error("DnnlPlan: an empty graph");
    // One plan is made at a time in the process: this oneDNN makes some kernels with shared
    // state, and bf16 plans made at once on several threads (engines starting side by side)
    // now and then computed garbage (a batch's object net saw nobody: 7 runs in 30; 0 in 30
    // made one at a time).
    static std::mutex making;
    const std::lock_guard lock(making);
    Impl& p = *impl_;
    p.threads = threads;
    const bool floatBf16 = precision == Precision::Bf16;
    const dt planAct = floatBf16 ? dt::bf16 : dt::f32;
    p.act = planAct;
    p.int8 = precision == Precision::Int8 && ranges;
    p.ranges = ranges;
    p.setQuantisation();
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
    p.inputValue = input;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (p.done[k]) continue;
        const NetOp& op = nodes[k];
        p.act = fp32Ends && p.isEnd(k) ? dt::f32 : planAct;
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
        p.pushReorder(*p.at.at(v), user, p.scaleOf(v, p.at[v]->get_desc().data_type()), "output");
        p.outputs.push_back(user);
    }
    p.sharing = !RangeRecording::on();
    p.place();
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

void DnnlPlan::observe(NetRanges& seen) const {
    const Impl& p = *impl_;
    if (p.sharing) return;  // values overwrite one another within a run
    if (seen.size() < p.at.size()) seen.resize(p.at.size());
    for (std::size_t v = 0; v < p.at.size(); ++v) {
        if (!p.at[v] || p.at[v]->get_desc().data_type() != dt::f32) continue;
        const auto* x = static_cast<const float*>(p.at[v]->get_data_handle());
        if (!x) continue;
        // Blocked layouts pad channels with zeros, which no range minds.
        const std::size_t n = p.at[v]->get_desc().get_size() / sizeof(float);
        const auto [lo, hi] = std::minmax_element(x, x + n);
        seen[v].widen(*lo, *hi);
    }
}

std::string DnnlPlan::describe() const {
    std::ostringstream o;
    for (std::size_t k = 0; k < impl_->steps.size(); ++k) o << k << ' ' << impl_->steps[k].what << '\n';
    return o.str();
}

}  // namespace tamblet::engine
