/*
 * Shows the backup log in a text view with coloured lines and a gutter of line numbers. SetLines()
 * replaces the document, the highlighter then colours each block by its level tag, and the change
 * of the block count adjusts the margin that makes room for the gutter. The gutter is a child
 * widget that only forwards its painting to the view, and Qt's updateRequest keeps it in step with
 * scrolling.
 */
#include "daemon_main/log_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace {

const QColor kNormalText(0xCC, 0xCC, 0xCC);

QColor colourOf(TLogLineColour colour) {
  switch (colour) {
    case TLogLineColour::Warning:
      return QColor(0xFF, 0xFF, 0x00);
    case TLogLineColour::Error:
      return QColor(0xFF, 0x00, 0x00);
    case TLogLineColour::Success:
      return QColor(0x00, 0xFF, 0x00);
    case TLogLineColour::Normal:
      break;
  }
  return kNormalText;
}

}  // namespace

TLogLineColour LogLineColour(const QString& line) {
  if (line.contains(QStringLiteral("[警告]"))) return TLogLineColour::Warning;
  if (line.contains(QStringLiteral("[错误]"))) return TLogLineColour::Error;
  if (line.contains(QStringLiteral("[成功]"))) return TLogLineColour::Success;
  return TLogLineColour::Normal;
}

TLogHighlighter::TLogHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

void TLogHighlighter::highlightBlock(const QString& text) {
  const TLogLineColour colour = LogLineColour(text);
  // Left unformatted, the line takes the light grey of the view's palette.
  if (colour == TLogLineColour::Normal) return;
  QTextCharFormat format;
  format.setForeground(colourOf(colour));
  format.setBackground(Qt::black);
  setFormat(0, static_cast<int>(text.size()), format);
}

// The line-number gutter at the left of the log view.
class TLogGutter : public QWidget {
 public:
  explicit TLogGutter(TLogView* view) : QWidget(view), view_(view) {}
  QSize sizeHint() const override { return {view_->GutterWidth(), 0}; }

 protected:
  // The view does the painting, because the block geometry it needs is protected in
  // QPlainTextEdit.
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
  // The document becomes the highlighter's parent and deletes it.
  new TLogHighlighter(document());

  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, &TLogView::updateGutter);
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

void TLogView::SetLines(const std::vector<std::string>& lines) {
  setUpdatesEnabled(false);
  QString text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Put between items only, so that no empty last line is numbered.
    if (i > 0) text += QLatin1Char('\n');
    text += QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
  }
  setPlainText(text);
  // Painting is back on before the cursor moves, so the jump to the last line is drawn.
  setUpdatesEnabled(true);
  moveCursor(QTextCursor::End);
  ensureCursorVisible();
}

int TLogView::GutterWidth() const {
  int digits = 1;
  // Counts digits by division: 1234 goes to 123, 12 and 1, which gives 4. At least 3 are reserved
  // below, so the width stays the same up to 999 lines.
  for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  // Fills the strip that the viewport margin leaves free; the layout of the view does not place
  // this child.
  gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TLogView::updateGutter(const QRect& rect, int dy) {
  // A vertical scroll shifts the painted numbers along with the text; otherwise only the changed
  // band is painted again.
  if (dy != 0) {
    gutter_->scroll(0, dy);
  } else {
    gutter_->update(0, rect.y(), gutter_->width(), rect.height());
  }
}

void TLogView::paintGutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  painter.fillRect(event->rect(), QColor(0x20, 0x20, 0x20));
  painter.setPen(QColor(0x80, 0x80, 0x80));
  QTextBlock block = firstVisibleBlock();
  // Block geometry is in document coordinates, and contentOffset() turns it into viewport ones,
  // which the gutter shares vertically.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid() && top <= event->rect().bottom()) {
    const int bottom = top + qRound(blockBoundingRect(block).height());
    // Blocks above the area to paint draw no number but still move top on for the next one.
    if (block.isVisible() && bottom >= event->rect().top())
      painter.drawText(0, top, gutter_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
    block = block.next();
    top = bottom;
  }
}
