#pragma once

#include "app/paced_call.h"

#include <QPlainTextEdit>
#include <QString>

class QTextCursor;

// The read-only history as the user sees it. The exact text lives in the core's History;
// this view shows it, appending without re-setting the whole text. What is appended while
// text keeps coming (a burst, a flood) is shown a piece at a time, with pauses between.
class HistoryView : public QPlainTextEdit
{
    Q_OBJECT

  public:
    explicit HistoryView(QWidget* parent = nullptr);

    void setText(const QString& text);
    void appendText(const QString& text);

  private:
    void showWaiting();
    void showText(const QString& text);
    void dropOldestLines(QTextCursor& cursor);

    QString m_waiting;
    // Text that waited was cut to what the view keeps: what is shown goes.
    bool m_replaceShown = false;
    PacedCall m_showWaiting;
    // The lines the document shows, each line break counted as it goes in.
    int m_shownLines = 1;
};
