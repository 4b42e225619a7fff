#pragma once

#include "links/clock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Which arrivals the history view folds instead of showing: those of a sender that floods,
// so that another sender's message stays on the screen. A sender floods while it sends more
// than a person reads, second after second: more than kMostMessages messages or
// kMostCharacters characters in each whole second (a burst shorter than a second is shown
// whole). Its messages after such a second are counted instead, in one line the view keeps
// up to date at most once a second; the history itself keeps every one of them.
class FloodFold
{
  public:
    static constexpr int kMostMessages = 20;
    // About a screenful of the view's lines.
    static constexpr qsizetype kMostCharacters = 20000;
    static constexpr std::chrono::seconds kSecond{1};
    // Senders watched at once; beyond it (made-up addresses) the watch starts again.
    static constexpr qsizetype kMostSenders = 1024;

    explicit FloodFold(const links::Clock& clock) : m_clock(clock) {}

    // An arrival of `characters` from `sender`: true where it is folded (counted, not shown).
    bool fold(const QString& sender, qsizetype characters);

    // A sender's fold line: how many of its messages are folded since its flood began, and
    // whether the flood is over (the count is then final).
    struct Line
    {
        QString sender;
        qint64 count;
        bool over;
    };
    // The lines due to be shown or brought up to date now.
    QList<Line> due();
    // When the next line may be due; none while no sender is folded.
    std::optional<links::Clock::Instant> nextDue() const;
    void reset() { m_senders.clear(); }

  private:
    struct Sender
    {
        links::Clock::Instant secondStarted;
        int messages = 0;
        qsizetype characters = 0;
        bool floods = false;
        qint64 folded = 0;
        qint64 shown = 0; // of `folded`, what its line shows
        std::optional<links::Clock::Instant> lineShown;
    };
    // Closes the seconds that are over by `now`: whether the sender floods follows the last.
    static void closeSeconds(Sender& sender, links::Clock::Instant now);

    const links::Clock& m_clock;
    QHash<QString, Sender> m_senders;
};
