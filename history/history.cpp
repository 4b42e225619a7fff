/*
 * Builds the lines of the message history, passes them on through signals and keeps them encoded
 * in a KeptFile. Text added by the append methods goes through append(), which hands it to keep()
 * and then emits it, whether or not it was kept. keep() leaves short texts waiting in the file's
 * buffer and starts a timer that flushes them. A failed append or flush ends in stopKeeping(),
 * after which new text is only shown until setText() turns keeping on again.
 */
#include "history/history.h"

#include "files/text_codec.h"
#include "history/credits.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString errorLine(const QString& text)
{
    return kCrLf + QStringLiteral("×××") + text + QStringLiteral("×××");
}

} // namespace

QString separatorLine()
{
    // Every message block starts with it: made once, shared by every copy.
    static const QString line(56, u'-');
    return line;
}

QString welcomeBanner()
{
    return QStringLiteral("★★★欢迎使用局域网即时通信系统★★★") + kCrLf +
           QStringLiteral("★★★作者：") + credits::authorName() + QStringLiteral(" 网站：") +
           credits::webAddress() + QStringLiteral("★★★");
}

QString refreshingText()
{
    return QStringLiteral("正在刷新计算机列表，请稍候……");
}

History::History(QObject* parent) : QObject(parent)
{
    m_writeKept.setSingleShot(true);
    m_writeKept.setInterval(0);
    connect(&m_writeKept, &QTimer::timeout, this, &History::writeKept);
}

QString History::text() const
{
    // What still waits is read too, so no flush is needed first.
    return platform::decodeText(m_file.readAll());
}

platform::FileWrite History::writeTo(const QString& fileName)
{
    // copyTo() needs the waiting bytes flushed.
    writeKept();
    return m_file.copyTo(platform::fileBehindLink(fileName), platform::LockedFolder::WriteInPlace);
}

void History::setText(const QString& text)
{
    const bool cleared = m_file.clear();
    m_keeping = true;
    // Goes out before keep(), so that an error line raised there follows the reset in a view.
    emit textReset(text);
    if (cleared)
        keep(text);
    else
        stopKeeping(platform::KeptFile::Appended::Failed);
}

void History::append(const QString& added, const QString& arrivalFrom)
{
    // Where this fails, the error line is shown before `added`, the first text missing from the
    // record.
    keep(added);
    emit textAppended(added, arrivalFrom);
}

void History::keep(const QString& added)
{
    if (!m_keeping)
        return;
    const QByteArray bytes = platform::encodeText(added);
    using Appended = platform::KeptFile::Appended;
    // No bytes for a text that has some means the encoding failed; appending them would pass for
    // success.
    const Appended appended =
        !bytes.isEmpty() || added.isEmpty() ? m_file.append(bytes) : Appended::Failed;
    if (appended != Appended::Kept)
        stopKeeping(appended);
    else if (m_file.hasUnwritten() && !m_writeKept.isActive())
        m_writeKept.start();
}

void History::writeKept()
{
    m_writeKept.stop();
    // A failed write loses the turn's text from the file; the error line follows it.
    const platform::KeptFile::Appended written = m_file.flush();
    if (written != platform::KeptFile::Appended::Kept)
        stopKeeping(written);
}

void History::stopKeeping(platform::KeptFile::Appended why)
{
    using Appended = platform::KeptFile::Appended;
    // Set before the signal below, so a slot that appends text does not write again.
    m_keeping = false;
    const QString stopped =
        errorLine((why == Appended::DiskShort ? QStringLiteral("磁盘空间不足")
                                              : QStringLiteral("无法写入信息历史的记录文件")) +
                  QStringLiteral("，此后的信息不再记入历史，保存历史时不包括它们！"));
    // The reserve the disk keeps has room for the line that says why the record ends.
    m_file.append(platform::encodeText(stopped), platform::KeptFile::Reserve::Use);
    m_file.flush();
    // Emitted directly, since append() would go through keep(), which now drops everything.
    emit textAppended(stopped, {});
}

void History::appendLine(const QString& text)
{
    append(kCrLf + text);
}

void History::appendMessage(const QStringList& lines, const QString& arrivalFrom)
{
    // Made in one piece: a burst appends thousands of them.
    qsizetype size = kCrLf.size() + separatorLine().size();
    // Lines of 10 and 5 characters give 58 + 12 + 7 = 77.
    for (const QString& line : lines)
        size += kCrLf.size() + line.size();
    QString block;
    block.reserve(size);
    block += kCrLf;
    block += separatorLine();
    for (const QString& line : lines) {
        block += kCrLf;
        block += line;
    }
    append(block, arrivalFrom);
}

void History::appendNotice(const QString& text)
{
    append(kCrLf + QStringLiteral("★★★") + text + QStringLiteral("★★★"));
    emit noticeAppended(text);
}

void History::appendError(const QString& text)
{
    append(errorLine(text));
    emit errorAppended(text);
}

void History::clearHistory(bool refreshInProgress)
{
    QString banner = welcomeBanner() + kCrLf;
    if (refreshInProgress)
        banner += refreshingText();
    setText(banner);
}
