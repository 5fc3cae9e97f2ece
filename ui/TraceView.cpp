/*
 * Paints one frame of a trace in layers: background, legend, plain elements, marked elements,
 * dashed lines for held values, then brackets for waiting ranges. LayoutOf splits the area into
 * bands and MarkedOf turns the player's marks into positions, and PaintTraceFrame and
 * TraceElementRect share both, so the reported rectangle agrees with the painted one. Everything
 * is worked out again from the player on each call. The widget only holds a pointer to a player
 * and shows either its frame or a message.
 */
#include "ui/TraceView.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <vector>

#include "lab/instrument/TracePlayer.h"

namespace sortbench::ui {
namespace {

constexpr int kMargin = 6;
constexpr int kLegendHeight = 20;
constexpr int kLegendFontPixels = 11;
constexpr int kSwatchSize = 10;
constexpr int kLegendGap = 14;  // between two legend entries
constexpr int kBracketsHeight = 14;
constexpr int kBracketTick = 6;
constexpr double kBracketInset = 2;  // neighbouring ranges' brackets stay apart
constexpr double kMinBarHeight = 2;  // the smallest value still shows
constexpr double kGapFrom = 4;       // bars this wide or wider get a pixel of gap
constexpr double kDotSize = 3;
constexpr double kMarkedWidth = 3;  // a marked element among dots is a bar this wide

// Three bands from top to bottom, sharing the same left edge and width.
struct TLayout {
  QRectF Legend;
  QRectF Elements;
  QRectF Brackets;  // empty unless the trace has waiting ranges
};

// Room for brackets depends on the peak of the whole trace, not on this frame, so the bars do not
// change height as ranges come and go. For a 400 by 200 area at the origin, the margins leave
// 6..194 vertically and the legend takes 6..26; the elements get 26..180 with brackets below, or
// 26..194 without.
TLayout LayoutOf(const QRect& Area, const lab::TTracePlayer& Player) {
  const bool HasRanges = Player.Trace().Totals.PeakPending > 0;
  const QRectF Inner = QRectF(Area).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  TLayout Layout;
  Layout.Legend = QRectF(Inner.left(), Inner.top(), Inner.width(), kLegendHeight);
  const double Bottom = Inner.bottom() - (HasRanges ? kBracketsHeight : 0);
  // Held at zero when the area is too low for the other bands; PaintTraceFrame then skips the
  // elements.
  Layout.Elements = QRectF(Inner.left(), Layout.Legend.bottom(), Inner.width(),
                           std::max(0.0, Bottom - Layout.Legend.bottom()));
  if (HasRanges) {
    Layout.Brackets = QRectF(Inner.left(), Bottom, Inner.width(), kBracketsHeight);
  }
  return Layout;
}

// The height of Value's bar: the smallest value at kMinBarHeight, the
// largest at the full height, all of it when every value is the same.
double BarHeight(const QRectF& Elements, const lab::TTrace& Trace, int32_t Value) {
  // Sorted must not be empty. Doubles keep the subtraction from overflowing when the values lie
  // far apart. With values 10..110 and a height of 154, the value 60 has a share of 0.5 and a bar
  // of 2 + 0.5 * 152 = 78.
  const double Low = Trace.Sorted.front();
  const double High = Trace.Sorted.back();
  const double Share = High > Low ? (Value - Low) / (High - Low) : 1.0;
  return kMinBarHeight + Share * std::max(0.0, Elements.height() - kMinBarHeight);
}

// The width of one element's slot, which may be below one pixel: 388 across 1000 elements is
// 0.388. The input must not be empty.
double ElementWidth(const QRectF& Elements, const lab::TTrace& Trace) {
  return Elements.width() / static_cast<double>(Trace.Input.size());
}

QRectF BarRect(const QRectF& Elements, const lab::TTrace& Trace, int32_t Position, int32_t Value,
               bool Marked) {
  const double Width = ElementWidth(Elements, Trace);
  const double Left = Elements.left() + Position * Width;
  const double Height = BarHeight(Elements, Trace, Value);
  // Dots for large arrays. A marked element becomes a full bar centred on its slot and at least
  // kMarkedWidth wide, so it can be found: at a slot of 0.388 it covers nearly eight slots. A dot
  // is centred on the height where the bar's top would be.
  if (Trace.Input.size() > static_cast<std::size_t>(kBarsUpTo)) {
    const double Centre = Left + Width / 2;
    if (Marked) {
      const double Wide = std::max(Width, kMarkedWidth);
      return QRectF(Centre - Wide / 2, Elements.bottom() - Height, Wide, Height);
    }
    return QRectF(Centre - kDotSize / 2, Elements.bottom() - Height - kDotSize / 2, kDotSize,
                  kDotSize);
  }
  // A slot of 4 gives a bar of 3 and a gap of 1; a slot of 2 is filled whole, as a gap would take
  // half of it.
  const double Gap = Width >= kGapFrom ? 1 : 0;
  return QRectF(Left, Elements.bottom() - Height, Width - Gap, Height);
}

// The places the frame marks: compared (up to two) and stored, with the
// held values that no longer show anywhere.
struct TMarked {
  int32_t Compared[2] = {lab::kNoPosition, lab::kNoPosition};
  int32_t Stored = lab::kNoPosition;
  std::vector<int32_t> HeldValues;

  // Without the first test, kNoPosition would match the fields that are unset.
  bool IsMarked(int32_t Position) const {
    return Position != lab::kNoPosition &&
           (Position == Compared[0] || Position == Compared[1] || Position == Stored);
  }
};

TMarked MarkedOf(const lab::TTracePlayer& Player) {
  TMarked Marked;
  const lab::TTraceMarks Marks = Player.Marks();
  if (Marks.Comparison) {
    const lab::TTraceEvent& Compare = *Marks.Comparison;
    const lab::TTracePlace Places[2] = {Compare.First(), Compare.Second()};
    const int32_t Values[2] = {Compare.FirstValue(), Compare.SecondValue()};
    // Each side of the comparison is looked up by place and value. A side the array does not show
    // leaves its position unset and passes its value on, to be drawn as a dashed line instead of a
    // bar.
    for (int k = 0; k < 2; ++k) {
      Marked.Compared[k] = Player.ShownAt(Places[k], Values[k]);
      if (Marked.Compared[k] == lab::kNoPosition) {
        Marked.HeldValues.push_back(Values[k]);
      }
    }
  }
  if (Marks.Store) {
    Marked.Stored = Marks.Store->Position();
  }
  return Marked;
}

// Leaves the painter's font and pen changed; PaintTraceFrame restores them at its end.
void PaintLegend(QPainter& Painter, const QRectF& Legend, bool HasRanges) {
  struct TEntry {
    QColor Colour;
    const char* Text;
    enum { Swatch, Dashed, Bracket } Shape;
  };
  std::vector<TEntry> Entries{
      {TTraceColours::Compared(), "сравниваются", TEntry::Swatch},
      {TTraceColours::Stored(), "записан", TEntry::Swatch},
      {TTraceColours::Held(), "сравнивается копия вне массива", TEntry::Dashed},
  };
  if (HasRanges) {
    Entries.push_back({TTraceColours::Pending(), "ждут своей очереди", TEntry::Bracket});
  }
  QFont Font = Painter.font();
  Font.setPixelSize(kLegendFontPixels);
  Painter.setFont(Font);
  const QFontMetrics Metrics(Font);
  const double Middle = Legend.center().y();
  double X = Legend.left();
  for (const TEntry& Entry : Entries) {
    const QString Text = QString::fromUtf8(Entry.Text);
    // Swatch, a space of 4 and the text: a text 70 wide makes an entry of 84, and the next one
    // starts 98 further on.
    const double Width = kSwatchSize + 4 + Metrics.horizontalAdvance(Text);
    if (X + Width > Legend.right()) {
      break;  // no room: the rest is left out rather than cut
    }
    const QRectF Swatch(X, Middle - kSwatchSize / 2.0, kSwatchSize, kSwatchSize);
    switch (Entry.Shape) {
      case TEntry::Swatch:
        Painter.fillRect(Swatch, Entry.Colour);
        break;
      case TEntry::Dashed:
        Painter.setPen(QPen(Entry.Colour, 2, Qt::DashLine));
        Painter.drawLine(QPointF(Swatch.left(), Middle), QPointF(Swatch.right(), Middle));
        break;
      case TEntry::Bracket:
        Painter.setPen(QPen(Entry.Colour, 2));
        Painter.drawPolyline(QPolygonF{{Swatch.left(), Swatch.top()},
                                       {Swatch.left(), Swatch.bottom()},
                                       {Swatch.right(), Swatch.bottom()},
                                       {Swatch.right(), Swatch.top()}});
        break;
    }
    Painter.setPen(TTraceColours::Text());
    Painter.drawText(QRectF(Swatch.right() + 4, Legend.top(), Width, Legend.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, Text);
    X += Width + kLegendGap;
  }
}

void PaintBrackets(QPainter& Painter, const QRectF& Brackets, const QRectF& Elements,
                   const lab::TTracePlayer& Player) {
  const double Width = ElementWidth(Elements, Player.Trace());
  const double Y = Brackets.top() + kBracketTick + 2;
  Painter.setPen(QPen(TTraceColours::Pending(), 2));
  // Range.Right is inclusive, hence the + 1, and the - 1 stops short of the next slot. With slots
  // of 4 from x = 6, the range 2..5 spans 14..29, and 16..27 after the inset. Brackets of 8 or
  // less are not inset, so that they do not shrink to nothing.
  for (const TSortRange& Range : Player.Pending()) {
    double Left = Elements.left() + Range.Left * Width;
    double Right = Elements.left() + (Range.Right + 1) * Width - 1;
    if (Right - Left > 4 * kBracketInset) {
      Left += kBracketInset;
      Right -= kBracketInset;
    }
    Painter.drawPolyline(
        QPolygonF{{Left, Y - kBracketTick}, {Left, Y}, {Right, Y}, {Right, Y - kBracketTick}});
  }
}

}  // namespace

void PaintTraceFrame(QPainter& Painter, const QRect& Area, const lab::TTracePlayer& Player) {
  Painter.save();
  Painter.setRenderHint(QPainter::Antialiasing, false);
  // The whole area is filled, which TTraceView depends on: Qt does not erase its background first.
  Painter.fillRect(Area, TTraceColours::Background());
  const lab::TTrace& Trace = Player.Trace();
  const TLayout Layout = LayoutOf(Area, Player);
  PaintLegend(Painter, Layout.Legend, !Layout.Brackets.isEmpty());
  // An empty input would make ElementWidth divide by zero, so only the background and the legend
  // are painted.
  if (!Trace.Input.empty() && !Layout.Elements.isEmpty()) {
    const TMarked Marked = MarkedOf(Player);
    const std::span<const int32_t> Frame = Player.Frame();
    // Unmarked elements share one colour and are drawn in a single call, cheaper than one call
    // each. Marked ones are left out: among dots, a plain dot would stick out above the marked
    // bar's top.
    std::vector<QRectF> Plain;
    Plain.reserve(Frame.size());
    for (std::size_t i = 0; i < Frame.size(); ++i) {
      const auto Position = static_cast<int32_t>(i);
      if (!Marked.IsMarked(Position)) {
        Plain.push_back(BarRect(Layout.Elements, Trace, Position, Frame[i], false));
      }
    }
    // With a pen, every rectangle would get an outline, which would fill the gaps between bars.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(TTraceColours::Element());
    Painter.drawRects(Plain.data(), static_cast<int>(Plain.size()));
    // The store is painted last: an element just written and compared
    // before shows as written.
    for (const int32_t Position : {Marked.Compared[0], Marked.Compared[1], Marked.Stored}) {
      if (Position == lab::kNoPosition) {
        continue;
      }
      const QColor Colour =
          Position == Marked.Stored ? TTraceColours::Stored() : TTraceColours::Compared();
      Painter.fillRect(BarRect(Layout.Elements, Trace, Position,
                               Frame[static_cast<std::size_t>(Position)], true),
                       Colour);
    }
    Painter.setPen(QPen(TTraceColours::Held(), 2, Qt::DashLine));
    for (const int32_t Value : Marked.HeldValues) {
      // The same height a bar of this value would have, so the line can be compared with the bars
      // by eye.
      const double Y = Layout.Elements.bottom() - BarHeight(Layout.Elements, Trace, Value);
      Painter.drawLine(QPointF(Layout.Elements.left(), Y), QPointF(Layout.Elements.right(), Y));
    }
    if (!Layout.Brackets.isEmpty()) {
      PaintBrackets(Painter, Layout.Brackets, Layout.Elements, Player);
    }
  }
  Painter.restore();
}

// Position must be an index into the player's current frame and is not checked. The result holds
// for the player's state at the call: once the marks change, an element may turn from a dot into a
// bar or back.
QRectF TraceElementRect(const QRect& Area, const lab::TTracePlayer& Player, int32_t Position) {
  const TLayout Layout = LayoutOf(Area, Player);
  return BarRect(Layout.Elements, Player.Trace(), Position,
                 Player.Frame()[static_cast<std::size_t>(Position)],
                 MarkedOf(Player).IsMarked(Position));
}

TTraceView::TTraceView(QWidget* Parent) : QWidget(Parent) {
  // Promises Qt that paintEvent covers every pixel, so both of its branches have to fill the whole
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Only the pointer is kept, and nothing here watches the player: after it moves to another frame,
// the view needs update() or another call of this to show it.
void TTraceView::SetPlayer(const lab::TTracePlayer* Player, const QString& Message) {
  FPlayer = Player;
  FMessage = Message;
  update();
}

QSize TTraceView::minimumSizeHint() const {
  // At this height the margins and the legend leave 128 for the elements, or 114 with brackets.
  return QSize(320, 160);
}

// The message is painted only without a player; a player takes precedence over any message set
// with it.
void TTraceView::paintEvent(QPaintEvent* /*Event*/) {
  QPainter Painter(this);
  if (FPlayer != nullptr) {
    PaintTraceFrame(Painter, rect(), *FPlayer);
    return;
  }
  Painter.fillRect(rect(), TTraceColours::Background());
  Painter.setPen(TTraceColours::Text());
  Painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, FMessage);
}

}  // namespace sortbench::ui
