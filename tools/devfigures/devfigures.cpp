// devfigures: what a user would see of detection, age and gender on the development sets, as
// the figures to compare one change of the engine with the next.
//
//   devfigures [--shared DIR] [--models DIR] [--dump FILE.tsv] [--only SET,...] [--draw DIR] [--agree bf16|int8]
//
// With the program's detector settings, every picture decoded by cv::imread (EXIF ignored):
// - the demo photos: the faces found in each (they have 3, 3, 3, 4, 5 and 4);
// - negatives-dev: every face found is a false face (each is listed);
// - faces-dev: pictures whose face count misses labels.json (exact or lower bound), and the
//   stated gender of the largest face against the labelled one; then each picture of one
//   labelled face turned by 90, 180 and 270 degrees: right when it gives one face, lying so
//   (per turn, with what the wrong copies gave); the same for fairface-dev's central faces;
// - fairface-dev: whether the face nearest the centre is found, its stated gender against the
//   label (accuracy of the genders stated, share of faces given one), overall and by age
//   group, and the age range-error (0 inside the labelled range, else the distance to the
//   nearer end); then the curves of accuracy against coverage for bands of "unknown" around
//   P(male) = 0.5, fixed or wider for faces estimated under 18.
// - groups-dev: recall by count (the sum of min(found, faces) over the sum of faces), extra faces
//   (found beyond faces_max) and every photo that falls short or has extras;
// - lfw-dev: how many pictures give a face at their centre (the labelled one), and those that
//   do not;
// - every face the second opinion refused on any of these sets, with the person and animal
//   scores around it.
// --dump writes one line per estimated face (set, file, P(male), age, labels) for a closer look.
// --draw DIR writes the group photos and the lfw-dev pictures without a central face there, with
// the faces found boxed in green and the faces the second opinion refused in red.
// --only runs the named sets alone (demo, negatives, faces, turned, fairface, groups, lfw).
// --agree PRECISION (bf16 or int8) adds "agree": the task-level agreement of that precision with
// fp32 on faces-dev, fairface-dev, negatives-dev, groups-dev and lfw-dev (pictures whose face
// count differs, faces matched below IoU 0.85, and the central faces' gender and age).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/detect/FaceDetector.h"
#include "engine/face/FaceEstimator.h"
#include "tools/agreement/TaskAgreement.h"
#include "tools/lfwdev/LfwDev.h"

namespace te = tamblet::engine;
namespace fs = std::filesystem;
using nlohmann::json;
using tamblet::tools::centralFace;

namespace {

struct Estimate {
    std::string set, file;
    float maleProbability = 0.5f, age = 0;
    te::Gender stated = te::Gender::Unknown;
    std::string labelGender;  // "male", "female" or empty
    int ageLo = -1, ageHi = -1;
};

struct Refusal {
    std::string set, file;
    te::DoubtfulFace face;
};

struct Engine {
    te::FaceDetector detector;
    te::FaceEstimator estimator;
    std::vector<Refusal> refusals;
    fs::path drawDir;
    // The picture with its faces (green) and the faces refused (red) in drawDir, when one is set.
    void draw(const cv::Mat& bgr, const std::vector<te::DetectedFace>& faces, const std::string& name) const {
        if (drawDir.empty()) return;
        cv::Mat out = bgr.clone();
        const int line = std::max(1, std::max(bgr.cols, bgr.rows) / 500);
        for (const auto& f : faces) {
            cv::rectangle(out, f.box, {0, 255, 0}, line);
            cv::putText(out, std::to_string(static_cast<int>(f.score * 100)), f.box.tl() + cv::Point(0, -2), cv::FONT_HERSHEY_SIMPLEX, 0.4 * line,
                        {0, 255, 255}, line);
        }
        for (const auto& r : detector.lastDoubts())
            if (!r.kept) cv::rectangle(out, r.box, {0, 0, 255}, line);
        cv::imwrite((drawDir / name).string(), out);
    }
    // The detector's faces, keeping note of what its second opinion refused.
    std::vector<te::DetectedFace> detect(const cv::Mat& bgr, const std::string& set, const std::string& file) {
        auto faces = detector.detect(bgr);
        for (const te::DoubtfulFace& r : detector.lastDoubts()) refusals.push_back({set, file, r});
        return faces;
    }
};

cv::Mat decode(const fs::path& file) {
    return cv::imread(file.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

te::FaceRegion regionOf(const te::DetectedFace& f) { return {f.box, f.orientation}; }

Estimate estimateOf(Engine& e, const cv::Mat& bgr, const te::DetectedFace& face) {
    const te::AgeGender ag = e.estimator.estimate(bgr, {regionOf(face)}).front();
    Estimate out;
    out.maleProbability = ag.maleProbability;
    out.age = ag.age;
    out.stated = te::genderOf(ag.maleProbability);
    return out;
}

bool isRight(const Estimate& e) {
    return (e.stated == te::Gender::Male && e.labelGender == "male") || (e.stated == te::Gender::Female && e.labelGender == "female");
}

double rangeError(const Estimate& e) {
    const double a = te::ageYears(e.age);
    if (a < e.ageLo) return e.ageLo - a;
    if (a > e.ageHi) return a - e.ageHi;
    return 0;
}

const char* orientationName(te::Orientation o) {
    switch (o) {
    case te::Orientation::Up: return "0";
    case te::Orientation::Rot90: return "90";
    case te::Orientation::Rot270: return "270";
    case te::Orientation::Rot180: return "180";
    }
    return "?";
}

using tamblet::tools::jpegsIn;

void demoPhotos(Engine& e, const fs::path& dir) {
    std::printf("== demo photos: faces found\n ");
    int turned = 0;
    for (int i = 1; i <= 6; ++i) {
        const cv::Mat bgr = decode(dir / ("sample" + std::to_string(i) + ".jpg"));
        if (bgr.empty()) {
            std::printf(" -");
            continue;
        }
        const auto faces = e.detect(bgr, "demo", "sample" + std::to_string(i));
        turned += static_cast<int>(std::count_if(faces.begin(), faces.end(), [](const te::DetectedFace& f) { return f.orientation != te::Orientation::Up; }));
        std::printf(" %zu", faces.size());
    }
    std::printf("  (faces not lying upright: %d)\n\n", turned);
}

int negatives(Engine& e, const fs::path& dir) {
    std::printf("== negatives-dev: faces on pictures without a human face\n");
    int falseFaces = 0, pictures = 0;
    for (const fs::path& file : jpegsIn(dir)) {
        const cv::Mat bgr = decode(file);
        if (bgr.empty()) continue;
        ++pictures;
        for (const te::DetectedFace& f : e.detect(bgr, "negatives-dev", file.filename().string())) {
            ++falseFaces;
            std::printf("  %-28s %4d x %-4d at (%d, %d) score %.3f turned %s (picture %d x %d)\n", file.filename().c_str(), f.box.width,
                        f.box.height, f.box.x, f.box.y, f.score, orientationName(f.orientation), bgr.cols, bgr.rows);
        }
    }
    std::printf("false faces: %d on %d pictures\n\n", falseFaces, pictures);
    return falseFaces;
}

struct GenderTally {
    int faces = 0, stated = 0, right = 0;
    double rangeErrorSum = 0;
    int aged = 0;
    void add(const Estimate& e) {
        ++faces;
        if (e.stated != te::Gender::Unknown) {
            ++stated;
            right += isRight(e) ? 1 : 0;
        }
        if (e.ageLo >= 0) {
            rangeErrorSum += rangeError(e);
            ++aged;
        }
    }
    void print(const char* name) const {
        std::printf("  %-8s faces %3d  stated %3d (%5.1f %%)  right %3d (%5.1f %% of stated)", name, faces, stated,
                    faces ? 100.0 * stated / faces : 0.0, right, stated ? 100.0 * right / stated : 0.0);
        if (aged) std::printf("  age range-error %.2f y", rangeErrorSum / aged);
        std::printf("\n");
    }
};

void facesDev(Engine& e, const fs::path& dir, std::vector<Estimate>& dump) {
    std::printf("== faces-dev: face counts and the gender of the largest face\n");
    std::ifstream in(dir / "labels.json");
    const json labels = json::parse(in);
    int pictures = 0, counted = 0;
    GenderTally gender;
    for (const json& img : labels["images"]) {
        if (img.value("format", "") != "jpeg") continue;
        const std::string name = img["file"];
        const cv::Mat bgr = decode(dir / name);
        if (bgr.empty()) continue;
        ++pictures;
        const auto faces = e.detect(bgr, "faces-dev", name);
        const int n = static_cast<int>(faces.size());
        const bool exact = img.contains("faces") && !img["faces"].is_null();
        const int want = exact ? img["faces"].get<int>() : img.value("faces_min", 1);
        const bool ok = exact ? n == want : n >= want;
        counted += ok ? 1 : 0;
        if (!ok) std::printf("  %-28s %d faces, labelled %s%d\n", name.c_str(), n, exact ? "" : ">= ", want);
        if (faces.empty() || !img.contains("gender") || img["gender"].is_null()) continue;
        Estimate est = estimateOf(e, bgr, faces.front());
        est.set = "faces-dev";
        est.file = name;
        est.labelGender = img["gender"];
        gender.add(est);
        dump.push_back(est);
    }
    std::printf("face counts as labelled: %d of %d pictures\n", counted, pictures);
    gender.print("gender");
    std::printf("\n");
}

// The three turns of a picture, with the orientation that turns each copy's faces back upright.
constexpr std::pair<int, te::Orientation> kTurns[] = {{cv::ROTATE_90_CLOCKWISE, te::Orientation::Rot270},
                                                      {cv::ROTATE_180, te::Orientation::Rot180},
                                                      {cv::ROTATE_90_COUNTERCLOCKWISE, te::Orientation::Rot90}};

// Turned copies right per turn, and what the wrong ones gave.
struct TurnTally {
    std::map<te::Orientation, std::pair<int, int>> rightOf;  // lying -> (right, copies)
    void add(te::Orientation lying, bool right) {
        auto& [r, n] = rightOf[lying];
        r += right ? 1 : 0;
        ++n;
    }
    void print(const char* what) const {
        int right = 0, copies = 0;
        for (const auto& [lying, count] : rightOf) {
            right += count.first;
            copies += count.second;
        }
        const auto of = [&](te::Orientation lying) { return rightOf.count(lying) ? rightOf.at(lying) : std::pair<int, int>{}; };
        const auto [r90, n90] = of(te::Orientation::Rot270);
        const auto [r180, n180] = of(te::Orientation::Rot180);
        const auto [r270, n270] = of(te::Orientation::Rot90);
        std::printf("%s: %d of %d (turned 90: %d of %d, 180: %d of %d, 270: %d of %d)\n\n", what, right, copies, r90, n90, r180, n180, r270, n270);
    }
};

// The turn as a user sees it: a picture turned clockwise by 90 gives faces lying Rot270.
const char* turnName(te::Orientation lying) {
    switch (lying) {
    case te::Orientation::Rot270: return "90";
    case te::Orientation::Rot180: return "180";
    case te::Orientation::Rot90: return "270";
    default: return "0";
    }
}

// Each one-face picture turned three ways: the turned copy should give one face whose orientation
// turns it back upright.
void turnedFacesDev(Engine& e, const fs::path& dir) {
    std::printf("== faces-dev turned: one-face pictures turned by 90, 180 and 270 degrees\n");
    std::ifstream in(dir / "labels.json");
    const json labels = json::parse(in);
    TurnTally tally;
    for (const json& img : labels["images"]) {
        if (img.value("format", "") != "jpeg" || !img.contains("faces") || img["faces"].is_null() || img["faces"].get<int>() != 1) continue;
        const std::string name = img["file"];
        const cv::Mat bgr = decode(dir / name);
        if (bgr.empty()) continue;
        for (const auto& [code, lying] : kTurns) {
            cv::Mat turned;
            cv::rotate(bgr, turned, code);
            const auto faces = e.detect(turned, "faces-dev turned", name + " " + turnName(lying));
            const bool right = faces.size() == 1 && faces[0].orientation == lying;
            tally.add(lying, right);
            if (!right)
                std::printf("  %-28s turned %s: %zu faces%s\n", name.c_str(), turnName(lying), faces.size(),
                            faces.empty() ? "" : (std::string(", first lying ") + orientationName(faces[0].orientation)).c_str());
        }
    }
    tally.print("turned copies giving their one face, lying as turned");
}

void fairface(Engine& e, const fs::path& dir, std::vector<Estimate>& dump) {
    std::printf("== fairface-dev: the central face, its gender and age\n");
    std::ifstream in(dir / "labels.tsv");
    std::string line;
    std::getline(in, line);  // header
    int pictures = 0, found = 0, turned = 0;
    std::map<int, GenderTally> byGroup;
    GenderTally all;
    std::vector<Estimate> estimates;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Estimate est;
        fields >> est.file >> est.labelGender >> est.ageLo >> est.ageHi;
        est.set = "fairface-dev";
        const cv::Mat bgr = decode(dir / est.file);
        if (bgr.empty()) continue;
        ++pictures;
        const auto face = centralFace(e.detect(bgr, "fairface-dev", est.file), bgr.size());
        if (!face) {
            std::printf("  %-28s no central face\n", est.file.c_str());
            continue;
        }
        ++found;
        if (face->orientation != te::Orientation::Up) {
            ++turned;
            std::printf("  %-28s central face lying %s\n", est.file.c_str(), orientationName(face->orientation));
        }
        const Estimate got = estimateOf(e, bgr, *face);
        est.maleProbability = got.maleProbability;
        est.age = got.age;
        est.stated = got.stated;
        all.add(est);
        byGroup[est.ageLo].add(est);
        estimates.push_back(est);
        dump.push_back(est);
    }
    std::printf("central face found: %d of %d pictures, %d of them not lying upright\n", found, pictures, turned);
    all.print("all");
    for (const auto& [lo, tally] : byGroup) {
        char name[16];
        std::snprintf(name, sizeof name, "%d+", lo);
        tally.print(name);
    }
    // The curves behind the band: a fixed width for every face, then a width for faces
    // estimated under 18 with 0.05 for the others (the family the product's band is from).
    auto curve = [&](const char* title, double adultWidth) {
        std::printf("%s\n", title);
        for (double width : {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45}) {
            int stated = 0, right = 0;
            for (const Estimate& est : estimates) {
                const double w = adultWidth < 0 || te::ageYears(est.age) < 18 ? width : adultWidth;
                if (std::abs(est.maleProbability - 0.5) < w) continue;
                ++stated;
                right += (est.maleProbability > 0.5) == (est.labelGender == "male") ? 1 : 0;
            }
            std::printf("  width %.2f  stated %5.1f %%  right %5.1f %%\n", width,
                        estimates.empty() ? 0.0 : 100.0 * stated / estimates.size(), stated ? 100.0 * right / stated : 0.0);
        }
    };
    curve("accuracy of the stated genders against their share, unknown when |P(male) - 0.5| < width:", -1);
    curve("the same with the width for faces estimated under 18 only, 0.05 for the others:", 0.05);
    std::printf("\n");
}

// Each fairface-dev picture whose central face is found upright, turned three ways: right when
// the turned copy's central face lies as turned; its stated gender is compared with the upright
// copy's.
void turnedFairface(Engine& e, const fs::path& dir) {
    std::printf("== fairface-dev turned: the central face of each picture turned by 90, 180 and 270 degrees\n");
    std::ifstream in(dir / "labels.tsv");
    std::string line;
    std::getline(in, line);  // header
    TurnTally tally;
    int sameGender = 0, copies = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file;
        fields >> file;
        const cv::Mat bgr = decode(dir / file);
        if (bgr.empty()) continue;
        const auto upright = centralFace(e.detect(bgr, "fairface-dev", file), bgr.size());
        if (!upright) continue;
        const te::Gender uprightGender = estimateOf(e, bgr, *upright).stated;
        for (const auto& [code, lying] : kTurns) {
            cv::Mat turned;
            cv::rotate(bgr, turned, code);
            const auto face = centralFace(e.detect(turned, "fairface-dev turned", file + " " + turnName(lying)), turned.size());
            const bool right = face && face->orientation == lying;
            tally.add(lying, right);
            ++copies;
            if (right && estimateOf(e, turned, *face).stated == uprightGender) ++sameGender;
            if (!right)
                std::printf("  %-28s turned %s: %s\n", file.c_str(), turnName(lying),
                            face ? (std::string("central face lying ") + orientationName(face->orientation)).c_str() : "no central face");
        }
    }
    std::printf("right and stating the upright copy's gender: %d of %d\n", sameGender, copies);
    tally.print("turned copies whose central face lies as turned");
}

// Group photos: recall by count against the faces counted by eye, and the extras.
void groupsDev(Engine& e, const fs::path& dir) {
    std::printf("== groups-dev: faces found in group photos (recall by count, extras beyond faces_max)\n");
    std::ifstream in(dir / "labels.tsv");
    std::string line;
    std::getline(in, line);  // header
    int counted = 0, found = 0, extra = 0, pictures = 0, short_ = 0, turned = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file;
        int counted_ = 0, facesMax = 0;
        if (!(fields >> file >> counted_ >> facesMax)) continue;
        const cv::Mat bgr = decode(dir / file);
        if (bgr.empty()) continue;
        ++pictures;
        const auto faces = e.detect(bgr, "groups-dev", file);
        e.draw(bgr, faces, file);
        const int n = static_cast<int>(faces.size());
        turned += static_cast<int>(std::count_if(faces.begin(), faces.end(), [](const te::DetectedFace& f) { return f.orientation != te::Orientation::Up; }));
        counted += counted_;
        found += std::min(n, counted_);
        extra += std::max(0, n - facesMax);
        if (n < counted_) ++short_;
        if (n < counted_ || n > facesMax)
            std::printf("  %-48s %4d x %-4d found %2d, counted %2d (at most %2d)\n", file.c_str(), bgr.cols, bgr.rows, n, counted_, facesMax);
    }
    std::printf("recall by count: %d of %d = %.3f; extra faces: %d; photos short: %d of %d; faces not lying upright: %d\n\n", found, counted,
                counted ? static_cast<double>(found) / counted : 0.0, extra, short_, pictures, turned);
}

// LFW View 1: each picture's labelled face is at its centre.
void lfwDev(Engine& e, const fs::path& dir) {
    std::printf("== lfw-dev: pictures giving a face at the centre\n");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "images"))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int central = 0, pictures = 0, turned = 0;
    for (const fs::path& file : files) {
        const cv::Mat bgr = decode(file);
        if (bgr.empty()) continue;
        ++pictures;
        const auto faces = e.detect(bgr, "lfw-dev", file.filename().string());
        if (const auto face = centralFace(faces, bgr.size())) {
            ++central;
            if (face->orientation != te::Orientation::Up) {
                ++turned;
                std::printf("  %-40s central face lying %s\n", file.filename().c_str(), orientationName(face->orientation));
            }
            continue;
        }
        e.draw(bgr, faces, file.filename().string());
        std::printf("  %-40s no central face (%zu faces", file.filename().c_str(), faces.size());
        for (const auto& f : faces) std::printf(" %dx%d at (%d, %d)", f.box.width, f.box.height, f.box.x, f.box.y);
        std::printf(")\n");
    }
    std::printf("central face found: %d of %d pictures, %d of them not lying upright\n\n", central, pictures, turned);
}

void refusals(const Engine& e) {
    std::printf("== second opinion: faces the whole picture's look doubted (person / animal scores there, then in the closer look)\n");
    int refused = 0;
    for (const Refusal& r : e.refusals) {
        refused += r.face.kept ? 0 : 1;
        std::printf("  %-7s %-16s %-40s %4d x %-4d at (%d, %d) score %.3f  %.3f / %.3f", r.face.kept ? "kept" : "REFUSED", r.set.c_str(),
                    r.file.c_str(), r.face.box.width, r.face.box.height, r.face.box.x, r.face.box.y, r.face.score, r.face.person, r.face.animal);
        if (r.face.lookedCloser) std::printf("  closer %.3f / %.3f\n", r.face.closePerson, r.face.closeAnimal);
        else std::printf("  no closer look\n");
    }
    std::printf("doubted: %zu, refused: %d\n\n", e.refusals.size(), refused);
}

void agreement(const fs::path& models, const fs::path& shared, te::Precision tested) {
    std::printf("== agree: %s against fp32, what a user sees\n", te::precisionName(tested));
    tamblet::tools::TaskAgreement a(models, te::Precision::Fp32, tested);
    std::size_t before = 0;
    int differing = 0;
    const auto mark = [&] {  // where the next set's figures start
        before = static_cast<std::size_t>(a.tally().pictures);
        differing = static_cast<int>(a.tally().differences.size());
    };
    const auto report = [&](const char* set, std::size_t picturesBefore, int differingBefore) {
        const auto& t = a.tally();
        std::printf("  %-14s %4zu pictures, %3d differences\n", set, static_cast<std::size_t>(t.pictures) - picturesBefore,
                    static_cast<int>(t.differences.size()) - differingBefore);
    };
    for (const char* set : {"faces-dev", "negatives-dev", "groups-dev"}) {
        if (!fs::is_directory(shared / set)) continue;
        mark();
        for (const fs::path& f : jpegsIn(shared / set)) a.add(std::string(set) + "/" + f.filename().string(), decode(f));
        report(set, before, differing);
    }
    if (fs::is_directory(shared / "fairface-dev")) {
        mark();
        for (const auto& [file, label] : tamblet::tools::readFairfaceLabels(shared / "fairface-dev"))
            a.add("fairface-dev/" + file, decode(shared / "fairface-dev" / file), label);
        report("fairface-dev", before, differing);
    }
    if (fs::is_directory(shared / "lfw-dev" / "images")) {
        mark();
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(shared / "lfw-dev" / "images"))
            if (e.is_regular_file() && e.path().extension() == ".jpg") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) a.add("lfw-dev/" + f.filename().string(), decode(f));
        report("lfw-dev", before, differing);
    }
    const auto& t = a.tally();
    std::printf("same face count: %d of %d pictures; faces at IoU >= %.2f: %d of %d (worst %.3f)\n", t.sameCount, t.pictures,
                tamblet::tools::kAgreeingIoU, t.facesAgreeing, t.faces, t.worstIoU);
    for (const auto& d : t.differences) std::printf("  %s\n", d.c_str());
    const auto ga = [](const char* name, const tamblet::tools::GenderAgeTally& g) {
        std::printf("  %-5s fairface-dev central faces %3d  stated %5.1f %%  right %5.1f %% of stated  age range-error %.2f y\n", name, g.faces,
                    g.statedShare(), g.rightShare(), g.rangeError());
    };
    ga("fp32", t.reference);
    ga(te::precisionName(tested), t.tested);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path shared = TAMBLET_SHARED_DIR, models = TAMBLET_MODEL_DIR, dumpFile, drawDir;
    std::string only;
    std::optional<te::Precision> agree;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--shared") shared = argv[i + 1];
        else if (opt == "--models") models = argv[i + 1];
        else if (opt == "--dump") dumpFile = argv[i + 1];
        else if (opt == "--draw") drawDir = argv[i + 1];
        else if (opt == "--only") only = "," + std::string(argv[i + 1]) + ",";
        else if (opt == "--agree" && (agree = te::parsePrecision(argv[i + 1])) && *agree != te::Precision::Fp32) continue;
        else {
            std::fprintf(stderr, "usage: devfigures [--shared DIR] [--models DIR] [--dump FILE.tsv] [--only SET,...] [--draw DIR] [--agree bf16|int8]\n");
            return 2;
        }
    }
    if (!fs::is_directory(shared / "faces-dev")) {
        std::fprintf(stderr, "devfigures: no development sets in %s\n", shared.c_str());
        return 1;
    }
    Engine engine{te::FaceDetector(models, te::DetectorSettings{}), te::FaceEstimator(models), {}, drawDir};
    if (!drawDir.empty()) fs::create_directories(drawDir);
    const auto wanted = [&](const char* set) { return only.empty() || only.find("," + std::string(set) + ",") != std::string::npos; };
    std::vector<Estimate> dump;
    if (wanted("demo")) demoPhotos(engine, TAMBLET_DEMO_DIR);
    if (wanted("negatives") && fs::is_directory(shared / "negatives-dev")) negatives(engine, shared / "negatives-dev");
    if (wanted("faces")) facesDev(engine, shared / "faces-dev", dump);
    if (wanted("turned")) turnedFacesDev(engine, shared / "faces-dev");
    if (wanted("fairface") && fs::is_directory(shared / "fairface-dev")) fairface(engine, shared / "fairface-dev", dump);
    if (wanted("turned") && fs::is_directory(shared / "fairface-dev")) turnedFairface(engine, shared / "fairface-dev");
    if (wanted("groups") && fs::is_directory(shared / "groups-dev")) groupsDev(engine, shared / "groups-dev");
    if (wanted("lfw") && fs::is_directory(shared / "lfw-dev")) lfwDev(engine, shared / "lfw-dev");
    if (agree && wanted("agree")) agreement(models, shared, *agree);
    refusals(engine);
    if (!dumpFile.empty()) {
        std::ofstream out(dumpFile);
        out << "set\tfile\tp_male\tage\tgender\tage_lo\tage_hi\n";
        for (const Estimate& e : dump)
            out << e.set << '\t' << e.file << '\t' << e.maleProbability << '\t' << e.age << '\t' << e.labelGender << '\t' << e.ageLo
                << '\t' << e.ageHi << '\n';
    }
    return 0;
}
