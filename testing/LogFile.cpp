#include "testing/LogFile.h"

#include "platform/FileWriter.h"
#include "platform/TextEncoding.h"

namespace sortbench {

void SaveReportToFile(const std::vector<std::string>& Lines, const std::string& FileName) {
  std::string Bytes;
  for (const std::string& Line : Lines) {
    Bytes += platform::Utf8ToCp1251(Line);
    Bytes += "\r\n";
  }
  const platform::TWriteResult Result = platform::ReplaceFileContents(FileName, Bytes);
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
