// tamblet-cli end to end: JSON lines per picture, errors that do not stop the run, the
// comparison text, pairs with relative paths, usage errors, help and version, parallel runs,
// folders and standard input, identification against a gallery. Runs the built program on the
// demo photos and on small files written to a temporary folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>

#include <nlohmann/json.hpp>

#include "sdk/FaceSDK_Format.h"

namespace {

using json = nlohmann::json;

// exitCode stays at -1 unless the program ended by itself, so a crash matches no expected status.
// err keeps the raw text, and Lines splits it where the count matters.
struct RunResult {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string err;
};

const QString kCli = QStringLiteral(TAMBLET_BIN_DIR "/tamblet-cli");
const QString kDemo = QStringLiteral(TAMBLET_DEMO_DIR);

// Runs the program to its end with `input` on standard input and collects both outputs. Blank
// lines on standard output are dropped, so the line counts in the tests are of non-blank lines.
RunResult RunCli(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");  // decimal point "." in the label
    p.setProcessEnvironment(env);
    p.start(kCli, args);
    // Closing the channel after the write gives the program its end of input; without it, a run
    // that reads names through "-" would wait until the timeout.
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(300000)) << "tamblet-cli did not finish";
    RunResult r;
    // Qt's exitCode() means something only after a normal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) r.lines.push_back(line.toStdString());
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// An 8-bit grey BMP without faces.
QByteArray GreyBmp(int w, int h) {
    // BMP rows are padded to a multiple of four bytes: width 5 gives 8, width 40 stays 40.
    const int stride = (w + 3) / 4 * 4;
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of four bytes, at 1078.
    const int offset = 14 + 40 + 256 * 4;
    QByteArray b;
    // BMP numbers are little-endian: 1078 is 0x0436 and goes out as 36 04. u32 writes the low half
    // first for the same reason.
    auto u16 = [&](int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](int v) { u16(v & 0xFFFF); u16((v >> 16) & 0xFFFF); };
    b.append("BM");
    // File size, reserved field and pixel offset. For 40 by 30 the size is 1078 + 40 * 30 = 2278.
    u32(offset + stride * h); u32(0); u32(offset);
    // A positive height means the rows run from bottom to top. The 1 is the plane count, 8 the
    // bits per pixel, and the 0 after it says uncompressed; the image size counts padded rows.
    u32(40); u32(w); u32(h); u16(1); u16(8); u32(0); u32(stride * h); u32(2835); u32(2835); u32(256); u32(0);
    // Entry i has blue, green and red all equal to i, so a pixel's byte is its grey level.
    for (int i = 0; i < 256; ++i) b.append(char(i)).append(char(i)).append(char(i)).append(char(0));
    // A slanting ramp that wraps at 256: x 39, y 29 gives 195 + 87 = 282, stored as 26. It fills
    // the padding as well, which readers skip.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x) b.append(char((x * 5 + y * 3) & 0xFF));
    return b;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once and the test body is not run, so a machine without the
        // program or the photos reports skips instead of failures.
        if (!QFile::exists(kCli)) GTEST_SKIP() << "tamblet-cli is not built (no face libraries yet)";
        if (!QFile::exists(kDemo + "/sample1.jpg")) GTEST_SKIP() << "demo photos missing: run scripts/fetch-models.sh";
        ASSERT_TRUE(dir_.isValid());
        Write("grey.bmp", GreyBmp(40, 30));
        Write("notes.gif", "not a picture");
        Write("broken.jpg", GreyBmp(8, 8));  // a BMP under a JPEG name
        // Relative names for the pairs file: links, never copies of the photos.
        for (const char* s : {"sample1.jpg", "sample2.jpg"})
            ASSERT_TRUE(QFile::link(kDemo + "/" + s, Path(s)));
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Returns void because ASSERT_TRUE requires it. It does not create folders, so tests that
    // write into subfolders call mkpath first.
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(CliTest, AnalyzeWritesOneLinePerPictureAndGoesOnAfterErrors) {
    // Good photos stand at both ends, with three failures and a faceless picture between them, so
    // the last line shows that the run went on. The checks below use the positions in this list.
    const RunResult r = RunCli({"analyze", kDemo + "/sample1.jpg", Path("missing.jpg"), Path("notes.gif"),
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
            // The box is left, top, right, bottom, with right allowed to equal the width.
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

    // Comparing the whole object also proves that an error line holds no other keys, such as an
    // empty faces list.
    EXPECT_EQ(j[1], (json{{"file", Path("missing.jpg").toStdString()}, {"error", "file not found"}}));
    EXPECT_EQ(j[2], (json{{"file", Path("notes.gif").toStdString()}, {"error", "no reader for this extension"}}));
    EXPECT_EQ(j[3].size(), 2u);
    // rfind with position 0 tests for a prefix; the text after "#" is left open.
    EXPECT_EQ(j[3]["error"].get<std::string>().rfind("JPEG error #", 0), 0u) << j[3];

    EXPECT_EQ(j[4]["bitcount"], 8);
    EXPECT_EQ(j[4]["result"], true);  // detection ran and found nothing
    EXPECT_TRUE(j[4]["faces"].empty());

    // A picture without faces is a result and not a failure, so alone it gives status 0.
    const RunResult ok = RunCli({"analyze", Path("grey.bmp")});
    EXPECT_EQ(ok.exitCode, 0);
}

TEST_F(CliTest, FeaturesAreBase64BlocksOfOneSize) {
    // The second path is a link to the first photo, so the two lines must agree face by face.
    const RunResult r = RunCli({"analyze", "--features", kDemo + "/sample2.jpg", Path("sample2.jpg")});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    const json a = json::parse(r.lines[0]), b = json::parse(r.lines[1]);
    ASSERT_EQ(a["faces"].size(), 3u);
    qsizetype size = -1;
    for (std::size_t i = 0; i < a["faces"].size(); ++i) {
        ASSERT_TRUE(a["faces"][i]["feature"].is_string());
        // With this flag Qt returns an empty array on malformed input, so the size check below
        // also catches a bad encoding.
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
    // The expected label is made in this process, so its locale is set to C just as RunCli does
    // for the child; both then use "." as the decimal point.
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

    // Having no face to compare gives a null score and status 0. A picture that cannot be read, as
    // in the next run, gives status 1 and an error line ahead of the null score.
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
    // The rows cover a blank line, a CRLF ending, an absolute path, a picture without a face, a
    // row without a tab, a file that does not exist and a repeated pair. The third column is
    // optional.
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
        // Error objects and result rows share standard output; the opening brace tells them apart.
        if (line.starts_with("{"))
            errors.push_back(json::parse(line));
        else
            tsv.push_back(line);
    }
    ASSERT_EQ(tsv.size(), 5u) << r.err;
    const auto score = [](const std::string& line) { return line.substr(line.rfind('\t') + 1); };
    EXPECT_TRUE(tsv[0].starts_with("sample1.jpg\tsample2.jpg\t")) << tsv[0];
    // stof would throw on "none" and fail the test, so this also shows that both pictures had a
    // face.
    const float s12 = std::stof(score(tsv[0]));
    EXPECT_GT(s12, 0.0f);
    EXPECT_LT(s12, 0.8f);  // two different people
    EXPECT_EQ(tsv[1], "sample2.jpg\t" + absolute1 + "\t" + score(tsv[0]));  // symmetric, same features
    EXPECT_EQ(tsv[2], "sample1.jpg\tgrey.bmp\tnone");
    EXPECT_EQ(tsv[3], "sample1.jpg\tmissing.jpg\tnone");
    // The first row had "same" in its third column and this one has no such column; equal output
    // shows that the column is not carried over.
    EXPECT_EQ(tsv[4], tsv[0].substr(0, tsv[0].rfind('\t')) + "\t" + score(tsv[0]));

    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["error"], "line 5: expected pathA<TAB>pathB");
    // The file is named as written in the list, not by the full path it was resolved to.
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
    // A list that cannot be opened is a failure of the run and not of the command line: status 1
    // with a JSON error, where the cases above give 2 with empty standard output.
    const RunResult pairs = RunCli({"pairs", Path("nothing.tsv")});
    EXPECT_EQ(pairs.exitCode, 1);
    ASSERT_EQ(pairs.lines.size(), 1u);
    EXPECT_EQ(json::parse(pairs.lines[0])["error"], "cannot open the pairs file");
}

namespace {

// Unlike RunCli, this keeps empty lines, so a stray blank line on standard error would be counted.
// "a\n\nb" gives three lines; a final newline adds none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The JSON lines without their timings, which differ between any two runs.
std::vector<json> WithoutTimes(const std::vector<std::string>& lines) {
    std::vector<json> out;
    for (const auto& line : lines) {
        json j = json::parse(line);
        // Lines for failed pictures have no "ms"; erasing by key then does nothing.
        j.erase("ms");
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace

TEST_F(CliTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
    // "compare -h a.jpg" lacks an operand and still gets the help, because help wins over the
    // operand check.
    const std::pair<QStringList, std::string> cases[] = {
        {{"--help"}, "usage: tamblet-cli analyze"}, {{"-h"}, "identify"},
        {{"analyze", "--help"}, "--features"},     {{"compare", "-h", "a.jpg"}, "IMAGE1 IMAGE2"},
        {{"pairs", "--help"}, "<TAB>"},             {{"identify", "--help"}, "--gallery DIR"},
    };
    for (const auto& [args, word] : cases) {
        const RunResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.empty()) << r.err;
        std::string out;
        for (const auto& line : r.lines) out += line + "\n";
        EXPECT_NE(out.find(word), std::string::npos) << out;
        EXPECT_NE(out.find("Exit status"), std::string::npos) << out;
    }
    const RunResult v = RunCli({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    ASSERT_EQ(v.lines.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(v.lines[0]).contains(QRegularExpression("^tamblet-cli \\d+\\.\\d+\\.\\d+")))
        << v.lines[0];
}

TEST_F(CliTest, BadOptionsAndMissingFilesGiveOneLineOnStandardError) {
    struct Case {
        QStringList args;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {{"analyze", "--bogus", Path("grey.bmp")}, 2, "tamblet-cli: unknown option '--bogus' (usage: tamblet-cli analyze"},
        {{"analyze", "-j", "many", Path("grey.bmp")}, 2, "tamblet-cli: -j needs a whole number"},
        {{"frobnicate"}, 2, "tamblet-cli: unknown command 'frobnicate'"},
        {{"analyze", Path("missing.jpg")}, 1, "tamblet-cli: " + Path("missing.jpg").toStdString() + ": file not found"},
        {{"identify", "--gallery", Path("nogallery"), Path("grey.bmp")}, 1,
         "tamblet-cli: " + Path("nogallery").toStdString() + ": the gallery is not a folder"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.line;
        const auto err = Lines(r.err);
        // Exactly one line, so neither a second message nor a progress line may slip in. The text
        // is checked as a prefix because some messages go on with the usage.
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(err[0].starts_with(c.line)) << err[0];
    }
}

TEST_F(CliTest, ParallelRunsGiveTheSameLinesInInputOrder) {
    // The folder expands to its six photos, giving nine lines in all. The photo sample1 comes up
    // twice, first through the folder and last through a link.
    const QStringList inputs{kDemo, Path("grey.bmp"), Path("missing.jpg"), Path("sample1.jpg")};
    const RunResult one = RunCli(QStringList{"analyze", "--features", "-j", "1"} + inputs);
    const RunResult three = RunCli(QStringList{"analyze", "--features", "-j", "3"} + inputs);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(three.exitCode, 1);
    ASSERT_EQ(one.lines.size(), 9u) << one.err;
    const std::vector<json> a = WithoutTimes(one.lines), b = WithoutTimes(three.lines);
    std::vector<std::string> files;
    for (const json& j : a) files.push_back(j["file"]);
    const std::string demo = kDemo.toStdString();
    EXPECT_EQ(files, (std::vector<std::string>{demo + "/sample1.jpg", demo + "/sample2.jpg", demo + "/sample3.jpg",
                                               demo + "/sample4.jpg", demo + "/sample5.jpg", demo + "/sample6.jpg",
                                               Path("grey.bmp").toStdString(), Path("missing.jpg").toStdString(),
                                               Path("sample1.jpg").toStdString()}));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0]["faces"], a[8]["faces"]);
}

TEST_F(CliTest, FoldersAreWalkedInAStableOrderAndDashReadsNames) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("walk/sub"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("walk/.cache"));
    for (const char* name : {"walk/b.bmp", "walk/sub/c.bmp", "walk/.cache/d.bmp", "walk/.e.bmp"}) Write(name, GreyBmp(16, 16));
    Write("walk/a.jpg", GreyBmp(8, 8));  // broken: a BMP under a JPEG name
    Write("walk/f.txt", "text");
    const auto files = [](const RunResult& r) {
        std::vector<std::string> names;
        for (const auto& line : r.lines) names.push_back(json::parse(line)["file"]);
        return names;
    };
    const std::string w = Path("walk").toStdString();

    const RunResult flat = RunCli({"analyze", Path("walk")});
    EXPECT_EQ(flat.exitCode, 1);  // a.jpg cannot be read
    EXPECT_EQ(files(flat), (std::vector<std::string>{w + "/a.jpg", w + "/b.bmp"}));
    const RunResult deep = RunCli({"analyze", "-r", "-j", "2", Path("walk") + "/"});
    EXPECT_EQ(files(deep), (std::vector<std::string>{w + "/a.jpg", w + "/b.bmp", w + "/sub/c.bmp"}));

    // The names are given against sorting order, c before b, and must come back that way: sorting
    // applies to files found inside a folder, not to names read from input.
    const QByteArray names = (Path("walk/sub/c.bmp") + "\n\n" + Path("walk/b.bmp") + "\r\n").toUtf8();
    const RunResult piped = RunCli({"analyze", "--quiet", "-", Path("grey.bmp")}, names);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.err.empty()) << "no progress line when standard error is not a terminal: " << piped.err;
    EXPECT_EQ(files(piped), (std::vector<std::string>{w + "/sub/c.bmp", w + "/b.bmp", Path("grey.bmp").toStdString()}));
}

TEST_F(CliTest, IdentifyNamesFacesAfterTheirBestGalleryMatchAboveTheThreshold) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("gallery"));
    ASSERT_TRUE(QFile::link(kDemo + "/sample1.jpg", Path("gallery/alice.jpg")));
    // Two dots in the name show that just the last extension is cut off: the person is "bo.b".
    ASSERT_TRUE(QFile::link(kDemo + "/sample3.jpg", Path("gallery/bo.b.jpg")));
    Write("gallery/nobody.bmp", GreyBmp(40, 30));
    const RunResult r = RunCli({"identify", "--gallery", Path("gallery"), kDemo + "/sample1.jpg", kDemo + "/sample2.jpg",
                                Path("missing.jpg")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 3u) << r.err;
    EXPECT_NE(r.err.find("nobody.bmp: no face; left out of the gallery"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Path("missing.jpg").toStdString() + ": file not found"), std::string::npos) << r.err;
    const json one = json::parse(r.lines[0]), two = json::parse(r.lines[1]);
    EXPECT_EQ(json::parse(r.lines[2]), (json{{"file", Path("missing.jpg").toStdString()}, {"error", "file not found"}}));

    ASSERT_EQ(one["faces"].size(), 3u);
    EXPECT_EQ(one["faces"][0]["name"], "alice");  // the gallery picture's own first face
    EXPECT_GT(one["faces"][0]["score"].get<float>(), 0.99f);
    std::set<std::string> names;
    for (const json* picture : {&one, &two}) {
        for (const json& face : (*picture)["faces"]) {
            ASSERT_EQ(face["rect"].size(), 4u);
            ASSERT_TRUE(face["score"].is_number()) << face;
            // The limit is exclusive. A face at or below it still reports its score but gets no
            // name, and comparing is_string with match checks both directions at once.
            const bool match = face["score"].get<double>() > 0.8;
            EXPECT_EQ(face["name"].is_string(), match) << face;
            if (match) names.insert(face["name"].get<std::string>());
        }
    }
    for (const auto& name : names) EXPECT_TRUE(name == "alice" || name == "bo.b") << name;

    // A face's score is its best: the same number compare gives against that gallery picture.
    const RunResult c = RunCli({"compare", kDemo + "/sample2.jpg", kDemo + "/sample1.jpg"});
    ASSERT_EQ(c.lines.size(), 1u);
    // compare uses the first face of each picture, while identify takes the best of the whole
    // gallery; bo.b may score higher, so equality cannot be demanded.
    EXPECT_GE(two["faces"][0]["score"].get<float>(), json::parse(c.lines[0])["score"].get<float>());

    // Without a person in the gallery every face is null, and the run says why.
    ASSERT_TRUE(QDir(dir_.path()).mkpath("empty"));
    // The grey picture has no faces, so its list comes out empty; the message about the gallery
    // leaves the status at 0.
    const RunResult none = RunCli({"identify", "--gallery", Path("empty"), Path("grey.bmp")});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_NE(none.err.find("no person in the gallery"), std::string::npos) << none.err;
    ASSERT_EQ(none.lines.size(), 1u);
    EXPECT_EQ(json::parse(none.lines[0]), (json{{"file", Path("grey.bmp").toStdString()}, {"faces", json::array()}}));
}
