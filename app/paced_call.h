#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs an action for a stream of requests at most once per interval: the first request of a
// quiet spell at the end of its turn of the event loop, later ones together when the interval
// is over. A burst of messages costs the window a few updates, not one per turn of the loop.
class PacedCall
{
  public:
    PacedCall(std::chrono::milliseconds interval, std::function<void()> action)
        : m_interval(interval), m_action(std::move(action))
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_lastRun.start();
            m_action();
        });
    }

    void request()
    {
        if (m_timer.isActive())
            return;
        const auto sinceLastRun = std::chrono::milliseconds(
            m_lastRun.isValid() ? m_lastRun.elapsed() : m_interval.count());
        m_timer.start(std::max(m_interval - sinceLastRun, std::chrono::milliseconds(0)));
    }

  private:
    const std::chrono::milliseconds m_interval;
    const std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_lastRun;
};
