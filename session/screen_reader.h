#pragma once

#include <QObject>

#include <functional>

namespace platform {

// Whether a screen reader runs in this desktop session, as screen readers tell it: the
// ScreenReaderEnabled property of the accessibility bus (org.a11y.Bus on the session bus).
class ScreenReader : public QObject
{
    Q_OBJECT

  public:
    explicit ScreenReader(QObject* parent = nullptr);

    // Asks the bus without waiting for it and runs `action` once it answers that a screen
    // reader runs. Asked each time: one may be started or quit at any moment.
    void whenRunning(std::function<void()> action);
};

} // namespace platform
