/*
 * Checks the history's text and the file behind it on objects used directly, without a GUI
 * application. The table-driven tests build a new object for each row; later tests rebuild the
 * text from the textReset and textAppended signals and compare that copy with text(). Those
 * connections have to be made before the first setText, or the copy would start incomplete. The
 * last two tests go below the object: one finds its open file through /proc, the other gives it a
 * 1 MiB disk to fill, which needs the right to mount.
 */
#include "core/core.h"
#include "files/text_codec.h"
#include "history/credits.h"
#include "history/history.h"
#include "history/save_history.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// The history operations every feature reports through.
class TestHistory : public QObject
{
    Q_OBJECT

  private slots:
    void operations_data();
    void operations();
    void clearHistory_data();
    void clearHistory();
    void viewFollowsTheText();
    void keptInAPrivateFileGoneAtExit();
    void diskRunningShortStopsKeeping();
};

namespace {
// What the text must be after clearing while no refresh runs. The closing CR LF counts: an append
// brings its own CR LF, so the next line stands after an empty one.
const QString kBanner = QStringLiteral("★★★欢迎使用局域网即时通信系统★★★\r\n★★★作者：") +
                        credits::authorName() + QStringLiteral(" 网站：") + credits::webAddress() +
                        QStringLiteral("★★★\r\n");
}

void TestHistory::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The break goes before the text, not after it, so even the first line of an empty history
    // starts with CR LF.
    QTest::newRow("line") << "line"
                          << "X"
                          << "\r\nX";
    QTest::newRow("notice") << "notice"
                            << "X"
                            << "\r\n★★★X★★★";
    QTest::newRow("error") << "error"
                           << "X"
                           << "\r\n×××X×××";
    QTest::newRow("empty line") << "line"
                                << ""
                                << "\r\n";
    QTest::newRow("line keeps its own breaks") << "line"
                                               << "a\r\nb|c"
                                               << "\r\na\r\nb|c";
    QTest::newRow("chinese notice") << "notice"
                                    << "保存文件完毕。"
                                    << "\r\n★★★保存文件完毕。★★★";
}

void TestHistory::operations()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    History history;
    if (operation == QLatin1String("line"))
        history.appendLine(text);
    else if (operation == QLatin1String("notice"))
        history.appendNotice(text);
    else
        history.appendError(text);
    QCOMPARE(history.text(), expected);

    // Appends add at the end and never touch what is there.
    history.appendLine(QStringLiteral("next"));
    QCOMPARE(history.text(), expected + QStringLiteral("\r\nnext"));
}

void TestHistory::clearHistory_data()
{
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("idle") << false << kBanner;
    // The refresh notice follows the banner directly: the banner's own CR LF already puts it on a
    // new line.
    QTest::newRow("during a refresh")
        << true << kBanner + QStringLiteral("正在刷新计算机列表，请稍候……");
}

void TestHistory::clearHistory()
{
    QFETCH(bool, refreshing);
    QFETCH(QString, expected);

    Core core;
    core.history.appendLine(QStringLiteral("old"));
    // Set by hand on a core that was not started, so the result depends on this flag alone.
    core.state.refreshInProgress = refreshing;
    core.clearHistory();
    QCOMPARE(core.history.text(), expected);

    // The cleared banner ends with CR LF, so the next line follows an empty one.
    core.history.appendLine(QStringLiteral("X"));
    QCOMPARE(core.history.text(), expected + QStringLiteral("\r\nX"));
}

// What a view receives adds up to the exact text.
void TestHistory::viewFollowsTheText()
{
    History history;
    QString shown;
    // A reset replaces the copy and an append extends it. Clearing in the middle of the sequence
    // shows that the text before it is dropped from the copy too.
    connect(&history, &History::textReset, this, [&](const QString& text) { shown = text; });
    connect(&history, &History::textAppended, this, [&](const QString& added) { shown += added; });
    history.setText(QStringLiteral("a"));
    history.appendNotice(QStringLiteral("b"));
    history.clearHistory(false);
    history.appendError(QStringLiteral("c"));
    QCOMPARE(shown, history.text());
}

// The text is kept, as saving writes it, in a file of the user's only, with no name left in
// any folder: it goes with the process.
void TestHistory::keptInAPrivateFileGoneAtExit()
{
    // Each open descriptor is a link in this folder, so listing it before and after the
    // constructor shows what the history opened. Folders are not asked for, which keeps the
    // descriptor used to read the listing out of the result.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const QStringList before = descriptors.entryList(QDir::Files | QDir::System);
    History history;
    QStringList opened = descriptors.entryList(QDir::Files | QDir::System);
    for (const QString& fd : before)
        opened.removeOne(fd);
    QCOMPARE(opened.size(), 1);
    const QString file = descriptors.filePath(opened.constFirst());
    // For a file without a name the link still gives a path, with something added at its end, so
    // only the start can be compared.
    QVERIFY2(QFile::symLinkTarget(file).startsWith(
                 QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                 QStringLiteral("/ombrel/")),
             qPrintable(QFile::symLinkTarget(file)));
    // stat follows the link to the open file itself. The mask 07777 drops the file type and leaves
    // the permission bits; a link count of 0 means no folder holds a name for it.
    struct stat info;
    QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_nlink, nlink_t(0));

    QString shown;
    connect(&history, &History::textReset, this, [&](const QString& text) { shown = text; });
    connect(&history, &History::textAppended, this, [&](const QString& added) { shown += added; });
    history.setText(QStringLiteral("开始"));
    history.appendLine(QStringLiteral("|PC07|东運——\u20AC\U0001F600"));
    history.appendNotice(QStringLiteral("保存文件完毕。"));
    // Written together at the end of the turn of the event loop.
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // Goes back to the start each time, as QTRY_COMPARE may call it repeatedly. The file is opened
    // unbuffered so that a retry sees new bytes and not an earlier read.
    const auto keptBytes = [&kept] {
        kept.seek(0);
        return kept.readAll();
    };
    // No event loop has run since the appends, so nothing is written yet. QTRY_COMPARE then runs
    // the loop, which lets the write happen.
    QCOMPARE(keptBytes(), QByteArray());
    QTRY_COMPARE(keptBytes(), platform::encodeText(shown));
}

// On a disk about to run full the history stops keeping, says so once, and keeps what it had;
// what comes later is still shown.
void TestHistory::diskRunningShortStopsKeeping()
{
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=1m"), QStringLiteral("tmpfs"), cache.path()}),
             0);
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    // Declared after the folder and before the history, so it runs between their destructors: the
    // history has closed its file by the time of the unmount, and the folder is removed only after
    // it.
    const auto restore = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {cache.path()});
        qputenv("XDG_CACHE_HOME", cacheHome);
    });
    // Has to come before the history is built, as the constructor opens the file in the cache
    // folder.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));

    History history;
    QString shown;
    connect(&history, &History::textReset, this, [&](const QString& text) { shown = text; });
    connect(&history, &History::textAppended, this, [&](const QString& added) { shown += added; });
    history.setText(QStringLiteral("开始"));
    const QString stopped =
        QStringLiteral("\r\n×××磁盘空间不足，此后的信息不再记入历史，保存历史时不包括它们！×××");
    const QString line = QString(5000, u'长');
    int lines = 0;
    // A line is 5,000 characters of two bytes and a CR LF, 10,002 bytes. The limit of 200 lines is
    // about 2 MB, twice the disk, so the loop ends even if the message does not come.
    while (!shown.contains(stopped) && lines < 200) {
        history.appendLine(line);
        ++lines;
    }
    QVERIFY(shown.endsWith(stopped + QStringLiteral("\r\n") + line));
    // 10,000 bytes a line: most of the MiB was used before the reserve was reached.
    QVERIFY2(lines > 70, qPrintable(QString::number(lines)));
    // Cuts off the last line and the 2 units of its CR LF. What remains ends with the message, so
    // the message itself is kept and the line that did not fit is not.
    const QString kept = shown.left(shown.size() - line.size() - 2);
    QCOMPARE(history.text(), kept);

    history.appendNotice(QStringLiteral("later"));
    QCOMPARE(history.text(), kept);
    QVERIFY(shown.endsWith(QStringLiteral("★★★later★★★")));
    QCOMPARE(shown.count(stopped), 1);

    QTemporaryDir saved;
    const QString fileName = QDir(saved.path()).filePath(QStringLiteral("saved.txt"));
    saveHistory(history, fileName);
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), platform::encodeText(kept));

    // Clearing frees the room: the history keeps again.
    history.clearHistory(false);
    history.appendLine(QStringLiteral("X"));
    // Neither the message nor the notice shown after it survives the clearing.
    QCOMPARE(history.text(), kBanner + QStringLiteral("\r\nX"));
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
