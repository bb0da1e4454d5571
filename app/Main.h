#pragma once
// TMainForm, the main window: picture slots 1 and 2 with the similarity label (comparison), the
// identification picture, and the face gallery (nine thumbnails with name fields).
//
// The window owns nine objects from FormCreate to FormDestroy: the engine set FFaceSDK, the four
// face model stores and the four face lists of its four places (slot 1, slot 2, identification
// picture, gallery). FormCreate runs at the end of the constructor, once every control exists;
// FormDestroy runs in the destructor while the controls still exist. The controls belong to the
// window through Qt's parent-child tree and are found by name (FindComponent).
//
// The click handlers are bound to the buttons; an exception that escapes one is shown by the
// toolkit's standard error box and the window stays usable.
//
// Beyond the buttons:
// - Files dropped on slot 1, slot 2 or the identification picture run that place's action with
//   the dropped file instead of the dialog's; a drop of several files or a folder there shows
//   one message and changes nothing. Files dropped on the gallery are enrolled one after
//   another, as Button_AddLib enrols a chosen file (DroppedFiles.h says which files); for more
//   than one a modal progress dialog names the count and can be cancelled between pictures,
//   keeping what was enrolled.
// - Every action reads and analyses its picture off the window's thread (tk::RunOffThread):
//   the busy cursor stays, input waits, and the window is repainted meanwhile.
// - OpenAtStart(files): the files named on the command line, loaded into slot 1 and slot 2 as
//   if chosen in the dialog once the window has first been painted (further files are left).
// - Double-clicking slot 1, slot 2 or the identification picture when it holds a picture opens
//   a copy of it, annotations included, in a window of its own at 100 % (tk::TPictureWindow),
//   titled with the picture's file name and opened on the place's first face. Such windows are the form's children: closing the
//   form closes them all.
// - Right after the window's first paint, the engines' networks are prepared on a worker
//   thread (TFaceSDK::WarmUp); every action waits for that to finish before it analyses.
// - The texts go through Qt's translation (context "TMainForm"); without a translation they
//   are the originals.
#include "EngineWarmUp.h"
#include "sdk/FaceSDK.h"
#include "toolkit/Form.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace tk {
class TBitmap;
class TButton;
class TEdit;
class TFileDropTarget;
class TImage;
class TLabel;
class TOpenDialog;
class TPanel;
class TSplitter;
}  // namespace tk

class TMainForm : public tk::TForm {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    tk::TPanel* Panel_Top;
    tk::TLabel* lbl1;
    tk::TLabel* Label1;
    tk::TPanel* Panel1;
    tk::TSplitter* spl1;
    tk::TPanel* pnl1;
    tk::TImage* img1;
    tk::TPanel* pnl3;
    tk::TButton* btn1;
    tk::TPanel* pnl2;
    tk::TImage* img2;
    tk::TPanel* pnl4;
    tk::TButton* btn2;
    tk::TPanel* Panel3;
    tk::TLabel* Label2;
    tk::TPanel* Panel2;
    tk::TImage* Image_Com;
    tk::TPanel* Panel4;
    tk::TButton* Button_Com;
    tk::TPanel* Panel_Right;
    tk::TButton* Button_AddLib;
    tk::TButton* Button_ClearLib;
    tk::TOpenDialog* OpenDialog1;

    // The load-and-compare action of one picture slot: dialog, picture reading by extension,
    // faces and features into the slot's list and store, the picture with its annotations into
    // AImg, and the similarity of the two slots' first faces into lbl1.
    void LoadImg(tk::TImage* AImg, std::unique_ptr<TFaceBaseInfoList>& AFaceInfo,
                 std::unique_ptr<TFaceModels>& AFaceModels);
    // The three actions from the step after the dialog on, with the given file as if chosen.
    void LoadImgFile(const QString& AFileName, tk::TImage* AImg, std::unique_ptr<TFaceBaseInfoList>& AFaceInfo,
                     std::unique_ptr<TFaceModels>& AFaceModels);
    void AddLibFile(const QString& AFileName);
    void ComFile(const QString& AFileName);
    // The full-size window of a picture control's picture; nothing when it holds none.
    void ShowFullSize(tk::TImage* AImg);
    void OpenAtStart(const QStringList& AFiles);

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void btn1Click(QObject* Sender);
    void btn2Click(QObject* Sender);
    void Button_AddLibClick(QObject* Sender);
    void Button_ClearLibClick(QObject* Sender);
    void Button_ComClick(QObject* Sender);

private:
    void CreateControls();
    void CreateDropTargets();
    void FaceSDKLog(const std::u16string& Msg);
    // Enrolment's full test (clears a full gallery); returns the start index.
    std::int32_t GalleryStart();
    void EnrolFile(const QString& AFileName, std::int32_t AStart);
    // Picture reading by extension and the pipeline, off the window's thread; false when the
    // extension has no reader (nothing read, nothing appended).
    bool ReadAndAnalyse(const QString& AFileName, tk::TBitmap& ABitmap, std::unique_ptr<TFaceBaseInfoList>& AFaceInfo,
                        std::unique_ptr<TFaceModels>& AFaceModels);
    // A drop on a place that takes one file: runs AAction with it, or tells the user.
    void DropOnPicture(const QStringList& APaths, const std::function<void(const QString&)>& AAction);
    void DropOnGallery(const QStringList& APaths);
    void ShowPicture(tk::TImage* AImg, const tk::TBitmap& ABitmap, const QString& AFileName);
    // The text of the name field of gallery entry AIndex; empty when it has none.
    QString GalleryName(std::int32_t AIndex) const;

    std::unique_ptr<TFaceSDK> FFaceSDK;
    std::unique_ptr<TFaceModels> FFaceModels1;
    std::unique_ptr<TFaceModels> FFaceModels2;
    std::unique_ptr<TFaceModels> FFaceModelsSou;
    std::unique_ptr<TFaceModels> FFaceModelsLib;
    std::unique_ptr<TFaceBaseInfoList> FFaceInfo1;
    std::unique_ptr<TFaceBaseInfoList> FFaceInfo2;
    std::unique_ptr<TFaceBaseInfoList> FFaceInfoSou;
    std::unique_ptr<TFaceBaseInfoList> FFaceInfoLib;

    // The file each picture control's picture was read from (for the full-size window's title).
    QHash<const tk::TImage*, QString> FPictureFiles;
    TEngineWarmUp FEngineWarmUp;

    friend struct TMainFormTestAccess;
};
