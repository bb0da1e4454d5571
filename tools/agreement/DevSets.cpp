/*
 * Lists a folder's pictures and reads label tables into rows. Both label readers go through one
 * template, which skips the header line and hands each further line to a small parser, so that
 * only the fields differ between them.
 */
#include "tools/agreement/DevSets.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace tamblet::tools {
namespace {

// Each line after the header, split on white space.
template <class Row>
std::vector<Row> rowsOf(const fs::path& tsv, Row (*parse)(std::istringstream&)) {
    std::vector<Row> out;
    std::ifstream in(tsv);
    std::string line;
    std::getline(in, line);
    // A blank line still gives a row, with an empty name and default values.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        out.push_back(parse(fields));
    }
    return out;
}

}  // namespace

std::vector<fs::path> jpegsIn(const fs::path& dir) {
    std::vector<fs::path> out;
    // The match is case-sensitive, so .JPG is left out, and subfolders are not entered.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".jpg") out.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes runs comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, FaceLabel>> readFairfaceLabels(const fs::path& dir) {
    return rowsOf<std::pair<std::string, FaceLabel>>(dir / "labels.tsv", [](std::istringstream& f) {
        std::pair<std::string, FaceLabel> r;
        f >> r.first >> r.second.gender >> r.second.ageLo >> r.second.ageHi;
        return r;
    });
}

std::vector<std::pair<std::string, int>> readGroupCounts(const fs::path& dir) {
    return rowsOf<std::pair<std::string, int>>(dir / "labels.tsv", [](std::istringstream& f) {
        std::pair<std::string, int> r{{}, 0};
        f >> r.first >> r.second;
        return r;
    });
}

}  // namespace tamblet::tools
