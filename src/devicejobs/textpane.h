#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace devicejobs {

// Verbatim text (a whole command, a prompt, a run's output), selectable, in a rounded well: as tall
// as its text up to maxHeight, then it scrolls. Lines are laid out only as they come into view; a
// line longer than chunkChars is shown in pieces of that length (laying out one long line takes time
// that grows with the square of its length), and a copy gives back the text as it is. A long text
// is not measured: it takes the whole height at once.
class TextPane : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype measuredChars = 8000;
    static constexpr qsizetype chunkChars = 2048;
    // `anchorBottom`: the newest lines stay in view as the text grows, unless the user scrolled up.
    TextPane(int maxHeight, int pixelSize, bool anchorBottom = false, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    QPlainTextEdit *view() const { return m_view; }
    int maxHeight() const { return m_maxHeight; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPlainTextEdit *m_view;
    int m_maxHeight;
    int m_pixelSize;
    bool m_anchorBottom;
    QString m_text;
    mutable int m_measuredWidth = -1;
    mutable int m_measured = -1;
};

// A run's output: verbatim, up to 240 points high. The card's keeps its newest lines in view; the
// chip's opens at the top. An empty output keeps one blank line.
class OutputBlock : public TextPane {
    Q_OBJECT
public:
    static constexpr int maxHeight = 240;
    explicit OutputBlock(bool anchorBottom, QWidget *parent = nullptr);
    void setText(const QString &output);
};

} // namespace devicejobs
