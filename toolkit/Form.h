#pragma once
// The base of a main window: a top-level widget with a fixed client area (not resizable, no
// maximise button; system menu, minimise and close), centred on the primary screen.
//
// - Sizes and positions handed to Scaled() are pixels at 96 dpi; they are multiplied by the
//   primary screen's logical dpi / 96 and rounded, so the window keeps its proportions at other
//   resolutions. The client size given to the constructor is scaled the same way.
// - FindComponent(name): the object owned (directly or through child controls) by the form
//   whose objectName is name, or nullptr. Controls and components get their names as objectName.
// The form owns its controls through Qt's parent-child tree; they are destroyed after the
// derived form's destructor has run, so a destruction handler still finds them.
#include <QRect>
#include <QString>
#include <QWidget>

namespace tk {

class TForm : public QWidget {
    Q_OBJECT
public:
    TForm(const QString& name, const QString& caption, int clientWidth, int clientHeight);

    QObject* FindComponent(const QString& name) const;

    double ScaleFactor() const { return scale_; }
    int Scaled(int px96) const;
    QRect Scaled(const QRect& r96) const;

private:
    double scale_;
};

}  // namespace tk
