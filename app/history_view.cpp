#include "app/history_view.h"

#include "core/message_text.h"
#include "history/history.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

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
// A text of more lines or characters than these is shown in two steps: the lines in sight
// first, the rest after the window has been painted. During a flood from 50 addresses,
// with each text shown in one step the window stalled 210 ms and a colleague's messages
// were not on the screen within 1 s (3 of 7 never), against 36 ms and 24 ms at most
// (bench/flood.py --senders 50, Release, A/B runs).
constexpr int kLinesShownAtOnce = 200;
constexpr qsizetype kLatestCharacters = 64 * 1024;
constexpr std::chrono::milliseconds kLongestFillInWait{50};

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

// Where the latest `latestLines` lines of a long text start (after a line break), which are
// shown first; -1 where the text is not long, or its last line alone is longer than those.
qsizetype startOfLatestLines(QStringView text, int latestLines)
{
    if (text.size() <= kLatestCharacters && startOfLastLines(text, kLinesShownAtOnce) < 0)
        return -1;
    const qsizetype earliest = std::max(text.size() - kLatestCharacters, qsizetype(0));
    qsizetype start = -1;
    int lines = 0;
    for (qsizetype at = text.size() - 1; at >= earliest; --at) {
        if (!isLineBreak(text[at]))
            continue;
        start = at + 1;
        if (++lines == latestLines)
            return start;
        if (text[at] == u'\n' && at > 0 && text[at - 1] == u'\r')
            --at;
    }
    return start;
}

} // namespace

HistoryView::LineLayout HistoryView::LineLayout::atEndOf(const QTextBlock& block)
{
    const QString text = block.text();
    return {text.size(), linesIn(block), text.size() - text.lastIndexOf(QChar::LineSeparator) - 1};
}

HistoryView::HistoryView(QWidget* parent, const links::Clock& clock)
    : QPlainTextEdit(parent), m_clock(clock), m_fold(clock)
{
    m_showWaiting.setSingleShot(true);
    m_showWaiting.setInterval(0);
    connect(&m_showWaiting, &QTimer::timeout, this, &HistoryView::showWaiting);
    m_foldLines.setSingleShot(true);
    connect(&m_foldLines, &QTimer::timeout, this, &HistoryView::requestShow);
    m_fillInOlderLines.setSingleShot(true);
    connect(&m_fillInOlderLines, &QTimer::timeout, this, &HistoryView::fillInOlderLines);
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
    m_placedAt = -1;
    m_fold.reset();
    m_foldLines.stop();
    m_lastFoldSender.clear();
    m_lastFoldLine = QTextCursor();
    m_waiting.clear();
    m_replaceShown = false;
    m_showWaiting.stop();
    m_older.reset();
    clear();
    m_shownLines = 1;
    showText(text, false);
}

void HistoryView::appendText(const QString& text, const QString& arrivalFrom)
{
    if (!arrivalFrom.isEmpty() && m_fold.fold(arrivalFrom, text.size())) {
        scheduleFoldLines();
        return;
    }
    m_lastFoldSender.clear();
    m_waiting += text;
    // A flood's text waits only as far as the view would keep it once shown; it then
    // replaces what the view shows now.
    if (m_waiting.size() > 2 * kMostShownCharacters) {
        m_waiting.remove(0, startOfKeptText(m_waiting));
        m_replaceShown = true;
    }
    requestShow();
}

namespace {

QString foldText(const FloodFold::Line& line)
{
    return QStringLiteral("来自%1的%2条信息已折叠，保存历史可看全部内容%3")
        .arg(line.sender)
        .arg(line.count)
        .arg(line.over ? QStringLiteral("。") : QStringLiteral("（仍在接收）……"));
}

} // namespace

void HistoryView::requestShow()
{
    if (!m_showWaiting.isActive())
        m_showWaiting.start();
}

bool HistoryView::takeFoldLines()
{
    bool added = false;
    for (const FloodFold::Line& line : m_fold.due()) {
        const QString text = foldText(line);
        // Brought up to date where it is: the message after it stays where it is.
        if (line.sender == m_lastFoldSender && m_waiting.isEmpty() && !m_lastFoldLine.isNull()) {
            // A view that showed the end goes on showing it, also where the line's new
            // text takes another row.
            const bool atEnd = showsEnd();
            // From where the line starts: an insertion there moves the kept cursor's anchor
            // past the new text, only its position stays.
            QTextCursor cursor(document());
            cursor.setPosition(m_lastFoldLine.position());
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(text);
            m_lastFoldLength = text.size();
            if (atEnd) {
                verticalScrollBar()->setValue(verticalScrollBar()->maximum());
                m_placedAt = -1;
            }
            continue;
        }
        m_waiting += QStringLiteral("\r\n") + text;
        m_lastFoldSender = line.sender;
        m_lastFoldLength = text.size();
        added = true;
    }
    return added;
}

void HistoryView::scheduleFoldLines()
{
    const std::optional<links::Clock::Instant> due = m_fold.nextDue();
    if (!due)
        return;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(*due - m_clock.now(), {}));
    if (wait.count() == 0)
        requestShow();
    else if (!m_foldLines.isActive() || m_foldLines.remainingTimeAsDuration() > wait)
        m_foldLines.start(wait);
}

void HistoryView::showWaiting()
{
    const bool foldLineAdded = takeFoldLines();
    showText(std::exchange(m_waiting, {}), std::exchange(m_replaceShown, false));
    if (foldLineAdded) {
        // It is the last thing shown: where it starts is kept as the text above it changes.
        m_lastFoldLine = QTextCursor(document());
        m_lastFoldLine.movePosition(QTextCursor::End);
        m_lastFoldLine.setPosition(m_lastFoldLine.position() - int(m_lastFoldLength));
        m_lastFoldLine.setKeepPositionOnInsert(true);
    }
    scheduleFoldLines();
    // On the screen now, before the rest of the arrival's work (raising the window, the
    // notification) and whatever else waits in the event loop.
    viewport()->repaint();
    emit shown();
}

void HistoryView::showText(const QString& text, bool replaceShown)
{
    fillInOlderLines();
    // Each line takes at least one row of the view.
    const int rowsInSight = viewport()->height() / fontMetrics().lineSpacing() + 1;
    const qsizetype latestStart = startOfLatestLines(text, std::max(rowsInSight, 2));
    if (latestStart < 0) {
        showWhole(text, replaceShown);
        return;
    }
    // Only the latest lines of a long text (a burst's, a flood's) are laid out before the
    // window is painted; the rest goes in above them after that, so the last message is in
    // sight without waiting for thousands of lines the user has to scroll to.
    const bool atEnd = showsEnd();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const qsizetype olderAt = cursor.position();
    const int linesBefore = m_shownLines;
    // A block break stands for the line break that ends the older part.
    ++m_shownLines;
    LineLayout fromBlockStart;
    cursor.insertText(u'\n' + layOut(visibleName(text.sliced(latestStart)), fromBlockStart));
    cursor.endEditBlock();
    m_older = OlderLines{text, latestStart, QTextCursor(document()), linesBefore, replaceShown};
    m_older->at.setPosition(int(olderAt));
    scrollToNewest(atEnd, int(olderAt));
    // The older lines go in once the latest have been painted (see paintEvent), or a moment
    // later where the window does not get painted (minimized); at once where it is hidden.
    if (isVisible())
        m_fillInOlderLines.start(kLongestFillInWait);
    else
        QMetaObject::invokeMethod(this, &HistoryView::fillInOlderLines, Qt::QueuedConnection);
}

void HistoryView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (m_fillInOlderLines.isActive())
        m_fillInOlderLines.start(0);
}

void HistoryView::fillInOlderLines()
{
    m_fillInOlderLines.stop();
    if (!m_older)
        return;
    const OlderLines older = *std::exchange(m_older, std::nullopt);
    // Of a text of more lines or characters than the view keeps, what is shown goes, and
    // only the part the view keeps is laid out.
    const qsizetype keptStart = startOfKeptText(older.text);
    const bool atEnd = showsEnd();
    QTextCursor cursor = older.at;
    cursor.beginEditBlock();
    if (older.replacesShown || keptStart >= 0) {
        cursor.setPosition(0, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // The empty line before the block break is left.
        m_shownLines -= older.shownLinesBefore - 1;
    }
    QStringView part =
        QStringView(older.text).first(older.end).sliced(std::max(keptStart, qsizetype(0)));
    // Its last line break is the block break before the latest lines.
    part.chop(part.endsWith(u"\r\n") ? 2 : 1);
    LineLayout layout = LineLayout::atEndOf(cursor.block());
    const QTextCursor from = startOfNew(cursor);
    cursor.insertText(layOut(visibleName(part.toString()), layout));
    dropOldestLines(cursor);
    cursor.endEditBlock();
    scrollToNewest(atEnd, from.position());
}

void HistoryView::showWhole(const QString& text, bool replaceShown)
{
    // Text of more lines or characters than the view keeps (a flood's, a long history)
    // replaces what is shown, and only what the view keeps of it is laid out.
    const qsizetype keptStart = startOfKeptText(text);
    bool atEnd = showsEnd();
    if (replaceShown || keptStart >= 0) {
        clear();
        m_shownLines = 1;
        atEnd = true;
    }
    LineLayout layout = LineLayout::atEndOf(document()->lastBlock());
    const QString laidOut =
        layOut(visibleName(keptStart >= 0 ? text.sliced(keptStart) : text), layout);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const QTextCursor from = startOfNew(cursor);
    cursor.insertText(laidOut);
    dropOldestLines(cursor);
    cursor.endEditBlock();
    scrollToNewest(atEnd, from.position());
}

QTextCursor HistoryView::startOfNew(const QTextCursor& insertion) const
{
    // Follows the lines dropped above it, and stays before the text inserted at it.
    QTextCursor start(document());
    start.setPosition(insertion.position());
    start.setKeepPositionOnInsert(true);
    return start;
}

bool HistoryView::showsEnd() const
{
    // Also where the view itself put the newest message's header at the top: the user has
    // not scrolled away from what came last.
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum() || (m_placedAt >= 0 && bar->value() == m_placedAt);
}

void HistoryView::scrollToNewest(bool wasAtEnd, int from)
{
    // A user who scrolled back to read keeps the place.
    if (!wasAtEnd)
        return;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    m_placedAt = -1;
    // A new message taller than the view shows its beginning, the separator line above its
    // header (who wrote, and when), not its last lines.
    const QTextCursor separator =
        document()->find(separatorLine(), document()->characterCount() - 1,
                         QTextDocument::FindBackward | QTextDocument::FindCaseSensitively);
    if (separator.isNull() || separator.selectionStart() < from)
        return;
    const QTextBlock block = separator.block();
    const QTextLine line =
        block.layout()->lineForTextPosition(separator.selectionStart() - block.position());
    // The bar counts rows: the separator's row goes to the top, where that is above the end.
    const int row = block.firstLineNumber() + (line.isValid() ? line.lineNumber() : 0);
    if (row < bar->value()) {
        bar->setValue(row);
        m_placedAt = bar->value();
    }
}

QString HistoryView::layOut(const QString& shown, LineLayout& layout)
{
    QString laidOut;
    laidOut.reserve(shown.size() + shown.size() / kLongestShownLine + 1);
    const auto breakLine = [&] {
        if (layout.blockLines < kLinesPerBlock && layout.blockLength < kFullBlockLength) {
            laidOut += QChar::LineSeparator;
            ++layout.blockLines;
        } else {
            laidOut += u'\n';
            layout.blockLines = 1;
            layout.blockLength = 0;
        }
        layout.lineLength = 0;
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
        if (layout.lineLength >= kLongestShownLine)
            breakLine();
        if (lineEnd < at)
            lineEnd = std::find_if(source.begin() + at, source.end(), isLineBreak) - source.begin();
        const qsizetype piece = std::min(lineEnd - at, kLongestShownLine - layout.lineLength);
        laidOut += source.sliced(at, piece);
        layout.lineLength += piece;
        layout.blockLength += piece;
        at += piece;
    }
    return laidOut;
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
