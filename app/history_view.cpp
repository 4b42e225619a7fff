#include "app/history_view.h"

#include "core/message_text.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace {

// A line longer than this is shown in pieces of this length: the view lays out only the
// pieces in sight, where one long line would be laid out whole at every append.
constexpr qsizetype kLongestShownLine = 1024;
// Each block of the document keeps a layout of several hundred bytes, many times the text of
// a typical line, so lines share blocks, joined by line separators. A block takes up to this
// many lines, and no more once it holds a piece's length of text: appending to the last
// block lays it out again, and that stays cheap.
constexpr int kLinesPerBlock = 16;
constexpr qsizetype kFullBlockLength = kLongestShownLine;
// The history itself keeps every line (and saving writes them all); the view shows the latest
// this many (and what shares a block with the oldest of them), so its memory does not grow
// with the history.
constexpr int kMostShownLines = 20000;
// A flood of the longest messages fills those lines with pieces of the longest length; the view
// keeps no more text than this, whatever the lines hold.
constexpr int kMostShownCharacters = 4'000'000;
// Text that keeps coming is shown in pieces, with pauses as long as showing the last piece
// took: laying text out costs the same per line in any piece, but each update of the view
// costs as much again, and the pauses give the window's other work its turn.
constexpr int kShowRestFactor = 1;
// A flood's text waits no longer than this: each piece shown costs time and memory in
// proportion to what waited for it.
constexpr std::chrono::milliseconds kLongestShowPause{50};

int linesIn(const QTextBlock& block)
{
    return int(block.text().count(QChar::LineSeparator)) + 1;
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Where the last `lines` lines of `text` start, or -1 if it has fewer line breaks than that.
// CR LF is one line break.
qsizetype startOfLastLines(QStringView text, int lines)
{
    for (qsizetype at = text.size() - 1; at >= 0; --at) {
        if (!isLineBreak(text[at]))
            continue;
        if (--lines == 0)
            return at + 1;
        if (text[at] == u'\n' && at > 0 && text[at - 1] == u'\r')
            --at;
    }
    return -1;
}

// Where the first line starts that ends within the last `characters` characters of `text`:
// of a longer text the view keeps no more than those. -1 if `text` is no longer.
qsizetype startOfLastCharacters(QStringView text, qsizetype characters)
{
    if (text.size() <= characters)
        return -1;
    const qsizetype from = text.size() - characters;
    for (qsizetype at = from - 1; at >= 0; --at) {
        if (isLineBreak(text[at]))
            return text.sliced(at).startsWith(u"\r\n") ? at + 2 : at + 1;
    }
    return from;
}

// Where the part of `text` starts that the view would keep of it, shown alone; -1 for all
// of it.
qsizetype startOfKeptText(QStringView text)
{
    return std::max(startOfLastLines(text, kMostShownLines),
                    startOfLastCharacters(text, kMostShownCharacters));
}

} // namespace

HistoryView::HistoryView(QWidget* parent)
    : QPlainTextEdit(parent), m_showWaiting(
                                  std::chrono::milliseconds(0), [this] { showWaiting(); },
                                  kShowRestFactor, kLongestShowPause)
{
    setReadOnly(true);
    // A keyboard user scrolls and copies with the caret keys, as a mouse user selects.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Lines share blocks, and a block's direction would otherwise follow its first line:
    // a stranger's right-to-left text would turn the lines after it around.
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    document()->setDefaultTextOption(option);
}

void HistoryView::setText(const QString& text)
{
    m_waiting.clear();
    m_replaceShown = false;
    clear();
    m_shownLines = 1;
    showText(text);
}

void HistoryView::appendText(const QString& text)
{
    m_waiting += text;
    // A flood's text waits only as far as the view would keep it once shown; it then
    // replaces what the view shows now.
    if (m_waiting.size() > 2 * kMostShownCharacters) {
        m_waiting.remove(0, startOfKeptText(m_waiting));
        m_replaceShown = true;
    }
    m_showWaiting.request();
}

void HistoryView::showWaiting()
{
    showText(std::exchange(m_waiting, {}));
}

void HistoryView::showText(const QString& text)
{
    // Text of more lines or characters than the view keeps (a flood's, a long history)
    // replaces what is shown, and only what the view keeps of it is laid out.
    const qsizetype keptStart = startOfKeptText(text);
    if (std::exchange(m_replaceShown, false) || keptStart >= 0) {
        clear();
        m_shownLines = 1;
    }
    // Direction controls from a stranger's text are shown as codes instead of reordering
    // the line; the history itself keeps them.
    const QString shown = visibleName(keptStart >= 0 ? text.sliced(keptStart) : text);

    const QString lastBlock = document()->lastBlock().text();
    qsizetype blockLength = lastBlock.size();
    int blockLines = linesIn(document()->lastBlock());
    qsizetype lineLength = blockLength - lastBlock.lastIndexOf(QChar::LineSeparator) - 1;
    QString laidOut;
    laidOut.reserve(shown.size() + shown.size() / kLongestShownLine + 1);
    const auto breakLine = [&] {
        if (blockLines < kLinesPerBlock && blockLength < kFullBlockLength) {
            laidOut += QChar::LineSeparator;
            ++blockLines;
        } else {
            laidOut += u'\n';
            blockLines = 1;
            blockLength = 0;
        }
        lineLength = 0;
        ++m_shownLines;
    };
    const QStringView source(shown);
    qsizetype lineEnd = -1;
    for (qsizetype at = 0; at < source.size();) {
        // CR LF, a lone CR or LF, and the separators in a stranger's text (which would break
        // the line anyway) each end a line.
        if (isLineBreak(source[at])) {
            breakLine();
            at += source.sliced(at).startsWith(u"\r\n") ? 2 : 1;
            continue;
        }
        // Text that runs on without a line break is cut into pieces for the view only.
        if (lineLength >= kLongestShownLine)
            breakLine();
        if (lineEnd < at)
            lineEnd = std::find_if(source.begin() + at, source.end(), isLineBreak) - source.begin();
        const qsizetype piece = std::min(lineEnd - at, kLongestShownLine - lineLength);
        laidOut += source.sliced(at, piece);
        lineLength += piece;
        blockLength += piece;
        at += piece;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(laidOut);
    dropOldestLines(cursor);
    cursor.endEditBlock();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void HistoryView::dropOldestLines(QTextCursor& cursor)
{
    const int shownCharacters = document()->characterCount();
    QTextBlock firstKept = document()->firstBlock();
    while (firstKept != document()->lastBlock() &&
           (m_shownLines - linesIn(firstKept) >= kMostShownLines ||
            shownCharacters - firstKept.position() > kMostShownCharacters)) {
        m_shownLines -= linesIn(firstKept);
        firstKept = firstKept.next();
    }
    if (firstKept == document()->firstBlock())
        return;
    // Not by the document's own block limit: that lays out every block it removes.
    cursor.setPosition(0);
    cursor.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}
