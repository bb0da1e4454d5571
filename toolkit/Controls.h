#pragma once
// The controls of a form, thin classes over Qt widgets. Each takes its parent (which owns it)
// and its name, which becomes its objectName so that TForm::FindComponent finds it. Geometry
// and fonts are set by the form.
//
// - TPanel: a plain rectangle, with a raised border one pixel wide or none; no caption.
// - TLabel: one line of text, left-aligned and vertically centred; transparent.
// - TSplitter: an inert vertical strip with the splitter cursor; dragging it resizes nothing.
// - TButton: a push button. OnClick runs on a user's click through tk::RunHandler (an escaping
//   exception is shown, the window stays usable). Click() runs OnClick the same way a user's
//   click does but from code, so an exception leaves Click() and reaches its caller's handler.
// - TEdit: a one-line edit field; Text()/SetText().
// - TImage: a picture control. Its picture holds the control's OWN copy of a bitmap
//   (Picture()->Assign(&bitmap); Assign(nullptr) empties it) and is painted stretched to the
//   control's full size without keeping the aspect ratio; an empty picture paints nothing.
//   Picture()->Bitmap() gives the held bitmap for drawing (an empty one is created when the
//   picture holds none) and schedules a repaint, so drawing done through it shows once the
//   event loop runs again. OnDblClick runs on a double click with the left button, through
//   tk::RunHandler as a button's OnClick does.
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

namespace tk {

class TBitmap;
class TImage;

using TNotifyEvent = std::function<void(QObject* Sender)>;

class TPanel : public QFrame {
    Q_OBJECT
public:
    enum class TBevel { None, Raised };
    TPanel(QWidget* parent, const QString& name, TBevel bevel = TBevel::Raised);
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(QWidget* parent, const QString& name, const QString& text = QString());
};

class TSplitter : public QFrame {
    Q_OBJECT
public:
    TSplitter(QWidget* parent, const QString& name);
};

class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(QWidget* parent, const QString& name, const QString& text = QString());

    TNotifyEvent OnClick;
    void Click();
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    TEdit(QWidget* parent, const QString& name, const QString& text = QString());

    QString Text() const { return text(); }
    void SetText(const QString& value) { setText(value); }
};

class TPicture {
public:
    explicit TPicture(TImage& owner);
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // A copy of source becomes the picture; nullptr empties it.
    void Assign(const TBitmap* source);
    TBitmap* Bitmap();
    // The held bitmap, or nullptr when the picture is empty.
    const TBitmap* Graphic() const { return bitmap_.get(); }
    bool Empty() const;

private:
    TImage& owner_;
    std::unique_ptr<TBitmap> bitmap_;
};

class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(QWidget* parent, const QString& name);
    ~TImage() override;

    TPicture* Picture() { return &picture_; }
    const TPicture* Picture() const { return &picture_; }

    TNotifyEvent OnDblClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TPicture picture_;
};

}  // namespace tk
