#pragma once

#include <QPlainTextEdit>
#include <QString>

// The read-only history. It keeps the exact text (CR LF line ends, as saved to a
// file) beside what it displays, and appends without re-setting the whole text.
class HistoryView : public QPlainTextEdit
{
    Q_OBJECT

  public:
    explicit HistoryView(QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void appendText(const QString& text);

  private:
    void showAtEnd(const QString& text);

    QString m_text;
};
