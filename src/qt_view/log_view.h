#pragma once

#include <QPlainTextEdit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "window_logic/main_view.h"

// The backup log: light grey fixed-pitch text on black with a gutter of line
// numbers. Lines are coloured as given (yellow, red or green on black) when
// they are shown, so a refresh costs the same however long the log is. It is editable, but every refresh
// replaces what was typed.
class TLogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);

  // Replaces the text with the records' screen lines (LogScreenLines: a
  // record with line breaks takes several lines, all in its colour, numbered
  // once) and shows the start of the last line. Painting is suspended while the text is replaced.
  // Lines equal to those shown last, in a view nobody typed into, keep the
  // text as it is and the view where the operator scrolled to.
  void SetLines(const std::vector<TLogLine>& lines);
  // Empties the view.
  void ClearLines();
  // The line numbers and the gap between them and the text.
  int GutterWidth() const;
  // The colour a shown screen line has (lines from 0); Normal for lines not shown.
  TLogLineColour ShownLineColour(int line) const;
  // The number in the gutter beside a screen line (lines from 0); 0 for a
  // record's continuation line.
  size_t RecordNumberOfLine(int line) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TLogGutter;
  void paintGutter(QPaintEvent* event);
  void updateGutter(const QRect& rect, int dy);
  void colourShownLines();

  QWidget* gutter_;
  bool colouring_ = false;
  std::vector<TLogLineColour> colours_;  // of the screen lines last given, by line number
  std::vector<size_t> recordNumbers_;    // of the screen lines last given, by line number
  size_t recordCount_ = 0;
  bool shown_ = false;  // the text is the lines last given to SetLines
  uint64_t shownDigest_ = 0;
  size_t shownCount_ = 0;
};
