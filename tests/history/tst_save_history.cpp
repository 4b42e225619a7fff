/*
 * Saves the history of a started core to real files and checks both the bytes written and the line
 * that reports the outcome. For most tests the expected bytes come from Python's GB18030 codec.
 * Read-only folders and full disks are real mounts, so those tests need the right to mount. A test
 * takes the history's text before it saves, because saving appends its report to that same text.
 * Mounts are undone before the results are checked: a failed check returns from the test at once
 * and would leave them behind.
 */
#include "core/core.h"
#include "support/test_support.h"

#include "files/text_codec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Saving the history to a file, on a started core.
class TestSaveHistory : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void savesStartupBannerExactly();
    void savedTextRoundTrips_data();
    void savedTextRoundTrips();
    void replacesLongerFile();
    void unwritableDirectoryKeepsOldFile();
    void writableFileInLockedFolderIsOverwritten();
    void fullDiskKeepsFileInLockedFolder_data();
    void fullDiskKeepsFileInLockedFolder();
    void errorNamesFileAndReason_data();
    void errorNamesFileAndReason();
    void savesEveryByteBeyondTheConverterLimit();

  private:
    QByteArray readFile(const QString& fileName);
    QByteArray saveThroughLockedFolder(const QString& writable);
    // Owned here: made by init and deleted by cleanup, so no text carries over from one test or
    // data row to the next.
    Core* m_core = nullptr;
    // Held by pointer so that init can make a new folder for each test; destroying it removes the
    // folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dirOwner;
    QDir m_dir;
};

namespace {

// Appended to the history once the file is written, so it shows in the text afterwards but is not
// in the saved file.
const QString kSaved = QStringLiteral("\r\n★★★保存文件完毕。★★★");

// Python's own codec, so the file is checked against an encoder other than the program's.
QByteArray runPython(const QString& script, const QByteArray& input)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.write(input);
    // The scripts read their input to its end, so without this close Python would wait for more
    // until the 10 seconds are over.
    python.closeWriteChannel();
    if (!python.waitForFinished(10000) || python.exitCode() != 0)
        return "python3 failed: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

// The text travels to Python as UTF-8, and the script alone turns it into GB18030.
QByteArray pythonGb18030(const QString& text)
{
    return runPython(QStringLiteral("import sys; sys.stdout.buffer.write("
                                    "sys.stdin.buffer.read().decode('utf-8').encode('gb18030'))"),
                     text.toUtf8());
}

QString pythonDecodeGb18030(const QByteArray& bytes)
{
    return QString::fromUtf8(runPython(QStringLiteral("import sys; sys.stdout.buffer.write("
                                                      "sys.stdin.buffer.read().decode('gb18030')"
                                                      ".encode('utf-8'))"),
                                       bytes));
}

} // namespace

void TestSaveHistory::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_dirOwner = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dirOwner->isValid());
    m_dir.setPath(m_dirOwner->path());
    m_core = new Core;
    testing::startCore(*m_core);
}

void TestSaveHistory::cleanup()
{
    // Null if init stopped before making a core, which delete accepts. The core goes before the
    // folder, and the pointer is cleared so that a second delete cannot reach the old one.
    delete m_core;
    m_core = nullptr;
    m_dirOwner.reset();
}

QByteArray TestSaveHistory::readFile(const QString& fileName)
{
    QFile file(fileName);
    // The message takes the place of the content, so a missing file shows up as a readable
    // difference in the comparison.
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read " + fileName.toUtf8();
    return file.readAll();
}

void TestSaveHistory::savesStartupBannerExactly()
{
    const QString banner = m_core->history.text();
    QVERIFY(banner.startsWith(QStringLiteral("★★★欢迎使用局域网即时通信系统★★★\r\n★★★作者：")));
    const QString fileName = m_dir.filePath(QStringLiteral("banner.txt"));

    m_core->saveHistory(fileName);

    const QByteArray saved = readFile(fileName);
    QCOMPARE(saved, pythonGb18030(banner));
    QVERIFY(saved.startsWith("\xa1\xef\xa1\xef\xa1\xef")); // ★★★
    QVERIFY(!saved.endsWith('\0'));
    QCOMPARE(m_core->history.text(), banner + kSaved);
    // The saved file is the only one in the folder: no helper file with a visible name is left
    // beside it.
    QCOMPARE(m_dir.entryList(QDir::Files), QStringList{QStringLiteral("banner.txt")});
}

void TestSaveHistory::savedTextRoundTrips_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("message block")
        << QStringList{QString(56, u'-'), QStringLiteral("|PC01|于2026-12-13 14:00:00发送的信息："),
                       QStringLiteral("你好，晚上一起吃饭？——老王")};
    // 😀 and 𠀀 are two UTF-16 units each and four bytes each in GB18030. The ASCII signs in the
    // second line have values that also occur as the second byte of two-byte characters.
    QTest::newRow("outside GBK") << QStringList{QStringLiteral("€ 😀 𠀀 ㄅ"),
                                                QStringLiteral("bytes | \\ ~")};
    QTest::newRow("empty lines") << QStringList{QString(), QString(), QStringLiteral("末行")};
}

void TestSaveHistory::savedTextRoundTrips()
{
    QFETCH(QStringList, lines);
    for (const QString& line : lines)
        m_core->history.appendLine(line);
    m_core->history.appendError(QStringLiteral("找不到目标计算机|PC02|！"));
    const QString history = m_core->history.text();
    const QString fileName = m_dir.filePath(QStringLiteral("history.txt"));

    m_core->saveHistory(fileName);

    const QByteArray saved = readFile(fileName);
    QCOMPARE(pythonDecodeGb18030(saved), history);
    // Each appended line brings one CR LF; the other two are the one before the error and the one
    // inside the startup banner. The message block with 3 lines gives 5.
    QCOMPARE(saved.count("\r\n"), lines.size() + 2);
    // Equal counts mean that no line feed stands without its carriage return.
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));
    QCOMPARE(m_core->history.text(), history + kSaved);
}

void TestSaveHistory::replacesLongerFile()
{
    const QString fileName = m_dir.filePath(QStringLiteral("old.txt"));
    QFile old(fileName);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Far longer than the new text, so anything left of the old content would show as a tail of x.
    old.write(QByteArray(100000, 'x'));
    old.close();
    const QString history = m_core->history.text();

    m_core->saveHistory(fileName);

    QCOMPARE(readFile(fileName), pythonGb18030(history));
}

void TestSaveHistory::unwritableDirectoryKeepsOldFile()
{
    const QString locked = m_dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(locked));
    const QString fileName = locked + QStringLiteral("/old.txt");
    QFile old(fileName);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old history\r\n");
    old.close();
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // Root ignores permission bits; a read-only mount in this test's mount namespace stops it too.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), locked, locked}),
             0);
    // Only remembered here and checked after the unmount, so that a failure does not leave the
    // folder mounted.
    const int remounted = QProcess::execute(
        QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), locked});
    const QString history = m_core->history.text();

    m_core->saveHistory(fileName);

    QProcess::execute(QStringLiteral("umount"), {locked});
    // Write permission has to come back, or the temporary folder could not be emptied when the
    // test runs as an ordinary user.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(remounted, 0);
    QCOMPARE(readFile(fileName), QByteArray("old history\r\n"));
    // Hidden files are listed too, so a leftover with a leading dot would be found.
    QCOMPARE(QDir(locked).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("old.txt")});
    QCOMPARE(m_core->history.text(),
             history +
                 QStringLiteral("\r\n×××保存文件错误！文件“%1”无法写入：磁盘或文件夹是只读的。"
                                "请换一个文件夹或文件名再保存。×××")
                     .arg(fileName));
}

// Saves over `writable` as seen through a read-only folder, where it is mounted as a writable
// file; gives what the file holds afterwards.
QByteArray TestSaveHistory::saveThroughLockedFolder(const QString& writable)
{
    const QString locked = m_dir.filePath(QStringLiteral("locked"));
    const QString fileName = locked + QStringLiteral("/old.txt");
    if (!QDir().mkdir(locked))
        return "cannot make " + locked.toUtf8();
    // A file can only be mounted over an existing one, so an empty placeholder is made while the
    // folder still accepts it. The temporary QFile closes at the end of the statement.
    QFile(fileName).open(QIODevice::WriteOnly);
    const auto mount = [](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("mount"), arguments);
    };
    // The first mount that fails stops the chain. The last one lays the writable file over the
    // placeholder; it is a separate mount, so the folder's read-only state does not apply to it.
    const bool mounted =
        mount({QStringLiteral("--bind"), locked, locked}) == 0 &&
        mount({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), locked}) == 0 &&
        mount({QStringLiteral("--bind"), writable, fileName}) == 0;

    if (mounted)
        m_core->saveHistory(fileName);

    // Read while the mount is in place: after the unmount this path shows the empty placeholder
    // again.
    const QByteArray saved = readFile(fileName);
    const QStringList entries = QDir(locked).entryList(QDir::Files | QDir::Hidden);
    // The file goes first, as a folder with a mount still inside it is busy and cannot be
    // unmounted.
    QProcess::execute(QStringLiteral("umount"), {fileName});
    QProcess::execute(QStringLiteral("umount"), {locked});
    if (!mounted)
        return "cannot mount";
    // Nothing could be written beside it.
    if (entries != QStringList{QStringLiteral("old.txt")})
        return "folder holds " + entries.join(u' ').toUtf8();
    return saved;
}

void TestSaveHistory::writableFileInLockedFolderIsOverwritten()
{
    const QString writable = m_dir.filePath(QStringLiteral("writable.txt"));
    QFile old(writable);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
    old.close();
    const QString history = m_core->history.text();

    QCOMPARE(saveThroughLockedFolder(writable), pythonGb18030(history));
    QCOMPARE(m_core->history.text(), history + kSaved);
}

void TestSaveHistory::fullDiskKeepsFileInLockedFolder_data()
{
    QTest::addColumn<int>("historyLines");
    // With the rest of the disk taken, only the old file's 300,000 bytes can be reused. 200 lines
    // make 200,400 bytes and the short banner, which fits; 500 lines make 501,000, which does not.
    QTest::addColumn<bool>("fits");
    // Each line is 1,002 bytes saved; the old file is 300,000.
    QTest::newRow("shorter than the old file") << 200 << true;
    QTest::newRow("longer than the disk holds") << 500 << false;
}

void TestSaveHistory::fullDiskKeepsFileInLockedFolder()
{
    QFETCH(int, historyLines);
    QFETCH(bool, fits);
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=1m"), QStringLiteral("tmpfs"), disk}),
             0);
    const QString writable = disk + QStringLiteral("/writable.txt");
    // 299,998 bytes and the CR LF make exactly 300,000.
    const QByteArray oldText = QByteArray(299998, 'x') + "\r\n";
    QFile old(writable);
    QVERIFY(old.open(QIODevice::WriteOnly));
    QCOMPARE(old.write(oldText), oldText.size());
    old.close();
    // The rest of the disk is taken.
    QFile filler(disk + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Unbuffered, so each call returns what the disk really took; the first short or failed write
    // ends the loop with the disk full.
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();
    for (int i = 0; i < historyLines; ++i)
        m_core->history.appendLine(QString(1000, u'y'));
    const QString history = m_core->history.text();

    const QByteArray saved = saveThroughLockedFolder(writable);

    QProcess::execute(QStringLiteral("umount"), {disk});
    if (fits) {
        QCOMPARE(saved, pythonGb18030(history));
        QCOMPARE(m_core->history.text(), history + kSaved);
    } else {
        // A save that cannot fit must leave the old content as it was, byte for byte.
        QVERIFY(saved == oldText);
        // The message names the path given to saveHistory, the one in the locked folder, not the
        // file mounted there.
        QCOMPARE(m_core->history.text(),
                 history + QStringLiteral("\r\n×××保存文件错误！文件“%1”无法写入：磁盘已满。"
                                          "请换一个文件夹或文件名再保存。×××")
                               .arg(m_dir.filePath(QStringLiteral("locked/old.txt"))));
    }
}

void TestSaveHistory::errorNamesFileAndReason_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // No folder of this name is made, while the test does make the other two, "folder" and "full".
    QTest::newRow("missing folder") << "gone/history.txt"
                                    << "文件夹不存在";
    QTest::newRow("a folder") << "folder"
                              << "这是一个文件夹";
    QTest::newRow("full disk") << "full/history.txt"
                               << "磁盘已满";
}

void TestSaveHistory::errorNamesFileAndReason()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(m_dir.mkdir(QStringLiteral("folder")));
    const QString full = m_dir.filePath(QStringLiteral("full"));
    QVERIFY(m_dir.mkdir(QStringLiteral("full")));
    // A disk with no room: a 16 KiB tmpfs holding a 16 KiB file already.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=16k"), QStringLiteral("tmpfs"), full}),
             0);
    QFile filler(full + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    // Four times what the disk can hold; only the part that fits is stored, and nothing is left
    // for the save.
    filler.write(QByteArray(64 * 1024, 'x'));
    filler.close();
    // 20,000 bytes in GB18030, more than the 16,384 of the whole disk.
    m_core->history.appendLine(QString(10000, u'字'));
    const QString history = m_core->history.text();
    const QString fileName = m_dir.filePath(name);

    m_core->saveHistory(fileName);

    QProcess::execute(QStringLiteral("umount"), {full});
    // Compares only what the save added, which keeps the 10,000 characters before it out of a
    // failure report.
    QCOMPARE(m_core->history.text().mid(history.size()),
             QStringLiteral("\r\n×××保存文件错误！文件“%1”无法写入：%2。"
                            "请换一个文件夹或文件名再保存。×××")
                 .arg(fileName, reason));
}

// A flood grows the history past what Qt's converter takes at once (536,870,910 UTF-16
// units): saving still writes every byte. Compared by hash, as no test can hold it twice.
void TestSaveHistory::savesEveryByteBeyondTheConverterLimit()
{
    // 16,777,216 letters and one two-byte character: 16,777,217 units. With its CR LF a line
    // counts 16,777,219 units and 16,777,220 bytes.
    const QString line = QString(1 << 24, u'x') + QStringLiteral("好");
    QCryptographicHash expected(QCryptographicHash::Sha256);
    // The expected hash is fed in the order of the file, the banner first and then each line, in
    // pieces that stay far below the converter's limit.
    expected.addData(platform::encodeText(m_core->history.text()));
    const QByteArray encodedLine = platform::encodeText(QStringLiteral("\r\n") + line);
    const QString banner = m_core->history.text();
    qint64 units = banner.size();
    qint64 bytes = platform::encodeText(banner).size();
    // Stops just past the limit: 31 lines are 520,093,789 units and 32 are 536,871,008, so it
    // takes 32, about 512 MiB.
    while (units <= 536870910) {
        m_core->history.appendLine(line);
        expected.addData(encodedLine);
        units += line.size() + 2;
        bytes += encodedLine.size();
    }
    const QString fileName = m_dir.filePath(QStringLiteral("large.txt"));
    // Starts after the appends, so it records only what the save reports: one signal carrying the
    // success line and no error.
    QSignalSpy reported(&m_core->history, &History::textAppended);
    m_core->saveHistory(fileName);
    QCOMPARE(reported, QList<QList<QVariant>>{{kSaved}});

    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The size is checked first, as a short file is easier to understand from two numbers than
    // from two hashes.
    QCOMPARE(file.size(), bytes);
    QCryptographicHash saved(QCryptographicHash::Sha256);
    // Reads the file through the device piece by piece, so its content is not loaded as a whole.
    QVERIFY(saved.addData(&file));
    QCOMPARE(saved.result(), expected.result());
}

QTEST_GUILESS_MAIN(TestSaveHistory)
#include "tst_save_history.moc"
