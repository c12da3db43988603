#pragma once

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <string>
#include <vector>

// Colour class of a rendered log line, by the level tags it contains
// anywhere (also inside the text): "[警告]" first, then "[错误]", then
// "[成功]".
enum class TLogLineColour { Normal, Warning, Error, Success };
TLogLineColour LogLineColour(const QString& line);

// Colours whole lines by LogLineColour: yellow, red or green on black.
class TLogHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit TLogHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;
};

// The backup log: light grey fixed-pitch text on black with a gutter of line
// numbers. It is editable, but every refresh replaces what was typed.
class TLogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);

  // Replaces the text with one line per item and shows the last line.
  // Painting is suspended while the text is replaced.
  void SetLines(const std::vector<std::string>& lines);
  int GutterWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TLogGutter;
  void paintGutter(QPaintEvent* event);
  void updateGutter(const QRect& rect, int dy);

  QWidget* gutter_;
};
