#include "ui/Controls.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "ui/FormLayout.h"

namespace sortbench::ui {

// ---------------------------------------------------------------------------
// TLineListModel
// ---------------------------------------------------------------------------
int TLineListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TLineListModel::data(const QModelIndex& Index, int Role) const {
  if (Role != Qt::DisplayRole || !Index.isValid() || Index.row() >= FItems.size()) {
    return {};
  }
  return FItems.at(Index.row());
}

void TLineListModel::Clear() {
  beginResetModel();
  FItems.clear();
  endResetModel();
}

void TLineListModel::Add(const QString& Item) {
  const int Row = static_cast<int>(FItems.size());
  beginInsertRows(QModelIndex(), Row, Row);
  FItems.append(Item);
  endInsertRows();
}

// ---------------------------------------------------------------------------
// TListBox
// ---------------------------------------------------------------------------
namespace {

// Every row kListItemHeight high, whatever the font asks for.
class TFixedRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
    Size.setHeight(kListItemHeight);
    return Size;
  }
};

}  // namespace

TListBox::TListBox(QWidget* Parent) : QListView(Parent) {
  setModel(&FModel);
  setItemDelegate(new TFixedRowDelegate(this));
  // Uniform rows let the view place row i without asking for the others.
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // A long number is cut at the edge, not shortened with an ellipsis.
  setTextElideMode(Qt::ElideNone);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TListBox::Clear() {
  FModel.Clear();
}

void TListBox::Add(const std::string& Line) {
  FModel.Add(QString::fromStdString(Line));
}

// ---------------------------------------------------------------------------
// TMemo
// ---------------------------------------------------------------------------
TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
  setReadOnly(true);
  // Read-only, yet still a tab stop, so the report can be scrolled by keys.
  setFocusPolicy(Qt::StrongFocus);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WordWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TMemo::Clear() {
  FLines.clear();
  clear();
}

void TMemo::Add(const std::string& Line) {
  FLines.push_back(Line);
  appendPlainText(QString::fromStdString(Line));
}

// ---------------------------------------------------------------------------
// TFocusFrameStyle
// ---------------------------------------------------------------------------
namespace {

// The dotted rectangle stands this far inside a button's edge, clear of its
// bevel; a list's border is the style's frame, two pixels wide.
constexpr int kButtonFocusInset = 3;
constexpr int kFrameFocusWidth = 2;

}  // namespace

void TFocusFrameStyle::drawControl(ControlElement Element, const QStyleOption* Option,
                                   QPainter* Painter, const QWidget* Widget) const {
  QProxyStyle::drawControl(Element, Option, Painter, Widget);
  if (!Option->state.testFlag(State_HasFocus))
    return;
  Painter->save();
  Painter->setBrush(Qt::NoBrush);
  if (Element == CE_PushButton) {
    Painter->setPen(QPen(Option->palette.color(QPalette::ButtonText), 1, Qt::DotLine));
    Painter->drawRect(Option->rect.adjusted(kButtonFocusInset, kButtonFocusInset,
                                            -kButtonFocusInset - 1, -kButtonFocusInset - 1));
  } else if (Element == CE_ShapedFrame) {
    Painter->setPen(QPen(Option->palette.color(QPalette::Highlight), 1));
    for (int Inset = 0; Inset < kFrameFocusWidth; ++Inset)
      Painter->drawRect(Option->rect.adjusted(Inset, Inset, -Inset - 1, -Inset - 1));
  }
  Painter->restore();
}

}  // namespace sortbench::ui
