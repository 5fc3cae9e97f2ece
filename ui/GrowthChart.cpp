#include "ui/GrowthChart.h"

#include <QAreaSeries>
#include <QBuffer>
#include <QChart>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ui/LabText.h"

namespace sortbench::ui {
namespace {

// Distinct by colour and by marker, so the curves part even in grey.
const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                           QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                           QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
const QScatterSeries::MarkerShape kMarkers[] = {
    QScatterSeries::MarkerShapeCircle,   QScatterSeries::MarkerShapeRectangle,
    QScatterSeries::MarkerShapeTriangle, QScatterSeries::MarkerShapeRotatedRectangle,
    QScatterSeries::MarkerShapeStar,     QScatterSeries::MarkerShapePentagon};

double ScaleDivisor(int32_t N, TChartScale Scale) {
  const double Size = N;
  switch (Scale) {
    case TChartScale::PerSort:
      return 1e3;  // ns to µs
    case TChartScale::PerNLogN:
      return Size * std::max(1.0, std::log2(Size));
    case TChartScale::PerNSquared:
      return Size * Size;
    default:
      return std::max(1.0, Size);  // events per element
  }
}

// A machine event's figure per sort for an event scale.
double EventFigure(const lab::TMachineEvents& Events, TChartScale Scale) {
  using lab::TEvent;
  switch (Scale) {
    case TChartScale::Instructions:
      return Events.PerSort(TEvent::Instructions);
    case TChartScale::CyclesEstimate:
      return lab::EstimatedCycles(Events);
    case TChartScale::BranchMisses:
      return Events.PerSort(TEvent::BranchMisses) + Events.PerSort(TEvent::IndirectMisses);
    case TChartScale::L1Misses:
      return Events.PerSort(TEvent::L1InstructionMisses) + Events.PerSort(TEvent::L1ReadMisses) +
             Events.PerSort(TEvent::L1WriteMisses);
    case TChartScale::LLMisses:
      return Events.PerSort(TEvent::LLInstructionMisses) + Events.PerSort(TEvent::LLReadMisses) +
             Events.PerSort(TEvent::LLWriteMisses);
    default:
      return 0;
  }
}

QString AxisTitle(TChartScale Scale) {
  switch (Scale) {
    case TChartScale::PerSort:
      return "мкс на сортировку";
    case TChartScale::PerNLogN:
      return "нс / (N·log₂N)";
    case TChartScale::PerNSquared:
      return "нс / N²";
    case TChartScale::Instructions:
      return "инструкций на элемент";
    case TChartScale::CyclesEstimate:
      return "тактов (оценка) на элемент";
    case TChartScale::BranchMisses:
      return "ошибок предсказания на элемент";
    case TChartScale::L1Misses:
      return "промахов L1 на элемент";
    case TChartScale::LLMisses:
      return "промахов LL на элемент";
  }
  return {};
}

// The chart's face: one that Linux systems have and that has Cyrillic, so
// that an exported SVG, which names the face, reads as drawn. The window's
// Tahoma is not one: here it is a stand-in that the program registers.
constexpr const char* kChartFontFamily = "DejaVu Sans";
constexpr int kChartFontPixels = 11;

QFont ChartFont(bool Bold = false) {
  QFont Font(kChartFontFamily);
  Font.setPixelSize(kChartFontPixels);
  Font.setBold(Bold);
  return Font;
}

// Qt draws a line of text as one piece per script (Cyrillic, then Latin
// from "b = 1.12"), and the SVG generator writes each piece as a text
// element at the place this program's font put it. A viewer with another
// font would draw the pieces over each other or apart: the pieces of one
// line (the same group, the same baseline, the same attributes) become one
// element that the viewer lays out itself.
QByteArray JoinTextPieces(const QByteArray& Svg) {
  static const QRegularExpression Pieces(
      R"re(<text ([^>]*) x="([^"]*)" y="([^"]*)"([^>]*)>([^<]*)</text>\s*)re"
      R"re(<text \1 x="[^"]*" y="\3"\4>([^<]*)</text>)re");
  QString Text = QString::fromUtf8(Svg);
  // Each round joins two neighbours: three pieces take two rounds.
  while (true) {
    const QString Joined =
        QString(Text).replace(Pieces, R"re(<text \1 x="\2" y="\3"\4>\5\6</text>)re");
    if (Joined == Text)
      return Text.toUtf8();
    Text = Joined;
  }
}

void HideFromLegend(QChart& Chart, QAbstractSeries* Series) {
  for (QLegendMarker* Marker : Chart.legend()->markers(Series))
    Marker->setVisible(false);
}

void Commit(QSaveFile& File, const QString& Path) {
  if (!File.commit())
    throw std::runtime_error("Не удалось записать «" + Path.toStdString() +
                             "»: " + File.errorString().toStdString());
}

}  // namespace

bool IsEventScale(TChartScale Scale) {
  return Scale != TChartScale::PerSort && Scale != TChartScale::PerNLogN &&
         Scale != TChartScale::PerNSquared;
}

std::vector<TChartSeries> ChartSeries(const lab::TRunResult& Run, const std::string& Pattern,
                                      TChartScale Scale) {
  const bool Events = IsEventScale(Scale);
  std::vector<TChartSeries> All;
  for (const lab::TCell& Cell : Run.Cells) {
    if (Cell.Pattern != Pattern || (Events ? !Cell.Events : Cell.Samples.empty()))
      continue;
    // A log axis has no place for nothing.
    const double Figure = Events ? EventFigure(*Cell.Events, Scale) : 0;
    if (Events && !(Figure > 0))
      continue;
    auto Series = std::find_if(All.begin(), All.end(),
                               [&](const TChartSeries& S) { return S.Method == Cell.Method; });
    if (Series == All.end()) {
      All.push_back({Cell.Method, MethodTitle(Cell.Method, Run.Plan), std::nullopt, {}});
      Series = All.end() - 1;
      for (const lab::TGrowthFit& Fit : Run.Growth) {
        if (!Events && Fit.Method == Cell.Method && Fit.Pattern == Pattern && Fit.Points >= 2)
          Series->Exponent = Fit.Exponent;
      }
    }
    const double Divisor = ScaleDivisor(Cell.N, Scale);
    if (Events) {
      Series->Points.push_back({Cell.N, Figure / Divisor, Figure / Divisor, Figure / Divisor});
      continue;
    }
    const double Median = Cell.Stats.Median / Divisor;
    const double Spread = Cell.Stats.Mad / Divisor;
    Series->Points.push_back(
        {Cell.N, Median, std::max(Median - Spread, Median / 100), Median + Spread});
  }
  for (TChartSeries& Series : All) {
    std::sort(Series.Points.begin(), Series.Points.end(),
              [](const TChartPoint& A, const TChartPoint& B) { return A.N < B.N; });
  }
  return All;
}

QString LegendTitle(const TChartSeries& Series, bool Exponent) {
  if (!Exponent)
    return Series.Title;
  return Series.Title + (Series.Exponent
                                           ? ", b = " + QString::number(*Series.Exponent, 'f', 2)
                                           : QString(", b —"));
}

QChart* MakeGrowthChart(const std::vector<TChartSeries>& Series, TChartScale Scale,
                        const QString& Title) {
  auto* Chart = new QChart;
  // Qt Charts draws titles and legend entries as HTML: plain text from a
  // record or a plugin goes in escaped.
  Chart->setTitle(Title.toHtmlEscaped());
  Chart->setTitleFont(ChartFont());
  Chart->legend()->setAlignment(Qt::AlignRight);
  Chart->legend()->setFont(ChartFont());
  auto* AxisN = new QLogValueAxis;
  AxisN->setBase(10);
  AxisN->setLabelFormat("%g");
  AxisN->setTitleText("N");
  auto* AxisTime = new QLogValueAxis;
  AxisTime->setBase(10);
  AxisTime->setLabelFormat("%g");
  AxisTime->setTitleText(AxisTitle(Scale));
  for (QLogValueAxis* Axis : {AxisN, AxisTime}) {
    Axis->setLabelsFont(ChartFont());
    Axis->setTitleFont(ChartFont(true));
  }
  Chart->addAxis(AxisN, Qt::AlignBottom);
  Chart->addAxis(AxisTime, Qt::AlignLeft);

  double MinN = 0, MaxN = 0, MinValue = 0, MaxValue = 0;
  bool Any = false;
  for (std::size_t Index = 0; Index < Series.size(); ++Index) {
    const TChartSeries& One = Series[Index];
    const QColor Colour = kColours[Index % std::size(kColours)];
    // The area series does not own its bounding lines: the chart does.
    auto* Band = new QAreaSeries(new QLineSeries(Chart), new QLineSeries(Chart));
    auto* Line = new QLineSeries;
    auto* Points = new QScatterSeries;
    for (const TChartPoint& Point : One.Points) {
      Line->append(Point.N, Point.Value);
      Points->append(Point.N, Point.Value);
      Band->upperSeries()->append(Point.N, Point.High);
      Band->lowerSeries()->append(Point.N, Point.Low);
      MinN = Any ? std::min<double>(MinN, Point.N) : Point.N;
      MaxN = Any ? std::max<double>(MaxN, Point.N) : Point.N;
      MinValue = Any ? std::min(MinValue, Point.Low) : Point.Low;
      MaxValue = Any ? std::max(MaxValue, Point.High) : Point.High;
      Any = true;
    }
    Line->setName(LegendTitle(One, !IsEventScale(Scale)).toHtmlEscaped());
    Line->setPen(QPen(Colour, 2));
    Points->setName(Line->name());
    Points->setColor(Colour);
    Points->setBorderColor(Colour.darker(130));
    Points->setMarkerShape(kMarkers[Index % std::size(kMarkers)]);
    Points->setMarkerSize(9);
    QColor Fill = Colour;
    Fill.setAlpha(45);
    Band->setBrush(Fill);
    Band->setPen(Qt::NoPen);
    for (QAbstractSeries* Part :
         {static_cast<QAbstractSeries*>(Band), static_cast<QAbstractSeries*>(Line),
          static_cast<QAbstractSeries*>(Points)}) {
      Chart->addSeries(Part);
      Part->attachAxis(AxisN);
      Part->attachAxis(AxisTime);
    }
    HideFromLegend(*Chart, Band);
    HideFromLegend(*Chart, Points);
  }
  if (Any) {
    AxisN->setRange(MinN / 1.5, MaxN * 1.5);
    AxisTime->setRange(MinValue / 1.5, MaxValue * 1.5);
  }
  return Chart;
}

void SaveWidgetPng(QWidget& Widget, const QString& Path) {
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly))
    throw std::runtime_error("Не удалось создать «" + Path.toStdString() +
                             "»: " + File.errorString().toStdString());
  if (!Widget.grab().toImage().save(&File, "PNG")) {
    File.cancelWriting();
    throw std::runtime_error("Не удалось записать картинку «" + Path.toStdString() + "».");
  }
  Commit(File, Path);
}

void SaveWidgetSvg(QWidget& Widget, const QString& Path) {
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly))
    throw std::runtime_error("Не удалось создать «" + Path.toStdString() +
                             "»: " + File.errorString().toStdString());
  QBuffer Drawn;
  Drawn.open(QIODevice::WriteOnly);
  {
    QSvgGenerator Svg;
    Svg.setOutputDevice(&Drawn);
    Svg.setSize(Widget.size());
    Svg.setViewBox(QRect(QPoint(0, 0), Widget.size()));
    Svg.setTitle("sortbench");
    QPainter Painter(&Svg);
    Widget.render(&Painter);
  }
  File.write(JoinTextPieces(Drawn.data()));  // a failed write fails the commit
  Commit(File, Path);
}

}  // namespace sortbench::ui
