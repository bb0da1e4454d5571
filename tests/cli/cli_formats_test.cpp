// tamblet-cli on photos as people have them: one demo photo saved as JPEG, PNG, lossless WebP,
// TIFF and HEIC, and stored turned with each of the eight orientations, gives the upright
// photo's size and faces; folder scans and the gallery take every format. Runs the built
// program on files written to a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "toolkit/JpegImage.h"
#include "toolkit/bitmap_picture.h"
#include "toolkit/format_fixtures.h"

namespace {

using json = nlohmann::json;
using fixtures::Bytes;
using fixtures::Picture;

const QString kCli = QStringLiteral(TAMBLET_BIN_DIR "/tamblet-cli");
const QString kDemo = QStringLiteral(TAMBLET_DEMO_DIR);

// Returns one parsed object per non-empty line of standard output, in the order printed. A line
// that is not JSON makes json::parse throw, which fails the test. Standard error is not looked at
// here.
std::vector<json> RunCli(const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(kCli, args);
    EXPECT_TRUE(p.waitForFinished(600000)) << "tamblet-cli did not finish";
    if (exitCode) *exitCode = p.exitCode();
    std::vector<json> lines;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) lines.push_back(json::parse(line.toStdString()));
    return lines;
}

Picture DemoPicture(const char* name) {
    tk::TJpegImage jpeg;
    jpeg.LoadFromFile((kDemo + "/" + name).toStdString());
    return fixtures::PictureOf(jpeg.Bitmap());
}

// Same count and orientation codes, boxes within `px` pixels. A lossy copy may swap faces whose
// scores are nearly equal, so with px > 0 each face is matched to the nearest one of `want`.
::testing::AssertionResult SameFaces(const json& got, const json& want, int px) {
    // This has to come first: operator[] on a const json must not be given a key that is absent,
    // and an error line need not have faces.
    if (got.contains("error")) return ::testing::AssertionFailure() << got;
    if (got["faces"].size() != want["faces"].size())
        return ::testing::AssertionFailure() << got["faces"].size() << " faces instead of " << want["faces"].size();
    // The largest difference among the four box coordinates: [10, 10, 50, 50] against [11, 10, 48,
    // 50] gives 2.
    const auto distance = [](const json& a, const json& b) {
        int d = 0;
        for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(a["rect"][k].get<int>() - b["rect"][k].get<int>()));
        return d;
    };
    for (std::size_t i = 0; i < got["faces"].size(); ++i) {
        const json& a = got["faces"][i];
        // Index i is valid in both lists because their sizes were found equal. With px 0 it stays,
        // so the order of faces must match too; otherwise the strict comparison keeps it on a tie.
        std::size_t best = i;
        if (px > 0)
            for (std::size_t j = 0; j < want["faces"].size(); ++j)
                if (distance(a, want["faces"][j]) < distance(a, want["faces"][best])) best = j;
        const json& b = want["faces"][best];
        if (distance(a, b) > px) return ::testing::AssertionFailure() << "face " << i << ": " << a["rect"] << " instead of " << b["rect"];
        if (a["orient"] != b["orient"]) return ::testing::AssertionFailure() << "face " << i << ": orient " << a["orient"];
    }
    return ::testing::AssertionSuccess();
}

class CliFormats : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(kCli)) GTEST_SKIP() << "tamblet-cli is not built";
        if (!QFile::exists(kDemo + "/sample1.jpg")) GTEST_SKIP() << "demo photos missing: run scripts/fetch-models.sh";
        ASSERT_TRUE(dir_.isValid());
    }
    // Takes names with folders in them, such as scan/sub/b.tiff, and makes the folders first. The
    // file is closed when f goes out of scope, so its bytes are written out before the program
    // starts.
    QString Write(const QString& name, const Bytes& bytes) {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(CliFormats, EveryFormatAndEveryOrientationGivesTheUprightPhotosFaces) {
    const Picture photo = DemoPicture("sample1.jpg");
    // The original must stay first: lines[0] is the reference the others are compared with.
    QStringList files{kDemo + "/sample1.jpg"};
    files << Write("photo.png", fixtures::EncodePng(photo)) << Write("photo.webp", fixtures::EncodeWebp(photo, true))
          << Write("photo.tif", fixtures::EncodeTiff(fixtures::TiffOf(photo)))
          << Write("photo.heic", fixtures::EncodeHeic(photo, 1, 95));
    for (int o = 1; o <= 8; ++o) {
        // The pixels are stored turned and the file's orientation tag says how, so a reader that
        // ignores the tag sees a turned photo unless o is 1.
        const Picture stored = fixtures::StoredFor(o, photo);
        files << Write(QStringLiteral("turned%1.tif").arg(o), fixtures::EncodeTiff(fixtures::TiffOf(stored, o)));
        files << Write(QStringLiteral("turned%1.jpg").arg(o), fixtures::EncodeJpegWithExif(stored, fixtures::ExifBlock(o), 95));
    }
    int exitCode = -1;
    const std::vector<json> lines = RunCli(QStringList{"analyze", "-j", "2"} + files, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // The loop pairs lines[i] with files[i], so the count has to be 21 (one original, four
    // formats, sixteen turned files) and the output has to follow the order of the arguments even
    // with two jobs.
    ASSERT_EQ(lines.size(), std::size_t(files.size()));
    const json& original = lines[0];
    ASSERT_FALSE(original["faces"].empty());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]["file"].get<std::string>());
        // Orientations 5 to 8 swap width and height in storage, so reporting the stored size would
        // fail here unless the photo were square.
        EXPECT_EQ(lines[i]["width"], photo.Width) << "the upright size";
        EXPECT_EQ(lines[i]["height"], photo.Height);
        EXPECT_EQ(lines[i]["bitcount"], 24);
        // The TIFFs turned on disk read back pixel for pixel: exactly the original's faces.
        const bool lossless = files[int(i)].contains(QLatin1String("turned")) && files[int(i)].endsWith(QLatin1String(".tif"));
        EXPECT_TRUE(SameFaces(lines[i], original, lossless ? 0 : 2));
    }
}

TEST_F(CliFormats, FolderScansAndTheGalleryTakeEveryFormat) {
    const Picture one = DemoPicture("sample1.jpg"), three = DemoPicture("sample3.jpg");
    Write("gallery/alice.heic", fixtures::EncodeHeic(one, 1, 95));
    Write("gallery/bob.webp", fixtures::EncodeWebp(three, true));
    // Only the six signature bytes, under an extension without a reader: the file must be passed
    // over, since the run below is expected to exit with 0.
    Write("gallery/notes.gif", Bytes{'G', 'I', 'F', '8', '9', 'a'});
    Write("scan/a.PNG", fixtures::EncodePng(one));
    Write("scan/sub/b.tiff", fixtures::EncodeTiff(fixtures::TiffOf(three)));
    Write("scan/sub/c.gif", Bytes{'G', 'I', 'F'});

    const std::vector<json> scanned = RunCli({"analyze", "-r", dir_.filePath("scan")});
    ASSERT_EQ(scanned.size(), 2u);
    EXPECT_EQ(scanned[0]["file"], dir_.filePath("scan/a.PNG").toStdString());
    EXPECT_EQ(scanned[1]["file"], dir_.filePath("scan/sub/b.tiff").toStdString());
    EXPECT_FALSE(scanned[1]["faces"].empty());

    int exitCode = -1;
    const std::vector<json> named =
        RunCli({"identify", "--gallery", dir_.filePath("gallery"), kDemo + "/sample1.jpg", kDemo + "/sample3.jpg"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(named.size(), 2u);
    // The name is the gallery file's name without folder and extension. The gallery holds a HEIC
    // copy and not the JPEG itself, so the match has to hold across formats.
    EXPECT_EQ(named[0]["faces"][0]["name"], "alice");
    EXPECT_EQ(named[1]["faces"][0]["name"], "bob");
}

}  // namespace
