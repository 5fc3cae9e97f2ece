#include "ui/LabText.h"

#include <map>
#include <string_view>
#include <vector>

#include "lab/Methods.h"
#include "sorting/SortMethods.h"

namespace sortbench::ui {
namespace {

QString Significant(double Value) {
  return QString::number(Value, 'g', 3);
}

}  // namespace

QString MethodTitle(const std::string& Method) {
  const auto Hash = Method.find('#');
  const std::string Id = Method.substr(0, Hash);
  QString Title = QString::fromStdString(Id);
  // The six are named as the main window's report names them.
  const std::vector<lab::TLabMethod>& Methods = lab::LabMethods();
  for (std::size_t Index = 0; Index < kSortMethodCount && Index < Methods.size(); ++Index) {
    if (Methods[Index].Id == Id) {
      const std::string_view Format = SortMethods[Index].ReportFormat;
      Title = QString::fromUtf8(Format.substr(0, Format.find(':')));
    }
  }
  if (Hash != std::string::npos)
    Title += " " + QString::fromStdString(Method.substr(Hash));
  return Title;
}

QString PatternTitle(const std::string& Pattern) {
  static const std::map<std::string, QString> Titles{
      {"shuffle", "перемешанные, как «Тест»"},
      {"random", "случайные"},
      {"ascending", "по возрастанию"},
      {"descending", "по убыванию"},
      {"equal", "равные"},
      {"organ-pipe", "«органные трубы»"},
      {"sawtooth", "«пила»"},
      {"few-unique", "мало различных"},
      {"nearly-sorted", "почти упорядоченные"},
      {"quick-adversary", "худшие для быстрой"},
      {"file", "файл данных"},
  };
  const std::string Base = Pattern.substr(0, Pattern.find('#'));
  if (Base.rfind("swaps:", 0) == 0)
    return QString::fromStdString(Base.substr(6)) + " обменов";
  const auto Found = Titles.find(Base);
  return Found != Titles.end() ? Found->second : QString::fromStdString(Pattern);
}

QString FormatNanoseconds(double Nanoseconds) {
  if (Nanoseconds < 1e3)
    return Significant(Nanoseconds) + " нс";
  if (Nanoseconds < 1e6)
    return Significant(Nanoseconds / 1e3) + " мкс";
  if (Nanoseconds < 1e9)
    return Significant(Nanoseconds / 1e6) + " мс";
  return Significant(Nanoseconds / 1e9) + " с";
}

QString CellText(const lab::TCell& Cell) {
  switch (Cell.Status) {
    case lab::TCellStatus::Skipped:
      return "пропуск, " + FormatNanoseconds(Cell.PredictedSeconds * 1e9);
    case lab::TCellStatus::Partial:
      return Cell.Samples.empty() ? QString("~") : FormatNanoseconds(Cell.Stats.Median) + " ~";
    case lab::TCellStatus::FewSamples:
      return FormatNanoseconds(Cell.Stats.Median) + " !";
    case lab::TCellStatus::Measured:
      break;
  }
  return FormatNanoseconds(Cell.Stats.Median) + (Cell.Stats.Unstable ? " *" : "");
}

QString WarningText(const lab::TWarning& Warning) {
  const QString Detail = QString::fromStdString(Warning.Detail);
  const QString Value = Significant(Warning.Value);
  switch (Warning.Kind) {
    case lab::TWarningKind::NotOptimised:
      return "Сборка без оптимизации (" + Detail + "): времена выше, чем у выпуска.";
    case lab::TWarningKind::Sanitizers:
      return "Сборка с санитайзерами (" + Detail + "): времена не сравнимы с выпуском.";
    case lab::TWarningKind::Governor:
      return "Регулятор частоты процессора «" + Detail + "», а не «performance».";
    case lab::TWarningKind::StolenTime:
      return "Гипервизор забрал " + Value + "% времени прогона.";
    case lab::TWarningKind::HighLoad:
      return "Высокая нагрузка: " + Value + " на процессор.";
    case lab::TWarningKind::UnstableCells:
      return "Нестабильных ячеек (err% выше " + Significant(lab::kUnstablePercent) +
             "%): " + Value + ".";
    case lab::TWarningKind::FewSamples:
      return "Ячеек с малым числом замеров: " + Value + ".";
    case lab::TWarningKind::SkippedCells:
      return "Ячеек пропущено (не уместились в бюджет): " + Value + ".";
    case lab::TWarningKind::PreemptedSamples:
      return "Замеров, прерванных вытеснением: " + Value + ".";
  }
  return Detail;
}

}  // namespace sortbench::ui
