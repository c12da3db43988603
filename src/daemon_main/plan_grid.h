#pragma once

#include <QTableWidget>

class TBkupPlans;

// The grid of backup plans: a title row of two text lines, a fixed column of
// row numbers that also refers to the row's plan (by its index in the plan
// list), and the columns user, planned time, last run, result and folder.
// Any mouse button makes the clicked row the current one, so the grid's
// pop-up menu acts on that row; a cell whose text is cut off shows it whole
// as its hint.
class TPlanGrid : public QTableWidget {
  Q_OBJECT

 public:
  enum Column { colNumber, colUser, colTime, colLastExec, colResult, colPath, colCount };

  explicit TPlanGrid(QWidget* parent = nullptr);

  // One row per plan, or one empty row referring to no plan when plans is
  // null or empty. Painting is suspended while the rows are filled.
  void ShowPlans(const TBkupPlans* plans);
  // Index in the plan list of the plan in row (a data row, from 0), or -1.
  int PlanIndexOfRow(int row) const;
  // True when the text of the cell does not fit its width.
  bool IsCellTextCut(int row, int column) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void fitColumnsToWidth();
};
