// The input that showed a plugin's fault, saved as a data file that the
// window's "Загрузить" (and LoadArrayFromFile) reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lab/record/Results.h"

namespace sortbench::lab {

// "<plugin>-<where>-<N>-fault.dat": the plugin's file stem, the pattern (or
// "stability") with anything but letters, digits, '-' and '_' made '_'.
std::string FaultFileName(const std::string& MethodId, const std::string& Where, std::size_t N);

// Writes Values to a new file Folder/FaultFileName(...) as a data file (one
// value per line, CR LF); when that name is taken, by anything (a file, a
// symbolic link, which is never followed), the next free "-2", "-3", ...
// Returns its path; throws std::runtime_error naming the file when it
// cannot be written.
std::string SaveFaultInput(const std::string& Folder, const std::string& MethodId,
                           const std::string& Where, std::span<const int32_t> Values);

// Saves Values as Fault's input (FaultFileName of Fault.Method and Where)
// and names the file in Fault.InputFile; when it cannot be written, says so
// at the end of Fault.Detail instead. Never throws for a write.
void AttachFaultInput(TFault& Fault, const std::string& Folder, const std::string& Where,
                      std::span<const int32_t> Values);

}  // namespace sortbench::lab
