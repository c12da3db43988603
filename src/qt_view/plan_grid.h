#pragma once

#include <QTableWidget>
#include <set>
#include <vector>

#include "window_logic/main_view.h"

// The grid of backup plans: a title row of two text lines, a fixed column of
// row numbers that also refers to the row's plan (by its index in the plan
// list), and the columns user, planned time, last run, result and folder,
// filled with the rows the window's logic formatted.
// Any mouse button makes the clicked row the current one, so the grid's
// pop-up menu acts on that row; from the keyboard (the menu key, Shift+F10)
// the menu opens at the current row. A cell whose text is cut off shows it
// whole as its hint.
class TPlanGrid : public QTableWidget {
  Q_OBJECT

 public:
  enum Column { colNumber, colUser, colTime, colLastExec, colResult, colPath, colCount };

  explicit TPlanGrid(QWidget* parent = nullptr);

  // Replaces the rows; a failed result is red and bold. Painting is
  // suspended while the rows are filled.
  void ShowRows(const std::vector<TPlanRow>& rows);
  // Index in the plan list of the plan in row (a data row, from 0), or -1.
  int PlanIndexOfRow(int row) const;
  // True when the text of the cell does not fit its width.
  bool IsCellTextCut(int row, int column) const;
  // The width that shows the column's title and texts whole, also a full
  // date-time in the last-run column and every result name.
  int NeededWidth(int column) const;
  // True once the operator sized the column (dragged or double-clicked its
  // border); the grid's own fitting leaves it alone from then on.
  bool IsOperatorSized(int column) const;
  // Where the menu opens for the keyboard: below the start of the current
  // row, which is scrolled into sight; in global coordinates.
  QPoint KeyboardMenuPoint();

 signals:
  // The grid's pop-up menu is wanted at globalPos.
  void menuRequested(const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void fitColumnsToWidth();
  int textMargins() const;

  // Set while the grid sizes its columns itself.
  class Fitting {
   public:
    explicit Fitting(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Fitting() { flag_ = old_; }
    Fitting(const Fitting&) = delete;
    Fitting& operator=(const Fitting&) = delete;

   private:
    bool& flag_;
    bool old_;
  };
  bool fitting_ = false;
  std::set<int> operatorSized_;
};
