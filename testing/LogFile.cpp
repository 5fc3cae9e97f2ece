/*
 * Joins the report lines into one text, converts it, and replaces the file in a single call, then
 * turns a failed result status into one of two exceptions.
 */
#include "testing/LogFile.h"

#include "platform/FileWriter.h"
#include "platform/TextEncoding.h"

namespace sortbench {

void SaveReportToFile(const std::vector<std::string>& Lines, const std::string& FileName) {
  std::string Text;
  for (const std::string& Line : Lines) {
    Text += Line;
    Text += "\r\n";
  }
  // One conversion for the whole text: CR LF are the same bytes in both.
  const platform::TWriteResult Result =
      platform::ReplaceFileContents(FileName, platform::Utf8ToCp1251(Text));
  // Only the creation failure carries the system's text; a failed write throws a fixed message
  // without Result.Error.
  switch (Result.Status) {
    case platform::TWriteStatus::Written:
      return;
    case platform::TWriteStatus::CannotCreate:
      throw EFCreateError("Cannot create file \"" + platform::AbsolutePath(FileName) + "\". " +
                          platform::SystemErrorText(Result.Error));
    case platform::TWriteStatus::WriteFailed:
      throw EWriteError("Stream write error");
  }
}

}  // namespace sortbench
