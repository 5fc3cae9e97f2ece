/*
 * Turns the lab's ids, numbers, enum values and English messages into the Russian text that the
 * window shows. Fixed words are looked up whole in maps or chosen by a switch. Free-form messages
 * are first escaped by OutsideText and then passed through ordered tables of regular expressions,
 * with the end of a process worded last. What no table knows stays in its English form, so a
 * message loses its translation rather than its content. The tables are function-local statics,
 * built on first use and only read afterwards; nothing else is kept between calls.
 */
#include "ui/LabText.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/measure/PlanMemory.h"
#include "lab/plan/DisplayName.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plan/Plan.h"
#include "platform/FileWriter.h"
#include "sorting/SortMethods.h"

namespace sortbench::ui {
namespace {

// Three significant digits in the 'g' format: 0.12345 gives 0.123 and 12.345 gives 12.3. From 1000
// up this format goes over to an exponent (1234 gives 1.23e+03), so FormatNanoseconds divides down
// to a unit before it calls this.
QString Significant(double Value) {
  return QString::number(Value, 'g', 3);
}

// A phrase of the lab's English and its Russian; the pattern's groups are
// numbers or names, kept as they are (\\1, \\2 in the Russian).
struct TPhrase {
  // Matches anywhere in the text unless the pattern itself holds ^ or $, so a phrase can be a
  // small part of a longer message.
  QRegularExpression English;
  // May be empty, which removes the phrase from the text, and may put the groups in another order
  // than the English.
  QString Russian;
};

// Keeps the table's order, which is the order Reworded applies. Both halves are decoded as UTF-8.
// The patterns are compiled here, which is why the callers hold the result in a static rather than
// build it per message.
std::vector<TPhrase> Phrases(std::initializer_list<std::pair<const char*, const char*>> Table) {
  std::vector<TPhrase> Built;
  for (const auto& [English, Russian] : Table)
    Built.push_back({QRegularExpression(QString::fromUtf8(English)), QString::fromUtf8(Russian)});
  return Built;
}

// Applies the phrases one after another, each to what the earlier ones left and to every place it
// matches. A new phrase must therefore not match the Russian of an earlier one, and a phrase that
// contains another must stand before it. Text without a match comes back as it was.
QString Reworded(QString Text, const std::vector<TPhrase>& Table) {
  for (const TPhrase& Phrase : Table)
    Text.replace(Phrase.English, Phrase.Russian);
  return Text;
}

// strsignal's English by the signal's number: the same on every glibc.
QString SignalName(int Signal) {
  // Keyed by the SIG constants and not by literal numbers, as some of the numbers differ between
  // architectures.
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
  // A signal outside the map, such as a real-time one, gets a general name. ProcessEndsReworded
  // prints the number beside it, so the signal can still be told.
  const auto Found = Names.find(Signal);
  return Found != Names.end() ? Found->second : QString("неизвестный сигнал");
}

// "signal 11 (Segmentation fault)" and "exit status 3", as a process's end
// is told by the platform layer.
QString ProcessEndsReworded(QString Text) {
  // The words in parentheses are matched but not used: the Russian name comes from the number
  // alone, so it does not matter in which language the system described the signal.
  static const QRegularExpression Signal(R"(signal (\d+) \([^)]*\))");
  QString Out;
  qsizetype From = 0;
  // A loop in place of Reworded, because the replacement has to be looked up from the captured
  // number. From is the end of the last match, and the text between matches is copied as it
  // stands. "signal 11 (Segmentation fault)" becomes "сигнал 11 (нарушение доступа к памяти)".
  for (auto Match = Signal.globalMatch(Text); Match.hasNext();) {
    const QRegularExpressionMatch Found = Match.next();
    Out += Text.mid(From, Found.capturedStart() - From);
    Out += "сигнал " + Found.captured(1) + " (" + SignalName(Found.captured(1).toInt()) + ")";
    From = Found.capturedEnd();
  }
  // The tail after the last match. Without any match From is still 0 and this copies the whole
  // text.
  Out += Text.mid(From);
  static const std::vector<TPhrase> Exits = Phrases({{R"(exit status (-?\d+))", "код выхода \\1"}});
  return Reworded(Out, Exits);
}

// What the lab says of its worker and of a routine's sample; a fault's
// detail and a run's error share them.
const std::vector<TPhrase>& WorkerPhrases() {
  // Phrases that end in "with " or ": " word only the beginning and leave the rest to a later
  // step. "the worker ended with signal 9 (Killed)" first becomes "рабочий процесс завершился:
  // signal 9 (Killed)", and ProcessEndsReworded then words the signal. Callers must run that step
  // after this table, or the message stays half English.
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
       "в замере из \\1 сортировок или после него рабочий процесс написал строку не по протоколу и "
       "был остановлен: "},
  });
  return Table;
}

// The rule of lab/plan/DisplayName.h as DisplayNameProblem words it.
const std::vector<TPhrase>& DisplayNamePhrases() {
  // The rule and the "this one ..." clause are separate phrases, so each clause needs its wording
  // once and any pairing of them comes out right. A caller may hand over a longer message that
  // holds these sentences at its end.
  static const std::vector<TPhrase> Table = Phrases({
      {R"(a name is 1 to (\d+) printable characters of UTF-8; )",
       "имя — от 1 до \\1 печатных знаков UTF-8; "},
      {R"(this one is empty)", "это пустое"},
      {R"(this one is not valid UTF-8 at byte (\d+))", "в этом нарушен UTF-8 в байте \\1"},
      {R"(this one holds (U\+[0-9A-F]+), a control character)", "в этом \\1, управляющий знак"},
      {R"(this one holds (U\+[0-9A-F]+), a bidirectional control)",
       "в этом \\1, знак направления письма"},
      {R"(this one holds (U\+[0-9A-F]+), a line or paragraph separator)",
       "в этом \\1, разделитель строк или абзацев"},
      {R"(this one holds (U\+[0-9A-F]+), an invisible character)", "в этом \\1, невидимый знак"},
      {R"(this one has (\d+))", "в этом \\1"},
  });
  return Table;
}

// What lab/plugins/Plugins.cpp says of a library that is no usable plugin,
// after its file's name. The message comes back from a worker as text
// (docs/worker-protocol.md carries no more), so its phrases are worded here.
const std::vector<TPhrase>& PluginPhrases() {
  // The leading ": " ties a phrase to the place after the file's name. The entries that end in ":
  // " leave a tail, a reason or a display-name problem, for the tables LabErrorText applies next.
  // The method id patterns are written as R"x(...)x" because they contain )" themselves, which
  // would end a plain raw string too early.
  static const std::vector<TPhrase> Table = Phrases({
      {R"(: cannot be loaded: )", ": библиотека не загружается: "},
      {R"(: not a sortbench plugin: it exports no (\S+) \(build it with (\S+) from (\S+)\))",
       ": это не плагин sortbench: в библиотеке нет \\1 (соберите её с \\2 из \\3)"},
      {R"(: its (\S+) returned no table)", ": её \\1 не вернула таблицу плагина"},
      {R"(: plugin table version (\d+); this program understands version (\d+) \(build the plugin with this program's (\S+)\))",
       ": таблица плагина версии \\1, а программа понимает версию \\2 (соберите плагин с \\3 "
       "этой программы)"},
      {R"(: plugin table of (\d+) bytes; version (\d+) has (\d+))",
       ": таблица плагина — \\1 байт, а в версии \\2 их \\3"},
      {R"(: plugin table without its display name)", ": в таблице плагина нет названия"},
      {R"(: plugin table without its sort routine)", ": в таблице плагина нет сортировки"},
      {R"(: plugin table without its counting routine)",
       ": в таблице плагина нет сортировки со счётом"},
      {R"(: plugin table without its stability routine)",
       ": в таблице плагина нет проверки устойчивости"},
      {R"(: plugin table without its tracing routine)",
       ": в таблице плагина нет сортировки с записью шагов"},
      {R"(: the display name is longer than (\d+) bytes)", ": название длиннее \\1 байт"},
      {R"(: its display name: )", ": название плагина не годится: "},
      {R"(: cannot read: )", ": не удалось прочитать: "},
      {R"x(: method id "([^"]*)" is taken by (.*); rename one of the files)x",
       ": имя метода «\\1» уже у \\2; переименуйте один из файлов"},
      {R"x(: method id "([^"]*)" is already taken)x", ": имя метода «\\1» уже занято"},
      {R"(: the file has changed: its checksum is ([0-9a-f]+), expected ([0-9a-f]+))",
       ": файл изменился: его SHA-256 \\1, а ожидался \\2"},
      {R"(: no more than (\d+) plugins can be loaded in one process)",
       ": в одном процессе загружается не больше \\1 плагинов"},
  });
  return Table;
}

// Why a file cannot be read or written, at the end of a message: the
// system's text of the error numbers that reads and writes end with (as
// platform::SystemErrorText gives it, so a translated one matches too) and
// the data-file layer's words. One table for records, CSV and plugins.
const std::vector<TPhrase>& FileReasonPhrases() {
  // Built by a lambda because half of the table is not literal: the patterns for error numbers are
  // made from the system's own texts. The $ in each pattern limits it to the end of a message, so
  // the same words inside a file's name stay as they are.
  static const std::vector<TPhrase> Table = [] {
    std::vector<TPhrase> Built = Phrases({
        {R"(File not found$)", "файл не найден"},
        {R"(Invalid filename$)", "недопустимое имя файла"},
        {R"(File access denied$)", "доступ к файлу запрещён"},
        {R"(Read beyond end of file$)", "чтение за концом файла"},
        {R"(Disk full$)", "диск заполнен"},
        {R"(The file changed while it was read\.$)", "файл изменился, пока его читали"},
        {R"(Not enough memory for the values\.$)", "не хватает памяти"},
    });
    const std::pair<int, const char*> Numbers[] = {
        {ENOENT, "нет такого файла или папки"},
        {EACCES, "доступ запрещён"},
        {EPERM, "операция не разрешена"},
        {ENOSPC, "на диске нет места"},
        {EDQUOT, "превышена дисковая квота"},
        {EROFS, "файловая система только для чтения"},
        {EISDIR, "это папка"},
        {ENOTDIR, "путь проходит через файл, а не папку"},
        {EFBIG, "файл слишком велик"},
        {ENAMETOOLONG, "слишком длинное имя файла"},
        {ELOOP, "слишком много символических ссылок в пути"},
        {EMFILE, "открыто слишком много файлов"},
        {ENFILE, "в системе открыто слишком много файлов"},
        {EIO, "ошибка ввода-вывода"},
        {ENXIO, "нет такого устройства или адреса"},
        {ETXTBSY, "файл занят"},
        {EEXIST, "файл уже есть"},
        {EINVAL, "недопустимый аргумент"},
        {ENOMEM, "не хватает памяти"},
        {EBUSY, "устройство или ресурс занято"},
    };
    for (const auto& [Number, Russian] : Numbers) {
      // Asked once, when the table is first needed. The patterns therefore match messages worded
      // in the language that was in force at that moment.
      const QString English = QString::fromStdString(platform::SystemErrorText(Number));
      // The system's text is escaped so that a dot or a parenthesis in it counts as itself. The $
      // is added after the escaping, or it would be escaped too and stop being an anchor.
      Built.push_back({QRegularExpression(QRegularExpression::escape(English) + "$"),
                       QString::fromUtf8(Russian)});
    }
    return Built;
  }();
  return Table;
}

// What a reader or a writer of a file could not do, after the file's name.
const std::vector<TPhrase>& FileActionPhrases() {
  // The ^ means that the file's name and its ": " must be cut off first, as FileErrorText and
  // RecordErrorText do. With the name still in front neither phrase matches.
  static const std::vector<TPhrase> Table = Phrases({
      {R"(^cannot read: )", "не удалось прочитать: "},
      {R"(^cannot write: )", "не удалось записать: "},
  });
  return Table;
}

}  // namespace

// Starts from the bare id and lets each later block replace the title when the id is a plugin's, a
// reference's or one of the program's own sorts. The entry number goes on last, so it follows
// whichever title won. An id that nothing recognises is shown escaped.
QString MethodTitle(const std::string& Method, const lab::TPlan& Plan) {
  const lab::TEntry Entry = lab::ParseEntry(Method);
  const std::string& Id = Entry.Id;
  QString Title = OutsideText(Id);
  // rfind with position 0 looks at the start only, so this is a test for the prefix and not a
  // search through the id.
  if (Id.rfind(lab::kPluginIdPrefix, 0) == 0) {
    // The name to fall back on: what follows the prefix in the id. It stays when the plan lists no
    // plugin with this id or lists it with an empty name. The name is kept raw here because
    // PluginTitle escapes it.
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
  // One index serves both tables, so the first kSortMethodCount entries of LabMethods must stand
  // in the order of SortMethods; a reordering of either would give methods each other's names. The
  // second bound keeps the index inside LabMethods should it be the shorter one.
  for (std::size_t Index = 0; Index < kSortMethodCount && Index < Methods.size(); ++Index) {
    if (Methods[Index].Id == Id) {
      // The title is what stands before the first colon of the report's format string. If there is
      // no colon, find returns npos and substr takes the whole string.
      const std::string_view Format = SortMethods[Index].ReportFormat;
      Title = QString::fromUtf8(Format.substr(0, Format.find(':')));
    }
  }
  // The first entry of a method carries no number; a second entry of the same method ends in "
  // #2".
  if (Entry.Entry != 1)
    Title += " #" + QString::number(Entry.Entry);
  return Title;
}

// For callers that have no plan at hand. With the empty plan a plugin is named by the tail of its
// id and not by its display name.
QString MethodTitle(const std::string& Method) {
  return MethodTitle(Method, lab::TPlan{});
}

QString PluginTitle(const std::string& Name) {
  return "плагин: " + OutsideText(Name);
}

// The common gate for text from files, workers and records: EscapeControls runs on the bytes
// before they are decoded as UTF-8. It does not make text fit for HTML, which is TipText's part.
// Code that compares a message with a name has to pass both through here first, as FileErrorText
// does.
QString OutsideText(const std::string& Text) {
  return QString::fromStdString(lab::EscapeControls(Text));
}

// Escaping comes before the line breaks are turned into tags; the other way round the <br> tags
// would be escaped and shown as text. An empty input stays empty instead of becoming an empty
// paragraph, so a tooltip without text does not appear.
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
  // The title is looked up by the id that ParseEntry gives, while the fallback below shows the
  // pattern as it was passed in.
  const std::string Base = lab::ParseEntry(Pattern).Id;
  // The 6 is the length of "swaps:". What follows is shown as the plan wrote it, a number or a
  // share: "swaps:5%" gives "5% обменов".
  if (Base.rfind("swaps:", 0) == 0)
    return OutsideText(Base.substr(6)) + " обменов";
  const auto Found = Titles.find(Base);
  return Found != Titles.end() ? Found->second : OutsideText(Pattern);
}

// Picks the unit by the unrounded value: 1500 gives "1.5 мкс" and 2500000 gives "2.5 мс". The
// input is in nanoseconds, so a caller that holds seconds multiplies by 1e9 first, as CellText
// does for a prediction.
QString FormatNanoseconds(double Nanoseconds) {
  if (Nanoseconds < 1e3)
    return Significant(Nanoseconds) + " нс";
  if (Nanoseconds < 1e6)
    return Significant(Nanoseconds / 1e3) + " мкс";
  if (Nanoseconds < 1e9)
    return Significant(Nanoseconds / 1e6) + " мс";
  return Significant(Nanoseconds / 1e9) + " с";
}

// Shows at most two neighbouring units and drops the smaller one when it is zero: 5400 s is "1 ч
// 30 мин" and 7200 s is "2 ч". Going to the next unit is decided on the rounded value, so a span
// is not shown as 60 seconds or 24 hours.
QString DurationText(double Seconds) {
  constexpr long kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
  // From ten days on the hours are noise beside the days.
  constexpr long kDaysWithHours = 10;
  // A negative span, such as an estimate that has run over, counts as zero and reads "0 с".
  const double Whole = std::max(0.0, Seconds);
  const auto Pair = [](long Big, const char* BigUnit, long Small, const char* SmallUnit) {
    QString Text = QString::number(Big) + " " + BigUnit;
    if (Small > 0)
      Text += " " + QString::number(Small) + " " + SmallUnit;
    return Text;
  };
  // Each span is rounded to the smaller unit it shows before it is split.
  const long InSeconds = std::lround(Whole);
  // Tests the rounded seconds and not the raw span: 59.6 rounds to 60, fails this test and becomes
  // "1 мин" below, where the raw value would have given "60 с".
  if (InSeconds < kMinute)
    return QString::number(InSeconds) + " с";
  if (InSeconds < kHour)
    return Pair(InSeconds / kMinute, "мин", InSeconds % kMinute, "с");
  // Rounded from the full span again and not from InSeconds, so that two roundings do not add up.
  // 3629.6 s is 60.49 minutes and gives 60, "1 ч"; by way of 3630 s it would be 60.5 and give 61.
  const long InMinutes = std::lround(Whole / kMinute);
  if (InMinutes < kDay / kMinute)
    return Pair(InMinutes / 60, "ч", InMinutes % 60, "мин");
  // Reached from 1440 rounded minutes on. 86399 s rounds to 1440 minutes, so it arrives here and
  // reads "1 дн".
  const long InHours = std::lround(Whole / kHour);
  if (InHours < kDaysWithHours * 24)
    return Pair(InHours / 24, "дн", InHours % 24, "ч");
  return QString::number(std::lround(Whole / kDay)) + " дн";
}

// While work remains, an estimate that is absent or rounds to zero seconds or less is not shown as
// a time: 0.4 s gives "оценка…", as "~0 с" would say that the work is done. Without remaining work
// an absent estimate does read "~0 с".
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

// Looked up by the whole text, so a formula reworded in the analysis by as little as a space falls
// through to its English form. A change there needs the same change to the key here.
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

// A fault is told first, whatever the status says. Otherwise the mark after the time carries the
// status: ~ for a cell not finished, ! for few samples, * for an unstable one.
QString CellText(const lab::TCell& Cell) {
  if (Cell.Fault)
    return "сбой: " + FaultKindText(Cell.Fault->Kind);
  switch (Cell.Status) {
    // Nothing was timed, so the time shown is the plan's prediction, turned from seconds into the
    // nanoseconds FormatNanoseconds takes.
    case lab::TCellStatus::Skipped:
      return "пропуск, " + FormatNanoseconds(Cell.PredictedSeconds * 1e9);
    case lab::TCellStatus::Partial:
      // A cell can be interrupted before its first sample. It has no median to show then, and the
      // mark stands alone.
      return Cell.Samples.empty() ? QString("~") : FormatNanoseconds(Cell.Stats.Median) + " ~";
    case lab::TCellStatus::FewSamples:
      return FormatNanoseconds(Cell.Stats.Median) + " !";
    case lab::TCellStatus::Measured:
      break;
  }
  // Only a fully measured cell reaches this line, so the instability mark does not appear beside ~
  // or !.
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

// Besides the two fixed words a place is PATTERN/N, split at its last slash so that a slash inside
// the pattern stays with the pattern. "random/1000" gives "случайные, N = 1000". Without a slash
// the place is shown as written.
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
  // "crashed: " is replaced by nothing because FaultText has already named the kind of fault
  // before the detail.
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
       "при повторе входов замера в другом процессе сбой не повторился: в файле первый вход "
       "замера"},
      {R"(the sample's inputs could not be tried again: )", "входы замера не удалось повторить: "},
      {R"(the run was stopped before the sample's inputs were tried again)",
       "прогон остановлен до повтора входов замера"},
      {R"(the input could not be saved: )", "вход не удалось сохранить: "},
  });
  // The order matters: the worker's phrases and this table leave the process's end in English, and
  // ProcessEndsReworded words it last. In "ended the process it ran in (signal 11 (Segmentation
  // fault))" the table's group stops at the first closing parenthesis and the second stays in the
  // text, so the signal is still whole for the last step.
  return ProcessEndsReworded(Reworded(Reworded(OutsideText(Detail), WorkerPhrases()), Table));
}

// Each table words its own part of the message. "a.so: cannot read: Permission denied" gets its
// middle from the plugin phrases and its end from the file reasons. Display-name phrases come
// after the plugin ones, which word the lead-in to such a problem, and process ends come last as
// in FaultDetailText.
QString LabErrorText(const std::string& Message) {
  QString Text = Reworded(OutsideText(Message), WorkerPhrases());
  Text = Reworded(Reworded(Text, PluginPhrases()), FileReasonPhrases());
  return ProcessEndsReworded(Reworded(Text, DisplayNamePhrases()));
}

// Splits "NAME: reason", words the reason and puts the name back. Cutting the name off lets the ^
// of the action phrases match and keeps words inside a path from being translated. A message that
// does not begin with this name is returned escaped but in English.
QString FileErrorText(const std::string& Message, const std::string& File) {
  const QString Text = OutsideText(Message);
  const QString Name = OutsideText(File);
  // Both sides have been escaped by now. A raw name with a control character in it would not match
  // its escaped form in the message. The 2 added to the name's length below skips the ": ".
  if (!Text.startsWith(Name + ": "))
    return Text;
  return Name + ": " +
         Reworded(Reworded(Text.mid(Name.size() + 2), FileActionPhrases()), FileReasonPhrases());
}

// Works like FileErrorText, with further phrases for places inside a record. "r.json: /cells/0/n:
// expected an integer" loses its name, becomes "/cells/0/n: ожидалось целое число", and returns as
// "r.json: поле /cells/0/n: ожидалось целое число".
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
      {R"(^\[json\.exception\.[a-z_]+\.\d+\] number overflow parsing '(.*)'$)",
       "число \\1 не помещается в запись"},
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
      // The record's own checks of what its fields say together.
      {R"(: a plugin's file must be an absolute path$)",
       ": файл плагина должен быть задан полным путём"},
      {R"(: is not the id of its file \((.*)\)$)", ": не имя метода своего файла (\\1)"},
      {R"(: is (\S+), but the cell's samples give (\S+)$)",
       ": записано \\1, а по замерам ячейки выходит \\2"},
      {R"(: does not agree with the cell's samples$)", ": не согласуется с замерами ячейки"},
      {R"(: does not match the samples marked preempted$)",
       ": не совпадает с числом замеров, прерванных вытеснением"},
      {R"(: does not match the number of samples$)", ": не совпадает с числом замеров"},
      {R"(: holds (\d+) samples; its plan allows (\d+)$)",
       ": замеров \\1, а план записи допускает не больше \\2"},
      {R"(: expected (\d+) probe times$)", ": ожидалось времён проб скорости: \\1"},
  });
  Rest = Reworded(Reworded(Reworded(Rest, Table), FileActionPhrases()), FileReasonPhrases());
  // A record can also hold a bad display name, whose wording is shared with plugins and plan
  // errors. The place at the front is treated only after all rewording: a lone "/" is dropped and
  // any other path gets the word "поле" before it.
  Rest = Reworded(Rest, DisplayNamePhrases());
  // A place is a path through the record's fields: "/" is the whole record.
  if (Rest.startsWith("/: "))
    Rest = Rest.mid(3);
  else if (Rest.startsWith('/'))
    Rest = "поле " + Rest;
  return Name + ": " + Rest;
}

// Builds "method: kind (place)" and adds the detail and the saved input only when the fault has
// them. The plan is needed to give a plugin its display name.
QString FaultText(const lab::TFault& Fault, const lab::TPlan& Plan) {
  QString Text = MethodTitle(Fault.Method, Plan) + ": " + FaultKindText(Fault.Kind) + " (" +
                 FaultPlaceText(Fault.Where) + ")";
  if (!Fault.Detail.empty())
    Text += ", " + FaultDetailText(Fault.Detail);
  if (!Fault.InputFile.empty())
    Text += "; вход сохранён в " + OutsideText(Fault.InputFile);
  return Text + ".";
}

// The meaning of Value and the layout of Detail depend on the kind: Detail may be plain text, a
// few numbers or several fields. The cases that take it apart read the raw Warning.Detail, while
// the others show the escaped copy made here.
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
    // Detail is "SLOWEST CHOSEN", with " asked" at its end when the processor was set by the user.
    // "3 7 asked" with a value of 1.25 reads: processor 3 is 1.25 times slower than 7, measured on
    // 7 as asked. The -1 stays in the text for a number that could not be read.
    case lab::TWarningKind::CpusDiffer: {
      int Slowest = -1, Chosen = -1;
      std::sscanf(Warning.Detail.c_str(), "%d %d", &Slowest, &Chosen);
      // One arg call fills every place with the same marker, so the single value for %2 appears
      // twice in the sentence.
      return QString("Процессор %1 медленнее процессора %2 в %3 раза: измеряли на %2%4.")
          .arg(Slowest)
          .arg(Chosen)
          .arg(QString::number(Warning.Value, 'f', 2))
          .arg(Warning.Detail.ends_with(" asked") ? ", как задано" : "");
    }
    case lab::TWarningKind::CpuBusy: {
      int Busy = -1, Chosen = -1;
      std::sscanf(Warning.Detail.c_str(), "%d %d", &Busy, &Chosen);
      const QString Share = QString::number(Warning.Value, 'f', 0);
      // Two sentences, as the busy processor may be the one measured on or a faster one that was
      // passed over. In both, the % right after %2 has no digit behind it, so arg leaves it as a
      // percent sign.
      if (Busy == Chosen)
        return QString("Процессор %1 был занят другой работой %2% времени: измеряли на нём%3.")
            .arg(Busy)
            .arg(Share)
            .arg(Warning.Detail.ends_with(" asked") ? ", как задано" : "");
      return QString(
                 "Процессор %1, самый быстрый, был занят другой работой %2% времени: измеряли "
                 "на %3.")
          .arg(Busy)
          .arg(Share)
          .arg(Chosen);
    }
    // Detail holds the start and the end of the change in seconds from the run's clock, and Value
    // the size of the change in percent.
    case lab::TWarningKind::MachineChanged: {
      double From = 0, To = 0;
      std::sscanf(Warning.Detail.c_str(), "%lf %lf", &From, &To);
      // The ends are compared as the text the user sees: 12.31 and 12.34 both read "12.3", so the
      // span becomes "около 12.3 с" and not "с 12.3 по 12.3 с".
      const QString FromText = QString::number(From, 'f', 1);
      const QString ToText = QString::number(To, 'f', 1);
      // A span shorter than the tenth of a second it is said in is a moment.
      const QString Span = FromText == ToText ? "около " + FromText + " с"
                                              : "с " + FromText + " по " + ToText + " с";
      return QString("Скорость машины изменилась на %1% %2: ячейки этого времени помечены.")
          .arg(QString::number(Warning.Value, 'f', 0))
          .arg(Span);
    }
    case lab::TWarningKind::NotSettled:
      return "Скорость машины не установилась за разогрев (" + Value + " с).";
    case lab::TWarningKind::NoHardwareCounters:
      return "На этой машине нет аппаратных счётчиков (" + Detail +
             "): машинные события — модель кэшей и ветвлений в valgrind.";
    case lab::TWarningKind::RunHistory:
      // Here Value is a code and not a measure. It tells a history that could not be written from
      // one that could not be used; the second also affects the intervals.
      if (Warning.Value == lab::kRunHistoryNotWritten)
        return "Этот запуск не добавлен к прежним запускам на этой машине (" + Detail + ").";
      return "Прежние запуски на этой машине недоступны (" + Detail +
             "): интервалы учитывают только выборки этого запуска.";
    case lab::TWarningKind::UnlikeEarlierRuns: {
      // The sign gives the direction and the size is shown without it: -4 reads as 4% faster with
      // times smaller, 4 as 4% slower with times larger. Both words have to turn together. Detail
      // is the number of earlier runs compared with.
      const bool Slower = Warning.Value >= 0;
      return QString(
                 "Машина работала на %1% %2, чем в %3 последних запусках, по пробе состояния: "
                 "времена этого запуска могут быть настолько же %4.")
          .arg(QString::number(std::abs(Warning.Value), 'f', 1))
          .arg(Slower ? "медленнее" : "быстрее")
          .arg(Detail)
          .arg(Slower ? "больше" : "меньше");
    }
    case lab::TWarningKind::PluginPrinted: {
      // "METHOD BYTES CAPPED FIRST LINE": the method has no spaces, the line may.
      const QStringList Parts = QString::fromStdString(Warning.Detail).split(' ');
      // value() gives an empty string for a field that is not there, so a short Detail does not
      // index past the list. split keeps empty parts, so joining from the fourth field on restores
      // double spaces in the printed line. The byte count, field 1, is not shown.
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
  // Reached only for a kind that the switch has no case for; the detail is then shown as it came.
  return Detail;
}

namespace {

// The seconds of a "left uncounted: predicted 240 s ..." note, or none.
std::optional<QString> LeftUncountedSeconds(const std::string& Note) {
  // Takes what stands between the prefix and the first " s": "left uncounted: predicted 12.5 s"
  // gives "12.5". The seconds stay text, so they appear with the digits the note was written with.
  // None means that the note is of another sort and the caller goes on to its own prefixes.
  constexpr std::string_view kPrefix = "left uncounted: predicted ";
  if (Note.rfind(kPrefix, 0) != 0)
    return std::nullopt;
  const std::string Seconds = Note.substr(kPrefix.size());
  return OutsideText(Seconds.substr(0, Seconds.find(" s")));
}

// A cell of a plan as the window names it: "Быстрая сортировка · случайные
// · N = 1000".
QString CellTitle(const std::string& Method, const std::string& Pattern, const QString& N,
                  const lab::TPlan& Plan) {
  return MethodTitle(Method, Plan) + " · " + PatternTitle(Pattern) + " · N = " + N;
}

}  // namespace

QString EventsNoteText(const std::string& Note, bool RunUnfinished) {
  // Notes are recognised by how they begin, so whatever detail follows the prefix may vary without
  // a change here.
  const auto Starts = [&](const char* Prefix) { return Note.rfind(Prefix, 0) == 0; };
  // "left uncounted: predicted 240 s under the simulator"
  if (const std::optional<QString> Seconds = LeftUncountedSeconds(Note))
    return "не хватило бюджета: в valgrind ~" + *Seconds + " с";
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
  // An empty note gives no reason. Whether the run was cut short is then the only explanation
  // available, and RunUnfinished has no effect on any other note.
  if (Note.empty())
    return RunUnfinished ? QString("не считалось: прогон не закончен") : QString("—");
  return OutsideText(Note);
}

QString CountsNoteText(const std::string& Note, bool RunUnfinished) {
  // What lab/measure/Runner.cpp and the plan session write.
  const auto Starts = [&](const char* Prefix) { return Note.rfind(Prefix, 0) == 0; };
  // "left uncounted: predicted 12.5 s"
  if (const std::optional<QString> Seconds = LeftUncountedSeconds(Note))
    return "не хватило бюджета: счёт занял бы ~" + *Seconds + " с";
  if (Starts("not counted: the plugin's fault in another cell"))
    return "не считалось: сбой метода в другой ячейке";
  // Must come before the shorter "not measured" below, which would also match this note and hide
  // that a fault was the cause.
  if (Starts("not measured: the plugin's fault"))
    return "не считалось: сбой метода";
  if (Starts("not measured"))
    return "не считалось: ячейка не замерена до конца";
  if (Starts("no counting routine"))
    return "не считалось: у метода нет счёта операций";
  if (Note.empty())
    return RunUnfinished ? QString("не считалось: прогон не закончен") : QString("не считалось");
  return OutsideText(Note);
}

// The keys are the catalogue's names, so swaps stands here as "swaps:K" and not with a number. The
// 1% in the nearly-sorted text follows from its swaps: for N = 1000 there are 1000/200 = 5, each
// moving two places, which is 10 of 1000.
QString PatternDefinitionText(const std::string& Pattern) {
  // Every pattern of lab::PatternCatalogue; the algebra stays.
  static const std::map<std::string, QString> Texts{
      {"shuffle",
       "0..N-1, перемешанные генератором самой программы, как в «Тесте» (N + 1 обмен; перед "
       "каждой парой генератор получает новое зерно из зёрен входа)"},
      {"random", "равномерная случайная перестановка 0..N-1 (Фишер — Йейтс на SplitMix64)"},
      {"ascending", "0, 1, …, N-1"},
      {"descending", "N-1, N-2, …, 0"},
      {"equal", "N нулей"},
      {"organ-pipe", "меньшее из i и N-1-i: растут к середине, потом убывают"},
      {"sawtooth", "остаток от деления i на ⌈√N⌉: возрастающие отрезки по ⌈√N⌉ значений"},
      {"few-unique", "N значений, выбранных равномерно из 0..7"},
      {"nearly-sorted", "0..N-1 с ⌈N/200⌉ случайными обменами (сдвинуто около 1% мест)"},
      {"swaps:K", "0..N-1 с K случайными обменами; K — число или доля N (swaps:5%)"},
      {"quick-adversary",
       "1, 0, затем нечётные 3, 5, …, затем чётные 2, 4, …: худший, квадратичный вход для "
       "быстрой сортировки"},
      {"file", "числа загруженного файла данных, сколько их в файле"},
  };
  if (const auto Found = Texts.find(Pattern); Found != Texts.end())
    return Found->second;
  // A pattern that is in the catalogue but has no Russian text yet is shown with the catalogue's
  // own definition, passed with its length so that no terminating zero is needed. A name unknown
  // to both is shown itself.
  for (const lab::TPatternInfo& Info : lab::PatternCatalogue()) {
    if (Info.Name == Pattern)
      return QString::fromUtf8(Info.Definition.data(),
                               static_cast<qsizetype>(Info.Definition.size()));
  }
  return OutsideText(Pattern);
}

// The empty class is a normal value, the growth that could not be determined, and has its own
// entry so that it is not shown as blank.
QString GrowthClassText(const std::string& Class) {
  // The classes of lab/analysis/Growth.cpp.
  static const std::map<std::string, QString> Texts{
      {"", "не определён"}, {"1", "1"}, {"N", "N"}, {"N log N", "N log N"}, {"N^2", "N²"}};
  const auto Found = Texts.find(Class);
  return Found != Texts.end() ? Found->second : OutsideText(Class);
}

// Units are decimal, 1e3, 1e6 and 1e9 bytes. The smallest result is "1 КБ": 400 bytes round to 0
// and are raised to 1, and a negative amount is taken as zero and ends the same way. 1500000000
// gives "1.5 ГБ".
QString BytesText(int64_t Bytes) {
  const double Value = static_cast<double>(std::max<int64_t>(Bytes, 0));
  if (Value >= 1e9)
    return QString::number(Value / 1e9, 'f', 1) + " ГБ";
  if (Value >= 1e6)
    return QString::number(Value / 1e6, 'f', 0) + " МБ";
  return QString::number(std::max(1.0, std::round(Value / 1e3)), 'f', 0) + " КБ";
}

// Joins a time, a memory amount and up to two warnings, which are independent and can both be
// added. A prediction of 600 s under a budget of 120 s reads "~2 мин (бюджет; всё — ~10 мин)".
TForecastText ForecastText(const lab::TPlanPrediction& Prediction,
                           std::optional<double> BudgetSeconds, int64_t MemoryBytes,
                           std::optional<int64_t> AllowedBytes) {
  TForecastText Line;
  const QString Whole = "~" + DurationText(Prediction.Seconds);
  QString Time;
  if (!BudgetSeconds) {
    Time = Whole + " без бюджета";
  } else if (Prediction.Seconds <= *BudgetSeconds) {
    Time = Whole;
  } else {
    // The runner stops at the budget and skips what does not fit.
    Time = "~" + DurationText(*BudgetSeconds) + " (бюджет; всё — " + Whole + ")";
  }
  Line.Text = "Прогноз: " + Time + ", память ~" + BytesText(MemoryBytes);
  // What consent means depends on the budget. With one, the run goes ahead and skips nearly
  // everything; without one, it has to be confirmed before it starts.
  if (Prediction.NeedsConsent) {
    Line.Warning = true;
    Line.Text += BudgetSeconds ? QString(". Почти все ячейки будут пропущены")
                               : QString(". Запуск попросит подтверждения");
  }
  // Exactly the allowed amount still passes. Without a known limit nothing is compared and no
  // warning is given.
  if (AllowedBytes && MemoryBytes > *AllowedBytes) {
    Line.Warning = true;
    Line.Text += ". Больше " + BytesText(*AllowedBytes) + ", что позволяет машина: не запустится";
  }
  return Line;
}

QString PlanErrorText(const lab::EPlanError& Error) {
  using TProblem = lab::EPlanError::TProblem;
  const std::vector<std::string>& Items = Error.Items();
  // What an item means is set by its position and differs from problem to problem. An index past
  // the end gives an empty string, so an error thrown with fewer items still makes a sentence.
  const auto Item = [&](std::size_t Index) {
    return Index < Items.size() ? OutsideText(Items[Index]) : QString();
  };
  switch (Error.Problem()) {
    case TProblem::NoMethod:
      return "В плане нет ни одного метода.";
    case TProblem::NoPattern:
      return "В плане нет ни одного вида входных данных.";
    case TProblem::NoSize:
      return "В плане нет ни одного размера.";
    case TProblem::SameMethodId:
      return "У библиотек " + Item(0) + " и " + Item(1) + " одно имя метода «" + Item(2) +
             "»: переименуйте один из файлов.";
    case TProblem::BadMethodName:
      return "Имя метода «" + Item(0) + "» не годится: " + Reworded(Item(1), DisplayNamePhrases()) +
             " (имя плагина берётся из имени файла: переименуйте файл).";
    case TProblem::UnknownMethod:
      return "Неизвестный метод «" + Item(0) + "».";
    case TProblem::UnknownPattern:
      return "Неизвестный вид входных данных «" + Item(0) + "».";
    case TProblem::BadSwaps:
      return "Вид «" + Item(0) +
             "»: K — целое число обменов или доля N от 0% до 100% (swaps:10, swaps:5%).";
    case TProblem::UnknownBaseline: {
      QStringList Names;
      // Item 0 is the name that was asked for; from 1 on the items are the plan's methods. No plan
      // is at hand here, so plugins among them are named from their ids.
      for (std::size_t Index = 1; Index < Items.size(); ++Index)
        Names << MethodTitle(Items[Index]);
      return "Метод для сравнения «" + Item(0) + "» не из методов плана (" + Names.join(", ") +
             ").";
    }
    case TProblem::LoneBaseline:
      return "Для сравнения с методом в плане нужен ещё хотя бы один метод.";
    case TProblem::NoDataFile:
      return "Для данных из файла загрузите в главном окне файл хотя бы с одним числом.";
    case TProblem::SizeOutOfRange:
      return "Размер " + Item(0) + " вне допустимого: от 1 до " +
             QString::number(lab::kMaxPlanSize) + ".";
    case TProblem::Precision:
      return "Точность — больше 0% и не больше 100%.";
    case TProblem::Budget:
      return "Бюджет времени — положительное число секунд или «без предела».";
    case TProblem::Samples:
      return "Замеров на ячейку: 1 ≤ наименьшее ≤ наибольшее ≤ " + Item(0) + ".";
    case TProblem::EventInputs:
      return "Машинные события считаются по 1…" + QString::number(lab::kMaxEventInputs) +
             " входам на ячейку.";
    case TProblem::BatchOverLimit:
    case TProblem::OverMemory:
      // The figures are only in the derived error, hence the cast. If the error is of the plain
      // type, the switch is left and the general text at the end is used.
      if (const auto* Memory = dynamic_cast<const lab::EPlanMemoryError*>(&Error)) {
        const lab::TMemoryNeed& Need = Memory->Need();
        const QString Cell = CellTitle(Need.Method, Need.Pattern, QString::number(Need.N), {}) +
                             " (замер из " + QString::number(Need.Batch) + " сортировок)";
        // Limit() has a different unit for each of the two problems: a number of sorts for the
        // batch, a number of bytes for the memory.
        if (Error.Problem() == TProblem::BatchOverLimit)
          return Cell + ": в замере больше сортировок, чем " + QString::number(Memory->Limit()) +
                 ", которые программа берёт при таком N.";
        return "Плану нужно около " + BytesText(Need.Bytes) + " памяти, больше всего — " + Cell +
               "; машина позволяет " + BytesText(Memory->Limit()) + " (половину своей памяти).";
      }
      break;
    case TProblem::CpuNotAllowed: {
      QStringList Allowed;
      // Item 0 is the refused processor, and the ones this process may use follow it.
      for (std::size_t Index = 1; Index < Items.size(); ++Index)
        Allowed << Item(Index);
      return "Процессор " + Item(0) +
             " недоступен этому процессу (доступны: " + Allowed.join(", ") + ").";
    }
    case TProblem::Other:
      break;
  }
  return LabErrorText(Error.what());
}

QString CompareErrorText(const lab::ECompareError& Error, const lab::TRunResult& First,
                         const lab::TRunResult& Second) {
  using TProblem = lab::ECompareError::TProblem;
  const std::vector<std::string>& Items = Error.Items();
  // The sentences below need a method, a pattern and an N, in this order. With fewer items, or a
  // problem of another sort, the error's own text is reworded instead, and this test is what makes
  // Items[0] to Items[2] valid further on.
  if (Error.Problem() == TProblem::Other || Items.size() < 3)
    return LabErrorText(Error.what());
  // The run that holds the bad cell also supplies the plan, as a plugin's display name is known
  // only to the plan it was recorded in.
  const lab::TRunResult& Holder = Error.InCandidate() ? Second : First;
  const QString Where = Error.InCandidate() ? "Во второй записи" : "В показанном прогоне";
  const QString Cell =
      "«" + CellTitle(Items[0], Items[1], OutsideText(Items[2]), Holder.Plan) + "»";
  if (Error.Problem() == TProblem::CellTwice)
    return Where + " ячейка " + Cell +
           " встречается дважды: запись испорчена, сравнение невозможно.";
  return Where + " у ячейки " + Cell + " замер из " +
         OutsideText(Items.size() > 3 ? Items[3] : std::string("?")) +
         " сортировок, а нужна хотя бы одна.";
}

// Explains a verdict in the user's words. Each branch that finds no reason it knows falls back on
// the note the comparison wrote, so a new reason appears in English until it gets a wording here.
QString CompareNoteText(const lab::TCellComparison& Cell, const lab::TComparison& Comparison) {
  const auto Reason = [](lab::TUncomparable Why) -> QString {
    switch (Why) {
      case lab::TUncomparable::Fault:
        return "сбой метода";
      case lab::TUncomparable::Skipped:
        return "ячейка пропущена";
      case lab::TUncomparable::Partial:
        return "ячейка не закончена";
      case lab::TUncomparable::None:
        break;
    }
    return {};
  };
  switch (Cell.Verdict) {
    // Both runs can have a reason and all of them are told: "в первой: сбой метода; во второй:
    // ячейка пропущена".
    case lab::TVerdict::NotComparable: {
      QStringList Parts;
      if (Cell.BaselineReason != lab::TUncomparable::None)
        Parts << "в первой: " + Reason(Cell.BaselineReason);
      if (Cell.CandidateReason != lab::TUncomparable::None)
        Parts << "во второй: " + Reason(Cell.CandidateReason);
      if (Cell.ZeroTime)
        Parts << "есть замер нулевого времени";
      return Parts.isEmpty() ? OutsideText(Cell.Note) : Parts.join("; ");
    }
    case lab::TVerdict::TooFewSamples:
      return QString("замеров %1 и %2; нужно не меньше %3 с каждой стороны")
          .arg(Cell.BaselineSamples)
          .arg(Cell.CandidateSamples)
          .arg(Comparison.Options.MinSamples);
    case lab::TVerdict::Withheld: {
      // What the interval alone would have concluded. It is told first, and the reason why it was
      // not accepted follows. A verdict other than Faster reads as slower.
      const QString Said =
          "по интервалу " +
          QString(Cell.IntervalSaid == lab::TVerdict::Faster ? "быстрее" : "медленнее");
      switch (Cell.Shift) {
        case lab::TMachineShift::BetweenRuns: {
          // A positive percentage means the machine was slower in the second record. The sign
          // picks the word and the number is shown without it. This figure is for the whole run,
          // while AtCell below uses the one kept for the single cell.
          const double Percent = Comparison.Machine.SlowdownPercent.value_or(0);
          return Said + ", но машина во второй записи работала на " +
                 QString::number(std::abs(Percent), 'f', 0) + "% " +
                 (Percent >= 0 ? "медленнее" : "быстрее") + " по пробам скорости";
        }
        case lab::TMachineShift::InBaseline:
          return Said + ", но скорость машины менялась, пока ячейку мерили в первой записи";
        case lab::TMachineShift::InCandidate:
          return Said + ", но скорость машины менялась, пока ячейку мерили во второй записи";
        case lab::TMachineShift::AtCell: {
          const double Percent = Cell.StatePercent.value_or(0);
          return Said + ", но во второй записи машина при замерах этой ячейки работала на " +
                 QString::number(std::abs(Percent), 'f', 0) + "% " +
                 (Percent >= 0 ? "медленнее" : "быстрее") + " по пробе перед каждым замером";
        }
        case lab::TMachineShift::TwoSpeeds:
          return Said + ", но процессы выполняли этот метод на одной из двух скоростей (до " +
                 QString::number(Cell.TwoSpeeds.value_or(0), 'f', 2) +
                 " раза), какую процессор выбрал при их запуске; изменение в этих пределах не "
                 "засчитано";
        case lab::TMachineShift::None:
          break;
      }
      return OutsideText(Cell.Note);
    }
    default:
      return OutsideText(Cell.Note);
  }
}

// Words a difference the caller has already found: apart from the data file's sizes, nothing is
// compared here, and equal values would be printed on both sides of the arrow.
QString PlanDifferenceText(lab::TPlanField Field, const lab::TRunResult& First,
                           const lab::TRunResult& Second) {
  const lab::TPlan& A = First.Plan;
  const lab::TPlan& B = Second.Plan;
  const auto Change = [](const QString& What, const QString& Before, const QString& After) {
    return What + ": " + Before + " → " + After;
  };
  const auto Sizes = [](const std::vector<int32_t>& List) {
    QStringList Parts;
    for (const int32_t N : List)
      Parts << QString::number(N);
    return Parts.isEmpty() ? QString("нет") : Parts.join(", ");
  };
  const auto Budget = [](const std::optional<double>& Seconds) {
    return Seconds ? DurationText(*Seconds) : QString("без предела");
  };
  // Names keep the plan's order, so two plans with the same methods in another order show up as
  // different. An empty list reads "нет" so that no side of the arrow is blank.
  const auto Titles = [](const std::vector<std::string>& Names, const auto& Title) {
    QStringList Parts;
    for (const std::string& Name : Names)
      Parts << Title(Name);
    return Parts.isEmpty() ? QString("нет") : Parts.join(", ");
  };
  // Each plan names its own plugins.
  const auto MethodsOf = [&](const lab::TPlan& Plan) {
    // Each side is titled with its own plan. With one plan for both, a plugin known only to the
    // other run would lose its display name.
    return Titles(lab::EntryNames(Plan.Methods),
                  [&](const std::string& Name) { return MethodTitle(Name, Plan); });
  };
  const auto YesNo = [](bool On) { return QString(On ? "да" : "нет"); };
  const auto Ended = [](bool Partial) {
    return QString(Partial ? "остановлен до конца" : "полный");
  };
  switch (Field) {
    case lab::TPlanField::Seed:
      return Change("зерно", QString::number(First.Seed), QString::number(Second.Seed));
    case lab::TPlanField::Methods:
      return Change("методы", MethodsOf(A), MethodsOf(B));
    case lab::TPlanField::Patterns:
      return Change("входные данные", Titles(A.Patterns, PatternTitle),
                    Titles(B.Patterns, PatternTitle));
    case lab::TPlanField::Sizes:
      return Change("размеры", Sizes(A.Sizes), Sizes(B.Sizes));
    case lab::TPlanField::DataFile:
      // Only the counts are shown, not the numbers. When the counts are equal, "1000 чисел → 1000
      // чисел" would look like no change, so it is added that the values differ.
      return Change("файл данных", QString::number(A.DataFile.size()) + " чисел",
                    QString::number(B.DataFile.size()) + " чисел") +
             (A.DataFile.size() == B.DataFile.size() ? ", другие значения" : "");
    case lab::TPlanField::PrecisionPercent:
      return Change("точность", QString::number(A.Policy.PrecisionPercent) + "%",
                    QString::number(B.Policy.PrecisionPercent) + "%");
    case lab::TPlanField::BudgetSeconds:
      return Change("бюджет", Budget(A.Policy.BudgetSeconds), Budget(B.Policy.BudgetSeconds));
    case lab::TPlanField::MinSamples:
      return Change("замеров не меньше", QString::number(A.Policy.MinSamples),
                    QString::number(B.Policy.MinSamples));
    case lab::TPlanField::MaxSamples:
      return Change("замеров не больше", QString::number(A.Policy.MaxSamples),
                    QString::number(B.Policy.MaxSamples));
    case lab::TPlanField::CountOperations:
      return Change("счёт операций", YesNo(A.Policy.CountOperations),
                    YesNo(B.Policy.CountOperations));
    case lab::TPlanField::Partial:
      return Change("прогон", Ended(First.Partial), Ended(Second.Partial));
  }
  return {};
}

QString RunDifferenceText(const lab::TRunDifference& Difference) {
  static const std::map<lab::TRunField, QString> Names{
      {lab::TRunField::CpuModel, "процессор"},
      {lab::TRunField::LogicalCpus, "логических процессоров"},
      {lab::TRunField::Kernel, "ядро"},
      {lab::TRunField::Governor, "регулятор частоты"},
      {lab::TRunField::Version, "версия программы"},
      {lab::TRunField::Commit, "коммит"},
      {lab::TRunField::Compiler, "компилятор"},
      {lab::TRunField::BuildType, "тип сборки"},
      {lab::TRunField::Flags, "флаги"},
      {lab::TRunField::Sanitizers, "санитайзеры"},
  };
  const auto Found = Names.find(Difference.Field);
  // A field without a name here is shown as "?" with its two values, so the difference is still
  // reported. The values come from the records and are escaped.
  return (Found != Names.end() ? Found->second : QString("?")) + ": «" +
         OutsideText(Difference.Before) + "» → «" + OutsideText(Difference.After) + "»";
}

}  // namespace sortbench::ui
