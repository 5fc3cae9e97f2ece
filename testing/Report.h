// The report and the array lists as the core sees them: line lists that a
// front end owns (the window's results pane and list boxes, or a vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sortbench {

// Receives report lines, one at a time, each appended at the end.
class TReportLines {
 public:
  virtual ~TReportLines() = default;
  virtual void Add(const std::string& Line) = 0;
  // Told just after a method's line: its index and the array's size. A
  // front end that estimates the time left listens here rather than
  // counting lines of the report's layout.
  virtual void MethodTimed(std::size_t /*Method*/, int32_t /*N*/) {}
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
