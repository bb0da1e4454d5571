// tamblet-cli end to end: JSON lines per picture, errors that do not stop the run, the
// comparison text, pairs with relative paths, usage errors. Runs the built program on the
// demo photos and on small files written to a temporary folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "sdk/FaceSDK_Format.h"

namespace {

using json = nlohmann::json;

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string err;
};

const QString kCli = QStringLiteral(TAMBLET_BIN_DIR "/tamblet-cli");
const QString kDemo = QStringLiteral(TAMBLET_DEMO_DIR);

RunResult RunCli(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");  // decimal point "." in the label
    p.setProcessEnvironment(env);
    p.start(kCli, args);
    EXPECT_TRUE(p.waitForFinished(300000)) << "tamblet-cli did not finish";
    RunResult r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) r.lines.push_back(line.toStdString());
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// An 8-bit grey BMP without faces.
QByteArray GreyBmp(int w, int h) {
    const int stride = (w + 3) / 4 * 4;
    const int offset = 14 + 40 + 256 * 4;
    QByteArray b;
    auto u16 = [&](int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](int v) { u16(v & 0xFFFF); u16((v >> 16) & 0xFFFF); };
    b.append("BM");
    u32(offset + stride * h); u32(0); u32(offset);
    u32(40); u32(w); u32(h); u16(1); u16(8); u32(0); u32(stride * h); u32(2835); u32(2835); u32(256); u32(0);
    for (int i = 0; i < 256; ++i) b.append(char(i)).append(char(i)).append(char(i)).append(char(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x) b.append(char((x * 5 + y * 3) & 0xFF));
    return b;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(kCli)) GTEST_SKIP() << "tamblet-cli is not built (no face libraries yet)";
        if (!QFile::exists(kDemo + "/sample1.jpg")) GTEST_SKIP() << "demo photos missing: run scripts/fetch-models.sh";
        ASSERT_TRUE(dir_.isValid());
        Write("grey.bmp", GreyBmp(40, 30));
        Write("notes.png", "not a picture");
        Write("broken.jpg", GreyBmp(8, 8));  // a BMP under a JPEG name
        // Relative names for the pairs file: links, never copies of the photos.
        for (const char* s : {"sample1.jpg", "sample2.jpg"})
            ASSERT_TRUE(QFile::link(kDemo + "/" + s, Path(s)));
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(CliTest, AnalyzeWritesOneLinePerPictureAndGoesOnAfterErrors) {
    const RunResult r = RunCli({"analyze", kDemo + "/sample1.jpg", Path("missing.jpg"), Path("notes.png"),
                             Path("broken.jpg"), Path("grey.bmp"), kDemo + "/sample6.jpg"});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 6u) << r.err;
    std::vector<json> j;
    for (const auto& line : r.lines) j.push_back(json::parse(line));

    for (int i : {0, 5}) {
        EXPECT_EQ(j[i]["bitcount"], 24);
        EXPECT_EQ(j[i]["result"], true);
        EXPECT_GT(j[i]["width"].get<int>(), 100);
        EXPECT_GT(j[i]["ms"]["analyze"].get<double>(), 0.0);
        for (const auto& face : j[i]["faces"]) {
            const auto rect = face["rect"].get<std::vector<int>>();
            ASSERT_EQ(rect.size(), 4u);
            EXPECT_LT(rect[0], rect[2]);
            EXPECT_LT(rect[1], rect[3]);
            EXPECT_LE(rect[2], j[i]["width"].get<int>());
            EXPECT_GT(face["age"].get<int>(), 0);
            EXPECT_TRUE(face["gender"] == 0 || face["gender"] == 1 || face["gender"] == -1);
            EXPECT_FALSE(face.contains("feature"));
        }
    }
    EXPECT_EQ(j[0]["file"], (kDemo + "/sample1.jpg").toStdString());
    EXPECT_EQ(j[0]["faces"].size(), 3u);
    EXPECT_EQ(j[5]["faces"].size(), 4u);

    EXPECT_EQ(j[1], (json{{"file", Path("missing.jpg").toStdString()}, {"error", "file not found"}}));
    EXPECT_EQ(j[2], (json{{"file", Path("notes.png").toStdString()}, {"error", "no reader for this extension"}}));
    EXPECT_EQ(j[3].size(), 2u);
    EXPECT_EQ(j[3]["error"].get<std::string>().rfind("JPEG error #", 0), 0u) << j[3];

    EXPECT_EQ(j[4]["bitcount"], 8);
    EXPECT_EQ(j[4]["result"], true);  // detection ran and found nothing
    EXPECT_TRUE(j[4]["faces"].empty());

    const RunResult ok = RunCli({"analyze", Path("grey.bmp")});
    EXPECT_EQ(ok.exitCode, 0);
}

TEST_F(CliTest, FeaturesAreBase64BlocksOfOneSize) {
    const RunResult r = RunCli({"analyze", "--features", kDemo + "/sample2.jpg", Path("sample2.jpg")});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    const json a = json::parse(r.lines[0]), b = json::parse(r.lines[1]);
    ASSERT_EQ(a["faces"].size(), 3u);
    qsizetype size = -1;
    for (std::size_t i = 0; i < a["faces"].size(); ++i) {
        ASSERT_TRUE(a["faces"][i]["feature"].is_string());
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(a["faces"][i]["feature"].get<std::string>()),
                                   QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_GT(bytes.size(), 128 * 4);
        if (size >= 0) {
            EXPECT_EQ(bytes.size(), size);
        }
        size = bytes.size();
        // The same picture gives the same faces and features.
        EXPECT_EQ(a["faces"][i], b["faces"][i]);
    }
}

TEST_F(CliTest, CompareMatchesTheFirstFacesWithTheWindowsLabel) {
    QLocale::setDefault(QLocale::c());
    const RunResult same = RunCli({"compare", kDemo + "/sample1.jpg", Path("sample1.jpg")});
    EXPECT_EQ(same.exitCode, 0);
    ASSERT_EQ(same.lines.size(), 1u) << same.err;
    const json s = json::parse(same.lines[0]);
    const float score = s["score"].get<float>();
    EXPECT_GT(score, 0.99f);
    EXPECT_EQ(s["label"], FormatSimilarity(score).toStdString());

    const RunResult other = RunCli({"compare", kDemo + "/sample1.jpg", kDemo + "/sample4.jpg"});
    ASSERT_EQ(other.lines.size(), 1u);
    const json o = json::parse(other.lines[0]);
    EXPECT_GE(o["score"].get<float>(), 0.0f);
    EXPECT_LT(o["score"].get<float>(), score);
    EXPECT_EQ(o["label"], FormatSimilarity(o["score"].get<float>()).toStdString());

    const RunResult none = RunCli({"compare", kDemo + "/sample1.jpg", Path("grey.bmp")});
    EXPECT_EQ(none.exitCode, 0);
    ASSERT_EQ(none.lines.size(), 1u);
    EXPECT_EQ(json::parse(none.lines[0]), (json{{"score", nullptr}}));

    const RunResult missing = RunCli({"compare", Path("missing.jpg"), kDemo + "/sample1.jpg"});
    EXPECT_EQ(missing.exitCode, 1);
    ASSERT_EQ(missing.lines.size(), 2u);
    EXPECT_EQ(json::parse(missing.lines[0])["error"], "file not found");
    EXPECT_EQ(json::parse(missing.lines[1]), (json{{"score", nullptr}}));
}

TEST_F(CliTest, PairsResolvesRelativePathsAndAnalysesEachPictureOnce) {
    const std::string absolute1 = (kDemo + "/sample1.jpg").toStdString();
    Write("pairs.tsv", QByteArray::fromStdString("sample1.jpg\tsample2.jpg\tsame\n"
                                                 "\n"
                                                 "sample2.jpg\t" + absolute1 + "\r\n"
                                                 "sample1.jpg\tgrey.bmp\tdifferent\n"
                                                 "onlyone.jpg\n"
                                                 "sample1.jpg\tmissing.jpg\tdifferent\n"
                                                 "sample1.jpg\tsample2.jpg\n"));
    const RunResult r = RunCli({"pairs", Path("pairs.tsv")});
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> tsv;
    std::vector<json> errors;
    for (const auto& line : r.lines) {
        if (line.starts_with("{"))
            errors.push_back(json::parse(line));
        else
            tsv.push_back(line);
    }
    ASSERT_EQ(tsv.size(), 5u) << r.err;
    const auto score = [](const std::string& line) { return line.substr(line.rfind('\t') + 1); };
    EXPECT_TRUE(tsv[0].starts_with("sample1.jpg\tsample2.jpg\t")) << tsv[0];
    const float s12 = std::stof(score(tsv[0]));
    EXPECT_GT(s12, 0.0f);
    EXPECT_LT(s12, 0.8f);  // two different people
    EXPECT_EQ(tsv[1], "sample2.jpg\t" + absolute1 + "\t" + score(tsv[0]));  // symmetric, same features
    EXPECT_EQ(tsv[2], "sample1.jpg\tgrey.bmp\tnone");
    EXPECT_EQ(tsv[3], "sample1.jpg\tmissing.jpg\tnone");
    EXPECT_EQ(tsv[4], tsv[0].substr(0, tsv[0].rfind('\t')) + "\t" + score(tsv[0]));

    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["error"], "line 5: expected pathA<TAB>pathB");
    EXPECT_EQ(errors[1], (json{{"file", "missing.jpg"}, {"error", "file not found"}}));
    // sample1 by its link and by its absolute path are two paths; grey and missing once each.
    EXPECT_NE(r.err.find("5 pairs, 5 pictures analysed"), std::string::npos) << r.err;
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    for (const QStringList& args : {QStringList{}, QStringList{"analyze"}, QStringList{"compare", "a.jpg"},
                                    QStringList{"pairs"}, QStringList{"identify", "a.jpg"}}) {
        const RunResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_TRUE(r.lines.empty());
    }
    const RunResult pairs = RunCli({"pairs", Path("nothing.tsv")});
    EXPECT_EQ(pairs.exitCode, 1);
    ASSERT_EQ(pairs.lines.size(), 1u);
    EXPECT_EQ(json::parse(pairs.lines[0])["error"], "cannot open the pairs file");
}
