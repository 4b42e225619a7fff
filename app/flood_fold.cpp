#include "app/flood_fold.h"

#include <algorithm>

void FloodFold::closeSeconds(Sender& sender, links::Clock::Instant now)
{
    if (now - sender.secondStarted < kSecond)
        return;
    // The second that ended; a whole quiet second after it ends any flood.
    const bool floods = sender.messages > kMostMessages || sender.characters > kMostCharacters;
    sender.floods = floods && now - sender.secondStarted < 2 * kSecond;
    sender.secondStarted = sender.floods ? sender.secondStarted + kSecond : now;
    sender.messages = 0;
    sender.characters = 0;
}

bool FloodFold::fold(const QString& sender, qsizetype characters)
{
    const links::Clock::Instant now = m_clock.now();
    auto known = m_senders.find(sender);
    if (known == m_senders.end()) {
        if (m_senders.size() >= kMostSenders)
            m_senders.clear();
        Sender added;
        added.secondStarted = now;
        known = m_senders.insert(sender, added);
    }
    Sender& watched = *known;
    closeSeconds(watched, now);
    ++watched.messages;
    watched.characters += characters;
    if (!watched.floods)
        return false;
    ++watched.folded;
    return true;
}

QList<FloodFold::Line> FloodFold::due()
{
    const links::Clock::Instant now = m_clock.now();
    QList<Line> lines;
    for (auto sender = m_senders.begin(); sender != m_senders.end();) {
        closeSeconds(*sender, now);
        const bool changed = sender->folded > sender->shown || (!sender->floods && sender->folded);
        if (changed && (!sender->lineShown || now - *sender->lineShown >= kSecond)) {
            lines.append({sender.key(), sender->folded, !sender->floods});
            sender->shown = sender->folded;
            sender->lineShown = now;
            // Over: the next flood counts anew.
            if (!sender->floods)
                sender->folded = sender->shown = 0;
        }
        // A sender quiet for a second, with nothing left to show, is no longer watched.
        if (!sender->floods && sender->folded == 0 && sender->messages == 0 &&
            (!sender->lineShown || now - *sender->lineShown >= kSecond))
            sender = m_senders.erase(sender);
        else
            ++sender;
    }
    // The lines of one moment in the order of their senders, not of the hash, which differs
    // from one run to the next.
    std::sort(lines.begin(), lines.end(),
              [](const Line& a, const Line& b) { return a.sender < b.sender; });
    return lines;
}

std::optional<links::Clock::Instant> FloodFold::nextDue() const
{
    const links::Clock::Instant now = m_clock.now();
    std::optional<links::Clock::Instant> next;
    for (const Sender& sender : m_senders) {
        if (sender.folded == 0)
            continue;
        // New folded messages: a second after the last line. None: the flood may end with
        // its second, and its final line follows.
        const links::Clock::Instant earliest = sender.lineShown ? *sender.lineShown + kSecond : now;
        const links::Clock::Instant at =
            std::max(earliest, sender.folded > sender.shown ? now : sender.secondStarted + kSecond);
        if (!next || at < *next)
            next = at;
    }
    return next;
}
