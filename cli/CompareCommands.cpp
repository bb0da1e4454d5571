// compare and pairs: similarities of first faces, on one engine set.
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include <QDir>
#include <QFileInfo>

#include "CliEngineSet.h"
#include "CommandRun.h"
#include "PictureAnalysis.h"
#include "sdk/FaceSDK_Format.h"

namespace {

// Called right after Make(), so that the warnings come before the results they may explain.
void Warn(const TCommandRun& ARun, TEngineSets& AEngines) {
    for (const std::string& w : AEngines.TakeWarnings()) ARun.Err << w << '\n';
}

}  // namespace

// Analyses both pictures before writing anything, so a run where both fail names both. The score
// line is written in every case: with one unreadable picture the output is its error line, then a
// null score without a label, and the status is 1. A missing feature alone leaves the status at 0.
int RunCompareCommand(const TCommandRun& ARun) {
    TEngineSets engines;
    const auto sdk = engines.Make();
    Warn(ARun, engines);
    const std::string& file1 = ARun.Options.Operands[0];
    const std::string& file2 = ARun.Options.Operands[1];
    const TPictureAnalysis a = AnalysePicture(*sdk, file1, file1);
    const TPictureAnalysis b = AnalysePicture(*sdk, file2, file2);
    int status = 0;
    for (const TPictureAnalysis* p : {&a, &b}) {
        if (!p->Failed()) continue;
        ARun.Out << JsonLine(ErrorJson(p->File, p->Error));
        ARun.Err << ErrorLine(p->File, p->Error) << '\n';
        status = 1;
    }
    nlohmann::ordered_json j;
    if (a.FirstFeature() && b.FirstFeature()) {
        // Slot 1 first, as the window matches.
        const float score = sdk->MatchFace(*a.FirstFeature(), *b.FirstFeature());
        j["score"] = ScoreJson(score);
        j["label"] = FormatSimilarity(score).toStdString();
    } else {
        j["score"] = nullptr;
    }
    ARun.Out << JsonLine(j);
    return status;
}

// Reads the list line by line and writes each score as soon as it is known. Pictures are analysed
// when a line first names them and kept in a map for later lines, so memory grows with the number
// of different pictures, not of pairs.
int RunPairsCommand(const TCommandRun& ARun) {
    const std::string& pairsFile = ARun.Options.Operands[0];
    std::ifstream in(pairsFile, std::ios::binary);
    // On Linux a folder can be opened as a stream and fails only on reading, so it is ruled out
    // separately.
    if (!in || std::filesystem::is_directory(pairsFile)) {
        ARun.Out << JsonLine(ErrorJson(pairsFile, "cannot open the pairs file"));
        ARun.Err << ErrorLine(pairsFile, "cannot open the pairs file") << '\n';
        return 1;
    }
    TEngineSets engines;
    const auto sdk = engines.Make();
    Warn(ARun, engines);
    const QDir folder = QFileInfo(QString::fromStdString(pairsFile)).absoluteDir();
    // Map nodes stay in place when others are added. The loop below relies on this: it holds a
    // reference to the first picture while the second may be inserted.
    std::map<QString, TPictureAnalysis> analysed;  // by absolute path
    int status = 0;
    int pairs = 0;

    // Looks a name up by its cleaned absolute path, so "a.jpg" and "./a.jpg" share one analysis. A
    // failure is kept too: it is reported once, under the name that came first, and later pairs
    // with that picture just score "none".
    auto analysis = [&](const std::string& AName) -> const TPictureAnalysis& {
        const QString given = QString::fromStdString(AName);
        const QString path = QDir::cleanPath(QFileInfo(given).isAbsolute() ? given : folder.filePath(given));
        auto it = analysed.find(path);
        if (it == analysed.end()) {
            it = analysed.emplace(path, AnalysePicture(*sdk, AName, path.toStdString())).first;
            if (it->second.Failed()) {
                ARun.Out << JsonLine(ErrorJson(AName, it->second.Error));
                ARun.Err << ErrorLine(AName, it->second.Error) << '\n';
                status = 1;
            }
            // Only the first feature is needed from here on.
            it->second.Faces.reset();
        }
        return it->second;
    };

    std::string line;
    // The number goes up for skipped lines too, so an error names the line as an editor counts it.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto tab1 = line.find('\t');
        // For "a<TAB>b<TAB>x" the tabs are at 1 and 3, so the second name is substr(2, 1), "b",
        // and the rest is ignored. Without a second tab the length is huge and substr cuts it at
        // the end of the line.
        const auto tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        const std::string nameA = line.substr(0, tab1);
        const std::string nameB = tab1 == std::string::npos ? "" : line.substr(tab1 + 1, tab2 - tab1 - 1);
        if (nameA.empty() || nameB.empty()) {
            const std::string error = "line " + std::to_string(number) + ": expected pathA<TAB>pathB";
            ARun.Out << JsonLine(ErrorJson(pairsFile, error));
            ARun.Err << ErrorLine(pairsFile, error) << '\n';
            status = 1;
            continue;
        }
        const TPictureAnalysis& a = analysis(nameA);
        const TPictureAnalysis& b = analysis(nameB);
        std::string score = "none";
        if (a.FirstFeature() && b.FirstFeature()) score = ScoreText(sdk->MatchFace(*a.FirstFeature(), *b.FirstFeature()));
        ARun.Out << nameA << '\t' << nameB << '\t' << score << '\n';
        ++pairs;
    }
    // The map's size counts different paths, failed ones included; malformed lines are in neither
    // number.
    ARun.Err << "pairs: " << pairs << " pairs, " << analysed.size() << " pictures analysed\n";
    return status;
}
