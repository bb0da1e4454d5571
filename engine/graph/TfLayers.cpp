/*
 * Builds the repeating blocks of the nets out of NetGraph operations, with weights looked up under
 * a name prefix. The small helpers conv(), separable() and scaledConv() fetch and convert the
 * weights, and the block functions chain them and add the shortcuts. No state is kept here: the
 * graph collects the nodes, and each function returns the node the next one starts from. Where a
 * block ends in a sum, its branches must arrive at the same height, width and channels.
 */
#include "engine/graph/TfLayers.h"

namespace tamblet::engine::tf {
namespace {

ConvOptions options(int stride, Padding padding, Activation activation) {
    ConvOptions o;
    o.stride = stride;
    o.padding = padding;
    o.activation = activation;
    return o;
}

}  // namespace

NetNode conv(NetGraph& g, const WeightSet& w, NetNode in, const std::string& prefix, const ConvOptions& opt) {
    return g.conv(in, convFromTf(w.get(prefix + "/filters"), &w.get(prefix + "/bias")), opt);
}

NetNode separable(NetGraph& g, const WeightSet& w, NetNode in, const std::string& prefix, const ConvOptions& opt) {
    return g.separable(in, depthwiseFromTf(w.get(prefix + "/depthwise_filter")),
                       convFromTf(w.get(prefix + "/pointwise_filter"), &w.get(prefix + "/bias")), opt);
}

ConvWeights scaledConv(const WeightSet& w, const std::string& prefix) {
    ConvWeights c = convFromTf(w.get(prefix + "/conv/filters"), &w.get(prefix + "/conv/bias"));
    // Scaling after a convolution is the same as scaling its weights: s * (w * x + b) + t = (s *
    // w) * x + (s * b + t). With s = 2, b = 0.5 and t = 1 the new bias is 2. This holds only with
    // no activation in between, so callers apply theirs after the folded convolution.
    foldAffine(c, w.get(prefix + "/scale/weights").data, w.get(prefix + "/scale/biases").data);
    return c;
}

NetNode residual(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix) {
    NetNode out = g.conv(x, scaledConv(w, prefix + "/conv1"), options(1, Padding::Same, Activation::Relu));
    // No activation here, because the relu belongs after the sum with the shortcut.
    out = g.conv(out, scaledConv(w, prefix + "/conv2"), options(1, Padding::Same, Activation::None));
    return g.relu(g.add({out, x}));
}

NetNode residualDown(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix) {
    NetNode out = g.conv(x, scaledConv(w, prefix + "/conv1"), options(2, Padding::Valid, Activation::Relu));
    out = g.conv(out, scaledConv(w, prefix + "/conv2"), options(1, Padding::Same, Activation::None));
    NetNode pooled = g.avgPool(x, 2, 2);
    if (out.c != pooled.c) pooled = g.padChannels(pooled, out.c - pooled.c);
    // At height 8 the 3x3 "valid" convolution with stride 2 gives 3 rows and the 2x2 pool gives 4,
    // so one row is added. At height 7 both give 3 and nothing is padded.
    if (out.h != pooled.h || out.w != pooled.w) out = g.padSpatial(out, pooled.h - out.h, pooled.w - out.w);
    return g.relu(g.add({pooled, out}));
}

NetNode denseBlock(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix, bool firstBlock) {
    const NetNode out1 = firstBlock ? conv(g, w, x, prefix + "/conv0", options(2, Padding::Same, Activation::Relu))
                                    : g.relu(separable(g, w, x, prefix + "/conv0", options(2, Padding::Same, Activation::None)));
    const ConvOptions plain;
    const NetNode out2 = separable(g, w, out1, prefix + "/conv1", plain);
    // Each later step reads the sum of all outputs so far, not just the previous one. They are
    // added to out1, so the default options must keep its size.
    const NetNode out3 = separable(g, w, g.relu(g.add({out1, out2})), prefix + "/conv2", plain);
    const NetNode out4 = separable(g, w, g.relu(g.add({out1, out2, out3})), prefix + "/conv3", plain);
    return g.relu(g.add({out1, out2, out3, out4}));
}

NetNode reductionBlock(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix, bool reluInput) {
    const ConvOptions relu = options(1, Padding::Same, Activation::Relu), plain;
    NetNode out = reluInput ? g.relu(x) : x;
    out = separable(g, w, out, prefix + "/separable_conv0", relu);
    out = separable(g, w, out, prefix + "/separable_conv1", plain);
    // "Same" padding makes the pool round up when it halves, as the stride 2 convolution below
    // does: 25 becomes 13 in both, which the sum needs.
    out = g.maxPool(out, 3, 2, tfSamePads2d(out.h, 3, 2));
    // The shortcut starts from x itself, before the optional relu.
    const NetNode expansion = conv(g, w, x, prefix + "/expansion_conv", options(2, Padding::Same, Activation::None));
    return g.add({out, expansion});
}

NetNode mainBlock(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix) {
    const ConvOptions relu = options(1, Padding::Same, Activation::Relu), plain;
    NetNode out = separable(g, w, g.relu(x), prefix + "/separable_conv0", relu);
    out = separable(g, w, out, prefix + "/separable_conv1", relu);
    out = separable(g, w, out, prefix + "/separable_conv2", plain);
    // Adds the input as it came in, not its relu, and leaves the sum without activation; the next
    // block can begin with a relu of its own.
    return g.add({out, x});
}

}  // namespace tamblet::engine::tf
