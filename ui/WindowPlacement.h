// Where a top-level window goes on a screen: sized to the screen's free area
// when that is smaller than the size it would like, never below its minimum,
// centred, with its title bar on the screen so that it can be dragged.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace sortbench::ui {

struct TWindowPlace {
  QPoint FramePosition;  // for QWidget::move, which places the frame
  QSize ClientSize;      // for QWidget::resize, which sizes the client area
};

// Preferred and Minimum: client sizes. Available: the screen's free area.
// FrameExtra: what the window manager adds around the client area (title
// bar and borders), at least an estimate before the window is first shown.
// A window whose minimum does not fit is placed at the free area's top left,
// so that its menus and title stay on the screen.
TWindowPlace PlaceWindow(QSize Preferred, QSize Minimum, QRect Available, QSize FrameExtra);

}  // namespace sortbench::ui
