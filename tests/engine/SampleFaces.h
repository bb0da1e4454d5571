#pragma once
// sample1.jpg (three people) and the reference runner's boxes of its faces, rounded to whole
// pixels: the per-face suites' common picture. Empty picture when the demo photos are missing.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

struct SampleFaces {
    cv::Mat picture;
    std::vector<cv::Rect> boxes;
};

inline SampleFaces LoadSampleFaces() {
    SampleFaces out;
    std::ifstream in(std::string(TAMBLET_TEST_SOURCE_DIR) + "/fixtures/peer/facenets-samples.json");
    if (!in) return out;
    const auto fx = nlohmann::json::parse(in);
    const auto& img = fx["images"][0];
    out.picture = cv::imread(std::string(TAMBLET_DEMO_DIR) + "/" + img["file"].get<std::string>(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    auto px = [](const nlohmann::json& v) { return static_cast<int>(std::lround(v.get<double>())); };
    for (const auto& f : img["faces"]) {
        const auto& b = f["box"];
        out.boxes.emplace_back(px(b["x"]), px(b["y"]), px(b["w"]), px(b["h"]));
    }
    return out;
}
