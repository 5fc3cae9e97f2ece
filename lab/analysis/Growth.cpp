/*
 * Describes how times and operation counts grow with N. FitRunGrowth groups cells by method and
 * pattern, sorts each series and keeps one point per size, then passes times to FitGrowth and
 * counts to CountClass. FitGrowth fits a power law by least squares on logarithms. Both choose a
 * growth class by the smallest ClassError over one shared table, whose order also ranks the
 * classes for LargerClass.
 */
#include "lab/analysis/Growth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

struct TClass {
  const char* Name;
  double (*Shape)(double N);
};

// Keep these in ascending order of growth: LargerClass compares positions, and the strict
// comparisons in the fits let the earlier class win a tie. The N log N shape raises the
// logarithm's argument to 2 so that it is 1, not 0, at N = 1, because ClassError divides by the
// shape.
const TClass kClasses[] = {
    {"1", [](double) { return 1.0; }},
    {"N", [](double N) { return N; }},
    {"N log N", [](double N) { return N * std::log2(std::max(N, 2.0)); }},
    {"N^2", [](double N) { return N * N; }},
};

// The relative RMS error of Times against c * Shape(N) with the c that fits
// best on log axes (the geometric mean of the ratios).
double ClassError(const std::vector<TGrowthPoint>& Points, double (*Shape)(double)) {
  // Needs at least one point, with positive times and shapes, for the logarithms and the mean.
  // Times 20 and 80 at N = 10 and 20 against shape N have ratios 2 and 4, so Scale is about 2.83
  // and the error about 0.36.
  double LogSum = 0;
  for (const TGrowthPoint& Point : Points) {
    LogSum += std::log(Point.Nanoseconds / Shape(Point.N));
  }
  const double Scale = std::exp(LogSum / static_cast<double>(Points.size()));
  double Squares = 0;
  for (const TGrowthPoint& Point : Points) {
    // Errors are relative, so the largest sizes do not outweigh the small ones.
    const double Relative = Point.Nanoseconds / (Scale * Shape(Point.N)) - 1;
    Squares += Relative * Relative;
  }
  return std::sqrt(Squares / static_cast<double>(Points.size()));
}

}  // namespace

TGrowthFit FitGrowth(const std::vector<TGrowthPoint>& Points) {
  TGrowthFit Fit;
  Fit.Points = static_cast<int32_t>(Points.size());
  for (std::size_t i = 1; i < Points.size(); ++i) {
    // Time growing fourfold as N doubles gives log 4 / log 2 = 2. Neighbouring sizes must differ,
    // or the divisor is log 1 = 0.
    Fit.LocalSlopes.push_back({Points[i - 1].N, Points[i].N,
                               std::log(Points[i].Nanoseconds / Points[i - 1].Nanoseconds) /
                                   std::log(static_cast<double>(Points[i].N) / Points[i - 1].N)});
  }
  // A single point has no spread in X, so Sxx would be 0 and the exponent undefined.
  if (Points.size() < 2) {
    return Fit;
  }
  const double Count = static_cast<double>(Points.size());
  double SumX = 0, SumY = 0, SumXX = 0, SumXY = 0;
  for (const TGrowthPoint& Point : Points) {
    const double X = std::log(static_cast<double>(Point.N));
    const double Y = std::log(Point.Nanoseconds);
    SumX += X;
    SumY += Y;
    SumXX += X * X;
    SumXY += X * Y;
  }
  const double Sxx = SumXX - SumX * SumX / Count;
  const double Sxy = SumXY - SumX * SumY / Count;
  Fit.Exponent = Sxy / Sxx;
  // The intercept on log axes, taken back through exp: the fitted time in nanoseconds at N = 1.
  Fit.Coefficient = std::exp((SumY - Fit.Exponent * SumX) / Count);
  double Residuals = 0, Total = 0;
  const double MeanY = SumY / Count;
  for (const TGrowthPoint& Point : Points) {
    const double Y = std::log(Point.Nanoseconds);
    const double Predicted =
        std::log(Fit.Coefficient) + Fit.Exponent * std::log(static_cast<double>(Point.N));
    Residuals += (Y - Predicted) * (Y - Predicted);
    Total += (Y - MeanY) * (Y - MeanY);
  }
  // Identical times leave no variation to explain; 1 is reported instead of dividing by zero.
  Fit.RSquared = Total > 0 ? 1 - Residuals / Total : 1;
  // Two points fix the line exactly and leave no degrees of freedom, so the half-width needs a
  // third. It is the Student t quantile times the slope's standard error; five points give Freedom
  // 3.
  if (Points.size() > 2) {
    const int Freedom = static_cast<int>(Points.size()) - 2;
    Fit.ExponentHalfWidth = StudentT975(Freedom) * std::sqrt(Residuals / Freedom / Sxx);
  }
  Fit.BestClassRmsError = std::numeric_limits<double>::max();
  for (const TClass& Class : kClasses) {
    const double Error = ClassError(Points, Class.Shape);
    if (Error < Fit.BestClassRmsError) {
      Fit.BestClassRmsError = Error;
      Fit.BestClass = Class.Name;
    }
  }
  return Fit;
}

std::string CountClass(const std::vector<TCountPoint>& Points) {
  std::vector<TGrowthPoint> Positive;
  bool Constant = true;
  for (const TCountPoint& Point : Points) {
    // Constant looks at every point, including those the filter below leaves out.
    Constant = Constant && Point.Count == Points.front().Count;
    // A count of 0 (nothing stored into a sorted array) has no shape; the
    // sizes where it is not 0 show the class.
    if (Point.Count > 0 && Point.N >= 2)
      Positive.push_back({Point.N, static_cast<double>(Point.Count)});
  }
  if (Points.size() < 2)
    return "";
  // Counts that are all zero end here as constant, and so does a series with a single usable size,
  // such as 0, 0, 5.
  if (Constant || Positive.size() < 2)
    return "1";
  std::string Best;
  double BestError = std::numeric_limits<double>::max();
  for (const TClass& Class : kClasses) {
    const double Error = ClassError(Positive, Class.Shape);
    if (Error < BestError) {
      BestError = Error;
      Best = Class.Name;
    }
  }
  return Best;
}

std::string LargerClass(const std::string& A, const std::string& B) {
  const auto Rank = [](const std::string& Name) {
    for (std::size_t i = 0; i < std::size(kClasses); ++i) {
      if (Name == kClasses[i].Name)
        return static_cast<int>(i);
    }
    // An empty or unknown name ranks below "1", so a real class wins over it; equal ranks return
    // A.
    return -1;
  };
  return Rank(B) > Rank(A) ? B : A;
}

double ClassShape(const std::string& Class, int32_t N) {
  for (const TClass& Known : kClasses) {
    // The table's N log N shape is 1 at N = 1 to keep the fits finite; here the true value 0 is
    // returned.
    if (Class == Known.Name)
      return Class == "N log N" && N < 2 ? 0.0 : Known.Shape(N);
  }
  throw std::invalid_argument("no growth class \"" + Class + "\"");
}

std::vector<TGrowthFit> FitRunGrowth(const std::vector<TCell>& Cells) {
  // Keyed by first appearance, so the fits come in the cells' order.
  std::vector<std::pair<std::string, std::string>> Order;
  std::map<std::pair<std::string, std::string>, std::vector<TGrowthPoint>> Series;
  std::map<std::pair<std::string, std::string>, std::vector<TCountPoint>> Comparisons, Stores;
  for (const TCell& Cell : Cells) {
    const auto Key = std::make_pair(Cell.Method, Cell.Pattern);
    // The empty entry marks the key as seen even if its cell adds no time, so later cells of the
    // same key do not enter Order again.
    if (!Series.contains(Key)) {
      Order.push_back(Key);
      Series[Key];
    }
    // Counts are taken whatever the cell's status or median, so sizes too quick for the time fit
    // still help to show the count classes.
    if (Cell.Counts) {
      Comparisons[Key].push_back({Cell.N, Cell.Counts->Counts.Comparisons});
      Stores[Key].push_back({Cell.N, Cell.Counts->Counts.Stores});
    }
    if (Cell.Status != TCellStatus::Skipped && Cell.Stats.Count > 0 &&
        Cell.Stats.Median >= kMinFitNanoseconds) {
      Series[Key].push_back({Cell.N, Cell.Stats.Median});
    }
  }
  std::vector<TGrowthFit> Fits;
  for (const auto& Key : Order) {
    std::vector<TGrowthPoint>& Points = Series[Key];
    // std::unique removes only adjacent duplicates, and FitGrowth takes slopes between neighbours,
    // so the sort must come first.
    std::sort(Points.begin(), Points.end(),
              [](const TGrowthPoint& A, const TGrowthPoint& B) { return A.N < B.N; });
    // One point per size: a plan may list a size twice.
    Points.erase(
        std::unique(Points.begin(), Points.end(),
                    [](const TGrowthPoint& A, const TGrowthPoint& B) { return A.N == B.N; }),
        Points.end());
    TGrowthFit Fit = FitGrowth(Points);
    Fit.Method = Key.first;
    Fit.Pattern = Key.second;
    // Indexing creates an empty list for a series without counts; CountClass then returns "" for
    // it.
    for (auto* Counts : {&Comparisons[Key], &Stores[Key]}) {
      std::sort(Counts->begin(), Counts->end(),
                [](const TCountPoint& A, const TCountPoint& B) { return A.N < B.N; });
      Counts->erase(
          std::unique(Counts->begin(), Counts->end(),
                      [](const TCountPoint& A, const TCountPoint& B) { return A.N == B.N; }),
          Counts->end());
    }
    Fit.ComparisonsClass = CountClass(Comparisons[Key]);
    Fit.StoresClass = CountClass(Stores[Key]);
    // Comparisons of class N^2 with stores of class N give N^2 overall.
    Fit.CountClass = LargerClass(Fit.ComparisonsClass, Fit.StoresClass);
    Fits.push_back(std::move(Fit));
  }
  return Fits;
}

}  // namespace sortbench::lab
