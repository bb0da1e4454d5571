/*
 * Turns the lists of lfw-dev into pairs and labels, and its pictures into face features with age
 * and gender. LfwFaces::of() decodes a picture, runs the detector, lets centralFace() pick one box
 * and hands that region to the recognizer and the estimator. Each outcome, "no face" included,
 * stays in seen_, so a picture that occurs in several pairs is worked on once.
 */
#include "tools/lfwdev/LfwDev.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

namespace tamblet::tools {

namespace te = engine;

std::vector<LfwPair> readLfwPairs(const std::filesystem::path& tsv) {
    std::vector<LfwPair> pairs;
    std::ifstream in(tsv);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LfwPair p;
        std::string kind;
        // The third field runs to the line's end, so trailing text makes the row fail the next
        // check and drops it.
        if (!(std::getline(fields, p.a, '\t') && std::getline(fields, p.b, '\t') && std::getline(fields, kind))) continue;
        if (kind != "same" && kind != "different") continue;  // the header
        p.same = kind == "same";
        pairs.push_back(std::move(p));
    }
    return pairs;
}

std::map<std::string, std::string> readLfwGenders(const std::filesystem::path& tsv) {
    std::map<std::string, std::string> genders;
    std::ifstream in(tsv);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, gender;
        if (std::getline(fields, file, '\t') && std::getline(fields, gender) && (gender == "male" || gender == "female"))
            genders[file] = gender;
    }
    return genders;
}

std::optional<te::DetectedFace> centralFace(const std::vector<te::DetectedFace>& faces, cv::Size picture) {
    std::optional<te::DetectedFace> best;
    double bestDistance = 0;
    for (const auto& f : faces) {
        // In a 250x250 picture a box with x 80 and width 100 has its centre at 130, so dx is 5;
        // the limit below is 83.3.
        const double dx = f.box.x + f.box.width / 2.0 - picture.width / 2.0, dy = f.box.y + f.box.height / 2.0 - picture.height / 2.0;
        const double d = std::hypot(dx, dy);
        if (!best || d < bestDistance) best = f, bestDistance = d;
    }
    // The labelled face is the picture's subject: its centre lies in the middle third.
    if (best && bestDistance > std::min(picture.width, picture.height) / 3.0) return std::nullopt;
    return best;
}

LfwFaces::LfwFaces(std::filesystem::path dir, const std::filesystem::path& models)
    : dir_(std::move(dir)), detector_(models, te::DetectorSettings{}), recognizer_(models), estimator_(models) {}

const std::optional<LfwFace>& LfwFaces::of(const std::string& picture) {
    const auto known = seen_.find(picture);
    if (known != seen_.end()) return known->second;
    // The empty entry goes in first, so the early returns below leave "no face" remembered. Map
    // references survive later insertions, so a caller may hold two results at once.
    std::optional<LfwFace>& face = seen_[picture];
    const cv::Mat bgr = cv::imread((dir_ / picture).string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (bgr.empty()) return face;
    const auto central = centralFace(detector_.detect(bgr), bgr.size());
    if (!central) return face;
    const te::FaceRegion region{central->box, central->orientation};
    try {
        // Assigned only once both calls have returned, so a throw from either leaves the entry
        // empty.
        face = LfwFace{recognizer_.extract(bgr, region), estimator_.estimate(bgr, {region}).front()};
    } catch (const te::FaceInputError&) {
        // no usable landmarks: no face, as for the detector
    }
    return face;
}

}  // namespace tamblet::tools
