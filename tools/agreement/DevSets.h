#pragma once
// The development sets' listings as the developer tools read them: a folder's .jpg files in
// name order, fairface-dev's labels (file, gender, age range) and groups-dev's face counts
// (file, faces a person is sure of), each after its header line. A missing file reads as empty.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tamblet::tools {

struct FaceLabel {
    std::string gender;  // "male" / "female"
    int ageLo = 0, ageHi = 0;
};

std::vector<std::filesystem::path> jpegsIn(const std::filesystem::path& dir);
std::vector<std::pair<std::string, FaceLabel>> readFairfaceLabels(const std::filesystem::path& dir);
std::vector<std::pair<std::string, int>> readGroupCounts(const std::filesystem::path& dir);

}  // namespace tamblet::tools
