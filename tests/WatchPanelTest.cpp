// Watching a method sort, offscreen: the frame painted into images of
// several sizes with each mark in its colour where the element is, the
// panel's steps back and forward, its choices and the recordings they start,
// and playing to the end, where the totals must equal the lab's counts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/instrument/Trace.h"
#include "lab/instrument/TracePlayer.h"
#include "tests/EventLoop.h"
#include "ui/TraceView.h"
#include "ui/WatchPanel.h"

namespace sortbench::ui {
namespace {

using test::WaitUntil;
using TValues = std::vector<int32_t>;

TValues Shuffled(int32_t N, uint32_t Seed) {
  TValues Values(static_cast<std::size_t>(N));
  std::iota(Values.begin(), Values.end(), 0);
  std::shuffle(Values.begin(), Values.end(), std::mt19937(Seed));
  return Values;
}

// The share of the pixels down the middle of Rect that are Colour: a mark
// is the colour of its whole bar, bar a dashed line across it.
double ShareOf(const QImage& Image, const QRectF& Rect, const QColor& Colour) {
  const int X = static_cast<int>(Rect.center().x());
  const int Top = static_cast<int>(Rect.top()) + 1;
  const int Bottom = static_cast<int>(Rect.bottom()) - 1;
  int Matching = 0;
  for (int Y = Top; Y <= Bottom; ++Y) {
    Matching += Image.pixelColor(X, Y).rgb() == Colour.rgb() ? 1 : 0;
  }
  return Bottom >= Top ? static_cast<double>(Matching) / (Bottom - Top + 1) : 0.0;
}

// The first step after From that Wanted accepts; the test fails without one.
int64_t FirstStep(lab::TTracePlayer& Player, int64_t From,
                  const std::function<bool(const lab::TTracePlayer&)>& Wanted) {
  for (Player.Seek(From); Player.StepForward();) {
    if (Wanted(Player)) {
      return Player.Step();
    }
  }
  ADD_FAILURE() << "no such step";
  return 0;
}

QImage Painted(const lab::TTracePlayer& Player, QSize Size) {
  QImage Image(Size, QImage::Format_RGB32);
  Image.fill(Qt::black);
  QPainter Painter(&Image);
  PaintTraceFrame(Painter, Image.rect(), Player);
  return Image;
}

// Bars and dots, at sizes from a narrow tab to a full screen: the compared
// elements, the stored one and an untouched one each show in their colour,
// tall enough that a held value's dashed line cannot be all of a bar.
TEST(TraceView, PaintsEachMarkInItsColourWhereTheElementIs) {
  for (const int32_t N : {32, 2000}) {
    SCOPED_TRACE("n = " + std::to_string(N));
    const lab::TTrace Trace = lab::RecordTrace("bubble", Shuffled(N, 4));
    lab::TTracePlayer Player(Trace);
    const auto Tall = [N](int32_t Value) { return Value >= N / 4; };
    // A comparison of two elements both still in place, both tall.
    const int64_t Compared = FirstStep(Player, N, [&](const lab::TTracePlayer& P) {
      const lab::TTraceEvent* Event = P.Current();
      return Event->Kind() == lab::TTraceEventKind::Compare &&
             P.ShownAt(Event->First(), Event->FirstValue()) != lab::kNoPosition &&
             P.ShownAt(Event->Second(), Event->SecondValue()) != lab::kNoPosition &&
             Tall(Event->FirstValue()) && Tall(Event->SecondValue());
    });
    const int64_t Stored = FirstStep(Player, Compared, [&](const lab::TTracePlayer& P) {
      return P.Current()->Kind() == lab::TTraceEventKind::Store && Tall(P.Current()->Value());
    });
    for (const QSize Size :
         {QSize(240, 160), QSize(640, 360), QSize(1280, 720), QSize(1920, 1080)}) {
      SCOPED_TRACE(std::to_string(Size.width()) + "x" + std::to_string(Size.height()));
      Player.Seek(Compared);
      const lab::TTraceEvent Compare = *Player.Current();
      QImage Image = Painted(Player, Size);
      for (const int32_t Position : {Player.ShownAt(Compare.First(), Compare.FirstValue()),
                                     Player.ShownAt(Compare.Second(), Compare.SecondValue())}) {
        EXPECT_GT(ShareOf(Image, TraceElementRect(Image.rect(), Player, Position),
                          TTraceColours::Compared()),
                  0.5)
            << "compared element " << Position;
      }
      // Far from the marks, and tall.
      const int32_t Position = Compare.First().Position;
      int32_t Untouched = (Position + N / 2) % N;
      while (!Tall(Player.Frame()[static_cast<std::size_t>(Untouched)])) {
        Untouched = (Untouched + 1) % N;
      }
      const QRectF Plain = TraceElementRect(Image.rect(), Player, Untouched);
      EXPECT_GT(ShareOf(Image, Plain, TTraceColours::Element()), 0.5);

      Player.Seek(Stored);
      Image = Painted(Player, Size);
      EXPECT_GT(ShareOf(Image, TraceElementRect(Image.rect(), Player, Player.Current()->Position()),
                        TTraceColours::Stored()),
                0.5);
    }
  }
}

// The inserted key is held outside the array once a shift writes over its
// place: it shows as a dashed line at its height, not as a bar.
TEST(TraceView, HeldKeyShowsAsALineAndWaitingRangesAsBrackets) {
  const lab::TTrace Insertion = lab::RecordTrace("straight-insertion", TValues{5, 9, 1, 7});
  lab::TTracePlayer Player(Insertion);
  // Step 4 shifts 9 over the key 1 at A[2]; the key is then only held.
  const int64_t Shifted = FirstStep(Player, 0, [](const lab::TTracePlayer& P) {
    return P.Current()->Kind() == lab::TTraceEventKind::Store && P.Current()->Position() == 2;
  });
  Player.Seek(Shifted);
  ASSERT_EQ(
      Player.ShownAt(Player.Marks().Comparison->First(), Player.Marks().Comparison->FirstValue()),
      lab::kNoPosition);
  const auto HeldPixels = [](const QImage& Image) {
    int64_t Count = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
      for (int X = 0; X < Image.width(); ++X)
        Count += Image.pixelColor(X, Y).rgb() == TTraceColours::Held().rgb() ? 1 : 0;
    return Count;
  };
  // The legend's dash is there at any step; the line across adds to it.
  const QImage WithLine = Painted(Player, QSize(400, 200));
  Player.Seek(1);  // the key still at A[1], compared where it is
  const QImage WithoutLine = Painted(Player, QSize(400, 200));
  EXPECT_GT(HeldPixels(WithLine), HeldPixels(WithoutLine) + 200);

  const lab::TTrace Quick = lab::RecordTrace("quick", Shuffled(200, 2));
  lab::TTracePlayer QuickPlayer(Quick);
  FirstStep(QuickPlayer, 0, [](const lab::TTracePlayer& P) { return P.Pending().size() >= 2; });
  const QImage Image = Painted(QuickPlayer, QSize(800, 400));
  for (const TSortRange& Range : QuickPlayer.Pending()) {
    const QRectF Left = TraceElementRect(Image.rect(), QuickPlayer, Range.Left);
    const QRectF Right = TraceElementRect(Image.rect(), QuickPlayer, Range.Right);
    // Some pixel in the strip under the range is the bracket's colour.
    bool Found = false;
    for (int Y = static_cast<int>(Left.bottom()); Y < Image.height() && !Found; ++Y) {
      for (int X = static_cast<int>(Left.left()); X <= static_cast<int>(Right.right()); ++X) {
        Found = Found || Image.pixelColor(X, Y).rgb() == TTraceColours::Pending().rgb();
      }
    }
    EXPECT_TRUE(Found) << "range " << Range.Left << ".." << Range.Right;
  }
}

// ---------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------
bool Recorded(const TWatchPanel& Panel) {
  return WaitUntil([&] { return !Panel.Recording(); });
}

TValues FrameOf(const TWatchPanel& Panel) {
  return TValues(Panel.Player()->Frame().begin(), Panel.Player()->Frame().end());
}

QString Number(int64_t Value) {
  return QLocale(QLocale::Russian).toString(qlonglong{Value});
}

TEST(WatchPanel, StepsBackAndForwardFromItsButtons) {
  TWatchPanel Panel;
  Panel.SetMethod("straight-insertion");
  Panel.SetSize(16);
  ASSERT_TRUE(Recorded(Panel));
  ASSERT_NE(Panel.Player(), nullptr);
  EXPECT_FALSE(Panel.BackButton->isEnabled());
  for (int i = 0; i < 5; ++i) {
    Panel.ForwardButton->click();
  }
  EXPECT_EQ(Panel.Player()->Step(), 5);
  EXPECT_EQ(Panel.Position->value(), 5);
  EXPECT_EQ(Panel.ComparisonsNow->text(), Number(Panel.Player()->Counters().Comparisons));
  EXPECT_EQ(Panel.StoresNow->text(), Number(Panel.Player()->Counters().Stores));
  const TValues AtFive = FrameOf(Panel);
  const QString EventAtFive = Panel.EventText->text();
  Panel.BackButton->click();
  EXPECT_EQ(Panel.Player()->Step(), 4);
  EXPECT_NE(Panel.EventText->text(), EventAtFive);
  Panel.ForwardButton->click();
  EXPECT_EQ(FrameOf(Panel), AtFive);
  EXPECT_EQ(Panel.EventText->text(), EventAtFive);
  // The slider seeks.
  Panel.Position->setValue(2);
  EXPECT_EQ(Panel.Player()->Step(), 2);
  Panel.RestartButton->click();
  EXPECT_EQ(Panel.Player()->Step(), 0);
  EXPECT_EQ(FrameOf(Panel), Panel.Player()->Trace().Input);
}

TEST(WatchPanel, PlaysEveryMethodToTotalsThatEqualTheCounts) {
  TWatchPanel Panel;
  Panel.SetSpeed(1e7);
  for (const std::string Id : {"quick", "binary-insertion", "straight-insertion",
                               "straight-selection", "shaker", "bubble"}) {
    SCOPED_TRACE(Id);
    Panel.SetMethod(Id);
    ASSERT_TRUE(Recorded(Panel));
    ASSERT_NE(Panel.Player(), nullptr);
    ASSERT_TRUE(Panel.Counts().has_value());
    Panel.PlayButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !Panel.Playing(); }));
    const lab::TTracePlayer& Player = *Panel.Player();
    EXPECT_TRUE(Player.AtEnd());
    EXPECT_EQ(Player.Counters().Comparisons, Panel.Counts()->Counts.Comparisons);
    EXPECT_EQ(Player.Counters().Stores, Panel.Counts()->Counts.Stores);
    EXPECT_EQ(Player.Counters().PeakPending, Panel.Counts()->Counts.PeakPending);
    const QString Verdict = Panel.Verdict->text();
    EXPECT_EQ(Verdict.count(QString::fromUtf8("✓")), 2) << Verdict.toStdString();
    EXPECT_FALSE(Verdict.contains(QString::fromUtf8("✗"))) << Verdict.toStdString();
    EXPECT_TRUE(Verdict.contains(Number(Panel.Counts()->Counts.Comparisons)));
    EXPECT_EQ(Panel.ComparisonsNow->text(), Number(Panel.Counts()->Counts.Comparisons));
    // Every formula the lab has for the method, checked.
    const QLabel* Checked = Id == "quick" ? Panel.PendingFormula : Panel.ComparisonsFormula;
    EXPECT_TRUE(Checked->text().endsWith(QString::fromUtf8("✓"))) << Checked->text().toStdString();
    EXPECT_TRUE(Panel.StoresFormula->text().endsWith(
        QString::fromUtf8(Id == "quick" ? "формулы нет" : "✓")));
    EXPECT_EQ(Panel.PendingNow->isVisibleTo(&Panel), Id == "quick");
  }
  // Slowly, it plays a few steps and is still going.
  Panel.SetSpeed(50);
  Panel.Play();
  ASSERT_TRUE(WaitUntil([&] { return Panel.Player()->Step() >= 3; }));
  EXPECT_TRUE(Panel.Playing());
  EXPECT_TRUE(Panel.Verdict->text().isEmpty());
  Panel.Pause();
  EXPECT_FALSE(Panel.Playing());
}

// A range's bounds and its formula read as one range: "1 … 3 (от 1 до
// max(…))", never "от 1 до 3 (от 1 до …)".
TEST(WatchPanel, ARangeFormulaLineSaysItsRangeOnce) {
  TWatchPanel Panel;
  Panel.SetSize(16);
  for (const std::string Id : {"quick", "straight-insertion", "straight-selection"}) {
    SCOPED_TRACE(Id);
    Panel.SetMethod(Id);
    ASSERT_TRUE(Recorded(Panel));
    for (const QLabel* Line :
         {Panel.ComparisonsFormula, Panel.StoresFormula, Panel.PendingFormula}) {
      EXPECT_LE(Line->text().count(QString::fromUtf8("от ")), 1) << Line->text().toStdString();
      EXPECT_LE(Line->text().count(QString::fromUtf8(" до ")), 1) << Line->text().toStdString();
    }
  }
  Panel.SetMethod("quick");
  ASSERT_TRUE(Recorded(Panel));
  EXPECT_TRUE(Panel.PendingFormula->text().startsWith(QString::fromUtf8("1 … ")))
      << Panel.PendingFormula->text().toStdString();
}

TEST(WatchPanel, EachChoiceRecordsItsOwnInput) {
  TWatchPanel Panel;
  Panel.SetMethod("bubble");
  Panel.SetPattern("descending");
  Panel.SetSize(10);
  ASSERT_TRUE(Recorded(Panel));
  EXPECT_EQ(Panel.Player()->Trace().Input, (TValues{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));

  Panel.SetPattern("random");
  ASSERT_TRUE(Recorded(Panel));
  const TValues FirstSeed = Panel.Player()->Trace().Input;
  Panel.SetSeed(2);
  ASSERT_TRUE(Recorded(Panel));
  EXPECT_NE(Panel.Player()->Trace().Input, FirstSeed);
  Panel.SetSeed(1);
  ASSERT_TRUE(Recorded(Panel));
  EXPECT_EQ(Panel.Player()->Trace().Input, FirstSeed);

  // A long recording chosen over at once: the later choice is what shows.
  Panel.SetSize(lab::kMaxTraceSize);
  Panel.SetSize(8);
  ASSERT_TRUE(Recorded(Panel));
  EXPECT_EQ(Panel.Player()->Trace().Input.size(), 8u);

  EXPECT_THROW(Panel.SetMethod("std-sort"), std::invalid_argument);
  EXPECT_THROW(Panel.SetPattern("file"), std::invalid_argument);
  EXPECT_THROW(Panel.SetSize(0), std::invalid_argument);
  EXPECT_THROW(Panel.SetSize(lab::kMaxTraceSize + 1), std::invalid_argument);
  EXPECT_THROW(Panel.SetSeed(-1), std::invalid_argument);
  EXPECT_EQ(Panel.MethodId(), "bubble");
}

// The view inside the panel, at the sizes a tab may have.
TEST(WatchPanel, ViewPaintsTheFrameAtEverySize) {
  TWatchPanel Panel;
  Panel.SetMethod("quick");
  Panel.SetSize(600);
  ASSERT_TRUE(Recorded(Panel));
  // A store of a tall element, a third of the way in.
  Panel.Seek(Panel.Player()->Size() / 3);
  do {
    Panel.StepForward();
  } while (!Panel.Player()->AtEnd() &&
           (Panel.Player()->Current()->Kind() != lab::TTraceEventKind::Store ||
            Panel.Player()->Current()->Value() < 150));
  ASSERT_FALSE(Panel.Player()->AtEnd());
  const int32_t Stored = Panel.Player()->Current()->Position();
  for (const QSize Size : {QSize(700, 480), QSize(1024, 700), QSize(1600, 1000)}) {
    Panel.resize(Size);
    const QImage Image = Panel.View->grab().toImage();
    ASSERT_FALSE(Image.isNull());
    EXPECT_EQ(Image.size(), Panel.View->size());
    EXPECT_GT(ShareOf(Image, TraceElementRect(Image.rect(), *Panel.Player(), Stored),
                      TTraceColours::Stored()),
              0.5);
  }
}

// The end line says what holds and, as plainly, what does not: a check that
// failed never reads like a statement that it passed.
TEST(WatchPanel, TheEndLineSaysPlainlyWhatFailed) {
  lab::TCellCounts Counts;
  Counts.Counts.Comparisons = 2132;
  Counts.Counts.Stores = 40;
  const lab::TTraceCounters Totals{2132, 40, 0, 0};
  const lab::TTraceCounters Fewer{2000, 40, 0, 0};
  const QString Sorted = QString::fromUtf8("✓ Последний кадр — исходный массив");
  const QString NotSorted = QString::fromUtf8("✗ Последний кадр НЕ совпадает с исходным массивом");
  const struct {
    const char* Name;
    lab::TWatchVerdict Judged;
    lab::TTraceCounters Totals;
    bool WithCounts;
    std::vector<QString> Holds;
    std::vector<QString> Lacks;
  } Rows[] = {
      {"all good",
       {true, true},
       Totals,
       true,
       {QString::fromUtf8("✓ Итог совпал с подсчётом лаборатории: сравнений %1").arg(Number(2132)),
        Sorted},
       {QString::fromUtf8("✗"), QString::fromUtf8("НЕ")}},
      {"not sorted",
       {false, true},
       Totals,
       true,
       {QString::fromUtf8("✓ Итог совпал"), NotSorted},
       {Sorted}},
      {"counts differ",
       {true, false},
       Fewer,
       true,
       {QString::fromUtf8("✗ Итог НЕ совпал с подсчётом лаборатории: здесь сравнений %1")
            .arg(Number(2000)),
        QString::fromUtf8("у лаборатории — %1 и 40").arg(Number(2132)), Sorted},
       {QString::fromUtf8("Итог совпал")}},
      {"a user's routine, not sorted",
       {false, std::nullopt},
       Fewer,
       false,
       {QString::fromUtf8("Сравнений %1, записей 40.").arg(Number(2000)), NotSorted},
       {Sorted, QString::fromUtf8("Итог")}},
      {"a user's routine, sorted",
       {true, std::nullopt},
       Totals,
       false,
       {QString::fromUtf8("Сравнений %1, записей 40.").arg(Number(2132)), Sorted},
       {QString::fromUtf8("✗")}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const QString Text = WatchVerdictText(Row.Judged, Row.Totals,
                                          Row.WithCounts ? std::optional(Counts) : std::nullopt);
    for (const QString& Piece : Row.Holds)
      EXPECT_TRUE(Text.contains(Piece)) << Text.toStdString() << "\nlacks " << Piece.toStdString();
    for (const QString& Piece : Row.Lacks)
      EXPECT_FALSE(Text.contains(Piece)) << Text.toStdString() << "\nholds " << Piece.toStdString();
  }
}

// A click on the seek bar goes to the step under the pointer, not a page
// of steps towards it.
TEST(WatchPanel, AClickOnTheSeekBarGoesWhereItClicked) {
  TWatchPanel Panel;
  Panel.SetMethod("bubble");
  Panel.SetSize(40);
  ASSERT_TRUE(Recorded(Panel));
  Panel.resize(800, 600);
  Panel.show();
  ASSERT_TRUE(WaitUntil([&] { return Panel.isVisible(); }));
  QSlider& Bar = *Panel.Position;
  const int64_t Size = Panel.Player()->Size();
  ASSERT_GT(Size, 400);
  for (const double Share : {0.75, 0.25}) {
    SCOPED_TRACE(Share);
    const QPoint At(static_cast<int>(Bar.width() * Share), Bar.height() / 2);
    const QPointF Global = Bar.mapToGlobal(QPointF(At));
    QMouseEvent Press(QEvent::MouseButtonPress, QPointF(At), Global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent Release(QEvent::MouseButtonRelease, QPointF(At), Global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Bar, &Press);
    QApplication::sendEvent(&Bar, &Release);
    // Within a few percent: the handle's own width shifts the scale a little.
    EXPECT_NEAR(static_cast<double>(Panel.Player()->Step()), Share * static_cast<double>(Size),
                0.05 * static_cast<double>(Size));
  }
}

}  // namespace
}  // namespace sortbench::ui
