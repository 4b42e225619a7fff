#pragma once

#include "files/kept_file.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The history of sent and received messages, notices and errors: its exact text (CR LF
// line ends, as saved to a file) and the operations every feature reports through.
// A view follows it through the signals.
//
// The text is kept as saving writes it, GB18030, in a private file on the disk rather than
// in memory, so no flood of messages can exhaust memory. Where the disk runs short the
// history stops keeping new text, says so in an error line (the last one kept), and goes on
// showing what comes; clearing it starts keeping again. What is appended reaches the file at
// the end of its turn of the event loop, together with the rest of that turn's.
class History : public QObject
{
    Q_OBJECT

  public:
    explicit History(QObject* parent = nullptr);

    // The whole kept text, read back from the file: for a history of modest size.
    QString text() const;
    void setText(const QString& text);
    // Replaces the file at `fileName` with the kept text; what went wrong, if anything.
    platform::FileWrite writeTo(const QString& fileName);

    void appendLine(const QString& text);
    // A message block: the separator line, then `lines`; `arrivalFrom` is the address of
    // the computer it arrived from, empty for what this computer sent.
    void appendMessage(const QStringList& lines, const QString& arrivalFrom = {});
    void appendNotice(const QString& text);
    void appendError(const QString& text);
    // The clear banner; while a refresh runs the refresh text follows it.
    void clearHistory(bool refreshInProgress);

  signals:
    void textReset(const QString& text);
    // `arrivalFrom`: the sender's address where `added` is an arrived message, else empty.
    void textAppended(const QString& added, const QString& arrivalFrom);
    // After textAppended, the bare text of a notice or an error line, for a front end that
    // shows only those (the command line).
    void noticeAppended(const QString& text);
    void errorAppended(const QString& text);

  private:
    void append(const QString& added, const QString& arrivalFrom = {});
    void keep(const QString& added);
    void writeKept();
    void stopKeeping(platform::KeptFile::Appended why);

    platform::KeptFile m_file;
    bool m_keeping = true;
    QTimer m_writeKept;
};

// The text of the separator line put before each message block.
QString separatorLine();
// The two welcome lines: the startup banner as it stands, the cleared history with CR LF after it.
QString welcomeBanner();
// The refresh suffix that hints and a cleared history carry while a refresh runs.
QString refreshingText();
