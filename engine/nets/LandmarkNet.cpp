/*
 * Finds 68 facial points in a crop. The constructor builds the graph once; detect() writes the
 * crop into the graph's input, runs it and hands the 136 raw outputs with the crop's size to
 * decode(). decode() undoes the padding and scaling and touches no graph, so it can be used on
 * outputs alone.
 */
#include "engine/nets/LandmarkNet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/graph/TfLayers.h"
#include "engine/graph/NetGraph.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {

// Defaulted here, where NetGraph is complete, as unique_ptr needs for deleting it.
LandmarkNet::~LandmarkNet() = default;
LandmarkNet::LandmarkNet(LandmarkNet&&) noexcept = default;
LandmarkNet& LandmarkNet::operator=(LandmarkNet&&) noexcept = default;

LandmarkNet::LandmarkNet(const WeightSet& w) {
    graph_ = std::make_unique<NetGraph>(kInputSize, kInputSize, 3);
    graph_->setName("face_landmark_68_model");
    NetGraph& g = *graph_;
    NetNode x = g.input();
    x = tf::denseBlock(g, w, x, "dense0", true);   // 56
    x = tf::denseBlock(g, w, x, "dense1", false);  // 28
    x = tf::denseBlock(g, w, x, "dense2", false);  // 14
    x = tf::denseBlock(g, w, x, "dense3", false);  // 7
    x = g.avgPool(x, 7, 2);                        // 1 x 1 x 256
    const NetNode out = g.dense(x, w.get("fc/weights"), &w.get("fc/bias"));
    // decode() gets a bare pointer and reads 136 floats from it, so any other output size must be
    // refused here.
    if (out.c != 136) throw ModelError(ModelError::Corrupt, "landmark net: expected 136 outputs");
    g.output(out);
}

Landmarks68 LandmarkNet::decode(const float* o, cv::Size c, LandmarkDecode decode) {
    Landmarks68 lm;
    if (decode == LandmarkDecode::Reference) {
        // face-api: input dims = crop dims * (112 / longer side); padding |sw - sh| / 2 on
        // the shorter axis; relative = (out * 112 - pad) / dim in float32, then * crop dims.
        const double s = double(kInputSize) / std::max(c.width, c.height);
        const double swd = c.width * s, shd = c.height * s;
        const float sw = static_cast<float>(swd), sh = static_cast<float>(shd);
        // At most one of the two paddings is non-zero, and a square crop has none.
        const float padX = swd < shd ? static_cast<float>(std::abs(swd - shd) / 2) : 0.f;
        const float padY = shd < swd ? static_cast<float>(std::abs(swd - shd) / 2) : 0.f;
        for (int k = 0; k < 68; ++k) {
            const float rx = (o[2 * k] * float(kInputSize) - padX) / sw;
            const float ry = (o[2 * k + 1] * float(kInputSize) - padY) / sh;
            lm.pt[static_cast<std::size_t>(k)] = {double(rx) * c.width, double(ry) * c.height};
        }
    } else {
        // The outputs are fractions of the padded square, so they scale by its side, and the
        // offset before the content is then taken off. For a 100 x 51 crop the 49 padding rows
        // split into 24 before and 25 after: y = 0.5 gives 50 - 24 = 26 here, but 25.5 in the
        // reference branch. Points are not clamped and may fall outside the crop.
        const double side = std::max(c.width, c.height);
        const cv::Point before = padOffset(c, PadMode::Centred);
        for (int k = 0; k < 68; ++k)
            lm.pt[static_cast<std::size_t>(k)] = {double(o[2 * k]) * side - before.x, double(o[2 * k + 1]) * side - before.y};
    }
    return lm;
}

std::vector<Landmarks68> LandmarkNet::detect(const cv::Mat& bgr, const std::vector<cv::Rect>& crops,
                                             LandmarkDecode decodeMode) {
    std::vector<Landmarks68> result;
    result.reserve(crops.size());
    for (const cv::Rect& crop : crops) result.push_back(detect(bgr, crop, decodeMode));
    return result;
}

Landmarks68 LandmarkNet::detect(const cv::Mat& bgr, const cv::Rect& crop, LandmarkDecode decodeMode) {
    fillCropInput(bgr, crop, kInputSize, PadMode::Centred, kFaceNetNorm, graph_->inputData());
    graph_->run();
    // The size must be that of the crop just run, since decode() derives the padding from it.
    return decode(graph_->result(0).data(), crop.size(), decodeMode);
}

void LandmarkNet::setThreadLimit(int limit) { graph_->setThreadLimit(limit); }

std::string LandmarkNet::describe() const { return graph_->describe(); }

void LandmarkNet::makePlan() { graph_->makePlan(); }

}  // namespace tamblet::engine
