#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>

namespace links {

// The time as the pieces of a link read it. Each piece whose decisions depend on time (an
// allowance that refills, a report due once a second, a refusal that must be recent) is
// handed a clock instead of reading the system's: a test drives a ManualClock through a
// table of moments and checks each decision, without sleeping.
//
// `now()` may be read from any thread (a link's reader thread reads it for every batch).
class Clock
{
  public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic: for intervals and deadlines.
    virtual Instant now() const = 0;
    // The local date and time: what a message header or the history shows.
    virtual QDateTime wallTime() const = 0;
};

// The system's clocks. `SystemClock::instance()` serves every link of the program.
class SystemClock final : public Clock
{
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    QDateTime wallTime() const override { return QDateTime::currentDateTime(); }

    static const SystemClock& instance()
    {
        static const SystemClock clock;
        return clock;
    }
};

// A clock that moves only when told: for tests.
class ManualClock final : public Clock
{
  public:
    explicit ManualClock(QDateTime wallTime = QDateTime(QDate(2027, 1, 4), QTime(9, 30)))
        : m_startWall(std::move(wallTime))
    {
    }

    Instant now() const override { return Instant(m_elapsed.load()); }
    QDateTime wallTime() const override
    {
        return m_startWall.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed.load()).count());
    }

    void advance(std::chrono::nanoseconds by) { m_elapsed.store(m_elapsed.load() + by); }
    // Moves to `elapsed` after the clock's start; never backwards in a test that means it.
    void set(std::chrono::nanoseconds elapsed) { m_elapsed.store(elapsed); }

  private:
    const QDateTime m_startWall;
    std::atomic<std::chrono::nanoseconds> m_elapsed{std::chrono::nanoseconds(0)};
};

} // namespace links
