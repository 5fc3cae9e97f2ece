// The analysis window's plan: methods, input patterns, sizes, time budget,
// precision and seed. Every field is checked as it changes; a bad entry is
// named beside its field and no plan comes out until it is mended.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lab/plan/Plan.h"
#include "lab/plugins/Plugins.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace sortbench::ui {

// Sizes written as "10, 100, 1000" (commas or spaces): each 1..kMaxPlanSize,
// no repeats. Nothing, and a reason in Russian, when the text is not that.
struct TSizesParse {
  std::vector<int32_t> Sizes;
  QString Problem;  // empty when Sizes is good
};
TSizesParse ParsePlanSizes(const QString& Text);

// The presets of the sizes field: a name and its sizes.
struct TSizePreset {
  const char* Title;
  std::vector<int32_t> Sizes;
};
const std::vector<TSizePreset>& SizePresets();

class TPlanPanel final : public QWidget {
 public:
  explicit TPlanPanel(QWidget* Parent = nullptr);

  // The plan the fields describe, or nothing while some field is bad.
  std::optional<lab::TPlan> Plan() const;
  // The fields' problems, each naming its field, or the lab's refusal of
  // the plan they make (lab::ValidatePlan), in Russian; empty when Plan()
  // has one.
  QStringList Problems() const;

  // Offers the "file" pattern with these values (empty: no file loaded).
  void SetDataFile(IntArray Values);
  // Shows Plan in the fields (a reopened record's plan).
  void ShowPlan(const lab::TPlan& Plan);
  // Offers a user's routine as one more method, ticked. From a record, it
  // is offered unticked and marked as the record's: its code is loaded only
  // once the user has agreed (ConfirmPlugin).
  void AddPlugin(const lab::TPluginInfo& Plugin, bool FromRecord = false);
  // The record's routines Plan would load that the user has not agreed to.
  std::vector<lab::TPluginInfo> UnconfirmedPlugins(const lab::TPlan& Plan) const;
  void ConfirmPlugin(const std::string& Id);
  const std::vector<lab::TPluginInfo>& Plugins() const { return FPlugins; }

  // The CPU to measure on; none: the fastest by the speed probes.
  std::optional<int> Cpu() const;

  // Called whenever a field changes.
  std::function<void()> OnChanged;

  // The fields, for tests and the window's tab order.
  std::map<std::string, QCheckBox*> MethodBoxes;  // by method Id, users' routines too
  QPushButton* AddMethodButton;  // "Добавить метод…": the window answers
  std::map<std::string, QCheckBox*> PatternBoxes;  // by pattern name
  QLineEdit* SizesEdit;
  QComboBox* SizePresetBox;
  QDoubleSpinBox* BudgetBox;
  QCheckBox* NoBudgetBox;
  QDoubleSpinBox* PrecisionBox;
  QCheckBox* AutoSeedBox;
  QLineEdit* SeedEdit;
  QComboBox* CpuBox;
  // The method every other is timed against in the same run; "нет": none.
  QComboBox* BaselineBox;
  // Machine events under valgrind's simulator after the timed samples;
  // disabled, saying why, where the simulator cannot run.
  QCheckBox* MachineEventsBox;
  QLabel* MethodsProblem;
  QLabel* PatternsProblem;
  QLabel* SizesProblem;
  QLabel* SeedProblem;

 private:
  void Check();
  void ShowSizePreset();
  // The baseline's choices: the ticked methods, the chosen one kept.
  void RefreshBaselines();
  // A routine's box: its title and file, marked while it awaits consent.
  void ShowPluginBox(const lab::TPluginInfo& Plugin);

  std::vector<std::string> MethodOrder() const;
  QStringList FieldProblems() const;
  // The plan of fields that have no problem of their own, unchecked.
  lab::TPlan FieldsPlan() const;
  std::optional<lab::EPlanError> PlanRefusal() const;

  IntArray FDataFile;
  std::vector<lab::TPluginInfo> FPlugins;
  std::set<std::string> FUnconfirmed;  // Ids of routines offered by a record
  QGridLayout* FMethodsLayout;
  int FMethodRows = 0;
};

}  // namespace sortbench::ui
