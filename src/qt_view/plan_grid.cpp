#include "qt_view/plan_grid.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <vector>

#include "app_def/app_def.h"
#include "qt_view/qt_colour.h"
#include "window_logic/window_texts.h"

namespace {

constexpr int kNumberWidth = 48;
constexpr int kNarrowWidth = 93;  // user, planned time, last run, result
constexpr int kPathWidth = 400;
constexpr int kMinPathWidth = 160;  // what the folder column keeps when space is short
constexpr int kPlanIndexRole = Qt::UserRole;
const QColor ResultOnSelection = QtColour(window_colours::ResultOnSelection);

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Re-enables painting when a fill ends, also by an error.
class PaintingSuspended {
 public:
  explicit PaintingSuspended(QAbstractScrollArea& view) : view_(view) { view_.setUpdatesEnabled(false); }
  ~PaintingSuspended() {
    view_.setUpdatesEnabled(true);
    view_.viewport()->update();
  }
  PaintingSuspended(const PaintingSuspended&) = delete;
  PaintingSuspended& operator=(const PaintingSuspended&) = delete;

 private:
  QAbstractScrollArea& view_;
};

// Keeps a coloured result coloured on the selected row: white on the
// result's colour instead of a tint on the selection's blue, which does not
// read.
class TResultDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant colour = index.data(Qt::ForegroundRole);
    if ((option->state & QStyle::State_Selected) && colour.isValid()) {
      option->palette.setColor(QPalette::Highlight, colour.value<QBrush>().color());
      option->palette.setColor(QPalette::HighlightedText, ResultOnSelection);
    }
  }
};

}  // namespace

TPlanGrid::TPlanGrid(QWidget* parent) : QTableWidget(0, colCount, parent) {
  QStringList titles;
  for (const char* title : window_texts::GridTitles) titles << QString::fromUtf8(title);
  setHorizontalHeaderLabels(titles);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab moves to the next control; the arrows move between rows.
  setTabKeyNavigation(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  QPalette colours = palette();
  colours.setColor(QPalette::AlternateBase, QtColour(window_colours::AlternateRow));
  setPalette(colours);
  setAlternatingRowColors(true);
  setItemDelegateForColumn(colResult, new TResultDelegate(this));

  QHeaderView* title = horizontalHeader();
  QFont titleFont = title->font();
  titleFont.setPixelSize(16);
  titleFont.setBold(true);
  title->setFont(titleFont);
  title->setFixedHeight(2 * verticalHeader()->defaultSectionSize());
  title->setSectionResizeMode(QHeaderView::Interactive);
  title->setHighlightSections(false);
  // A double-click on a column border fits the column to its contents (the
  // table view's own reaction to its header). A column the operator sized,
  // that way or by dragging, keeps its width from then on.
  connect(title, &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (!fitting_) operatorSized_.insert(column);
  });

  {
    const Fitting fitting(fitting_);
    setColumnWidth(colNumber, kNumberWidth);
    for (int c = colUser; c <= colResult; ++c) setColumnWidth(c, kNarrowWidth);
    setColumnWidth(colPath, kPathWidth);
  }
  TPlanRow none;
  none.number = "1";
  ShowRows({none});
}

int TPlanGrid::NeededWidth(int column) const {
  // The texts a column must show whole whatever the rows hold now: a full
  // date-time of the last run, the longest result name.
  QString sample;
  if (column == colTime) sample = QStringLiteral("00:00");
  if (column == colLastExec) sample = QStringLiteral("0000-00-00 00:00");
  if (column == colResult) {
    for (const std::string_view name :
         {ExecResultNames[0], ExecResultNames[1], ExecResultNames[2], DisabledResultText, StaleResultText}) {
      const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
      if (fontMetrics().horizontalAdvance(text) > fontMetrics().horizontalAdvance(sample)) sample = text;
    }
  }
  int width = std::max(horizontalHeader()->sectionSizeHint(column), sizeHintForColumn(column));
  if (!sample.isEmpty()) width = std::max(width, fontMetrics().horizontalAdvance(sample) + textMargins() + 2);
  return width;
}

bool TPlanGrid::IsOperatorSized(int column) const {
  return operatorSized_.count(column) != 0;
}

int TPlanGrid::textMargins() const {
  // The style's text margins on both sides of a cell.
  return 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
}

void TPlanGrid::ShowRows(const std::vector<TPlanRow>& rows) {
  PaintingSuspended suspended(*this);
  setRowCount(static_cast<int>(rows.size()));
  const QColor fixedColour = palette().color(QPalette::Button);
  for (int r = 0; r < rowCount(); ++r) {
    const TPlanRow& row = rows[static_cast<size_t>(r)];
    auto* number = new QTableWidgetItem(fromUtf8(row.number));
    number->setTextAlignment(Qt::AlignCenter);
    number->setBackground(fixedColour);
    number->setData(kPlanIndexRole, row.planIndex);
    setItem(r, colNumber, number);
    setItem(r, colUser, new QTableWidgetItem(fromUtf8(row.user)));
    setItem(r, colTime, new QTableWidgetItem(fromUtf8(row.plannedTime)));
    setItem(r, colLastExec, new QTableWidgetItem(fromUtf8(row.lastRun)));
    auto* result = new QTableWidgetItem(fromUtf8(row.result));
    if (row.health != hsOk) result->setForeground(QtColour(window_colours::ResultColour(row.health)));
    if (row.resultFailed) {
      QFont bold = font();
      bold.setBold(true);
      result->setFont(bold);
    }
    setItem(r, colResult, result);
    setItem(r, colPath, new QTableWidgetItem(fromUtf8(row.folder)));
  }
  // The row that stands for no plan is a hint, never the current row.
  if (!rows.empty() && rows[0].planIndex < 0) {
    setCurrentItem(nullptr);
    clearSelection();
  } else if (currentRow() < 0 && rowCount() > 0) {
    setCurrentCell(0, colUser);
  }
  fitColumnsToWidth();  // the rows' texts count
}

int TPlanGrid::PlanIndexOfRow(int row) const {
  const QTableWidgetItem* number = item(row, colNumber);
  if (number == nullptr) return -1;
  bool ok = false;
  const int index = number->data(kPlanIndexRole).toInt(&ok);
  return ok ? index : -1;
}

bool TPlanGrid::IsCellTextCut(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  if (cell == nullptr || cell->text().isEmpty()) return false;
  return fontMetrics().horizontalAdvance(cell->text()) > columnWidth(column) - textMargins();
}

void TPlanGrid::mousePressEvent(QMouseEvent* event) {
  // Also the right button: the pop-up menu then acts on the clicked row.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) setCurrentCell(index.row(), index.column());
  QTableWidget::mousePressEvent(event);
}

void TPlanGrid::contextMenuEvent(QContextMenuEvent* event) {
  emit menuRequested(event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : KeyboardMenuPoint());
  event->accept();
}

void TPlanGrid::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 is the menu key where the keyboard has none.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    emit menuRequested(KeyboardMenuPoint());
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

QPoint TPlanGrid::KeyboardMenuPoint() {
  const QModelIndex current = currentIndex().isValid() ? currentIndex() : model()->index(0, colUser);
  if (!current.isValid()) return viewport()->mapToGlobal(QPoint(8, 8));
  scrollTo(current);
  const QRect row = visualRect(current.siblingAtColumn(colUser));
  return viewport()->mapToGlobal(QPoint(row.left(), row.bottom()));
}

void TPlanGrid::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  fitColumnsToWidth();
}

bool TPlanGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid() && IsCellTextCut(index.row(), index.column())) {
      QToolTip::showText(help->globalPos(), item(index.row(), index.column())->text(), viewport(),
                         visualRect(index));
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QTableWidget::viewportEvent(event);
}

void TPlanGrid::fitColumnsToWidth() {
  const Fitting fitting(fitting_);
  // Columns 1 to 4 get the width their texts need and share what is left;
  // the folder column keeps its width unless the others would be cut, then
  // it gives up width down to a minimum. Columns the operator sized stay.
  int left = viewport()->width() - columnWidth(colNumber);
  std::vector<int> flexible;
  int needed = 0;
  int need[colCount] = {};
  for (int c = colUser; c <= colResult; ++c) {
    if (IsOperatorSized(c)) {
      left -= columnWidth(c);
      continue;
    }
    need[c] = std::max(kNarrowWidth, NeededWidth(c));
    needed += need[c];
    flexible.push_back(c);
  }
  int path = columnWidth(colPath);
  if (!IsOperatorSized(colPath)) {
    path = std::clamp(left - needed, kMinPathWidth, kPathWidth);
    setColumnWidth(colPath, path);
  }
  left -= path;
  if (flexible.empty()) return;
  const int extra = std::max(0, left - needed) / static_cast<int>(flexible.size());
  for (const int c : flexible) setColumnWidth(c, need[c] + extra);
}
