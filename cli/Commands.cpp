#include "Commands.h"

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include <QDir>
#include <QFileInfo>

#include "ExtractionLog.h"
#include "PictureAnalysis.h"
#include "sdk/FaceSDK_Format.h"
#include "toolkit/FpuMask.h"

namespace {

void WriteLine(std::ostream& AOut, const nlohmann::ordered_json& AJson) {
    // Invalid UTF-8 in a file name must not end the run.
    AOut << AJson.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

nlohmann::ordered_json ErrorJson(const std::string& AFile, const std::string& AError) {
    nlohmann::ordered_json j;
    j["file"] = AFile;
    j["error"] = AError;
    return j;
}

const char* const kUsage =
    "usage: tamblet-cli analyze [--features] IMAGE...\n"
    "       tamblet-cli compare IMAGE1 IMAGE2\n"
    "       tamblet-cli pairs FILE\n";

// Reads the engine set's handles to warn when an engine is missing.
class TCliEngineSet : public TFaceSDK {
public:
    TCliEngineSet() : TFaceSDK(RecordingVendorApi()) {}
    std::vector<std::string> Missing() const {
        std::vector<std::string> missing;
        if (!FFaceDetectionEngine) missing.emplace_back("detection");
        if (!FFaceRecognitionEngine) missing.emplace_back("recognition");
        if (!FFaceAgeEngine) missing.emplace_back("age");
        if (!FFaceGenderEngine) missing.emplace_back("gender");
        return missing;
    }
};

}  // namespace

int RunAnalyze(TFaceSDK& ASdk, const std::vector<std::string>& AFiles, bool AWithFeatures, std::ostream& AOut) {
    int status = 0;
    for (const std::string& file : AFiles) {
        const TPictureAnalysis a = AnalysePicture(ASdk, file, file);
        if (a.Failed()) status = 1;
        WriteLine(AOut, AnalysisJson(a, AWithFeatures));
        AOut.flush();
    }
    return status;
}

int RunCompare(TFaceSDK& ASdk, const std::string& AFile1, const std::string& AFile2, std::ostream& AOut) {
    const TPictureAnalysis a = AnalysePicture(ASdk, AFile1, AFile1);
    const TPictureAnalysis b = AnalysePicture(ASdk, AFile2, AFile2);
    int status = 0;
    for (const TPictureAnalysis* p : {&a, &b}) {
        if (!p->Failed()) continue;
        WriteLine(AOut, ErrorJson(p->File, p->Error));
        status = 1;
    }
    nlohmann::ordered_json j;
    if (a.FirstFeature() && b.FirstFeature()) {
        // Slot 1 first, as the window matches.
        const float score = ASdk.MatchFace(*a.FirstFeature(), *b.FirstFeature());
        j["score"] = ScoreJson(score);
        j["label"] = FormatSimilarity(score).toStdString();
    } else {
        j["score"] = nullptr;
    }
    WriteLine(AOut, j);
    return status;
}

int RunPairs(TFaceSDK& ASdk, const std::string& APairsFile, std::ostream& AOut, std::ostream& AErr) {
    std::ifstream in(APairsFile, std::ios::binary);
    if (!in) {
        WriteLine(AOut, ErrorJson(APairsFile, "cannot open the pairs file"));
        return 1;
    }
    const QDir folder = QFileInfo(QString::fromStdString(APairsFile)).absoluteDir();
    std::map<QString, TPictureAnalysis> analysed;  // by absolute path
    int status = 0;
    int pairs = 0;

    auto analysis = [&](const std::string& AName) -> const TPictureAnalysis& {
        const QString given = QString::fromStdString(AName);
        const QString path = QDir::cleanPath(QFileInfo(given).isAbsolute() ? given : folder.filePath(given));
        auto it = analysed.find(path);
        if (it == analysed.end()) {
            it = analysed.emplace(path, AnalysePicture(ASdk, AName, path.toStdString())).first;
            if (it->second.Failed()) {
                WriteLine(AOut, ErrorJson(AName, it->second.Error));
                status = 1;
            }
            // Only the first feature is needed from here on.
            it->second.Faces.reset();
        }
        return it->second;
    };

    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto tab1 = line.find('\t');
        const auto tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        const std::string nameA = line.substr(0, tab1);
        const std::string nameB = tab1 == std::string::npos ? "" : line.substr(tab1 + 1, tab2 - tab1 - 1);
        if (nameA.empty() || nameB.empty()) {
            nlohmann::ordered_json j = ErrorJson(APairsFile, "line " + std::to_string(number) +
                                                                 ": expected pathA<TAB>pathB");
            WriteLine(AOut, j);
            status = 1;
            continue;
        }
        const TPictureAnalysis& a = analysis(nameA);
        const TPictureAnalysis& b = analysis(nameB);
        std::string score = "none";
        if (a.FirstFeature() && b.FirstFeature()) score = ScoreText(ASdk.MatchFace(*a.FirstFeature(), *b.FirstFeature()));
        AOut << nameA << '\t' << nameB << '\t' << score << '\n';
        ++pairs;
    }
    AErr << "pairs: " << pairs << " pairs, " << analysed.size() << " pictures analysed\n";
    return status;
}

int RunCli(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
    if (AArgs.empty()) {
        AErr << kUsage;
        return 2;
    }
    const std::string& command = AArgs[0];
    std::vector<std::string> rest(AArgs.begin() + 1, AArgs.end());
    bool features = false;
    if (command == "analyze" && !rest.empty() && rest[0] == "--features") {
        features = true;
        rest.erase(rest.begin());
    }
    const bool valid = (command == "analyze" && !rest.empty()) || (command == "compare" && rest.size() == 2) ||
                       (command == "pairs" && rest.size() == 1);
    if (!valid) {
        AErr << kUsage;
        return 2;
    }

    // Every floating-point exception stays masked (on Linux an unmasked one ends the process).
    tk::SetFpuExceptionMask(tk::fpuAllExceptions);
    TCliEngineSet sdk;
    for (const std::string& engine : sdk.Missing())
        AErr << "warning: the " << engine << " engine did not start\n";

    if (command == "analyze") return RunAnalyze(sdk, rest, features, AOut);
    if (command == "compare") return RunCompare(sdk, rest[0], rest[1], AOut);
    return RunPairs(sdk, rest[0], AOut, AErr);
}
