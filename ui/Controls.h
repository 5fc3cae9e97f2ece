// The window's list boxes and results pane, seen by the core as the line
// lists it fills.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStringList>
#include <string>
#include <vector>

#include "testing/Report.h"

namespace sortbench::ui {

// The items of a list box: one text per array element, in array order.
class TLineListModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

  void Clear();
  void Add(const QString& Item);
  const QStringList& Items() const { return FItems; }

 private:
  QStringList FItems;
};

// An unsorted list box with rows of a fixed height. It shows its model, so
// listing a large array neither builds one widget item per element nor lays
// out rows that are not on screen.
class TListBox final : public QListView, public TLineList {
 public:
  explicit TListBox(QWidget* Parent = nullptr);

  void Clear() override;
  void Add(const std::string& Line) override;

  int Count() const { return FModel.rowCount(); }
  const QStringList& Items() const { return FModel.Items(); }

 private:
  TLineListModel FModel;
};

// The read-only results pane. Its lines are kept as appended, so the log
// file gets exactly the report's lines whatever the pane's wrapping shows.
class TMemo final : public QPlainTextEdit, public TReportLines {
 public:
  explicit TMemo(QWidget* Parent = nullptr);

  void Clear();
  void Add(const std::string& Line) override;

  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  std::vector<std::string> FLines;
};

// Shows which control has the keyboard focus, as the classic desktop did:
// a dotted rectangle inside a focused button, a highlighted border round a
// focused list or results pane. Everything else, sizes and metrics above
// all, is the application style's, so nothing moves. (Fusion, the style
// here, marks focus only after the Tab key, and never on a list's frame.)
class TFocusFrameStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                   const QWidget* Widget = nullptr) const override;
};

}  // namespace sortbench::ui
