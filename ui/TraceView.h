// One frame of a sorting routine's trace, painted: the array as bars (as
// dots above kBarsUpTo elements), the two compared elements and the one just
// written in colours of their own, a compared copy held outside the array as
// a dashed line at its value, quick sort's waiting ranges as brackets under
// the elements, and a legend of the colours above them. The painting needs
// no window, so a benchmark or a test can paint into an image.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>

class QPainter;

namespace sortbench::lab {
class TTracePlayer;
}

namespace sortbench::ui {

// Above this many elements there is no room for bars with gaps: dots.
inline constexpr int32_t kBarsUpTo = 512;

struct TTraceColours {
  static QColor Background() { return QColor(0xfb, 0xfb, 0xfb); }
  static QColor Element() { return QColor(0x5b, 0x7f, 0xa8); }
  static QColor Compared() { return QColor(0xf2, 0x8e, 0x2b); }
  static QColor Stored() { return QColor(0xd1, 0x26, 0x3b); }
  static QColor Held() { return QColor(0x8e, 0x44, 0xad); }
  static QColor Pending() { return QColor(0x2e, 0x9e, 0x48); }
  static QColor Text() { return QColor(0x30, 0x30, 0x30); }
};

// Paints Player's current frame into Area of Painter.
void PaintTraceFrame(QPainter& Painter, const QRect& Area, const lab::TTracePlayer& Player);

// Where PaintTraceFrame puts element Position of Player's trace within
// Area: its bar, or for dots the dot; a marked element's bar either way.
QRectF TraceElementRect(const QRect& Area, const lab::TTracePlayer& Player, int32_t Position);

// The frame of a player it does not own; a message in its place while there
// is none (the trace is being recorded, or could not be).
class TTraceView final : public QWidget {
 public:
  explicit TTraceView(QWidget* Parent = nullptr);

  // nullptr: Message instead. The player must outlive the view or be unset.
  void SetPlayer(const lab::TTracePlayer* Player, const QString& Message = {});

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  const lab::TTracePlayer* FPlayer = nullptr;
  QString FMessage;
};

}  // namespace sortbench::ui
