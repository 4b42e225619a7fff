#pragma once

#include <QPlainTextEdit>
#include <QString>

// The read-only history as the user sees it. The exact text lives in the core's History;
// this view shows it, appending without re-setting the whole text.
class HistoryView : public QPlainTextEdit
{
    Q_OBJECT

  public:
    explicit HistoryView(QWidget* parent = nullptr);

    void setText(const QString& text);
    void appendText(const QString& text);
};
