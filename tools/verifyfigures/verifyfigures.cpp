// verifyfigures: face verification as the LFW benchmark measures it, on LFW View 1 (lfw-dev),
// and the stated gender of its adults.
//
//   verifyfigures [--lfw-dev DIR] [--models DIR] [--dump PAIRS.tsv]
//
// Each picture's face is the one nearest its centre (LfwDev.h); a pair whose picture gives no
// central face counts as "different" (never accepted) and is counted apart. Prints, for
// DevTrain and DevTest:
// - accuracy: the distance threshold that gets DevTrain's pairs most often right, applied to
//   DevTest's (the benchmark's way: learned on one part, reported on the other);
// - TAR at FAR 0.1 %: the same pairs closer than the nearest different pair beyond the 0.1 %
//   allowed (for 500 different pairs: none allowed);
// - TAR and FAR at the product's operating point, score > 0.8 (ScoreMap);
// and then, on gender.tsv, the share of central faces given a gender (stated) and the share of
// those that are right. --dump writes every pair's distance (set, a, b, same, distance).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/face/ScoreMap.h"
#include "engine/graph/Precision.h"
#include "tools/lfwdev/LfwDev.h"

namespace te = tamblet::engine;
namespace tt = tamblet::tools;
namespace fs = std::filesystem;

namespace {

constexpr double kNoFace = std::numeric_limits<double>::infinity();

struct Measured {
    double distance;  // kNoFace when a picture gave no central face
    bool same;
};

struct PairSet {
    std::string name;
    std::vector<Measured> pairs;
    int withoutFace = 0;
};

PairSet measure(const std::string& name, const std::vector<tt::LfwPair>& pairs, tt::LfwFaces& faces, std::ofstream* dump) {
    PairSet set{name, {}, 0};
    for (const tt::LfwPair& p : pairs) {
        const auto& a = faces.of(p.a);
        const auto& b = faces.of(p.b);
        const double d = a && b ? te::descriptorDistance(a->feature.descriptor, b->feature.descriptor) : kNoFace;
        if (!(a && b)) ++set.withoutFace;
        set.pairs.push_back({d, p.same});
        if (dump) *dump << name << '\t' << p.a << '\t' << p.b << '\t' << (p.same ? "same" : "different") << '\t' << d << '\n';
    }
    return set;
}

// Share of pairs judged right when "same" means distance < threshold.
double accuracy(const PairSet& set, double threshold) {
    long right = 0;
    for (const Measured& m : set.pairs) right += (m.distance < threshold) == m.same ? 1 : 0;
    return double(right) / double(set.pairs.size());
}

// The threshold midway between two neighbouring distances that gets the most pairs right.
double bestThreshold(const PairSet& set) {
    std::vector<double> d;
    for (const Measured& m : set.pairs)
        if (std::isfinite(m.distance)) d.push_back(m.distance);
    std::sort(d.begin(), d.end());
    double best = 0, bestAccuracy = -1;
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
        const double t = (d[i] + d[i + 1]) / 2;
        const double a = accuracy(set, t);
        if (a > bestAccuracy) best = t, bestAccuracy = a;
    }
    return best;
}

// TAR with at most floor(far * different pairs) different pairs accepted.
double tarAtFar(const PairSet& set, double far) {
    std::vector<double> different;
    long same = 0;
    for (const Measured& m : set.pairs) {
        if (m.same) ++same;
        else different.push_back(m.distance);
    }
    std::sort(different.begin(), different.end());
    const auto allowed = static_cast<std::size_t>(std::floor(far * double(different.size())));
    const double limit = allowed < different.size() ? different[allowed] : kNoFace;
    long accepted = 0;
    for (const Measured& m : set.pairs) accepted += m.same && m.distance < limit ? 1 : 0;
    return double(accepted) / double(same);
}

void printRates(const PairSet& set) {
    const te::ScoreMap& map = te::ScoreMap::of(te::kDefaultAlignment);
    long same = 0, different = 0, sameAccepted = 0, differentAccepted = 0;
    for (const Measured& m : set.pairs) {
        const bool accepted = std::isfinite(m.distance) && map.score(m.distance) > 0.8f;
        (m.same ? same : different)++;
        (m.same ? sameAccepted : differentAccepted) += accepted ? 1 : 0;
    }
    std::printf("  %-8s TAR at FAR 0.1 %%: %.3f   at score > 0.8: TAR %.3f (%ld / %ld), FAR %.2f %% (%ld / %ld)   pairs without a central face: %d\n",
                set.name.c_str(), tarAtFar(set, 0.001), double(sameAccepted) / double(same), sameAccepted, same,
                100.0 * double(differentAccepted) / double(different), differentAccepted, different, set.withoutFace);
}

void genders(const fs::path& dir, tt::LfwFaces& faces) {
    int pictures = 0, withFace = 0, stated = 0, right = 0;
    for (const auto& [file, label] : tt::readLfwGenders(dir / "gender.tsv")) {
        ++pictures;
        const auto& face = faces.of(file);
        if (!face) continue;
        ++withFace;
        const te::Gender g = te::genderOf(face->ageGender.maleProbability);
        if (g == te::Gender::Unknown) continue;
        ++stated;
        right += (g == te::Gender::Male) == (label == "male") ? 1 : 0;
    }
    std::printf("== gender of the central face (gender.tsv): %d pictures, %d with a central face\n", pictures, withFace);
    std::printf("  stated %d (%.1f %%)  right %d (%.1f %% of stated)\n", stated, withFace ? 100.0 * stated / withFace : 0.0, right,
                stated ? 100.0 * right / stated : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "lfw-dev", models = TAMBLET_MODEL_DIR, dumpFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--lfw-dev") dir = argv[i + 1];
        else if (opt == "--models") models = argv[i + 1];
        else if (opt == "--dump") dumpFile = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: verifyfigures [--lfw-dev DIR] [--models DIR] [--dump PAIRS.tsv]\n");
            return 2;
        }
    }
    if (!fs::exists(dir / "pairsDevTrain.tsv") || !fs::exists(dir / "pairsDevTest.tsv")) {
        std::fprintf(stderr, "verifyfigures: no LFW View 1 pairs in %s\n", dir.c_str());
        return 1;
    }
    tt::LfwFaces faces(dir, models);
    std::ofstream dumpOut;
    if (!dumpFile.empty()) dumpOut.open(dumpFile);
    std::ofstream* dump = dumpFile.empty() ? nullptr : &dumpOut;
    const PairSet train = measure("DevTrain", tt::readLfwPairs(dir / "pairsDevTrain.tsv"), faces, dump);
    const PairSet test = measure("DevTest", tt::readLfwPairs(dir / "pairsDevTest.tsv"), faces, dump);
    const te::ScoreMap& map = te::ScoreMap::of(te::kDefaultAlignment);
    std::printf("== verification on lfw-dev (%s; score map: threshold %.4f, width %.4f)\n", te::precisionName(te::defaultPrecision()),
                map.threshold, map.width);
    const double t = bestThreshold(train);
    std::printf("  accuracy: threshold %.4f learned on DevTrain (%.2f %% there), on DevTest %.2f %%\n", t, 100 * accuracy(train, t),
                100 * accuracy(test, t));
    printRates(train);
    printRates(test);
    genders(dir, faces);
    return 0;
}
