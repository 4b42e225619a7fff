#pragma once

#include "app/flood_fold.h"
#include "links/clock.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>
#include <QTimer>

#include <optional>

class QTextBlock;

// The read-only history as the user sees it. The exact text lives in the core's History;
// this view shows it, appending without re-setting the whole text. What is appended is
// shown at the end of its turn of the event loop, together with the rest of that turn's
// (a burst, a flood: the datagram socket hands them over a few milliseconds at a time);
// of a long text the lines in sight first, the rest once the window has been painted.
// The messages of a sender that floods are folded into one line that counts them
// (FloodFold), so that another sender's message stays in sight.
class HistoryView : public QPlainTextEdit
{
    Q_OBJECT

  public:
    explicit HistoryView(QWidget* parent = nullptr,
                         const links::Clock& clock = links::SystemClock::instance());

    void setText(const QString& text);
    // `arrivalFrom`: the sender's address where `text` is a message that arrived.
    void appendText(const QString& text, const QString& arrivalFrom = {});

  protected:
    void paintEvent(QPaintEvent* event) override;

  signals:
    // What waited has been shown and painted: once a turn of the event loop at most while
    // text keeps coming, and once a second for a flooding sender's fold line.
    void shown();

  private:
    // Where text laid out next goes on: the length and lines of the block it joins, and the
    // length of the line it continues.
    struct LineLayout
    {
        qsizetype blockLength = 0;
        int blockLines = 1;
        qsizetype lineLength = 0;
        static LineLayout atEndOf(const QTextBlock& block);
    };
    // The older part of a long text, shown after its latest lines.
    struct OlderLines
    {
        QString text;   // the whole text; its older part ends at `end`
        qsizetype end;  // where its latest lines start
        QTextCursor at; // just before the latest lines
        int shownLinesBefore;
        bool replacesShown;
    };

    void requestShow();
    void showWaiting();
    // Puts the fold lines that are due into what waits, or brings the last line up to date
    // where it is the last thing shown; true where a new line went in.
    bool takeFoldLines();
    void scheduleFoldLines();
    // `replaceShown`: the text replaces what is shown. A long text goes in two steps.
    void showText(const QString& text, bool replaceShown);
    void showWhole(const QString& text, bool replaceShown);
    void fillInOlderLines();
    // `shown` with its line breaks as the view's blocks and lines join them, going on from
    // `layout`; counts the lines it adds. Direction controls from a stranger's text come to it
    // as codes (visibleName) instead of reordering the line; the history itself keeps them.
    QString layOut(const QString& shown, LineLayout& layout);
    void dropOldestLines(QTextCursor& cursor);
    // Where text inserted at `insertion` will start, once it and the drops went in.
    QTextCursor startOfNew(const QTextCursor& insertion) const;
    // Whether the last row is in sight, or the newest message where the view put it (the user
    // has not scrolled back).
    bool showsEnd() const;
    // After text went in from position `from` on: where the user was at the end, the end
    // comes into sight, or, where the newest message block is taller than the view, its
    // beginning.
    void scrollToNewest(bool wasAtEnd, int from);

    QString m_waiting;
    // Text that waited was cut to what the view keeps: what is shown goes.
    bool m_replaceShown = false;
    QTimer m_showWaiting;
    // The lines the document shows, each line break counted as it goes in.
    int m_shownLines = 1;
    std::optional<OlderLines> m_older;
    QTimer m_fillInOlderLines;
    const links::Clock& m_clock;
    FloodFold m_fold;
    QTimer m_foldLines;
    // The fold line shown last, while nothing has been shown after it: its sender, where it
    // starts and its length.
    QString m_lastFoldSender;
    QTextCursor m_lastFoldLine;
    qsizetype m_lastFoldLength = 0;
    // Where the view itself scrolled to show a tall message's header; -1 at the end.
    int m_placedAt = -1;
};
