/*
 * Turns a form of test settings into a lab plan and fills the form from one. The constructor
 * builds the widgets and connects signals last; most edits then reach Check, which rebuilds the
 * baseline list, shows each problem under its field and calls OnChanged. Plan refuses while
 * Problems finds anything, otherwise it returns what FieldsPlan reads from the widgets; ShowPlan
 * goes the other way. Added routines live in FPlugins, MethodBoxes and FUnconfirmed, all tied by
 * the method id, so these three must change together. The widgets themselves hold the remaining
 * settings, apart from the loaded data array.
 */
#include "ui/PlanPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "lab/measure/Probes.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plan/SizeList.h"
#include "lab/worker/EventPass.h"
#include "ui/LabText.h"

namespace sortbench::ui {
namespace {

// The patterns ticked in a new window: the default plan's.
std::vector<std::string> DefaultPatterns() {
  return lab::DefaultPlan().Patterns;
}

// Lines kept for a field's problem: a size list's may quote the entry and
// explain ranges; the others are one short sentence each.
constexpr int kSizesProblemLines = 3;
constexpr int kProblemLines = 1;

// Starts hidden until ShowProblem gives it text. Parent must not be null, because ProblemRoom
// takes the label's parent as its own.
QLabel* ProblemLabel(QWidget* Parent) {
  auto* Label = new QLabel(Parent);
  // A problem quotes what was typed or read: plain text, never markup.
  Label->setTextFormat(Qt::PlainText);
  Label->setStyleSheet("color: #b00000;");
  Label->setWordWrap(true);
  Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label->hide();
  return Label;
}

// The room a problem takes in the layout: always there and of one height,
// so the fields below stay where they are as problems come, go and
// lengthen (a form layout drops a hidden row whatever its size policy
// says). A longer problem is cut, whole in its tooltip.
QWidget* ProblemRoom(QLabel* Label, int Lines) {
  // The parent has to be read before the label joins the layout below, which moves the label into
  // Room.
  auto* Room = new QWidget(Label->parentWidget());
  auto* Layout = new QVBoxLayout(Room);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Label);
  // With a line spacing of 16 pixels, three lines give a fixed 48 pixels, whether or not the label
  // is visible.
  Room->setFixedHeight(Lines * Label->fontMetrics().lineSpacing());
  return Room;
}

// An empty problem clears the text and tooltip as well as hiding the label. Check relies on this
// when it reads the sizes label's text to choose the field's border.
void ShowProblem(QLabel* Label, const QString& Problem) {
  Label->setText(Problem);
  Label->setToolTip(TipText(Problem));
  Label->setVisible(!Problem.isEmpty());
}

// Names come back in the sequence of Order, not in the map's key order, and a name without a box
// is skipped. A disabled box counts as unticked even if it still carries its tick. Qt also reports
// a child of a disabled parent as disabled, so this finds nothing while the whole panel is greyed.
std::vector<std::string> Ticked(const std::map<std::string, QCheckBox*>& Boxes,
                                const std::vector<std::string>& Order) {
  std::vector<std::string> Names;
  for (const std::string& Name : Order) {
    const auto Found = Boxes.find(Name);
    if (Found != Boxes.end() && Found->second->isEnabled() && Found->second->isChecked())
      Names.push_back(Name);
  }
  return Names;
}

// The catalogue's patterns the panel offers: all but "swaps:K", which
// needs its count (the command line takes it).
std::vector<std::string> PatternOrder() {
  // The constructor makes boxes from this list and Ticked walks it again, so the boxes and the
  // plan's patterns keep the catalogue's order.
  std::vector<std::string> Names;
  for (const lab::TPatternInfo& Info : lab::PatternCatalogue()) {
    if (Info.Name.find(':') == std::string_view::npos)
      Names.emplace_back(Info.Name);
  }
  return Names;
}

// {10, 100} becomes "10, 100". ParsePlanSizes reads this text back, so the separator must stay one
// that the size list parser accepts.
QString SizesText(const std::vector<int32_t>& Sizes) {
  QStringList Parts;
  for (const int32_t N : Sizes)
    Parts << QString::number(N);
  return Parts.join(", ");
}

}  // namespace

// Never lets a size list error out: it becomes a Russian sentence in Problem. The assignment to
// Sizes does not happen when the parser throws, so Sizes is then empty, and callers tell failure
// by a non-empty Problem.
TSizesParse ParsePlanSizes(const QString& Text) {
  using TKind = lab::ESizeListError::TKind;
  TSizesParse Result;
  try {
    Result.Sizes = lab::ParseSizeList(Text.toStdString());
  } catch (const lab::ESizeListError& Error) {
    const QString Item = QString::fromStdString(Error.Item());
    switch (Error.Kind()) {
      case TKind::Empty:
        Result.Problem = "Укажите хотя бы один размер.";
        break;
      case TKind::EmptyItem:
        Result.Problem = "Между разделителями нет размера.";
        break;
      case TKind::NotASize:
        Result.Problem = "«" + Item + "» — не размер: нужно целое от 1 до " +
                         QString::number(lab::kMaxPlanSize) + ".";
        break;
      case TKind::Backwards:
        Result.Problem = "Диапазон «" + Item + "» идёт от большего к меньшему.";
        break;
      case TKind::Twice:
        Result.Problem = "Размер " + Item + " указан дважды.";
        break;
      case TKind::BadRange:
        Result.Problem = "Диапазон «" + Item +
                         "» не прочесть: пишите ОТ..ДО, с шагом ОТ..ДО:x2 (умножать) или "
                         "ОТ..ДО:+100 (прибавлять).";
        break;
      // Here the error's item stands in the sentence as a number, the limit passed, and not as a
      // quoted entry.
      case TKind::TooMany:
        Result.Problem = "Больше " + Item + " размеров.";
        break;
    }
  }
  return Result;
}

// Built once, on first call. The first preset also supplies the starting text of the sizes field,
// and the combo box lists the presets in this order one place later, after "свои", so preset i is
// item i + 1.
const std::vector<TSizePreset>& SizePresets() {
  static const std::vector<TSizePreset> Presets{
      {"10 … 100000 по декадам", {10, 100, 1000, 10000, 100000}},
      {"1-2-5: 10 … 100000",
       {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000}},
      {"малые: 10 … 1000", {10, 20, 50, 100, 200, 500, 1000}},
  };
  return Presets;
}

// Values are set before any signal is connected, so neither Check nor OnChanged runs during
// construction. What Check would otherwise have set up is done by hand: the baseline list, the
// preset shown and the greyed seed field.
TPlanPanel::TPlanPanel(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QVBoxLayout(this);

  auto* Methods = new QGroupBox("Методы", this);
  auto* MethodsLayout = FMethodsLayout = new QGridLayout(Methods);
  const std::vector<std::string> DefaultMethods = lab::DefaultMethodIds();
  // Half the methods, rounded up, so two columns hold them all. With 7 methods there are 4 rows,
  // and the boxes run down the first column before the second: index 5 lands in row 1, column 1.
  const int MethodRows = FMethodRows = static_cast<int>(lab::LabMethods().size() + 1) / 2;
  int MethodIndex = 0;
  for (const lab::TLabMethod& Method : lab::LabMethods()) {
    auto* Box = new QCheckBox(MethodTitle(Method.Id), Methods);
    Box->setToolTip(QString::fromStdString(Method.Id + ": " + Method.RoutineName));
    Box->setChecked(std::find(DefaultMethods.begin(), DefaultMethods.end(), Method.Id) !=
                    DefaultMethods.end());
    MethodsLayout->addWidget(Box, MethodIndex % MethodRows, MethodIndex / MethodRows);
    ++MethodIndex;
    MethodBoxes[Method.Id] = Box;
  }
  // Users' routines take the rows below the program's methods.
  AddMethodButton = new QPushButton("Добавить метод…", Methods);
  AddMethodButton->setToolTip(
      "Свой метод сортировки: библиотека (.so), собранная с "
      "sortbench/plugin.h");
  // Row 100 leaves a gap for the boxes AddPlugin places from row FMethodRows on. Empty grid rows
  // take no height, so the button still sits right under the last box.
  MethodsLayout->addWidget(AddMethodButton, 100, 0, 1, 2, Qt::AlignLeft);
  MethodsProblem = ProblemLabel(Methods);
  MethodsLayout->addWidget(ProblemRoom(MethodsProblem, kProblemLines), 101, 0, 1, 2);
  Layout->addWidget(Methods);

  auto* Patterns = new QGroupBox("Входные данные", this);
  auto* PatternsLayout = new QGridLayout(Patterns);
  const std::vector<std::string> Defaults = DefaultPatterns();
  const std::vector<std::string> Offered = PatternOrder();
  const int Rows = static_cast<int>(Offered.size() + 1) / 2;
  for (int Index = 0; Index < static_cast<int>(Offered.size()); ++Index) {
    const std::string& Name = Offered[static_cast<std::size_t>(Index)];
    auto* Box = new QCheckBox(PatternTitle(Name), Patterns);
    Box->setToolTip(TipText(PatternDefinitionText(Name)));
    Box->setChecked(std::find(Defaults.begin(), Defaults.end(), Name) != Defaults.end());
    PatternsLayout->addWidget(Box, Index % Rows, Index / Rows);
    PatternBoxes[Name] = Box;
  }
  // The file pattern can be ticked only once SetDataFile has brought a non-empty array. The lookup
  // throws if the catalogue no longer offers this pattern.
  PatternBoxes.at(std::string(lab::kFilePattern))->setEnabled(false);
  PatternBoxes.at(std::string(lab::kFilePattern))
      ->setToolTip("Сначала загрузите файл данных в главном окне.");
  PatternsProblem = ProblemLabel(Patterns);
  PatternsLayout->addWidget(ProblemRoom(PatternsProblem, kProblemLines), Rows, 0, 1, 2);
  Layout->addWidget(Patterns);

  auto* Policy = new QGroupBox("Размеры и точность", this);
  auto* Form = new QFormLayout(Policy);
  SizePresetBox = new QComboBox(Policy);
  // First: the sizes typed by hand, matching no preset.
  SizePresetBox->addItem("свои");
  for (const TSizePreset& Preset : SizePresets())
    SizePresetBox->addItem(Preset.Title);
  Form->addRow("Наборы:", SizePresetBox);
  SizesEdit = new QLineEdit(SizesText(SizePresets().front().Sizes), Policy);
  SizesEdit->setToolTip("Размеры массивов через запятую; диапазон по декадам: 10..100000");
  Form->addRow("Размеры N:", SizesEdit);
  SizesProblem = ProblemLabel(Policy);
  Form->addRow(ProblemRoom(SizesProblem, kSizesProblemLines));

  auto* BudgetRow = new QHBoxLayout;
  BudgetBox = new QDoubleSpinBox(Policy);
  BudgetBox->setRange(1, 86400);
  BudgetBox->setDecimals(0);
  BudgetBox->setSuffix(" с");
  // Relies on the default plan having a budget, since the optional is read without a check.
  BudgetBox->setValue(*lab::DefaultPlan().Policy.BudgetSeconds);
  NoBudgetBox = new QCheckBox("без предела", Policy);
  BudgetRow->addWidget(BudgetBox);
  BudgetRow->addWidget(NoBudgetBox);
  Form->addRow("Бюджет времени:", BudgetRow);

  PrecisionBox = new QDoubleSpinBox(Policy);
  PrecisionBox->setRange(0.1, 50);
  PrecisionBox->setDecimals(1);
  PrecisionBox->setSuffix(" %");
  PrecisionBox->setValue(lab::DefaultPlan().Policy.PrecisionPercent);
  PrecisionBox->setToolTip("Замеры ячейки идут, пока err% выше этого");
  Form->addRow("Точность (err%):", PrecisionBox);

  auto* SeedRow = new QHBoxLayout;
  AutoSeedBox = new QCheckBox("автоматически", Policy);
  AutoSeedBox->setChecked(true);
  SeedEdit = new QLineEdit(Policy);
  SeedEdit->setPlaceholderText("число");
  // Set by hand to match the ticked automatic box, because the handler that links the two is
  // connected only further down.
  SeedEdit->setEnabled(false);
  // Greyed like every other field while a run greys the panel: its hint
  // ("число") keeps the disabled ink, which the panel's change would lose.
  QPalette SeedInk = SeedEdit->palette();
  SeedInk.setColor(QPalette::Disabled, QPalette::PlaceholderText,
                   SeedInk.color(QPalette::Disabled, QPalette::Text));
  SeedEdit->setPalette(SeedInk);
  // The red border of a bad entry is a style sheet, which would change the
  // fields' height: the height stays the style's own.
  for (QLineEdit* Edit : {SizesEdit, SeedEdit})
    Edit->setFixedHeight(Edit->sizeHint().height());
  SeedRow->addWidget(AutoSeedBox);
  SeedRow->addWidget(SeedEdit);
  Form->addRow("Зерно:", SeedRow);
  SeedProblem = ProblemLabel(Policy);
  Form->addRow(ProblemRoom(SeedProblem, kProblemLines));
  CpuBox = new QComboBox(Policy);
  // The item data is what Cpu reads. -1 marks the automatic choice, since real processors are
  // numbered from 0.
  CpuBox->addItem("самый быстрый", -1);
  for (const int Cpu : lab::MeasuringCpus())
    CpuBox->addItem(QString::number(Cpu), Cpu);
  CpuBox->setToolTip(
      TipText("Процессор, на котором идут замеры. Самый быстрый выбирают пробы скорости перед "
              "прогоном; запись хранит их замеры на каждом процессоре."));
  Form->addRow("Процессор:", CpuBox);
  BaselineBox = new QComboBox(Policy);
  BaselineBox->setToolTip(
      TipText("Каждый другой метод меряется относительно этого в том же прогоне: замеры на одних "
              "и тех же данных идут парами, друг за другом, так что медленные минуты машины "
              "задевают обе стороны пары одинаково."));
  Form->addRow("Сравнивать с:", BaselineBox);
  MachineEventsBox = new QCheckBox("считать в valgrind", Policy);
  // The check throws where the simulator cannot be used. The box is then disabled for the life of
  // the panel, and both FieldsPlan and ShowPlan test that, so a plan made here never asks for
  // events that could not be counted.
  try {
    lab::CheckSimulator();
    MachineEventsBox->setToolTip(TipText(
        "После замеров времени каждая ячейка сортируется ещё раз в модели процессора valgrind: "
        "инструкции, ветвления, ошибки предсказания, промахи кэшей. Числа точные и одинаковые "
        "на любой машине; занимает пятую часть бюджета, сортировка там в ~240 раз дольше."));
  } catch (const lab::ESimulatorError& Error) {
    MachineEventsBox->setEnabled(false);
    MachineEventsBox->setToolTip(TipText("Недоступно: " + OutsideText(Error.what())));
  }
  Form->addRow("Машинные события:", MachineEventsBox);
  // Needs the method boxes and the baseline box to exist already, as it reads the ticks of the
  // first and fills the second.
  RefreshBaselines();
  // What a screen reader says for each field: a row's label names only a
  // field of its own, not one in a row of two.
  for (const auto& [Field, Name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {AddMethodButton, "Добавить метод из библиотеки"},
           {SizePresetBox, "Наборы размеров"},
           {SizesEdit, "Размеры N"},
           {BudgetBox, "Бюджет времени"},
           {NoBudgetBox, "Бюджет времени: без предела"},
           {PrecisionBox, "Точность (err%)"},
           {AutoSeedBox, "Зерно: автоматически"},
           {SeedEdit, "Зерно"},
           {CpuBox, "Процессор"},
           {BaselineBox, "Сравнивать с"},
           {MachineEventsBox, "Машинные события: считать в valgrind"}})
    Field->setAccessibleName(Name);
  Layout->addWidget(Policy);
  Layout->addStretch(1);

  for (auto& [Id, Box] : MethodBoxes)
    connect(Box, &QCheckBox::toggled, this, &TPlanPanel::Check);
  // The activated signal comes only from the user's choice. Check itself refills this box, so a
  // signal that also fires on changes made by code would call Check again from within itself.
  connect(BaselineBox, &QComboBox::activated, this, &TPlanPanel::Check);
  for (auto& [Name, Box] : PatternBoxes)
    connect(Box, &QCheckBox::toggled, this, &TPlanPanel::Check);
  connect(SizesEdit, &QLineEdit::textChanged, this, &TPlanPanel::Check);
  // Choosing "свои", item 0, leaves the typed sizes alone. Item 2 writes the sizes of preset 1
  // into the field, whose textChanged signal then runs Check.
  connect(SizePresetBox, &QComboBox::activated, this, [this](int Index) {
    if (Index > 0)
      SizesEdit->setText(SizesText(SizePresets()[static_cast<std::size_t>(Index - 1)].Sizes));
  });
  // The budget's number is kept while the box is greyed, so clearing the tick brings it back.
  connect(NoBudgetBox, &QCheckBox::toggled, this, [this](bool On) {
    BudgetBox->setEnabled(!On);
    Check();
  });
  connect(BudgetBox, &QDoubleSpinBox::valueChanged, this, &TPlanPanel::Check);
  connect(PrecisionBox, &QDoubleSpinBox::valueChanged, this, &TPlanPanel::Check);
  connect(AutoSeedBox, &QCheckBox::toggled, this, [this](bool On) {
    SeedEdit->setEnabled(!On);
    Check();
  });
  connect(SeedEdit, &QLineEdit::textChanged, this, &TPlanPanel::Check);
  ShowSizePreset();
}

// The preset the sizes are, or "свои" once they are edited into none.
void TPlanPanel::ShowSizePreset() {
  // Compares parsed sizes, not text, so spacing does not matter but order does. Unreadable text
  // parses to an empty list, which equals no preset and therefore shows "свои".
  const std::vector<int32_t> Sizes = ParsePlanSizes(SizesEdit->text()).Sizes;
  const std::vector<TSizePreset>& Presets = SizePresets();
  const auto Found = std::find_if(Presets.begin(), Presets.end(),
                                  [&](const TSizePreset& Preset) { return Preset.Sizes == Sizes; });
  SizePresetBox->setCurrentIndex(
      Found == Presets.end() ? 0 : static_cast<int>(Found - Presets.begin()) + 1);
}

std::optional<int> TPlanPanel::Cpu() const {
  const int Cpu = CpuBox->currentData().toInt();
  return Cpu >= 0 ? std::optional<int>(Cpu) : std::nullopt;
}

// The program's methods first, then added routines in the order they came. Plan methods and
// baseline choices both follow this order.
std::vector<std::string> TPlanPanel::MethodOrder() const {
  std::vector<std::string> Ids;
  for (const lab::TLabMethod& Method : lab::LabMethods())
    Ids.push_back(Method.Id);
  for (const lab::TPluginInfo& Plugin : FPlugins)
    Ids.push_back(Plugin.Id);
  return Ids;
}

// Adds a routine or replaces the one with the same id, keeping its box and its place. One from a
// record becomes unconfirmed and unticked, even if the user had confirmed it before; one the user
// picked becomes confirmed and ticked.
void TPlanPanel::AddPlugin(const lab::TPluginInfo& Plugin, bool FromRecord) {
  const auto Known = std::find_if(FPlugins.begin(), FPlugins.end(),
                                  [&](const lab::TPluginInfo& P) { return P.Id == Plugin.Id; });
  if (Known != FPlugins.end()) {
    *Known = Plugin;  // the same file again, or a rebuilt one: the latest wins
  } else {
    FPlugins.push_back(Plugin);
    auto* Box = new QCheckBox(PluginTitle(Plugin.Name), this);
    // Routines fill the two columns row by row, unlike the methods above them. With FMethodRows at
    // 4, the third routine has index 2 and goes to row 5, column 0.
    const int Index = static_cast<int>(FPlugins.size()) - 1;
    FMethodsLayout->addWidget(Box, FMethodRows + Index / 2, Index % 2);
    MethodBoxes[Plugin.Id] = Box;
    connect(Box, &QCheckBox::toggled, this, &TPlanPanel::Check);
  }
  if (FromRecord) {
    FUnconfirmed.insert(Plugin.Id);
  } else {
    FUnconfirmed.erase(Plugin.Id);  // the user chose the file itself
  }
  // FUnconfirmed and MethodBoxes must be up to date by now: the title and tooltip depend on the
  // first, and the lookup in the second throws for an unknown id.
  ShowPluginBox(Plugin);
  MethodBoxes.at(Plugin.Id)->setChecked(!FUnconfirmed.contains(Plugin.Id));
  // Setting the tick runs Check only if the tick changed. Replacing an already ticked routine
  // changes its data but not its tick, so the call is needed here too.
  Check();
}

void TPlanPanel::ShowPluginBox(const lab::TPluginInfo& Plugin) {
  const bool Unconfirmed = FUnconfirmed.contains(Plugin.Id);
  QCheckBox* Box = MethodBoxes.at(Plugin.Id);
  Box->setText(PluginTitle(Plugin.Name) + (Unconfirmed ? " (из записи)" : ""));
  Box->setToolTip(
      TipText((Unconfirmed ? "Код из записи: загрузится только с вашего согласия\n" : "") +
              OutsideText(Plugin.File) + "\nSHA-256 " + OutsideText(Plugin.Checksum)));
}

// Ticking a record's routine does not confirm it. This lists those the plan would use while they
// still await the user's consent; each stays listed until ConfirmPlugin is called or the user adds
// the file himself.
std::vector<lab::TPluginInfo> TPlanPanel::UnconfirmedPlugins(const lab::TPlan& Plan) const {
  std::vector<lab::TPluginInfo> Found;
  for (const lab::TPluginInfo& Plugin : FPlugins) {
    if (FUnconfirmed.contains(Plugin.Id) &&
        std::find(Plan.Methods.begin(), Plan.Methods.end(), Plugin.Id) != Plan.Methods.end())
      Found.push_back(Plugin);
  }
  return Found;
}

// Changes only the consent and the box's title and tooltip, not its tick. An unknown id does
// nothing.
void TPlanPanel::ConfirmPlugin(const std::string& Id) {
  FUnconfirmed.erase(Id);
  if (const auto Found = std::find_if(FPlugins.begin(), FPlugins.end(),
                                      [&](const lab::TPluginInfo& P) { return P.Id == Id; });
      Found != FPlugins.end()) {
    ShowPluginBox(*Found);
  }
}

void TPlanPanel::SetDataFile(IntArray Values) {
  FDataFile = std::move(Values);
  QCheckBox* Box = PatternBoxes.at(std::string(lab::kFilePattern));
  // An empty array disables the box but does not clear its tick. Ticked ignores it meanwhile, and
  // the choice returns with the next file.
  Box->setEnabled(!FDataFile.empty());
  Box->setToolTip(FDataFile.empty()
                      ? QString("Сначала загрузите файл данных в главном окне.")
                      : "Загруженный файл: " + QString::number(FDataFile.size()) + " чисел");
  Check();
}

QStringList TPlanPanel::Problems() const {
  QStringList Problems = FieldProblems();
  if (Problems.isEmpty()) {
    // What the fields cannot see: a routine's file whose name makes no
    // method name, two routines of one name.
    if (const std::optional<lab::EPlanError> Refusal = PlanRefusal())
      Problems << PlanErrorText(*Refusal);
  }
  return Problems;
}

// Turns the lab's exception into a value; other exceptions pass through. Call it only when
// FieldProblems is empty, as Problems and Check do, because FieldsPlan does not report unreadable
// fields.
std::optional<lab::EPlanError> TPlanPanel::PlanRefusal() const {
  try {
    lab::ValidatePlan(FieldsPlan());
  } catch (const lab::EPlanError& Error) {
    return Error;
  }
  return std::nullopt;
}

QStringList TPlanPanel::FieldProblems() const {
  QStringList Problems;
  if (Ticked(MethodBoxes, MethodOrder()).empty())
    Problems << "Методы: отметьте хотя бы один.";
  if (Ticked(PatternBoxes, PatternOrder()).empty())
    Problems << "Входные данные: отметьте хотя бы один вид.";
  const TSizesParse Sizes = ParsePlanSizes(SizesEdit->text());
  if (!Sizes.Problem.isEmpty())
    Problems << "Размеры: " + Sizes.Problem;
  if (!AutoSeedBox->isChecked()) {
    bool Ok = false;
    // Ok stays false for text that is not a number and for one too large for 64 bits, such as
    // 18446744073709551616.
    SeedEdit->text().trimmed().toULongLong(&Ok);
    if (!Ok)
      Problems << "Зерно: нужно целое от 0 до 18446744073709551615.";
  }
  return Problems;
}

std::optional<lab::TPlan> TPlanPanel::Plan() const {
  if (!Problems().isEmpty())
    return std::nullopt;
  return FieldsPlan();
}

// Reads the widgets without judging them: bad sizes give an empty list and a bad seed gives 0.
// Plan is the checked way in.
lab::TPlan TPlanPanel::FieldsPlan() const {
  lab::TPlan Plan;
  Plan.Methods = Ticked(MethodBoxes, MethodOrder());
  Plan.Patterns = Ticked(PatternBoxes, PatternOrder());
  Plan.Sizes = ParsePlanSizes(SizesEdit->text()).Sizes;
  Plan.Policy.PrecisionPercent = PrecisionBox->value();
  if (NoBudgetBox->isChecked())
    Plan.Policy.BudgetSeconds.reset();
  else
    Plan.Policy.BudgetSeconds = BudgetBox->value();
  // With the automatic box ticked the seed is left unset, which ShowPlan reads back as automatic.
  if (!AutoSeedBox->isChecked())
    Plan.Policy.Seed = SeedEdit->text().trimmed().toULongLong();
  // Only routines whose methods are ticked travel with the plan; the others stay in the panel
  // alone.
  for (const lab::TPluginInfo& Plugin : FPlugins) {
    if (std::find(Plan.Methods.begin(), Plan.Methods.end(), Plugin.Id) != Plan.Methods.end())
      Plan.Plugins.push_back({Plugin.File, Plugin.Checksum, Plugin.Name});
  }
  // The loaded array is copied into the plan only when its pattern is ticked, so later loads do
  // not alter a plan already made.
  if (std::find(Plan.Patterns.begin(), Plan.Patterns.end(), lab::kFilePattern) !=
      Plan.Patterns.end())
    Plan.DataFile = FDataFile;
  Plan.Baseline = BaselineBox->currentData().toString().toStdString();
  Plan.Policy.MachineEvents = MachineEventsBox->isEnabled() && MachineEventsBox->isChecked();
  return Plan;
}

// Routines are added first, so that their boxes exist when the ticks are set. Each setter that
// changes a field may run Check and OnChanged, so listeners can see a mixture of old and new
// values until the last call.
void TPlanPanel::ShowPlan(const lab::TPlan& Plan) {
  for (const lab::TPlanPlugin& Plugin : Plan.Plugins) {
    lab::TPluginInfo Info;
    Info.File = Plugin.File;
    // The id is derived from the file again, so a routine already in the panel under that id is
    // updated, not added twice. A missing name falls back to the id.
    Info.Id = lab::PluginMethodId(Plugin.File);
    Info.Name = Plugin.Name.empty() ? Info.Id : Plugin.Name;
    Info.Checksum = Plugin.Checksum;
    Info.Version = lab::kPluginAbiVersion;
    AddPlugin(Info, true);
  }
  // A record's routines stay unticked: ticking one is the user's act.
  for (auto& [Id, Box] : MethodBoxes)
    Box->setChecked(!FUnconfirmed.contains(Id) &&
                    std::find(Plan.Methods.begin(), Plan.Methods.end(), Id) != Plan.Methods.end());
  for (auto& [Name, Box] : PatternBoxes)
    Box->setChecked(std::find(Plan.Patterns.begin(), Plan.Patterns.end(), Name) !=
                    Plan.Patterns.end());
  SizesEdit->setText(SizesText(Plan.Sizes));
  NoBudgetBox->setChecked(!Plan.Policy.BudgetSeconds.has_value());
  // The spin boxes clamp and round what they are given: a budget of 100000 shows as 86400, and a
  // precision keeps one decimal.
  if (Plan.Policy.BudgetSeconds)
    BudgetBox->setValue(*Plan.Policy.BudgetSeconds);
  PrecisionBox->setValue(Plan.Policy.PrecisionPercent);
  AutoSeedBox->setChecked(!Plan.Policy.Seed.has_value());
  if (Plan.Policy.Seed)
    SeedEdit->setText(QString::number(*Plan.Policy.Seed));
  MachineEventsBox->setChecked(Plan.Policy.MachineEvents && MachineEventsBox->isEnabled());
  Check();
}

void TPlanPanel::RefreshBaselines() {
  // The choice is saved before clear drops it, then looked up again by id. If that method is no
  // longer ticked, the selection stays on "нет", which becomes current as the first item added.
  const QString Chosen = BaselineBox->currentData().toString();
  const std::vector<std::string> Methods = Ticked(MethodBoxes, MethodOrder());
  BaselineBox->clear();
  BaselineBox->addItem("нет", QString());
  if (Methods.size() < 2)
    return;  // nothing to time against it
  for (const std::string& Id : Methods) {
    BaselineBox->addItem(MethodBoxes.at(Id)->text(), QString::fromStdString(Id));
    if (QString::fromStdString(Id) == Chosen)
      BaselineBox->setCurrentIndex(BaselineBox->count() - 1);
  }
}

// Safe to call at any time after construction. It changes the baseline box, the preset box and the
// style sheets, none of which is connected back to it in a way that fires on changes made by code.
void TPlanPanel::Check() {
  // Must come before the plan is validated: FieldsPlan takes the baseline from this box, which
  // could otherwise still name a method just unticked.
  RefreshBaselines();
  // The lab's refusal of fields that each look right, beside the methods
  // whose files it names.
  const std::optional<lab::EPlanError> Refusal =
      FieldProblems().isEmpty() ? PlanRefusal() : std::nullopt;
  // Having no method ticked wins over a refusal; the two cannot meet, since a refusal is looked
  // for only when the fields have no problem.
  ShowProblem(MethodsProblem, Ticked(MethodBoxes, MethodOrder()).empty()
                                  ? QString("Отметьте хотя бы один метод.")
                              : Refusal ? PlanErrorText(*Refusal)
                                        : QString());
  ShowProblem(PatternsProblem, Ticked(PatternBoxes, PatternOrder()).empty()
                                   ? QString("Отметьте хотя бы один вид данных.")
                                   : QString());
  ShowProblem(SizesProblem, ParsePlanSizes(SizesEdit->text()).Problem);
  ShowSizePreset();
  // An automatic seed is fine whatever the greyed field holds. Otherwise the conversion overwrites
  // SeedOk with its own verdict.
  bool SeedOk = AutoSeedBox->isChecked();
  if (!SeedOk)
    SeedEdit->text().trimmed().toULongLong(&SeedOk);
  ShowProblem(SeedProblem, SeedOk ? QString() : QString("Зерно — целое от 0 до 2^64 − 1."));
  SizesEdit->setStyleSheet(SizesProblem->text().isEmpty() ? "" : "border: 1px solid #b00000;");
  SeedEdit->setStyleSheet(SeedOk ? "" : "border: 1px solid #b00000;");
  // Called last, so the listener finds the labels and the baseline list already up to date. It may
  // be left unset.
  if (OnChanged)
    OnChanged();
}

}  // namespace sortbench::ui
