#include "ui/LabText.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>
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

// A phrase of the lab's English and its Russian; the pattern's groups are
// numbers or names, kept as they are (\\1, \\2 in the Russian).
struct TPhrase {
  QRegularExpression English;
  QString Russian;
};

std::vector<TPhrase> Phrases(std::initializer_list<std::pair<const char*, const char*>> Table) {
  std::vector<TPhrase> Built;
  for (const auto& [English, Russian] : Table)
    Built.push_back({QRegularExpression(QString::fromUtf8(English)), QString::fromUtf8(Russian)});
  return Built;
}

QString Reworded(QString Text, const std::vector<TPhrase>& Table) {
  for (const TPhrase& Phrase : Table)
    Text.replace(Phrase.English, Phrase.Russian);
  return Text;
}

// strsignal's English by the signal's number: the same on every glibc.
QString SignalName(int Signal) {
  static const std::map<int, QString> Names{
      {SIGHUP, "обрыв связи"},
      {SIGINT, "прерывание"},
      {SIGQUIT, "выход с дампом"},
      {SIGILL, "недопустимая инструкция"},
      {SIGTRAP, "ловушка отладчика"},
      {SIGABRT, "аварийный останов"},
      {SIGBUS, "ошибка шины"},
      {SIGFPE, "арифметическая ошибка"},
      {SIGKILL, "убит"},
      {SIGSEGV, "нарушение доступа к памяти"},
      {SIGPIPE, "запись в закрытый канал"},
      {SIGALRM, "таймер"},
      {SIGTERM, "завершён"},
      {SIGXCPU, "превышен предел процессорного времени"},
      {SIGXFSZ, "превышен предел размера файла"},
      {SIGSYS, "недопустимый системный вызов"},
  };
  const auto Found = Names.find(Signal);
  return Found != Names.end() ? Found->second : QString("неизвестный сигнал");
}

// "signal 11 (Segmentation fault)" and "exit status 3", as a process's end
// is told by the platform layer.
QString ProcessEndsReworded(QString Text) {
  static const QRegularExpression Signal(R"(signal (\d+) \([^)]*\))");
  QString Out;
  qsizetype From = 0;
  for (auto Match = Signal.globalMatch(Text); Match.hasNext();) {
    const QRegularExpressionMatch Found = Match.next();
    Out += Text.mid(From, Found.capturedStart() - From);
    Out += "сигнал " + Found.captured(1) + " (" + SignalName(Found.captured(1).toInt()) + ")";
    From = Found.capturedEnd();
  }
  Out += Text.mid(From);
  static const std::vector<TPhrase> Exits = Phrases({{R"(exit status (-?\d+))", "код выхода \\1"}});
  return Reworded(Out, Exits);
}

// What the lab says of its worker and of a routine's sample; a fault's
// detail and a run's error share them.
const std::vector<TPhrase>& WorkerPhrases() {
  static const std::vector<TPhrase> Table = Phrases({
      {R"(still loading after (\d+) s: its initialisers did not return)",
       "загружается дольше \\1 с: инициализация библиотеки не закончилась"},
      {R"(the worker ended while loading it with )",
       "рабочий процесс завершился при загрузке библиотеки: "},
      {R"(the measuring worker ended with )", "измерительный процесс завершился: "},
      {R"(the simulator's worker ended with )", "процесс valgrind завершился: "},
      {R"(the worker ended in a sample of (\d+) sorts with )",
       "рабочий процесс завершился в замере из \\1 сортировок: "},
      {R"(the worker ended with )", "рабочий процесс завершился: "},
      {R"(the worker did not answer within (\d+) s)", "рабочий процесс не ответил за \\1 с"},
      {R"(still running after ([\d.]+) s, the time limit of a sample of (\d+) sorts)",
       "не закончил за \\1 с — предел замера из \\2 сортировок"},
      {R"(in or after a sample of (\d+) sorts the worker wrote a line that is not the protocol's, and was ended: )",
       "в замере из \\1 сортировок или после него рабочий процесс написал строку не по протоколу и был "
       "остановлен: "},
  });
  return Table;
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
  for (const lab::TLabMethod& Method : lab::LabMethods()) {
    if (Method.Reference && Method.Id == Id)
      Title = QString::fromStdString(Method.RoutineName) + " (эталон)";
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

QString DurationText(double Seconds) {
  constexpr long kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
  // From ten days on the hours are noise beside the days.
  constexpr long kDaysWithHours = 10;
  const double Whole = std::max(0.0, Seconds);
  const auto Pair = [](long Big, const char* BigUnit, long Small, const char* SmallUnit) {
    QString Text = QString::number(Big) + " " + BigUnit;
    if (Small > 0)
      Text += " " + QString::number(Small) + " " + SmallUnit;
    return Text;
  };
  // Each span is rounded to the smaller unit it shows before it is split.
  const long InSeconds = std::lround(Whole);
  if (InSeconds < kMinute)
    return QString::number(InSeconds) + " с";
  if (InSeconds < kHour)
    return Pair(InSeconds / kMinute, "мин", InSeconds % kMinute, "с");
  const long InMinutes = std::lround(Whole / kMinute);
  if (InMinutes < kDay / kMinute)
    return Pair(InMinutes / 60, "ч", InMinutes % 60, "мин");
  const long InHours = std::lround(Whole / kHour);
  if (InHours < kDaysWithHours * 24)
    return Pair(InHours / 24, "дн", InHours % 24, "ч");
  return QString::number(std::lround(Whole / kDay)) + " дн";
}

QString RemainingText(std::optional<double> EtaSeconds, bool WorkRemains) {
  if (WorkRemains && (!EtaSeconds || std::lround(*EtaSeconds) <= 0))
    return "оценка…";
  return "~" + DurationText(EtaSeconds.value_or(0));
}

QString QuantityText(const std::string& Quantity) {
  static const std::map<std::string, QString> Names{
      {"comparisons", "сравнения"},
      {"stores", "записи"},
      {"moves", "перемещения"},
      {"pending ranges", "отложенные диапазоны"},
  };
  const auto Found = Names.find(Quantity);
  return Found != Names.end() ? Found->second : OutsideText(Quantity);
}

QString CountFormulaText(const std::string& Formula) {
  // Every formula lab/analysis/CountChecks.cpp writes; the algebra stays.
  static const std::map<std::string, QString> Texts{
      {"n(n-1)/2", "n(n-1)/2"},
      {"n(n-1)", "n(n-1)"},
      {"2(n-1)", "2(n-1)"},
      {"3(n-1) + new minima, 0 .. n(n-1)/2 of them",
       "3(n-1) + новые минимумы, от 0 до n(n-1)/2 раз"},
      {"inversions + steps that stopped on an element",
       "инверсии + шаги, остановленные на элементе"},
      {"inversions + n-1", "инверсии + n-1"},
      {"inversions + 2(n-1)", "инверсии + 2(n-1)"},
      {"sum of floor(log2(i+1)) .. ceil(log2(i+1)), i = 1..n-1",
       "сумма от ⌊log₂(i+1)⌋ до ⌈log₂(i+1)⌉ по i = 1..n-1"},
      {"max(inversions, n-1) .. n(n-1)/2; n-1 when sorted",
       "от max(инверсии, n-1) до n(n-1)/2; n-1 на упорядоченном"},
      {"2 inversions", "2 · инверсии"},
      {"2 inversions + n^2", "2 · инверсии + n²"},
      {"1 .. max(1, floor((n-1)/2)); 0 when n = 0", "от 1 до max(1, ⌊(n-1)/2⌋); 0 при n = 0"},
  };
  const auto Found = Texts.find(Formula);
  return Found != Texts.end() ? Found->second : OutsideText(Formula);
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

QString FaultPlaceText(const std::string& Where) {
  if (Where == "stability")
    return "проверка устойчивости";
  if (Where == "loading")
    return "загрузка библиотеки";
  const std::size_t Slash = Where.rfind('/');
  if (Slash == std::string::npos)
    return OutsideText(Where);
  return PatternTitle(Where.substr(0, Slash)) + ", N = " + OutsideText(Where.substr(Slash + 1));
}

QString FaultDetailText(const std::string& Detail) {
  static const std::vector<TPhrase> Table = Phrases({
      {R"(\(calibration, input (\d+)\))", "(калибровка, вход \\1)"},
      {R"(\(calibration\))", "(калибровка)"},
      {R"(\(repetition (\d+), input (\d+)\))", "(повтор \\1, вход \\2)"},
      {R"(\(repetition (\d+)\))", "(повтор \\1)"},
      {R"(\(counting\))", "(подсчёт операций)"},
      {R"(\(equal keys, input (\d+)\))", "(равные ключи, вход \\1)"},
      {R"(crashed: )", ""},
      {R"(ended the process it ran in \(([^)]*)\))", "завершил свой процесс (\\1)"},
      {R"(still running after ([\d.]+) s, its time limit)", "не закончил за \\1 с, отведённые ему"},
      {R"(element (\d+) is (-?\d+), the sorted input has (-?\d+))",
       "элемент \\1 равен \\2, а в упорядоченном входе — \\3"},
      {R"(with the counting element: )", "со считающим элементом: "},
      {R"(the routine with the counting element )", "метод со считающим элементом "},
      {R"(the routine with the positioned element )", "метод с элементом, помнящим место, "},
      {R"(the routine with the tracing element )", "метод с записывающим элементом "},
      {R"(threw an exception)", "выбросил исключение"},
      {R"(was stopped)", "был остановлен"},
      {R"(refused its arguments)", "отказался от своих аргументов"},
      {R"(failed with an unknown status)", "завершился с неизвестным кодом"},
      {R"(no counts came back)", "счёт не вернулся"},
      {R"(it did not recur when the sample's inputs were tried again in another process: the file holds the sample's first input)",
       "при повторе входов замера в другом процессе сбой не повторился: в файле первый вход замера"},
      {R"(the sample's inputs could not be tried again: )", "входы замера не удалось повторить: "},
      {R"(the run was stopped before the sample's inputs were tried again)",
       "прогон остановлен до повтора входов замера"},
      {R"(the input could not be saved: )", "вход не удалось сохранить: "},
  });
  return ProcessEndsReworded(Reworded(Reworded(OutsideText(Detail), WorkerPhrases()), Table));
}

QString LabErrorText(const std::string& Message) {
  return ProcessEndsReworded(Reworded(OutsideText(Message), WorkerPhrases()));
}

QString RecordErrorText(const std::string& Message, const std::string& File) {
  QString Rest = OutsideText(Message);
  const QString Name = OutsideText(File);
  if (!Rest.startsWith(Name + ": "))
    return Rest;
  Rest = Rest.mid(Name.size() + 2);
  // The reader's words for what a place holds (lab/record/Record.cpp),
  // after "byte N:" or a place such as "/cells/0/n:".
  static const std::vector<TPhrase> Table = Phrases({
      {R"(^byte (\d+): not valid JSON$)", "байт \\1: нарушена разметка записи"},
      {R"(^cannot read: )", "не удалось прочитать: "},
      {R"(^cannot write: )", "не удалось записать: "},
      {R"(: missing$)", ": нет такого поля"},
      {R"(: expected an object$)", ": ожидался объект"},
      {R"(: expected an array$)", ": ожидался массив"},
      {R"(: expected an integer$)", ": ожидалось целое число"},
      {R"(: expected an unsigned integer$)", ": ожидалось целое число без знака"},
      {R"(: expected a number$)", ": ожидалось число"},
      {R"(: expected a string$)", ": ожидалась строка"},
      {R"(: expected true or false$)", ": ожидалось логическое значение"},
      {R"(: expected (\d+) lower-case hex digits$)",
       ": ожидалось \\1 строчных шестнадцатеричных цифр"},
      {R"(: out of range \((-?\d+) to (-?\d+)\)$)", ": вне допустимого: от \\1 до \\2"},
      {R"(: out of range$)", ": вне допустимого"},
      {R"x(: "(.*)" is not one of (.*)$)x", ": «\\1» — не одно из: \\2"},
      {R"(: not a (\S+) document$)", ": это не запись прогона"},
      {R"(: format version (\d+) is newer than this program reads \((\d+)\)$)",
       ": версия формата \\1 новее той, что читает программа (\\2)"},
      // lab's data-file layer and the system, as a read or a write fails.
      {R"(File not found$)", "файл не найден"},
      {R"(Invalid filename$)", "недопустимое имя файла"},
      {R"(Too many open files$)", "открыто слишком много файлов"},
      {R"(File access denied$)", "доступ к файлу запрещён"},
      {R"(Read beyond end of file$)", "чтение за концом файла"},
      {R"(Disk full$)", "диск заполнен"},
      {R"(The file changed while it was read\.$)", "файл изменился, пока его читали"},
      {R"(Not enough memory for the values\.$)", "не хватает памяти"},
      {R"(No such file or directory$)", "нет такого файла или папки"},
      {R"(Permission denied$)", "доступ запрещён"},
      {R"(No space left on device$)", "на диске нет места"},
      {R"(Is a directory$)", "это папка"},
      {R"(Not a directory$)", "путь проходит через файл, а не папку"},
      {R"(Read-only file system$)", "файловая система только для чтения"},
      {R"(File too large$)", "файл слишком велик"},
      {R"(Disk quota exceeded$)", "превышена дисковая квота"},
  });
  Rest = Reworded(Rest, Table);
  // A place is a path through the record's fields: "/" is the whole record.
  if (Rest.startsWith("/: "))
    Rest = Rest.mid(3);
  else if (Rest.startsWith('/'))
    Rest = "поле " + Rest;
  return Name + ": " + Rest;
}

QString FaultText(const lab::TFault& Fault, const lab::TPlan& Plan) {
  QString Text = MethodTitle(Fault.Method, Plan) + ": " + FaultKindText(Fault.Kind) + " (" +
                 FaultPlaceText(Fault.Where) + ")";
  if (!Fault.Detail.empty())
    Text += ", " + FaultDetailText(Fault.Detail);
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
