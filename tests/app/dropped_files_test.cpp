// Which files a drop hands to the window's places: one file for a picture place, the picture
// files of several entries or folders for the gallery, in the order a file manager shows them.
#include "app/DroppedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <gtest/gtest.h>

namespace {

class DroppedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"img10.jpeg", "img2.BMP", "IMG11.jpg", "img1.jpg", "img01.jpg", "a.jpg", "notes.txt",
                                 "photo.png", "anim.gif", ".hidden.jpg", "b.jpg.txt", "scan.TIF", "phone.heic"}) {
            QFile f(Path(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name;
        }
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile f(Path("sub/inner.jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QStringList Paths(std::initializer_list<const char*> names) const {
        QStringList out;
        for (const char* n : names) out << Path(n);
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(DroppedFiles, APicturePlaceTakesExactlyOneFile) {
    struct Case {
        const char* what;
        QStringList paths;
        std::optional<QString> file;
    };
    const Case cases[] = {
        {"one picture", Paths({"a.jpg"}), Path("a.jpg")},
        {"one file of any kind (the extension rule decides later)", Paths({"notes.txt"}), Path("notes.txt")},
        {"a file that does not exist (the reader decides)", Paths({"gone.jpg"}), Path("gone.jpg")},
        {"two pictures", Paths({"a.jpg", "img1.jpg"}), std::nullopt},
        {"a folder", {dir.path()}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SingleDroppedFile(c.paths), c.file) << c.what;
}

TEST_F(DroppedFiles, TheGalleryTakesPictureFilesInFileManagerOrder) {
    // A folder: its picture files, numbers by value, case ignored; no hidden file, no sub-folder.
    EXPECT_EQ(GalleryEnrolFiles({dir.path()}),
              Paths({"a.jpg", "img01.jpg", "img1.jpg", "img2.BMP", "img10.jpeg", "IMG11.jpg", "phone.heic", "photo.png",
                     "scan.TIF"}));
    // Several entries: in the order dropped, folders expanded in place, other files left out.
    EXPECT_EQ(GalleryEnrolFiles({Path("notes.txt"), Path("img2.BMP"), Path("sub"), Path("a.jpg"), Path("anim.gif"),
                                 Path("photo.png")}),
              Paths({"img2.BMP", "sub/inner.jpg", "a.jpg", "photo.png"}));
    // One file alone is taken as it is, as a file chosen in the dialog.
    EXPECT_EQ(GalleryEnrolFiles({Path("notes.txt")}), Paths({"notes.txt"}));
    EXPECT_TRUE(GalleryEnrolFiles({}).isEmpty());
}

}  // namespace
