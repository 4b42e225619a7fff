#include "app/history_view.h"

#include "messaging/message_text.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {

// A line longer than this is shown in pieces of this length: the view lays out only the
// pieces in sight, where one long line would be laid out whole at every append.
constexpr qsizetype kLongestShownLine = 1024;
// The history itself keeps every line (and saving writes them all); the view shows the
// latest this many, so its memory does not grow with the history.
constexpr int kMostShownLines = 20000;

} // namespace

HistoryView::HistoryView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // A keyboard user scrolls and copies with the caret keys, as a mouse user selects.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setMaximumBlockCount(kMostShownLines);
}

void HistoryView::setText(const QString& text)
{
    m_waiting.clear();
    clear();
    showText(text);
}

void HistoryView::appendText(const QString& text)
{
    if (m_waiting.isEmpty())
        QTimer::singleShot(0, this, &HistoryView::showWaiting);
    m_waiting += text;
}

void HistoryView::showWaiting()
{
    showText(std::exchange(m_waiting, {}));
}

void HistoryView::showText(const QString& text)
{
    // Direction controls from a stranger's text are shown as codes instead of reordering
    // the line; the history itself keeps them.
    QString shown = visibleName(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    // Text that runs on without a line break is cut into pieces for the view only.
    qsizetype run = document()->lastBlock().length() - 1;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown.at(i) == u'\n') {
            run = 0;
        } else if (++run > kLongestShownLine) {
            shown.insert(i, u'\n');
            run = 0;
        }
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
