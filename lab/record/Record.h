// Run records: one self-contained JSON document per run (format
// "sortbench-record", version 1; docs/record-format.md), written beside and
// renamed, read back into the same structures or refused with the file and
// the place named.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lab/record/Results.h"

namespace sortbench::lab {

inline constexpr const char* kRecordFormat = "sortbench-record";
inline constexpr int kRecordVersion = 3;

// A record that cannot be read or written: "<file>: <place>: <what>".
class ERecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

nlohmann::json RunToJson(const TRunResult& Run);
// Source names the document in errors (a file name, "worker").
TRunResult RunFromJson(const nlohmann::json& Document, const std::string& Source);

// The pieces the worker protocol sends one at a time.
nlohmann::json PlanToJson(const TPlan& Plan);
TPlan PlanFromJson(const nlohmann::json& Document, const std::string& Source);
nlohmann::json CellToJson(const TCell& Cell);
nlohmann::json SampleToJson(const TSample& Sample);
TSample SampleFromJson(const nlohmann::json& Document, const std::string& Source);
TCell CellFromJson(const nlohmann::json& Document, const std::string& Source);

// The record as text: two-space indented JSON and a final line feed.
std::string RecordText(const TRunResult& Run);

// Parses Text as a record; errors name Source.
TRunResult ParseRecord(const std::string& Text, const std::string& Source);

// Writes the record to Path (beside, then renamed); the old file stays
// whole on failure.
void WriteRecord(const TRunResult& Run, const std::string& Path);
TRunResult ReadRecord(const std::string& Path);

// A warning's kind as records name it ("machine-changed").
const char* WarningKindName(TWarningKind Kind);

}  // namespace sortbench::lab
