#pragma once
// The TF-style layers the nets are made of, in one place: each adds its nodes to a NetGraph
// and reads its weights from the WeightSet by the names the models use. Shapes come from the
// nodes (NetNode h, w, c); a weight that does not fit throws ModelError{Corrupt}.
#include <string>

#include "engine/graph/ConvWeights.h"
#include "engine/graph/Weights.h"
#include "engine/graph/NetGraph.h"

namespace tamblet::engine::tf {

// "<prefix>/filters" and "<prefix>/bias".
NetNode conv(NetGraph& g, const WeightSet& w, NetNode in, const std::string& prefix, const ConvOptions& opt);
// TF's separableConv2d from "<prefix>/depthwise_filter", "/pointwise_filter", "/bias": the
// depthwise part without bias or activation, the pointwise part with opt's activation.
NetNode separable(NetGraph& g, const WeightSet& w, NetNode in, const std::string& prefix, const ConvOptions& opt);
// "<prefix>/conv/{filters,bias}" followed by the scale layer "<prefix>/scale/{weights,biases}",
// folded into the convolution.
ConvWeights scaledConv(const WeightSet& w, const std::string& prefix);

// Descriptor (ResNet): relu(x + conv2(relu(conv1(x)))), both 3x3 "same".
NetNode residual(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix);
// Descriptor, downsampling: main branch 3x3 s2 "valid" + relu, 3x3 "same"; shortcut 2x2 s2
// average pool, zero channels appended when the width grows. A main branch one smaller than
// the shortcut (odd sizes) gets a zero row at the bottom and a zero column at the right.
NetNode residualDown(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix);

// Landmarks: out1 = relu(c0(x)) (stride 2; a plain convolution in the first block),
// out2 = c1(out1), out3 = c2(relu(out1 + out2)), out4 = c3(relu(out1 + out2 + out3)); the
// block gives relu(out1 + out2 + out3 + out4).
NetNode denseBlock(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix, bool firstBlock);

// Age/gender (Xception): [relu] -> sep0 -> relu -> sep1 -> max pool 3x3 s2 "same", plus a 1x1
// s2 convolution of the block's input.
NetNode reductionBlock(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix, bool reluInput);
// Age/gender: x + sep2(relu(sep1(relu(sep0(relu(x)))))).
NetNode mainBlock(NetGraph& g, const WeightSet& w, NetNode x, const std::string& prefix);

}  // namespace tamblet::engine::tf
