#include "ui/WindowPlacement.h"

#include <QSettings>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace sortbench::ui {
namespace {

// The settings' organisation and program names: ~/.config/sortbench/sortbench.conf.
constexpr const char* kSettingsOwner = "sortbench";
// The window manager's border assumed before a window is first shown.
constexpr int kFrameBorder = 4;

}  // namespace

TWindowPlace PlaceWindow(QSize Preferred, QSize Minimum, QRect Available, QSize FrameExtra) {
  const QSize Room = Available.size() - FrameExtra;
  const QSize Client = Preferred.boundedTo(Room).expandedTo(Minimum);
  const QSize Frame = Client + FrameExtra;
  const int Left = Available.left() + std::max(0, (Available.width() - Frame.width()) / 2);
  const int Top = Available.top() + std::max(0, (Available.height() - Frame.height()) / 2);
  return {QPoint(Left, Top), Client};
}

TWindowPlace FitSavedPlace(TWindowPlace Saved, QSize Minimum, QRect Available, QSize FrameExtra) {
  const QRect Frame(Saved.FramePosition, Saved.ClientSize + FrameExtra);
  if (Available.contains(Frame) && Saved.ClientSize == Saved.ClientSize.expandedTo(Minimum))
    return Saved;
  return PlaceWindow(Saved.ClientSize, Minimum, Available, FrameExtra);
}

QSize EstimatedFrameExtra(const QWidget& Window) {
  const int Title = Window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
  return {kFrameBorder * 2, Title + kFrameBorder * 2};
}

std::unique_ptr<QSettings> OpenSettings(const QString& File) {
  if (File.isEmpty())
    return std::make_unique<QSettings>(kSettingsOwner, kSettingsOwner);
  return std::make_unique<QSettings>(File, QSettings::IniFormat);
}

std::optional<TWindowPlace> LoadWindowPlace(QSettings& Settings, const QString& Key) {
  const QVariant Position = Settings.value(Key + "/Position");
  const QVariant Size = Settings.value(Key + "/Size");
  if (!Position.canConvert<QPoint>() || !Size.canConvert<QSize>())
    return std::nullopt;
  const TWindowPlace Place{Position.toPoint(), Size.toSize()};
  if (!Place.ClientSize.isValid() || Place.ClientSize.isEmpty())
    return std::nullopt;
  return Place;
}

void SaveWindowPlace(QSettings& Settings, const QString& Key, const QWidget& Window) {
  // A maximised window keeps the place it returns to; its frame is as far
  // above and left of the client area there as it is now.
  const QRect Normal = Window.isMaximized() ? Window.normalGeometry() : Window.geometry();
  const QPoint FrameOffset = Window.geometry().topLeft() - Window.pos();
  Settings.setValue(Key + "/Position", Normal.topLeft() - FrameOffset);
  Settings.setValue(Key + "/Size", Normal.size());
}

}  // namespace sortbench::ui
