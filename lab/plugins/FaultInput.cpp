/*
 * Saves the array that exposed a plugin's fault as a text file and records the outcome in the
 * fault. AttachFaultInput calls SaveFaultInput, which takes its file name from FaultFileName and
 * throws when the write fails; AttachFaultInput turns that exception into a note, so the fault
 * itself is still reported.
 */
#include "lab/plugins/FaultInput.h"

#include <stdexcept>

#include "lab/plan/Plan.h"
#include "platform/FileWriter.h"

namespace sortbench::lab {

// "plugin:my sort" with "swaps:5" and 100 gives "my_sort-swaps_5-100-fault.dat". Path separators
// and dots become '_' as well, so neither part can name another folder. Different names may come
// out the same.
std::string FaultFileName(const std::string& MethodId, const std::string& Where, std::size_t N) {
  const auto Clean = [](std::string Text) {
    for (char& Char : Text) {
      const bool Plain = (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z') ||
                         (Char >= '0' && Char <= '9') || Char == '-' || Char == '_';
      if (!Plain)
        Char = '_';
    }
    return Text;
  };
  std::string Stem =
      MethodId.rfind(kPluginIdPrefix, 0) == 0 ? MethodId.substr(kPluginIdPrefix.size()) : MethodId;
  return Clean(Stem) + "-" + Clean(Where) + "-" + std::to_string(N) + "-fault.dat";
}

std::string SaveFaultInput(const std::string& Folder, const std::string& MethodId,
                           const std::string& Where, std::span<const int32_t> Values) {
  const std::string Name = FaultFileName(MethodId, Where, Values.size());
  std::string Text;
  // Only a first guess at the length; longer values make the string grow.
  Text.reserve(Values.size() * 8);
  for (const int32_t Value : Values) {
    Text += std::to_string(Value);
    Text += "\r\n";
  }
  // Always a new file: an old input is kept, and a name planted in a shared
  // folder (a link to elsewhere) is passed over, never written through.
  const platform::TNewFileResult Written = platform::WriteNewFile(Folder, Name, Text);
  if (Written.Result.Status != platform::TWriteStatus::Written) {
    throw std::runtime_error("cannot write " + (Folder.empty() ? std::string(".") : Folder) + "/" +
                             Name + ": " + platform::SystemErrorText(Written.Result.Error));
  }
  // May differ from Folder/Name, since a taken name gets a number added.
  return Written.Path;
}

void AttachFaultInput(TFault& Fault, const std::string& Folder, const std::string& Where,
                      std::span<const int32_t> Values) {
  try {
    // If this throws, InputFile keeps its earlier value.
    Fault.InputFile = SaveFaultInput(Folder, Fault.Method, Where, Values);
  } catch (const std::exception& Error) {
    Fault.Detail += (Fault.Detail.empty() ? "" : "; ") +
                    std::string("the input could not be saved: ") + Error.what();
  }
}

}  // namespace sortbench::lab
