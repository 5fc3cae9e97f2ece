/*
 * Keeps the levels of a machine's earlier runs in one JSON file, an object with a format tag and a
 * "runs" array. A caller picks the path, reads the list, appends its own level and writes the list
 * back. The keys "at", "machine" and "state_ns" are spelled out in both reader and writer, so they
 * must change together. The reader refuses the whole file over one bad row, while the writer
 * checks no values: callers must pass finite StateNs above zero.
 */
#include "lab/record/RunHistory.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "lab/record/Record.h"
#include "platform/File.h"
#include "platform/FileWriter.h"
#include "testing/DataFile.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

constexpr const char* kRunHistoryFormat = "sortbench-run-levels";

[[noreturn]] void Refuse(const std::string& File, const std::string& What) {
  throw ERecordError(File + ": " + What);
}

}  // namespace

std::string DefaultRunHistoryFile() {
  std::filesystem::path Folder;
  // Only an absolute path counts: an empty or relative XDG_STATE_HOME falls through to HOME, which
  // is held to the same test.
  if (const char* State = std::getenv("XDG_STATE_HOME"); State != nullptr && *State == '/') {
    Folder = State;
  } else if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home == '/') {
    Folder = std::filesystem::path(Home) / ".local" / "state";
  } else {
    return {};
  }
  return (Folder / "sortbench" / "run-levels.json").string();
}

std::vector<TRunLevel> ReadRunHistory(const std::string& File) {
  platform::TInputFile Input;
  std::vector<unsigned char> Bytes;
  int Code = Input.OpenAndReadAll(File, Bytes);
  if (Code == platform::kIoFileNotFound || Code == platform::kIoInvalidFilename)
    return {};
  if (Code == platform::kIoSuccess)
    Code = Input.Close();
  if (Code != platform::kIoSuccess)
    Refuse(File, "cannot read: " + InOutErrorMessage(Code));
  json Document;
  try {
    Document = json::parse(Bytes.begin(), Bytes.end());
  } catch (const json::exception&) {
    Refuse(File, "not valid JSON");
  }
  // The object test comes first because value() throws on other JSON types. A missing "format"
  // yields null, which differs from the tag and is refused.
  if (!Document.is_object() || Document.value("format", json()) != kRunHistoryFormat ||
      !Document.contains("runs") || !Document["runs"].is_array()) {
    Refuse(File, std::string("not a ") + kRunHistoryFormat + " document");
  }
  std::vector<TRunLevel> Levels;
  for (const json& Run : Document["runs"]) {
    const auto Number = [&Run](const char* Key) {
      return Run.is_object() && Run.contains(Key) && Run[Key].is_number();
    };
    // Number("at") also proves that Run is an object holding the key, which the const lookups
    // after it rely on.
    if (!Number("at") || !Run["at"].is_number_integer() || !Number("state_ns") ||
        !Run.contains("machine") || !Run["machine"].is_string()) {
      // Levels.size() is the zero-based index of the row being read, since each earlier row was
      // pushed.
      Refuse(File, "run " + std::to_string(Levels.size()) + ": expected at, machine and state_ns");
    }
    const double StateNs = Run["state_ns"].get<double>();
    if (!std::isfinite(StateNs) || StateNs <= 0)
      Refuse(File, "run " + std::to_string(Levels.size()) + ": state_ns out of range");
    Levels.push_back({Run["at"].get<int64_t>(), Run["machine"].get<std::string>(), StateNs});
  }
  return Levels;
}

void WriteRunHistory(const std::string& File, const std::vector<TRunLevel>& Levels) {
  std::error_code Error;
  std::filesystem::create_directories(std::filesystem::path(File).parent_path(), Error);
  if (Error)
    Refuse(File, "cannot create its folder: " + Error.message());
  json Runs = json::array();
  // Drops from the front, so Levels must be oldest first: with 103 levels First is 3 and rows 0 to
  // 2 go. The comparison keeps the unsigned subtraction from wrapping on short lists.
  const std::size_t First = Levels.size() > kRunHistoryKeep ? Levels.size() - kRunHistoryKeep : 0;
  for (std::size_t i = First; i < Levels.size(); ++i) {
    Runs.push_back({{"at", Levels[i].AtSeconds},
                    {"machine", Levels[i].Machine},
                    {"state_ns", Levels[i].StateNs}});
  }
  const json Document = {{"format", kRunHistoryFormat}, {"runs", Runs}};
  const platform::TWriteResult Result =
      platform::ReplaceFileContents(File, Document.dump(1) + "\n");
  if (Result.Status != platform::TWriteStatus::Written)
    Refuse(File, "cannot write: " + platform::SystemErrorText(Result.Error));
}

}  // namespace sortbench::lab
