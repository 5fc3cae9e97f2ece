// The growth chart: time per sort against N on log-log axes for one input
// pattern, one line with points per method, the spread (median ± MAD) as a
// band, and each method's fitted exponent in its legend entry. Also time
// per N log2 N or per N^2, where a method of that class runs flat.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "lab/record/Results.h"

class QChart;
class QWidget;

namespace sortbench::ui {

// Time, or a machine event per element (runs with machine events only).
enum class TChartScale {
  PerSort,
  PerNLogN,
  PerNSquared,
  Instructions,
  CyclesEstimate,
  BranchMisses,
  L1Misses,
  LLMisses,
};

// Whether Scale charts machine events rather than time.
bool IsEventScale(TChartScale Scale);

struct TChartPoint {
  int32_t N = 0;
  double Value = 0;  // the cell's median in the scale's unit
  double Low = 0;    // median - MAD, kept above zero for the log axis
  double High = 0;   // median + MAD
};

struct TChartSeries {
  std::string Method;
  QString Title;  // the method as the run's plan names it
  std::optional<double> Exponent;   // the run's growth fit; none when it had too few sizes
  std::vector<TChartPoint> Points;  // sizes ascending; cells with samples only
};

// The series of Pattern's cells, in the run's method order. PerSort is in
// microseconds; the other two times in nanoseconds per N log2 N or per
// N^2; an event scale in events per element, of the cells counted under
// the simulator (exact: no band), without the time's exponent.
std::vector<TChartSeries> ChartSeries(const lab::TRunResult& Run, const std::string& Pattern,
                                      TChartScale Scale);

// The legend entry: "Быстрая сортировка, b = 1.12" (or "b —" without a
// fit); the method alone without Exponent (an event scale's).
QString LegendTitle(const TChartSeries& Series, bool Exponent = true);

// A new chart of Series; the caller owns it (a QChartView takes it over).
// Title and the legend entries are plain text: the chart escapes them, as
// Qt Charts draws both as HTML, so its series' names read back escaped.
QChart* MakeGrowthChart(const std::vector<TChartSeries>& Series, TChartScale Scale,
                        const QString& Title);

// Writes what Widget shows as a PNG or an SVG picture: beside the file and
// renamed, so a failure leaves no half-written picture. Throws
// std::runtime_error naming the file.
void SaveWidgetPng(QWidget& Widget, const QString& Path);
void SaveWidgetSvg(QWidget& Widget, const QString& Path);

}  // namespace sortbench::ui
