// Where a top-level window goes on a screen: sized to the screen's free area
// when that is smaller than the size it would like, never below its minimum,
// centred, with its title bar on the screen so that it can be dragged. And
// where it was when it last closed, kept in the program's settings.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

class QSettings;
class QWidget;

namespace sortbench::ui {

struct TWindowPlace {
  QPoint FramePosition;  // for QWidget::move, which places the frame
  QSize ClientSize;      // for QWidget::resize, which sizes the client area

  bool operator==(const TWindowPlace&) const = default;
};

// Preferred and Minimum: client sizes. Available: the screen's free area.
// FrameExtra: what the window manager adds around the client area (title
// bar and borders), at least an estimate before the window is first shown.
// A window whose minimum does not fit is placed at the free area's top left,
// so that its menus and title stay on the screen.
TWindowPlace PlaceWindow(QSize Preferred, QSize Minimum, QRect Available, QSize FrameExtra);

// A place kept from the last session, on the screen as it is now: kept as
// it was while its frame lies on the free area; otherwise (a smaller screen,
// a screen gone) placed afresh at the kept size, as PlaceWindow places it.
TWindowPlace FitSavedPlace(TWindowPlace Saved, QSize Minimum, QRect Available, QSize FrameExtra);

// What a window manager adds around a window not shown yet: the style's
// title bar and a border, an estimate until the real frame is known.
QSize EstimatedFrameExtra(const QWidget& Window);

// The program's settings: the file File names (tests keep theirs apart),
// or the user's own when File is empty.
std::unique_ptr<QSettings> OpenSettings(const QString& File);

// The place a window had when it last closed, kept under Key; nothing when
// none is kept or what is kept is not a place.
std::optional<TWindowPlace> LoadWindowPlace(QSettings& Settings, const QString& Key);
void SaveWindowPlace(QSettings& Settings, const QString& Key, const QWidget& Window);

}  // namespace sortbench::ui
