#pragma once
// DnnlPlan: a NetGraph's node list lowered to oneDNN primitives in bfloat16, fp32 or int8, for
// one thread count. In int8 (with the net's calibrated ranges, ActivationRanges.h) a
// convolution whose input has a range runs u8/s8 times s8: per-output-channel weight scales,
// the input's scale from its range, its fused steps on real values, and an int8 output when
// that value has a range too (else float); pooling and padding keep int8 as it is; every other
// step reads its inputs converted to float. Weights are converted to that type in oneDNN's preferred layouts once, when
// the plan is made; activations stay in it between layers, in the layouts the convolutions
// choose; accumulation is in float, and the graph's outputs are written as float NHWC.
// A convolution absorbs the single-use steps that follow it (its activation, a leaky relu, a
// clamp, MobileNetV3's hard swish and hard sigmoid, a sigmoid, a sum whose other term is ready),
// so most layers are one primitive. TF's legacy bilinear doubling, which oneDNN's resampling
// does not compute, is a loop of our own between the primitives.
// Ownership: the plan owns its primitives and buffers; it reads the graph's weights only while
// it is being made. Errors: dnnl::error (a std::exception) when oneDNN cannot make or run a
// primitive. Not safe for concurrent use; plans are made one at a time in the process (their
// making waits for another thread's), and one made on one thread may run on another.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/ActivationRanges.h"
#include "engine/graph/NetGraph.h"

namespace tamblet::engine {

class DnnlPlan {
public:
    // `ranges` (by value index; may be null) are used in int8 only, and must outlive the plan.
    // `fp32Ends`: the convolutions on the picture and the heads (those writing an output of the
    // graph) run in fp32 whatever the plan's precision.
    DnnlPlan(const std::vector<NetOp>& nodes, const std::vector<NetValue>& values, std::uint32_t input,
             const std::vector<std::uint32_t>& outputs, int threads, Precision precision, const NetRanges* ranges = nullptr,
             bool fp32Ends = false);
    ~DnnlPlan();
    DnnlPlan(const DnnlPlan&) = delete;
    DnnlPlan& operator=(const DnnlPlan&) = delete;

    // Runs the net on `input` (the graph's input, NHWC floats); writes each output, NHWC floats,
    // to outputs[k] (sized by the caller).
    void run(const float* input, std::vector<std::vector<float>>& outputs);
    // Widens `seen` (by value index) by the values of the last run that are held in fp32.
    void observe(NetRanges& seen) const;
    // The primitives in order with the implementation oneDNN chose for each, one a line.
    std::string describe() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamblet::engine
