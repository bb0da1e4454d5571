#pragma once
// LFW View 1 as the developer tools read it (lfw-dev/README.md): its pairs, its stated genders,
// and each picture's labelled face, the face nearest the picture's centre as the benchmark
// takes it.
//
// centralFace(): the detected face whose box centre lies nearest the picture's centre, when
// that centre lies in the middle third (within a third of the shorter side); else nothing.
// LfwFaces::of(): per picture (path relative to the lfw-dev folder), the central face's
// feature (product framing) and age/gender, or nothing when the picture gives no central face
// or cannot be read. Pictures are decoded by cv::imread (EXIF ignored) and looked at once.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/detect/FaceDetector.h"
#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceRecognizer.h"

namespace tamblet::tools {

struct LfwPair {
    std::string a, b;  // picture paths relative to the lfw-dev folder
    bool same = false;
};

// pairsDevTrain.tsv / pairsDevTest.tsv: "a<TAB>b<TAB>same|different" after a header line.
std::vector<LfwPair> readLfwPairs(const std::filesystem::path& tsv);
// gender.tsv: picture -> "male" / "female".
std::map<std::string, std::string> readLfwGenders(const std::filesystem::path& tsv);

std::optional<engine::DetectedFace> centralFace(const std::vector<engine::DetectedFace>& faces, cv::Size picture);

struct LfwFace {
    engine::Feature feature;
    engine::AgeGender ageGender;
};

class LfwFaces {
public:
    LfwFaces(std::filesystem::path dir, const std::filesystem::path& models);
    const std::optional<LfwFace>& of(const std::string& picture);

private:
    std::filesystem::path dir_;
    engine::FaceDetector detector_;
    engine::FaceRecognizer recognizer_;
    engine::FaceEstimator estimator_;
    std::map<std::string, std::optional<LfwFace>> seen_;
};

}  // namespace tamblet::tools
