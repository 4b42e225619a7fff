#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

// Runs an action for a stream of requests with a pause between runs: the first request of a
// quiet spell at the end of its turn of the event loop, later ones together when the pause is
// over. The pause lasts `interval`, and at least `restFactor` times as long as the last run
// took (but no longer than `longestPause`), so a costly action takes at most a share of the
// time while requests keep coming, and what waits for it stays bounded.
// A burst of messages costs the window a few updates, not one per turn of the loop.
class PacedCall
{
  public:
    PacedCall(std::chrono::milliseconds interval, std::function<void()> action, int restFactor = 0,
              std::chrono::milliseconds longestPause = std::chrono::milliseconds(0))
        : m_interval(interval), m_restFactor(restFactor),
          m_longestPause(std::max(interval, longestPause)), m_pause(interval),
          m_action(std::move(action))
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { run(); });
    }

    void request()
    {
        if (m_timer.isActive())
            return;
        const auto sinceLastRun =
            std::chrono::milliseconds(m_lastRun.isValid() ? m_lastRun.elapsed() : m_pause.count());
        m_timer.start(std::max(m_pause - sinceLastRun, std::chrono::milliseconds(0)));
    }

  private:
    void run()
    {
        m_timer.stop();
        QElapsedTimer running;
        running.start();
        m_action();
        const auto took = std::chrono::ceil<std::chrono::milliseconds>(
            std::chrono::nanoseconds(running.nsecsElapsed()));
        m_pause = std::clamp(m_restFactor * took, m_interval, m_longestPause);
        m_lastRun.start();
    }

    const std::chrono::milliseconds m_interval;
    const int m_restFactor;
    const std::chrono::milliseconds m_longestPause;
    std::chrono::milliseconds m_pause;
    const std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_lastRun;
};
