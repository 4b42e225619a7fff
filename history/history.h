#pragma once

#include <QObject>
#include <QString>

// The history of sent and received messages, notices and errors: its exact text (CR LF
// line ends, as saved to a file) and the operations every feature reports through.
// A view follows it through the signals.
class History : public QObject
{
    Q_OBJECT

  public:
    explicit History(QObject* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);

    void appendLine(const QString& text);
    void appendNotice(const QString& text);
    void appendError(const QString& text);
    // The clear banner; while a refresh runs the refresh text follows it.
    void clearHistory(bool refreshInProgress);

  signals:
    void textReset(const QString& text);
    void textAppended(const QString& added);
    // After textAppended, the bare text of a notice or an error line, for a front end that
    // shows only those (the command line).
    void noticeAppended(const QString& text);
    void errorAppended(const QString& text);

  private:
    void append(const QString& added);

    QString m_text;
};

// The text of the separator line put before each message block.
QString separatorLine();
// The two welcome lines: the startup banner as it stands, the cleared history with CR LF after it.
QString welcomeBanner();
// The refresh suffix that hints and a cleared history carry while a refresh runs.
QString refreshingText();
