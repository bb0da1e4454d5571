#include "Main.h"
#include "DroppedFiles.h"
#include "FirstPaint.h"
#include "MatchRule.h"

#include "sdk/FaceSDK_Format.h"
#include "sdk/PictureByExtension.h"
#include "toolkit/Application.h"
#include "toolkit/BackgroundWork.h"
#include "toolkit/Bitmap.h"
#include "toolkit/Controls.h"
#include "toolkit/DebugOutput.h"
#include "toolkit/FileDrop.h"
#include "toolkit/OpenDialog.h"
#include "toolkit/PictureWindow.h"

#include <QFileInfo>
#include <QFont>
#include <QPalette>
#include <QProgressDialog>
#include <exception>
#include <vector>

namespace {

constexpr int kClientWidth = 694;
constexpr int kClientHeight = 591;
constexpr int kGalleryCells = 9;

constexpr int kLabelFontHeight = 21;

// Gallery grid: thumbnail n (1-based, row by row) and the name field under it.
constexpr int kGalleryColumns[3] = {18, 74, 130};
constexpr int kThumbRows[3] = {5, 82, 159};
constexpr int kNameRows[3] = {55, 132, 209};

const char16_t* const kInitialNames[kGalleryCells] = {u"张三", u"李四", u"隔壁王", u"小明", u"梁七",
                                                       u"李八", u"周一", u"欧阳二", u"社会人"};

// Annotations: blue, 1-pixel pen, numbered, text size following the face.
constexpr tk::TColor kAnnotationColor = tk::clBlue;
constexpr std::int32_t kAnnotationWidth = 1;
constexpr bool kDrawIndex = true;
constexpr std::int32_t kTextSizeFromFace = 0;

// Enrolment clears a gallery that holds this many entries first.
constexpr std::int32_t kGalleryFull = 9;

// A colour laid out 0x00BBGGRR.
QColor ColorOf(std::uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

}  // namespace

TMainForm::TMainForm()
    : tk::TForm(QStringLiteral("MainForm"), tr("人脸识别测试 v1.0"), kClientWidth, kClientHeight) {
    CreateControls();
    FormCreate(this);
}

TMainForm::~TMainForm() { FormDestroy(this); }

void TMainForm::CreateControls() {
    using tk::TPanel;
    const auto place = [this](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(Scaled(QRect(left, top, width, height)));
    };

    QFont windowFont(QString::fromLatin1(tk::kUiFontFamily));
    windowFont.setPixelSize(Scaled(tk::kUiFontPixelHeight));
    setFont(windowFont);
    QFont labelFont = windowFont;
    labelFont.setPixelSize(Scaled(kLabelFontHeight));
    labelFont.setBold(true);
    const auto headingLabel = [&](tk::TLabel* label, bool blue) {
        label->setFont(labelFont);
        if (blue) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, ColorOf(tk::clBlue));
            label->setPalette(palette);
        }
    };

    // Band 1: comparison heading and similarity.
    Panel_Top = new TPanel(this, QStringLiteral("Panel_Top"), TPanel::TBevel::None);
    place(Panel_Top, 0, 0, 694, 25);
    lbl1 = new tk::TLabel(Panel_Top, QStringLiteral("lbl1"), tr("相似度：0.0%"));
    place(lbl1, 154, 0, 540, 25);
    headingLabel(lbl1, false);
    Label1 = new tk::TLabel(Panel_Top, QStringLiteral("Label1"), tr("两个图片对比："));
    place(Label1, 0, 0, 154, 25);
    headingLabel(Label1, true);

    // Band 2: picture slots 1 and 2.
    Panel1 = new TPanel(this, QStringLiteral("Panel1"));
    place(Panel1, 0, 25, 694, 271);
    spl1 = new tk::TSplitter(Panel1, QStringLiteral("spl1"));
    place(spl1, 1, 1, 3, 269);
    pnl1 = new TPanel(Panel1, QStringLiteral("pnl1"));
    place(pnl1, 4, 1, 345, 269);
    img1 = new tk::TImage(pnl1, QStringLiteral("img1"));
    place(img1, 1, 1, 343, 227);
    pnl3 = new TPanel(pnl1, QStringLiteral("pnl3"), TPanel::TBevel::None);
    place(pnl3, 1, 228, 343, 40);
    btn1 = new tk::TButton(pnl3, QStringLiteral("btn1"), tr("载入图片1"));
    place(btn1, 134, 7, 75, 25);
    pnl2 = new TPanel(Panel1, QStringLiteral("pnl2"));
    place(pnl2, 349, 1, 344, 269);
    img2 = new tk::TImage(pnl2, QStringLiteral("img2"));
    place(img2, 1, 1, 342, 227);
    pnl4 = new TPanel(pnl2, QStringLiteral("pnl4"), TPanel::TBevel::None);
    place(pnl4, 1, 228, 342, 40);
    btn2 = new tk::TButton(pnl4, QStringLiteral("btn2"), tr("载入图片2"));
    place(btn2, 133, 7, 75, 25);

    // Band 3: gallery heading.
    Panel3 = new TPanel(this, QStringLiteral("Panel3"));
    place(Panel3, 0, 296, 694, 25);
    Label2 = new tk::TLabel(Panel3, QStringLiteral("Label2"), tr("核对人像库："));
    place(Label2, 1, 1, 132, 23);
    headingLabel(Label2, true);

    // Band 4: identification picture and its button, face gallery.
    Panel2 = new TPanel(this, QStringLiteral("Panel2"));
    place(Panel2, 0, 321, 694, 270);
    Image_Com = new tk::TImage(Panel2, QStringLiteral("Image_Com"));
    place(Image_Com, 1, 1, 392, 268);
    Panel4 = new TPanel(Panel2, QStringLiteral("Panel4"));
    place(Panel4, 393, 1, 100, 268);
    Button_Com = new tk::TButton(Panel4, QStringLiteral("Button_Com"), tr("载入图片"));
    place(Button_Com, 13, 122, 75, 25);
    Panel_Right = new TPanel(Panel2, QStringLiteral("Panel_Right"));
    place(Panel_Right, 493, 1, 200, 268);

    tk::TEdit* edits[kGalleryCells] = {};
    for (int i = 0; i < kGalleryCells; ++i) {
        const int n = i + 1, row = i / 3, column = i % 3;
        const int x = kGalleryColumns[column];
        auto* thumb = new tk::TImage(Panel_Right, QStringLiteral("Image%1").arg(n));
        place(thumb, x, kThumbRows[row], 50, 50);
        edits[i] = new tk::TEdit(Panel_Right, QStringLiteral("Edit%1").arg(n),
                                 QString::fromUtf16(kInitialNames[i]));
        place(edits[i], x, n == 8 ? 210 : kNameRows[row], 50, 21);
    }
    Button_AddLib = new tk::TButton(Panel_Right, QStringLiteral("Button_AddLib"), tr("读入人像特征"));
    place(Button_AddLib, 18, 237, 100, 25);
    Button_ClearLib = new tk::TButton(Panel_Right, QStringLiteral("Button_ClearLib"), tr("清空库"));
    place(Button_ClearLib, 120, 237, 60, 25);

    OpenDialog1 = new tk::TOpenDialog(this, QStringLiteral("OpenDialog1"));

    // Keyboard focus: the two load buttons, the names, the gallery buttons, the identification.
    std::vector<QWidget*> tabChain = {btn1, btn2};
    tabChain.insert(tabChain.end(), std::begin(edits), std::end(edits));
    tabChain.insert(tabChain.end(), {Button_AddLib, Button_ClearLib, Button_Com});
    for (std::size_t i = 1; i < tabChain.size(); ++i) QWidget::setTabOrder(tabChain[i - 1], tabChain[i]);

    btn1->OnClick = [this](QObject* Sender) { btn1Click(Sender); };
    btn2->OnClick = [this](QObject* Sender) { btn2Click(Sender); };
    Button_AddLib->OnClick = [this](QObject* Sender) { Button_AddLibClick(Sender); };
    Button_ClearLib->OnClick = [this](QObject* Sender) { Button_ClearLibClick(Sender); };
    Button_Com->OnClick = [this](QObject* Sender) { Button_ComClick(Sender); };
    for (tk::TImage* image : {img1, img2, Image_Com})
        image->OnDblClick = [this](QObject* Sender) { ShowFullSize(qobject_cast<tk::TImage*>(Sender)); };
    CreateDropTargets();
}

void TMainForm::CreateDropTargets() {
    auto* drop1 = new tk::TFileDropTarget(this, QStringLiteral("Drop_img1"));
    drop1->Attach(img1);
    drop1->OnDropFiles = [this](const QStringList& paths) {
        DropOnPicture(paths, [this](const QString& file) { LoadImgFile(file, img1, FFaceInfo1, FFaceModels1); });
    };
    auto* drop2 = new tk::TFileDropTarget(this, QStringLiteral("Drop_img2"));
    drop2->Attach(img2);
    drop2->OnDropFiles = [this](const QStringList& paths) {
        DropOnPicture(paths, [this](const QString& file) { LoadImgFile(file, img2, FFaceInfo2, FFaceModels2); });
    };
    auto* dropCom = new tk::TFileDropTarget(this, QStringLiteral("Drop_Image_Com"));
    dropCom->Attach(Image_Com);
    dropCom->OnDropFiles = [this](const QStringList& paths) {
        DropOnPicture(paths, [this](const QString& file) { ComFile(file); });
    };
    // The whole gallery panel; the name fields too, so that a file dropped on one is enrolled
    // rather than typed in as its path.
    auto* dropLib = new tk::TFileDropTarget(this, QStringLiteral("Drop_Gallery"));
    dropLib->Attach(Panel_Right);
    for (int n = 1; n <= kGalleryCells; ++n)
        if (auto* edit = qobject_cast<tk::TEdit*>(FindComponent(QStringLiteral("Edit%1").arg(n)))) dropLib->Attach(edit);
    dropLib->OnDropFiles = [this](const QStringList& paths) { DropOnGallery(paths); };
}

void TMainForm::FormCreate(QObject*) {
    FFaceSDK = std::make_unique<TFaceSDK>();
    FFaceSDK->SetOnLog([this](const std::u16string& Msg) { FaceSDKLog(Msg); });
    FFaceModels1 = std::make_unique<TFaceModels>();
    FFaceModels2 = std::make_unique<TFaceModels>();
    FFaceModelsSou = std::make_unique<TFaceModels>();
    FFaceModelsLib = std::make_unique<TFaceModels>();
    FFaceInfo1 = std::make_unique<TFaceBaseInfoList>();
    FFaceInfo2 = std::make_unique<TFaceBaseInfoList>();
    FFaceInfoSou = std::make_unique<TFaceBaseInfoList>();
    FFaceInfoLib = std::make_unique<TFaceBaseInfoList>();
    // Every extension a reader takes, listed in the text as the user sees it and as the patterns.
    const QStringList patterns = PictureFilePatterns();
    OpenDialog1->Filter = tr("图片文件(%1)").arg(patterns.join(QLatin1Char(','))) + QLatin1Char('|') +
                          patterns.join(QLatin1Char(';'));
    // The networks are prepared once the user can see the window, not before: the window
    // appears as early as it did without this. An action already running has prepared them.
    RunAfterFirstPaint(*this, [this] {
        if (tk::UserActionsHeld()) return;
        if (TFaceSDK* sdk = FFaceSDK.get()) FEngineWarmUp.Start([sdk] { sdk->WarmUp(); });
    });
}

void TMainForm::FormDestroy(QObject*) {
    FEngineWarmUp.Wait();
    FFaceModels1.reset();
    FFaceModels2.reset();
    FFaceModelsSou.reset();
    FFaceModelsLib.reset();
    FFaceInfo1.reset();
    FFaceInfo2.reset();
    FFaceInfoSou.reset();
    FFaceInfoLib.reset();
    // Last: stops the engines and frees their work buffers.
    FFaceSDK.reset();
}

void TMainForm::FaceSDKLog(const std::u16string& Msg) { tk::OutputDebugText(Msg); }

QString TMainForm::GalleryName(std::int32_t AIndex) const {
    auto* edit = qobject_cast<tk::TEdit*>(FindComponent(QStringLiteral("Edit%1").arg(AIndex + 1)));
    return edit ? edit->Text() : QString();
}

void TMainForm::ShowPicture(tk::TImage* AImg, const tk::TBitmap& ABitmap, const QString& AFileName) {
    AImg->Picture()->Assign(&ABitmap);
    FPictureFiles[AImg] = AFileName;
}

void TMainForm::LoadImg(tk::TImage* AImg, std::unique_ptr<TFaceBaseInfoList>& AFaceInfo,
                        std::unique_ptr<TFaceModels>& AFaceModels) {
    if (!OpenDialog1->Execute()) return;
    LoadImgFile(OpenDialog1->FileName, AImg, AFaceInfo, AFaceModels);
}

void TMainForm::LoadImgFile(const QString& AFileName, tk::TImage* AImg, std::unique_ptr<TFaceBaseInfoList>& AFaceInfo,
                            std::unique_ptr<TFaceModels>& AFaceModels) {
    tk::TBusyCursor busy;
    AFaceInfo->Clear();
    AFaceModels->Clear();
    tk::TBitmap bitmap;
    if (!ReadAndAnalyse(AFileName, bitmap, AFaceInfo, AFaceModels)) return;

    ShowPicture(AImg, bitmap, AFileName);
    tk::TCanvas& canvas = AImg->Picture()->Bitmap()->Canvas();
    for (std::int32_t k = 0; k < AFaceInfo->Count(); ++k)
        TFaceSDK::DrawFaceRectAgeGender(canvas, k + 1, AFaceInfo->Items(k), kAnnotationColor, kAnnotationWidth,
                                           kDrawIndex, kTextSizeFromFace);

    // Slot 1's first face against slot 2's, whichever slot was loaded.
    if (FFaceModels1->Count() > 0 && FFaceModels2->Count() > 0) {
        const TFaceFullInfo face1 = FFaceModels1->Items(0);
        const TFaceFullInfo face2 = FFaceModels2->Items(0);
        lbl1->setText(FormatSimilarity(FFaceSDK->MatchFace(face1.Model, face2.Model)));
    }
}

bool TMainForm::ReadAndAnalyse(const QString& AFileName, tk::TBitmap& ABitmap,
                               std::unique_ptr<TFaceBaseInfoList>& AFaceInfo, std::unique_ptr<TFaceModels>& AFaceModels) {
    if (PictureReaderFor(AFileName) == TPictureReader::None) return false;
    FEngineWarmUp.Wait();
    // Off this thread, so that the window is repainted while a large picture is read and analysed.
    tk::RunOffThread([&] {
        ReadPictureByExtension(AFileName, ABitmap);
        FFaceSDK->DRAGfromBmp(ABitmap, AFaceInfo, AFaceModels);
    });
    return true;
}

void TMainForm::OpenAtStart(const QStringList& AFiles) {
    if (AFiles.isEmpty()) return;
    RunAfterFirstPaint(*this, [this, files = AFiles] {
        tk::RunHandler([&] { LoadImgFile(files[0], img1, FFaceInfo1, FFaceModels1); });
        if (files.size() > 1) tk::RunHandler([&] { LoadImgFile(files[1], img2, FFaceInfo2, FFaceModels2); });
    });
}

void TMainForm::btn1Click(QObject*) { LoadImg(img1, FFaceInfo1, FFaceModels1); }

void TMainForm::btn2Click(QObject*) { LoadImg(img2, FFaceInfo2, FFaceModels2); }

std::int32_t TMainForm::GalleryStart() {
    if (FFaceInfoLib->Count() >= kGalleryFull || FFaceModelsLib->Count() >= kGalleryFull) {
        Button_ClearLib->Click();
        return 0;
    }
    return FFaceInfoLib->Count();
}

void TMainForm::Button_AddLibClick(QObject*) {
    const std::int32_t start = GalleryStart();
    if (!OpenDialog1->Execute()) return;
    EnrolFile(OpenDialog1->FileName, start);
}

void TMainForm::AddLibFile(const QString& AFileName) { EnrolFile(AFileName, GalleryStart()); }

void TMainForm::EnrolFile(const QString& AFileName, std::int32_t AStart) {
    tk::TBusyCursor busy;
    // Declared in this order so that the thumbnail is freed first, then the picture.
    tk::TBitmap picture;
    tk::TBitmap thumbnail;
    if (!ReadAndAnalyse(AFileName, picture, FFaceInfoLib, FFaceModelsLib)) return;

    for (std::int32_t a = AStart; a < FFaceInfoLib->Count(); ++a) {
        auto* thumb = qobject_cast<tk::TImage*>(FindComponent(QStringLiteral("Image%1").arg(a + 1)));
        if (!thumb) continue;  // entries from the tenth on have no thumbnail
        thumbnail.SetWidth(thumb->width());
        thumbnail.SetHeight(thumb->height());
        const __tag_rect face = FFaceInfoLib->Items(a).FaceRect;
        thumbnail.Canvas().CopyRect(tk::TRect{0, 0, thumbnail.Width(), thumbnail.Height()}, picture.Canvas(),
                                    tk::TRect{face.left, face.top, face.right, face.bottom});
        thumb->Picture()->Assign(&thumbnail);
    }
}

void TMainForm::Button_ClearLibClick(QObject*) {
    for (int n = 1; n <= kGalleryCells; ++n)
        if (auto* thumb = qobject_cast<tk::TImage*>(FindComponent(QStringLiteral("Image%1").arg(n))))
            thumb->Picture()->Assign(nullptr);
    FFaceInfoLib->Clear();
    FFaceModelsLib->Clear();
}

void TMainForm::Button_ComClick(QObject*) {
    if (!OpenDialog1->Execute()) return;
    ComFile(OpenDialog1->FileName);
}

void TMainForm::ComFile(const QString& AFileName) {
    tk::TBusyCursor busy;
    FFaceInfoSou->Clear();
    FFaceModelsSou->Clear();
    tk::TBitmap bitmap;
    if (!ReadAndAnalyse(AFileName, bitmap, FFaceInfoSou, FFaceModelsSou)) return;

    ShowPicture(Image_Com, bitmap, AFileName);
    if (FFaceInfoSou->Count() == 0) return;
    tk::TCanvas& canvas = Image_Com->Picture()->Bitmap()->Canvas();

    // No gallery feature: the faces are labelled as a slot picture's are.
    if (FFaceModelsLib->Count() == 0) {
        for (std::int32_t i = 0; i < FFaceInfoSou->Count(); ++i)
            TFaceSDK::DrawFaceRectAgeGender(canvas, i + 1, FFaceInfoSou->Items(i), kAnnotationColor,
                                               kAnnotationWidth, kDrawIndex, kTextSizeFromFace);
        return;
    }

    for (std::int32_t i = 0; i < FFaceInfoSou->Count(); ++i) {
        for (std::int32_t j = 0; j < FFaceInfoLib->Count(); ++j) {
            const TFaceFullInfo entry = FFaceModelsLib->Items(j);
            const TFaceFullInfo face = FFaceModelsSou->Items(i);
            const float score = FFaceSDK->MatchFace(face.Model, entry.Model);
            if (IsGalleryMatch(score)) {
                // The name as the field shows it now, so an edited name is used at once.
                TFaceSDK::DrawFaceRectCompare(canvas, i + 1, GalleryName(j).toStdU16String(),
                                                 FFaceInfoSou->Items(i), kAnnotationColor, kAnnotationWidth,
                                                 kDrawIndex, kTextSizeFromFace);
            }
        }
    }
}

void TMainForm::ShowFullSize(tk::TImage* AImg) {
    if (!AImg || AImg->Picture()->Empty()) return;
    // The window takes its own copy: later loads into the control do not reach it.
    auto* view = new tk::TPictureWindow(this, AImg->Picture()->Graphic()->ToQImage(),
                                        QFileInfo(FPictureFiles.value(AImg)).fileName());
    // Opened on the first face, its label in sight, when the place's faces are those shown.
    const TFaceBaseInfoList* faces = AImg == img1 ? FFaceInfo1.get() : AImg == img2 ? FFaceInfo2.get() : FFaceInfoSou.get();
    if (faces && faces->Count() > 0) {
        const __tag_rect r = faces->Items(0).FaceRect;
        view->CentreOn(QPointF((r.left + r.right) / 2.0, r.top));
    }
    view->show();
}

void TMainForm::DropOnPicture(const QStringList& APaths, const std::function<void(const QString&)>& AAction) {
    const auto file = SingleDroppedFile(APaths);
    if (!file) {
        tk::ShowException(tr("此处只能放入一个图片文件。"));
        return;
    }
    AAction(*file);
}

void TMainForm::DropOnGallery(const QStringList& APaths) {
    const QStringList files = GalleryEnrolFiles(APaths);
    // One file: exactly as a chosen one, its error shown with its own text.
    if (files.size() == 1) {
        AddLibFile(files.front());
        return;
    }
    if (files.isEmpty()) return;
    // Several: one after another under a progress dialog that names the count; cancelling stops
    // before the next picture and keeps what was enrolled. A file that fails does not stop the
    // others; the failures are listed at the end.
    tk::TBusyCursor busy;
    QProgressDialog progress(QString(), tr("取消"), 0, static_cast<int>(files.size()), this);
    progress.setObjectName(QStringLiteral("EnrolProgress"));
    progress.setWindowTitle(tk::ApplicationTitle());
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show();
    QStringList failures;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Checked before the next picture is shown: the picture the dialog names is always
        // finished, however soon the click comes after it appears.
        if (progress.wasCanceled()) break;
        const QString& file = files[i];
        progress.setLabelText(tr("正在读入人像库：第 %1 张，共 %2 张").arg(i + 1).arg(files.size()) + QLatin1Char('\n') +
                              QFileInfo(file).fileName());
        progress.setValue(static_cast<int>(i));
        try {
            AddLibFile(file);
        } catch (const std::exception& e) {
            failures << QFileInfo(file).fileName() + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
    }
    progress.close();
    if (!failures.isEmpty())
        tk::ShowException(tr("以下文件未能读入人像库：") + QLatin1Char('\n') + failures.join(QLatin1Char('\n')));
}
