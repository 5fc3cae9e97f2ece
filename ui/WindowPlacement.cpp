#include "ui/WindowPlacement.h"

#include <algorithm>

namespace sortbench::ui {

TWindowPlace PlaceWindow(QSize Preferred, QSize Minimum, QRect Available, QSize FrameExtra) {
  const QSize Room = Available.size() - FrameExtra;
  const QSize Client = Preferred.boundedTo(Room).expandedTo(Minimum);
  const QSize Frame = Client + FrameExtra;
  const int Left = Available.left() + std::max(0, (Available.width() - Frame.width()) / 2);
  const int Top = Available.top() + std::max(0, (Available.height() - Frame.height()) / 2);
  return {QPoint(Left, Top), Client};
}

}  // namespace sortbench::ui
