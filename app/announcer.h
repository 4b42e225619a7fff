#pragma once

#include <QString>
#include <QWidget>

// What a screen reader is to say of an outcome the user did not move the keyboard to: a
// notice, an error line, a message that came to the active window. The history view does not
// have the keyboard, so a screen reader never reads what is added to it; this empty,
// zero-sized child of the status line is an alert to the accessibility interface, whose text is
// each outcome as it comes, shown anew each time, which screen readers speak (Orca speaks an
// alert that is shown).
class Announcer : public QWidget
{
    Q_OBJECT

  public:
    // Inside `statusLine`, where the window says what happens.
    explicit Announcer(QWidget* statusLine);

    void announce(const QString& text);
};
