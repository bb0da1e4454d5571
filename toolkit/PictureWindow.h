#pragma once
// TPictureWindow: a window of its own that shows one picture at any zoom, for looking at
// details that a small picture control squeezes away.
//
// - It keeps its own copy of the picture: whatever later happens to the source does not
//   reach it. Its title is the caption it is given.
// - It opens at 100 % (one picture pixel per screen pixel), as large as the picture and its
//   tool bar need within 90 % of the screen, centred on the picture's middle (CentreOn moves
//   that point). It is resizable;
//   resizing keeps the picture point at the middle of the view in place.
// - Zoom: Fit() shows the whole picture in the view, ActualSize() 100 %, SetZoom(z, at) any
//   zoom keeping the picture point under the view position `at` in place. The mouse wheel
//   zooms by a factor of 1.25 per notch around the pointer. Zoom stays within 2 % .. 3200 %.
//   Keys: F fit, 1 or Ctrl+0 100 %, + and - zoom around the middle, Esc closes the window.
//   Tool bar: a fit button, a 100 % button and the current zoom in percent.
// - Pan: the scroll bars, the arrow keys, or dragging with the left mouse button.
// - Below 100 % the picture is drawn smoothed; at 100 % and above each picture pixel is a
//   square block of screen pixels, so thin lines and label text stay sharp.
// The window frees itself when closed (WA_DeleteOnClose); a parent window frees it with itself.
#include <QImage>
#include <QPointF>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tk {

class TPictureView;

class TPictureWindow : public QWidget {
    Q_OBJECT
public:
    TPictureWindow(QWidget* parent, const QImage& picture, const QString& caption);
    ~TPictureWindow() override;

    const QImage& Picture() const { return picture_; }
    double Zoom() const;
    void SetZoom(double zoom, QPointF at);
    void Fit();
    void ActualSize();
    // Scrolls so that the picture point is at the middle of the view (as far as the picture
    // reaches), at the current zoom.
    void CentreOn(QPointF picturePoint);

    // The view the picture is drawn on, and the picture point shown at a position on it.
    QWidget* View() const;
    QPointF PicturePointAt(QPointF viewPos) const;

    static constexpr double kMinZoom = 0.02;
    static constexpr double kMaxZoom = 32.0;
    static constexpr double kWheelStep = 1.25;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowZoom();

    QImage picture_;
    TPictureView* view_;
    QPushButton* fitButton_;
    QPushButton* actualButton_;
    QLabel* zoomLabel_;
};

}  // namespace tk
