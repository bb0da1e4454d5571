/*
 * Builds a fixed-size window from measurements given at 96 dpi. The scale is read once, at
 * construction, and both Scaled functions use the stored value, so a later change of screen
 * resolution does not alter it.
 */
#include "Form.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace tk {
namespace {
// 120 dpi gives 1.25; no screen or a dpi that is not positive gives 1.
double screenScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}
}  // namespace

TForm::TForm(const QString& name, const QString& caption, int clientWidth, int clientHeight)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      scale_(screenScale()) {
    setObjectName(name);
    setWindowTitle(caption);
    setFixedSize(Scaled(clientWidth), Scaled(clientHeight));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Relies on the size set by setFixedSize above.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

QObject* TForm::FindComponent(const QString& name) const {
    // Qt's findChild takes a null name as matching any child.
    if (name.isEmpty()) return nullptr;
    return findChild<QObject*>(name, Qt::FindChildrenRecursively);
}

int TForm::Scaled(int px96) const { return static_cast<int>(std::lround(px96 * scale_)); }

QRect TForm::Scaled(const QRect& r96) const {
    // Scale the edges, not the sizes, so that controls that touch at 96 dpi still touch.
    const int left = Scaled(r96.left()), top = Scaled(r96.top());
    // At scale 1.25, left 10 and width 10 give edges 13 and 25, so the width is 12 and a neighbour
    // at 20 starts at 25.
    return QRect(left, top, Scaled(r96.left() + r96.width()) - left, Scaled(r96.top() + r96.height()) - top);
}

}  // namespace tk
