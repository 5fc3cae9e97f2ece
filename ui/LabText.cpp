#include "ui/LabText.h"

#include <QStringList>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "lab/plan/DisplayName.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Plan.h"
#include "sorting/SortMethods.h"

namespace sortbench::ui {
namespace {

QString Significant(double Value) {
  return QString::number(Value, 'g', 3);
}

}  // namespace

QString MethodTitle(const std::string& Method, const lab::TPlan& Plan) {
  const lab::TEntry Entry = lab::ParseEntry(Method);
  const std::string& Id = Entry.Id;
  QString Title = OutsideText(Id);
  if (Id.rfind(lab::kPluginIdPrefix, 0) == 0) {
    std::string Name = Id.substr(lab::kPluginIdPrefix.size());
    for (const lab::TPlanPlugin& Plugin : Plan.Plugins) {
      if (lab::PluginMethodId(Plugin.File) == Id && !Plugin.Name.empty())
        Name = Plugin.Name;
    }
    Title = PluginTitle(Name);
  }
  // The six are named as the main window's report names them.
  const std::vector<lab::TLabMethod>& Methods = lab::LabMethods();
  for (std::size_t Index = 0; Index < kSortMethodCount && Index < Methods.size(); ++Index) {
    if (Methods[Index].Id == Id) {
      const std::string_view Format = SortMethods[Index].ReportFormat;
      Title = QString::fromUtf8(Format.substr(0, Format.find(':')));
    }
  }
  if (Entry.Entry != 1)
    Title += " #" + QString::number(Entry.Entry);
  return Title;
}

QString MethodTitle(const std::string& Method) {
  return MethodTitle(Method, lab::TPlan{});
}

QString PluginTitle(const std::string& Name) {
  return "плагин: " + OutsideText(Name);
}

QString OutsideText(const std::string& Text) {
  return QString::fromStdString(lab::EscapeControls(Text));
}

QString TipText(const QString& Plain) {
  if (Plain.isEmpty())
    return {};
  // Escaped text alone may not look like markup and would then be shown
  // with its entities: the paragraph makes it rich text for sure.
  return "<p>" + Plain.toHtmlEscaped().replace('\n', "<br>") + "</p>";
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
  const std::string Base = lab::ParseEntry(Pattern).Id;
  if (Base.rfind("swaps:", 0) == 0)
    return OutsideText(Base.substr(6)) + " обменов";
  const auto Found = Titles.find(Base);
  return Found != Titles.end() ? Found->second : OutsideText(Pattern);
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
  if (Cell.Fault)
    return "сбой: " + FaultKindText(Cell.Fault->Kind);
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

QString FaultKindText(lab::TFaultKind Kind) {
  switch (Kind) {
    case lab::TFaultKind::Crash:
      return "падение";
    case lab::TFaultKind::Hang:
      return "зависание";
    case lab::TFaultKind::WrongResult:
      return "неверный результат";
  }
  return {};
}

QString FaultText(const lab::TFault& Fault, const lab::TPlan& Plan) {
  QString Text = MethodTitle(Fault.Method, Plan) + ": " + FaultKindText(Fault.Kind) + " (" +
                 OutsideText(Fault.Where) + ")";
  if (!Fault.Detail.empty())
    Text += ", " + OutsideText(Fault.Detail);
  if (!Fault.InputFile.empty())
    Text += "; вход сохранён в " + OutsideText(Fault.InputFile);
  return Text + ".";
}

QString WarningText(const lab::TWarning& Warning) {
  const QString Detail = OutsideText(Warning.Detail);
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
    case lab::TWarningKind::CpusDiffer: {
      int Slowest = -1, Chosen = -1;
      std::sscanf(Warning.Detail.c_str(), "%d %d", &Slowest, &Chosen);
      return QString("Процессор %1 медленнее процессора %2 в %3 раза: измеряли на %2%4.")
          .arg(Slowest)
          .arg(Chosen)
          .arg(QString::number(Warning.Value, 'f', 2))
          .arg(Warning.Detail.ends_with(" asked") ? ", как задано" : "");
    }
    case lab::TWarningKind::MachineChanged: {
      double From = 0, To = 0;
      std::sscanf(Warning.Detail.c_str(), "%lf %lf", &From, &To);
      return QString(
                 "Скорость машины изменилась на %1% с %2 по %3 с: ячейки этого времени "
                 "помечены.")
          .arg(QString::number(Warning.Value, 'f', 0))
          .arg(QString::number(From, 'f', 1))
          .arg(QString::number(To, 'f', 1));
    }
    case lab::TWarningKind::NotSettled:
      return "Скорость машины не установилась за разогрев (" + Value + " с).";
    case lab::TWarningKind::NoHardwareCounters:
      return "На этой машине нет аппаратных счётчиков (" + Detail +
             "): машинные события — модель кэшей и ветвлений в valgrind.";
    case lab::TWarningKind::PluginPrinted: {
      // "METHOD BYTES CAPPED FIRST LINE": the method has no spaces, the line may.
      const QStringList Parts = QString::fromStdString(Warning.Detail).split(' ');
      const QString Method = Parts.value(0);
      const bool Capped = Parts.value(2) == "1";
      const QString First = Parts.mid(3).join(' ');
      return MethodTitle(Method.toStdString()) + " печатал: " +
             (Capped ? "больше 1 МБ, остальное отброшено (строк до того: " + Value + ")"
                     : "строк: " + Value) +
             (First.isEmpty() ? QString()
                              : ", первая: «" + OutsideText(First.toStdString()) + "»") +
             "; его времена включают печать.";
    }
  }
  return Detail;
}

QString EventsNoteText(const std::string& Note) {
  const auto Starts = [&](const char* Prefix) { return Note.rfind(Prefix, 0) == 0; };
  if (Starts("left uncounted: predicted ")) {
    // "left uncounted: predicted 240 s under the simulator"
    const std::string Seconds = Note.substr(std::string("left uncounted: predicted ").size());
    return "не хватило бюджета: в valgrind ~" +
           OutsideText(Seconds.substr(0, Seconds.find(" s under"))) + " с";
  }
  if (Starts("not counted: not timed"))
    return "не считалось: ячейка не замерялась";
  if (Starts("not counted: the plugin's fault"))
    return "не считалось: сбой метода";
  if (Starts("not counted: a wrong result under the simulator"))
    return "не считалось: неверный результат в valgrind";
  if (Starts("not counted: the plugin crashed under the simulator"))
    return "не считалось: метод упал в valgrind";
  if (Starts("not counted: the plugin was still running"))
    return "не считалось: метод не закончил в valgrind за отведённое время";
  if (Starts("not counted: the run was stopped"))
    return "не считалось: прогон остановлен";
  return Note.empty() ? QString("—") : OutsideText(Note);
}

}  // namespace sortbench::ui
