#include "qt_view/log_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

#include "qt_view/qt_colour.h"
#include "window_logic/log_lines.h"

namespace {

const QColor kNormalText = QtColour(window_colours::LogText(TLogLineColour::Normal));
// Black space between the line numbers and the text.
constexpr int kGutterGap = 6;

QColor colourOf(TLogLineColour colour) {
  return QtColour(window_colours::LogText(colour));
}

}  // namespace

// The line-number gutter at the left of the log view.
class TLogGutter : public QWidget {
 public:
  explicit TLogGutter(TLogView* view) : QWidget(view), view_(view) {}
  QSize sizeHint() const override { return {view_->GutterWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { view_->paintGutter(event); }

 private:
  TLogView* view_;
};

TLogView::TLogView(QWidget* parent) : QPlainTextEdit(parent), gutter_(new TLogGutter(this)) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(16);
  font.setStyleStrategy(QFont::NoAntialias);
  setFont(font);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::black);
  colours.setColor(QPalette::Text, kNormalText);
  setPalette(colours);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab leaves the log for the next control, as everywhere in the window.
  setTabChangesFocus(true);

  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, &TLogView::updateGutter);
  connect(this, &QPlainTextEdit::updateRequest, this, &TLogView::colourShownLines);
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

void TLogView::SetLines(const std::vector<TLogLine>& lines) {
  // Rebuilding the text of a long log is the costly part of a refresh; the
  // same lines in an untouched view are left as they are.
  uint64_t digest = 1469598103934665603ull;
  for (const TLogLine& line : lines) {
    for (const unsigned char c : line.text) digest = (digest ^ c) * 1099511628211ull;
    digest = (digest ^ static_cast<unsigned>(line.colour)) * 1099511628211ull;
    digest = (digest ^ '\n') * 1099511628211ull;
  }
  if (!shown_ || digest != shownDigest_ || lines.size() != shownCount_ || document()->isModified()) {
    setUpdatesEnabled(false);
    // Text, colours and numbers by screen line, so that a block's number is
    // the index of its colour.
    const std::vector<TLogScreenLine> screenLines = LogScreenLines(lines);
    QString text;
    colours_.clear();
    recordNumbers_.clear();
    for (size_t i = 0; i < screenLines.size(); ++i) {
      if (i > 0) text += QLatin1Char('\n');
      const std::string& line = screenLines[i].text;
      text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
      colours_.push_back(screenLines[i].colour);
      recordNumbers_.push_back(screenLines[i].recordNumber);
    }
    recordCount_ = lines.size();
    setPlainText(text);
    setViewportMargins(GutterWidth(), 0, 0, 0);  // the numbers' width follows the records
    document()->setModified(false);
    setUpdatesEnabled(true);
    shown_ = true;
    shownDigest_ = digest;
    shownCount_ = lines.size();
    // The newest line, from its start. An unchanged log keeps where the
    // operator scrolled to.
    moveCursor(QTextCursor::End);
    moveCursor(QTextCursor::StartOfBlock);
    ensureCursorVisible();
  }
}

void TLogView::ClearLines() {
  clear();
  colours_.clear();
  recordNumbers_.clear();
  recordCount_ = 0;
  shown_ = false;
}

int TLogView::GutterWidth() const {
  int digits = 1;
  for (size_t n = std::max<size_t>(1, recordCount_); n >= 10; n /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3) + kGutterGap;
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TLogView::colourShownLines() {
  // Setting the colours asks for an update at once, which lands here again.
  if (colouring_) return;
  QList<QTextEdit::ExtraSelection> colours;
  const int bottom = viewport()->height();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    if (blockBoundingGeometry(block).translated(contentOffset()).top() > bottom) break;
    const size_t number = static_cast<size_t>(block.blockNumber());
    const TLogLineColour colour = number < colours_.size() ? colours_[number] : TLogLineColour::Normal;
    if (colour == TLogLineColour::Normal) continue;
    QTextEdit::ExtraSelection line;
    line.cursor = QTextCursor(block);
    line.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    line.format.setForeground(colourOf(colour));
    line.format.setBackground(Qt::black);
    colours.append(line);
  }
  // Only a change is set: every repaint asks again.
  const auto same = [](const QTextEdit::ExtraSelection& a, const QTextEdit::ExtraSelection& b) {
    return a.cursor == b.cursor && a.format == b.format;
  };
  const QList<QTextEdit::ExtraSelection> current = extraSelections();
  if (std::equal(colours.begin(), colours.end(), current.begin(), current.end(), same)) return;
  colouring_ = true;
  setExtraSelections(colours);
  colouring_ = false;
}

TLogLineColour TLogView::ShownLineColour(int line) const {
  const QTextBlock block = document()->findBlockByNumber(line);
  for (const QTextEdit::ExtraSelection& s : extraSelections()) {
    if (s.cursor.block() == block) {
      const QColor colour = s.format.foreground().color();
      for (const TLogLineColour c : {TLogLineColour::Warning, TLogLineColour::Error, TLogLineColour::Success})
        if (colourOf(c) == colour) return c;
    }
  }
  return TLogLineColour::Normal;
}

size_t TLogView::RecordNumberOfLine(int line) const {
  // Typed lines, beyond those given, are numbered on from the records.
  if (line < 0) return 0;
  const auto index = static_cast<size_t>(line);
  if (index < recordNumbers_.size()) return recordNumbers_[index];
  return recordCount_ + 1 + (index - recordNumbers_.size());
}

void TLogView::updateGutter(const QRect& rect, int dy) {
  if (dy != 0) {
    gutter_->scroll(0, dy);
  } else {
    gutter_->update(0, rect.y(), gutter_->width(), rect.height());
  }
}

void TLogView::paintGutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  // The numbers' strip, then a black gap that keeps the text off it.
  const int numbersWidth = gutter_->width() - kGutterGap;
  painter.fillRect(event->rect(), QtColour(window_colours::LogBackground));
  painter.fillRect(event->rect().intersected(QRect(0, 0, numbersWidth, gutter_->height())),
                   QtColour(window_colours::LogGutter));
  painter.setPen(QtColour(window_colours::LogLineNumbers));
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid() && top <= event->rect().bottom()) {
    const int bottom = top + qRound(blockBoundingRect(block).height());
    const size_t number = RecordNumberOfLine(block.blockNumber());
    if (block.isVisible() && bottom >= event->rect().top() && number != 0)
      painter.drawText(0, top, numbersWidth - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(number));
    block = block.next();
    top = bottom;
  }
}
