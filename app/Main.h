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
#include "sdk/FaceSDK.h"
#include "toolkit/Form.h"

#include <memory>
#include <string>

namespace tk {
class TButton;
class TEdit;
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

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void btn1Click(QObject* Sender);
    void btn2Click(QObject* Sender);
    void Button_AddLibClick(QObject* Sender);
    void Button_ClearLibClick(QObject* Sender);
    void Button_ComClick(QObject* Sender);

private:
    void CreateControls();
    void FaceSDKLog(const std::u16string& Msg);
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

    friend struct TMainFormTestAccess;
};
