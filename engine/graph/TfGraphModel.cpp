/*
 * Parses a tfjs model into a flat node list with a name index, then rebuilds chosen parts of it as
 * a NetGraph. load() checks the topology first (unique names, a single placeholder of fixed height
 * and width) and reads the weights after it. build() recurses from each output name through the
 * inputs with a memo of finished nodes, so a graph node is added after the ones it reads and a
 * shared one is added once. Constants do not become graph nodes: the operation that consumes one
 * reads its value from the WeightSet. A pattern that build() does not know goes to corrupt(),
 * which puts the model's name in the message.
 */
#include "engine/graph/TfGraphModel.h"

#include <cmath>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/graph/ConvWeights.h"

namespace tamblet::engine {
namespace {

[[noreturn]] void corrupt(const std::string& model, const std::string& why) {
    throw ModelError(ModelError::Corrupt, "model " + model + " is corrupt: " + why);
}

// tfjs writes strings of attributes in base64.
std::string base64(const std::string& in) {
    // A character's position in this string is its 6-bit value, so the order must not change.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char ch : in) {
        if (ch == '=') break;
        const auto at = alphabet.find(ch);
        if (at == std::string::npos) throw std::invalid_argument("not base64");
        // Six bits go in per character and a byte comes out once eight are waiting. For
        // "U0FNRQ==", 'U' is 20 and '0' is 52, so bits is 20 * 64 + 52 = 1332 with count 12; 1332
        // >> 4 is 83, 'S', and 4 bits stay for the next byte. The whole text gives "SAME". Bits
        // already written out stay in the upper part, which the 0xff mask cuts off.
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xffu));
        }
    }
    return out;
}

// A missing key or a list without "i" gives an empty vector, so the caller decides whether the
// attribute was required. The integers are stored as JSON strings, hence std::stoi; text that is
// no number throws std::invalid_argument, which load() turns into a corrupt-model error.
std::vector<int> intList(const nlohmann::json& attr, const char* key) {
    std::vector<int> out;
    if (!attr.contains(key)) return out;
    const auto& list = attr.at(key).at("list");
    if (!list.contains("i")) return out;
    for (const auto& v : list.at("i")) out.push_back(std::stoi(v.get<std::string>()));
    return out;
}

TfNode parseNode(const nlohmann::json& j) {
    TfNode n;
    n.name = j.at("name").get<std::string>();
    n.op = j.at("op").get<std::string>();
    if (j.contains("input"))
        for (const auto& i : j.at("input")) n.inputs.push_back(i.get<std::string>());
    // Nodes without attributes keep the defaults of TfNode: empty lists, empty padding, false
    // flags.
    if (!j.contains("attr")) return n;
    const auto& a = j.at("attr");
    n.strides = intList(a, "strides");
    n.dilations = intList(a, "dilations");
    if (a.contains("padding")) n.padding = base64(a.at("padding").at("s").get<std::string>());
    if (a.contains("fused_ops") && a.at("fused_ops").at("list").contains("s"))
        for (const auto& s : a.at("fused_ops").at("list").at("s")) n.fusedOps.push_back(base64(s.get<std::string>()));
    if (a.contains("align_corners")) n.alignCorners = a.at("align_corners").value("b", false);
    if (a.contains("half_pixel_centers")) n.halfPixelCenters = a.at("half_pixel_centers").value("b", false);
    // A dimension without a "size" counts as open and becomes -1. load() accepts that for the
    // batch, as in [-1, 300, 300, 3], but not for height or width.
    if (a.contains("shape") && a.at("shape").contains("shape") && a.at("shape").at("shape").contains("dim"))
        for (const auto& d : a.at("shape").at("shape").at("dim")) n.shape.push_back(std::stoi(d.value("size", std::string("-1"))));
    return n;
}

// Cuts the output suffix, "split:1" to "split", because nodes and weights are looked up by the
// bare name.
std::string baseName(const std::string& input) {
    const auto colon = input.find(':');
    return colon == std::string::npos ? input : input.substr(0, colon);
}

}  // namespace

TfGraphModel TfGraphModel::load(const std::filesystem::path& dir, const std::string& model) {
    const nlohmann::json j = WeightSet::readJson(dir / (model + ".json"), model);
    TfGraphModel m;
    m.model_ = model;
    try {
        for (const auto& node : j.at("modelTopology").at("node")) {
            TfNode n = parseNode(node);
            if (m.index_.count(n.name)) corrupt(model, "node listed twice: " + n.name);
            if (n.op == "Placeholder") {
                // A height of 0 doubles as "no placeholder seen yet". That works because the next
                // check refuses heights of 0 or less.
                if (m.inputShape_[0] != 0) corrupt(model, "more than one input");
                if (n.shape.size() != 4 || n.shape[1] <= 0 || n.shape[2] <= 0) corrupt(model, "input " + n.name + " is not [n, h, w, c]");
                m.inputShape_ = {n.shape[1], n.shape[2]};
            }
            // The index entry is made before the push, while size() is still the position the node
            // will get and before the move empties n.name.
            m.index_.emplace(n.name, m.nodes_.size());
            m.nodes_.push_back(std::move(n));
        }
        if (m.inputShape_[0] == 0) corrupt(model, "no input");
        m.weights_ = WeightSet::fromManifest(dir, model, j.at("weightsManifest"));
    } catch (const nlohmann::json::exception& e) {
        // Missing keys and wrong JSON types surface here, so parseNode() can use at() and get()
        // without checks of its own.
        corrupt(model, std::string("topology: ") + e.what());
    } catch (const std::invalid_argument& e) {
        corrupt(model, std::string("topology: ") + e.what());
    }
    return m;
}

// Takes names with or without a ":k" suffix and gives null for an unknown one. The pointer leads
// into nodes_, so it is valid only as long as this model keeps its nodes.
const TfNode* TfGraphModel::node(const std::string& name) const {
    const auto it = index_.find(baseName(name));
    return it == index_.end() ? nullptr : &nodes_[it->second];
}

float TfGraphModel::scalar(const std::string& name) const {
    const Tensor& t = weights_.get(name);
    // Counts elements and ignores the rank, so a tensor of shape [1] passes as well as a true
    // scalar.
    if (t.elementCount() != 1) corrupt(model_, name + " is not a scalar");
    return t.data[0];
}

std::unique_ptr<NetGraph> TfGraphModel::build(int height, int width, int channels, const std::vector<std::string>& outputs) const {
    auto graph = std::make_unique<NetGraph>(height, width, channels);
    NetGraph& g = *graph;
    std::unordered_map<std::string, NetNode> made;

    // Like node(), but an unknown name is an error. Use it where the graph itself refers to the
    // name.
    const auto nodeOf = [&](const std::string& name) -> const TfNode& {
        const TfNode* n = node(name);
        if (!n) corrupt(model_, "no node " + name);
        return *n;
    };
    const auto isConst = [&](const std::string& name) { return nodeOf(name).op == "Const"; };
    const auto constant = [&](const std::string& name) -> const Tensor& { return weights_.get(baseName(name)); };
    // The tolerance is relative for large values and 0.001 at the least: a wanted 3 accepts 2.997
    // to 3.003, and a wanted 1/6 accepts about 0.1657 to 0.1677.
    const auto near = [](float v, float want) { return std::abs(v - want) <= 1e-3f * std::max(1.f, std::abs(want)); };
    // x when `n` is relu6(x + 3) as TF writes it, else null.
    const auto relu6PlusThree = [&](const TfNode& n) -> const std::string* {
        if (n.op != "Relu6" || n.inputs.size() != 1) return nullptr;
        const TfNode& add = nodeOf(n.inputs[0]);
        // The constant must be the second input of the sum. If it comes first, the pattern is not
        // recognised, the Mul is built as a plain product, and the walk then fails at this Add as
        // a sum with a constant.
        if ((add.op != "Add" && add.op != "AddV2") || add.inputs.size() != 2 || !isConst(add.inputs[1])) return nullptr;
        const Tensor& three = constant(add.inputs[1]);
        if (three.elementCount() != 1 || !near(three.data[0], 3.f)) return nullptr;
        return &add.inputs[0];
    };
    // k when `n` is a scalar constant near 1/6.
    const auto sixth = [&](const std::string& name) -> std::optional<float> {
        if (!isConst(name)) return std::nullopt;
        const Tensor& t = constant(name);
        if (t.elementCount() != 1 || !near(t.data[0], 1.f / 6.f)) return std::nullopt;
        // Hands back the stored value rather than an exact 1/6, so the graph computes with the
        // model's own factor.
        return t.data[0];
    };

    // Returns the graph node for a TF node, making its inputs first. It is a std::function because
    // the lambda has to call itself. A branch that returns early with a node must enter it in made
    // itself.
    std::function<NetNode(const std::string&)> make = [&](const std::string& input) -> NetNode {
        const TfNode& n = nodeOf(input);
        if (auto it = made.find(n.name); it != made.end()) return it->second;
        // Declared to return a NetNode so that branches can write "return fail(...)"; corrupt()
        // throws, so no value is ever produced.
        const auto fail = [&](const std::string& why) -> NetNode { corrupt(model_, n.op + " node " + n.name + ": " + why); };
        const auto arg = [&](std::size_t i) -> NetNode {
            if (i >= n.inputs.size()) fail("missing input");
            return make(n.inputs[i]);
        };
        NetNode out;
        if (n.op == "Placeholder") {
            out = g.input();
        } else if (n.op == "Identity") {
            // Adds nothing to the graph: the Identity's name is mapped to the node of its input.
            out = arg(0);
        } else if (n.op == "_FusedConv2D" || n.op == "FusedDepthwiseConv2dNative" || n.op == "Conv2D" || n.op == "DepthwiseConv2dNative") {
            const bool depthwise = n.op.find("Depthwise") != std::string::npos;
            const bool fused = n.op[0] == '_' || n.op.rfind("Fused", 0) == 0;
            // Strides are in NHWC order, so [1, 2, 2, 1] means stride 2. A missing attribute
            // leaves the list empty and fails here too.
            if (n.strides.size() != 4 || n.strides[1] != n.strides[2]) return fail("unequal strides");
            for (int d : n.dilations)
                if (d != 1) return fail("dilated");
            if (n.padding != "SAME" && n.padding != "VALID") return fail("padding " + n.padding);
            ConvOptions opt;
            opt.stride = n.strides[1];
            opt.padding = n.padding == "SAME" ? Padding::Same : Padding::Valid;
            const Tensor* bias = nullptr;
            if (fused) {
                // The fused forms take the input, the filter and the bias, in that order, so three
                // inputs are required before inputs[2] is read. BiasAdd must be the first fused
                // operation and at most one activation may follow.
                if (n.fusedOps.empty() || n.fusedOps[0] != "BiasAdd" || n.fusedOps.size() > 2 || n.inputs.size() < 3) return fail("unknown fusion");
                bias = &constant(n.inputs[2]);
                if (n.fusedOps.size() == 2) {
                    if (n.fusedOps[1] == "Relu") opt.activation = Activation::Relu;
                    else if (n.fusedOps[1] == "Relu6") opt.activation = Activation::Relu6;
                    else return fail("fused " + n.fusedOps[1]);
                }
            }
            const Tensor& filter = constant(n.inputs.at(1));
            out = g.conv(arg(0), depthwise ? depthwiseFromTf(filter, bias) : convFromTf(filter, bias), opt);
        } else if (n.op == "Relu") {
            out = g.relu(arg(0));
        } else if (n.op == "Relu6") {
            out = g.clamp(arg(0), 0.f, 6.f);
        } else if (n.op == "Sigmoid") {
            out = g.sigmoid(arg(0));
        } else if (n.op == "Add" || n.op == "AddV2") {
            // A constant operand has to be refused here, since make() has no branch that turns a
            // Const into a graph node.
            if (n.inputs.size() != 2 || isConst(n.inputs[0]) || isConst(n.inputs[1])) return fail("a sum with a constant");
            out = g.add({arg(0), arg(1)});
        } else if (n.op == "Mul") {
            if (n.inputs.size() != 2) return fail("not two inputs");
            const TfNode& a = nodeOf(n.inputs[0]);
            const TfNode& b = nodeOf(n.inputs[1]);
            const std::string* x = nullptr;
            // k * relu6(x + 3): hard sigmoid.
            for (const auto& [k, r] : {std::pair{&a, &b}, std::pair{&b, &a}})
                if (const auto s = sixth(k->name); s && (x = relu6PlusThree(*r))) {
                    out = g.hardSigmoid(make(*x), *s);
                    // The early return skips the emplace at the end of make(); without this line a
                    // second reader would add the node again.
                    made.emplace(n.name, out);
                    return out;
                }
            // (k * x) * relu6(x + 3): hard swish.
            for (const auto& [m, r] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
                if (m->op != "Mul" || m->inputs.size() != 2 || !(x = relu6PlusThree(*r))) continue;
                for (int i = 0; i < 2; ++i)
                    if (const auto s = sixth(m->inputs[static_cast<std::size_t>(i)]); s && baseName(m->inputs[static_cast<std::size_t>(1 - i)]) == baseName(*x)) {
                        out = g.hardSwish(make(*x), *s);
                        made.emplace(n.name, out);
                        return out;
                    }
            }
            if (isConst(a.name) || isConst(b.name)) return fail("a product with a constant");
            out = g.multiply(arg(0), arg(1));
        } else if (n.op == "Mean") {
            if (n.inputs.size() != 2 || !isConst(n.inputs[1])) return fail("no axes");
            const Tensor& axes = constant(n.inputs[1]);
            // Axes 1 and 2 are height and width in NHWC. The comparison is exact and ordered, so
            // {2, 1} is refused.
            if (axes.data != std::vector<float>{1.f, 2.f}) return fail("not over height and width");
            out = g.globalAvgPool(arg(0));
        } else if (n.op == "ResizeBilinear") {
            if (n.alignCorners || n.halfPixelCenters) return fail("not the legacy mapping");
            const NetNode in = arg(0);
            if (n.inputs.size() != 2 || !isConst(n.inputs[1])) return fail("no size");
            const Tensor& size = constant(n.inputs[1]);
            // The constant is the size at the model's own input; at another input it scales with it.
            const double ry = static_cast<double>(height) / inputShape_[0], rx = static_cast<double>(width) / inputShape_[1];
            // For a model made for 416 x 416 with the constant {26, 26}, a build at 608 gives 26 *
            // 608 / 416 = 38, so the input must be 19 high and wide. The 1e-6 only absorbs
            // rounding in the double arithmetic.
            if (size.elementCount() != 2 || std::abs(size.data[0] * ry - 2.0 * in.h) > 1e-6 || std::abs(size.data[1] * rx - 2.0 * in.w) > 1e-6)
                return fail("not twice the size");
            out = g.upsample2x(in);
        } else if (n.op == "ConcatV2") {
            if (n.inputs.size() < 3 || !isConst(n.inputs.back())) return fail("no axis");
            const Tensor& axis = constant(n.inputs.back());
            // In NHWC the channels are axis 3, which is also the last one, -1.
            if (axis.elementCount() != 1 || (axis.data[0] != 3.f && axis.data[0] != -1.f)) return fail("not on channels");
            std::vector<NetNode> parts;
            // The last input is the axis and is left out. The order of the parts decides where
            // each one's channels lie in the result.
            for (std::size_t i = 0; i + 1 < n.inputs.size(); ++i) parts.push_back(arg(i));
            out = g.concat(parts);
        } else {
            return fail("unsupported operation");
        }
        made.emplace(n.name, out);
        return out;
    };

    const NetNode in = g.input();
    // Entering the placeholder in the memo up front makes each path that reaches it end at this
    // one input node.
    for (const TfNode& n : nodes_)
        if (n.op == "Placeholder") made.emplace(n.name, in);
    for (const std::string& name : outputs) g.output(make(name));
    return graph;
}

}  // namespace tamblet::engine
