/*
 * Builds a MobileNetV1 SSD from stored weights and decodes its six prediction scales into face
 * boxes. The constructor checks the head and anchor sizes once, and detect() depends on those
 * checks when it copies and indexes without further tests. The caller fills the input buffer
 * first; detect() then runs the graph, joins the heads into two flat arrays in anchor order,
 * decodes the anchors above the threshold and passes them through NMS. Boxes stay relative to the
 * input square until referenceBox() maps them to picture pixels.
 */
#include "engine/nets/SsdDetector.h"

#include <algorithm>
#include <cmath>

#include "engine/nets/BoxOverlap.h"
#include "engine/graph/NetGraph.h"

namespace tamblet::engine {
namespace {

constexpr float kBnEpsilon = 0.0010000000474974513f;

ConvOptions relu6(int stride) { return ConvOptions{stride, Padding::Same, 0, Activation::Relu6}; }

}  // namespace

SsdDetector::SsdDetector(const std::filesystem::path& modelDir) {
    const WeightSet w = WeightSet::load(modelDir, "ssd_mobilenetv1_model");
    graph_ = std::make_unique<NetGraph>(kInputSize, kInputSize, 3);
    graph_->setName("ssd_mobilenetv1_model");
    NetGraph& g = *graph_;
    const std::string mb = "MobilenetV1/";

    NetNode x = g.conv(g.input(), convFromTf(w.get(mb + "Conv2d_0_pointwise/weights"), &w.get(mb + "Conv2d_0_pointwise/convolution_bn_offset")),
                    relu6(2));
    NetNode conv11;
    for (int i = 1; i <= 13; ++i) {
        const std::string dw = mb + "Conv2d_" + std::to_string(i) + "_depthwise/";
        const std::string pw = mb + "Conv2d_" + std::to_string(i) + "_pointwise/";
        // Depthwise weights come with separate batch-norm tensors, which are folded into the
        // convolution here so that no normalisation layer is needed at run time. The pointwise
        // layers take a ready offset as their bias instead.
        ConvWeights d = depthwiseFromTf(w.get(dw + "depthwise_weights"));
        foldBatchNorm(d, w.get(dw + "BatchNorm/gamma"), w.get(dw + "BatchNorm/beta"), w.get(dw + "BatchNorm/moving_mean"),
                      w.get(dw + "BatchNorm/moving_variance"), kBnEpsilon);
        // Together with the first convolution these strides shrink the grid 512, 256, 128, 64, 32,
        // 16. Layer 11 is therefore kept at 32 x 32, before layer 12 halves it.
        const int stride = (i == 2 || i == 4 || i == 6 || i == 12) ? 2 : 1;
        x = g.conv(x, std::move(d), relu6(stride));
        x = g.conv(x, convFromTf(w.get(pw + "weights"), &w.get(pw + "convolution_bn_offset")), relu6(1));
        if (i == 11) conv11 = x;
    }

    NetNode sources[6];
    sources[0] = conv11;
    sources[1] = x;
    NetNode e = x;
    for (int i = 0; i < 8; ++i) {
        const std::string p = "Prediction/Conv2d_" + std::to_string(i) + "_pointwise/";
        e = g.conv(e, convFromTf(w.get(p + "weights"), &w.get(p + "convolution_bn_offset")), relu6(i % 2 == 1 ? 2 : 1));
        // Odd layers halve the grid and become sources: i = 1, 3, 5, 7 fill slots 2 to 5 with
        // grids of 8, 4, 2 and 1 cells a side.
        if (i % 2 == 1) sources[2 + i / 2] = e;
    }

    // Heads in NHWC: cell row-major, then anchor, which is the TF anchor order. Outputs 0-5
    // are the box encodings of the six sources, 6-11 their class logits.
    NetNode classes[6];
    for (int i = 0; i < 6; ++i) {
        const std::string p = "Prediction/BoxPredictor_" + std::to_string(i) + "/";
        g.output(g.conv(sources[i], convFromTf(w.get(p + "BoxEncodingPredictor/weights"), &w.get(p + "BoxEncodingPredictor/biases")), {}));
        classes[i] = g.conv(sources[i], convFromTf(w.get(p + "ClassPredictor/weights"), &w.get(p + "ClassPredictor/biases")), {});
    }
    for (const NetNode& c : classes) g.output(c);
    std::size_t boxValues = 0, classValues = 0;
    for (int i = 0; i < 6; ++i) {
        boxValues += g.result(i).size();
        classValues += g.result(6 + i).size();
    }
    // detect() copies the heads into buffers of exactly these sizes, so a mismatch must stop here.
    // For instance, 3 anchors per cell on the first source and 6 on the others add up to 3072 +
    // 1536 + 384 + 96 + 24 + 6 = 5118.
    if (boxValues != static_cast<std::size_t>(kAnchorCount) * 4 || classValues != static_cast<std::size_t>(kAnchorCount) * 3)
        throw ModelError(ModelError::Corrupt, "SSD heads do not give " + std::to_string(kAnchorCount) + " anchors");

    const Tensor& anchors = w.get("Output/extra_dim");
    if (anchors.elementCount() != static_cast<std::size_t>(kAnchorCount) * 4)
        throw ModelError(ModelError::Corrupt, "SSD anchors: expected " + std::to_string(kAnchorCount));
    anchors_ = anchors.data;
}

SsdDetector::~SsdDetector() = default;

float* SsdDetector::input() { return graph_->inputData(); }

std::vector<SsdBox> SsdDetector::detect(float minScore, float iou, int maxResults) {
    graph_->run();
    enc_.resize(static_cast<std::size_t>(kAnchorCount) * 4);
    cls_.resize(static_cast<std::size_t>(kAnchorCount) * 3);
    float* e = enc_.data();
    float* c = cls_.data();
    // The sources must be joined in the order the stored anchors follow, so that one index a
    // addresses the encoding, the logits and the anchor alike.
    for (int i = 0; i < 6; ++i) {
        e = std::copy(graph_->result(i).begin(), graph_->result(i).end(), e);
        c = std::copy(graph_->result(6 + i).begin(), graph_->result(6 + i).end(), c);
    }
    e = enc_.data();
    c = cls_.data();
    std::vector<SsdBox> candidates;
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    for (int a = 0; a < kAnchorCount; ++a) {
        // Of the three logits per anchor only the second is used, through a sigmoid rather than a
        // softmax. A logit of 0 gives 0.5, which the strict comparison rejects at the default
        // threshold.
        const float score = 1.0f / (1.0f + std::exp(-c[3 * a + 1]));
        if (!(score > minScore)) continue;
        const float* an = &anchors_[4 * static_cast<std::size_t>(a)];
        const float* t = e + 4 * static_cast<std::size_t>(a);
        // The reference's float arithmetic, step by step.
        const float ha = an[2] - an[0], wa = an[3] - an[1];
        const float ya = an[0] + ha / 2, xa = an[1] + wa / 2;
        // Offsets are in tenths of the anchor size and sizes are logarithmic in fifths. For an
        // anchor from 0.2 to 0.6 in y, ha = 0.4 and ya = 0.4; t[0] = 1 and t[2] = 0 give yc = 0.44
        // and halfH = 0.2, so the box spans 0.24 to 0.64.
        const float halfH = std::exp(t[2] / 5) * ha / 2, halfW = std::exp(t[3] / 5) * wa / 2;
        const float yc = t[0] / 10 * ha + ya, xc = t[1] / 10 * wa + xa;
        const SsdBox box{yc - halfH, xc - halfW, yc + halfH, xc + halfW, score, c[3 * a + 1]};
        // candidates, boxes and scores grow in step, because nms() answers with indices that are
        // used to look up candidates.
        candidates.push_back(box);
        // The reference overlaps boxes by their corners whichever way round they lie.
        const double x0 = std::min(box.xmin, box.xmax), y0 = std::min(box.ymin, box.ymax);
        boxes.emplace_back(x0, y0, std::max(box.xmin, box.xmax) - x0, std::max(box.ymin, box.ymax) - y0);
        scores.push_back(score);
    }
    std::vector<SsdBox> found;
    for (int k : nms(boxes, scores, iou, maxResults)) found.push_back(candidates[static_cast<std::size_t>(k)]);
    return found;
}

cv::Rect2f SsdDetector::referenceBox(const SsdBox& b, int width, int height) {
    const cv::Size reshaped = reshapedSize(width, height, kInputSize);
    // Undoes the padding of the shorter side. If a 1024 x 512 picture was reshaped to 512 x 256,
    // padY is 2, and ymax = 0.25 becomes 0.5, or 256 picture pixels. Clipping is to the square, so
    // a box reaching into the padding can still end beyond the picture.
    const double padX = static_cast<double>(kInputSize) / reshaped.width, padY = static_cast<double>(kInputSize) / reshaped.height;
    const double top = std::max(0.0, static_cast<double>(b.ymin)) * padY, bottom = std::min(1.0, static_cast<double>(b.ymax)) * padY;
    const double left = std::max(0.0, static_cast<double>(b.xmin)) * padX, right = std::min(1.0, static_cast<double>(b.xmax)) * padX;
    return cv::Rect2f(static_cast<float>(left * width), static_cast<float>(top * height), static_cast<float>((right - left) * width),
                      static_cast<float>((bottom - top) * height));
}

std::string SsdDetector::describe() const { return graph_->describe(); }

void SsdDetector::makePlan() { graph_->makePlan(); }

}  // namespace tamblet::engine
