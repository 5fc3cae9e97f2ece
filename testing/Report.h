// The report and the array lists as the core sees them: line lists that a
// front end owns (the window's results pane and list boxes, or a vector).
#pragma once

#include <string>
#include <vector>

namespace sortbench {

// Receives report lines, one at a time, each appended at the end.
class TReportLines {
 public:
  virtual ~TReportLines() = default;
  virtual void Add(const std::string& Line) = 0;
};

// A list of text items, one per array element.
class TLineList {
 public:
  virtual ~TLineList() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& Line) = 0;
};

// Both, kept in memory: for the tests and the command line.
class TStringLines final : public TReportLines, public TLineList {
 public:
  void Add(const std::string& Line) override { Lines.push_back(Line); }
  void Clear() override { Lines.clear(); }

  std::vector<std::string> Lines;
};

}  // namespace sortbench
