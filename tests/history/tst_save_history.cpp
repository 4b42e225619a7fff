/*
 * Checks that a save writes the whole history as GB18030 bytes and that a save which cannot be
 * done leaves the old file as it was. Each test gets a core and a temporary folder of its own from
 * init(), and cleanup() takes both away again. The text in the history before the save is the
 * yardstick: encoded, it must equal the file, and the line the save adds afterwards must tell
 * success or the reason for failure. Failures are made with real mounts, a loop device and a child
 * process under another user, so the tests need the right to mount.
 */
#include "core/core.h"
#include "support/test_support.h"

#include "files/text_codec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

// Saving the history to a file, on a started core.
class TestSaveHistory : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void savesStartupBannerExactly();
    // Qt Test runs the _data slot first and then the test once for each row, with init() and
    // cleanup() around every row, so no row sees the history or files of another.
    void savedTextRoundTrips_data();
    void savedTextRoundTrips();
    void replacesLongerFile();
    void savesTheFileALinkPointsTo();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void writableFileInLockedFolderIsOverwritten();
    void fullDiskKeepsFileInLockedFolder_data();
    void fullDiskKeepsFileInLockedFolder();
    void savesEveryByteBeyondTheConverterLimit();

  private:
    QByteArray readFile(const QString& fileName);
    QByteArray saveThroughLockedFolder(const QString& writable);
    // Owned by hand, because savesEveryByteBeyondTheConverterLimit() replaces it in the middle of
    // a test and leaves it null; cleanup() may then delete the null pointer without harm.
    Core* m_core = nullptr;
    // Held by pointer so that init() can make a new folder for each test and cleanup() can remove
    // it with its contents at a chosen moment.
    std::unique_ptr<QTemporaryDir> m_dirOwner;
    QDir m_dir;
};

namespace {

// The line a good save adds to the history. It is added after the text was written, so the tests
// expect it in history.text() but not in the file.
const QString kSaved = QStringLiteral("\r\n★★★保存文件完毕。★★★");

// Python's own codec, so the file is checked against an encoder other than the program's.
QByteArray runPython(const QString& script, const QByteArray& input)
{
    // A failure comes back as text in place of the output. It equals no expected bytes, so the
    // caller's comparison fails and shows what Python said.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    python.write(input);
    // The scripts read stdin to its end, so without this Python would wait for more input until
    // the ten seconds are over.
    python.closeWriteChannel();
    if (!python.waitForFinished(10000) || python.exitCode() != 0)
        return "python3 failed: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

QByteArray pythonGb18030(const QString& text)
{
    // The script uses the byte buffers under stdin and stdout, so neither the locale's encoding
    // nor newline translation can touch the text; "\r\n" arrives as it was sent.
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
    // Comes before anything else, so that no core is started outside a network namespace of the
    // test's own.
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_dirOwner = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dirOwner->isValid());
    m_dir.setPath(m_dirOwner->path());
    m_core = new Core;
    testing::startCore(*m_core);
}

void TestSaveHistory::cleanup()
{
    // The core goes before the folder, so nothing it may still hold there outlives the folder.
    delete m_core;
    m_core = nullptr;
    m_dirOwner.reset();
}

QByteArray TestSaveHistory::readFile(const QString& fileName)
{
    QFile file(fileName);
    // As in runPython(), the error is returned as content, so a missing file shows up as a
    // readable mismatch and not as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read " + fileName.toUtf8();
    return file.readAll();
}

void TestSaveHistory::savesStartupBannerExactly()
{
    const QString banner = m_core->history.text();
    QVERIFY(banner.startsWith(QStringLiteral("★★★欢迎使用局域网即时通信系统★★★\r\n★★★作者：")));
    const QString fileName = m_dir.filePath(QStringLiteral("banner.txt"));

    // The banner was read before this call; the save itself changes the history, so reading it
    // later would compare the file with text that includes the success note.
    m_core->saveHistory(fileName);

    const QByteArray saved = readFile(fileName);
    QCOMPARE(saved, pythonGb18030(banner));
    QVERIFY(saved.startsWith("\xa1\xef\xa1\xef\xa1\xef")); // ★★★
    QVERIFY(!saved.endsWith('\0'));
    QCOMPARE(m_core->history.text(), banner + kSaved);
    // The saved file must be the only one in the folder, so a temporary file left behind fails the
    // test.
    QCOMPARE(m_dir.entryList(QDir::Files), QStringList{QStringLiteral("banner.txt")});
}

void TestSaveHistory::savedTextRoundTrips_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("message block")
        << QStringList{QString(56, u'-'), QStringLiteral("|PC01|于2026-12-13 14:00:00发送的信息："),
                       QStringLiteral("你好，晚上一起吃饭？——老王")};
    // The emoji and the ideograph after it lie beyond the BMP: each is a surrogate pair in the
    // QString and four bytes in GB18030, so a converter that handles units one by one would lose
    // them.
    QTest::newRow("outside GBK") << QStringList{QStringLiteral("€ 😀 𠀀 ㄅ"),
                                                QStringLiteral("bytes | \\ ~")};
    QTest::newRow("empty lines") << QStringList{QString(), QString(), QStringLiteral("末行")};
}

void TestSaveHistory::savedTextRoundTrips()
{
    QFETCH(QStringList, lines);
    for (const QString& line : lines)
        m_core->history.appendLine(line);
    // An error line goes through another method than plain lines, and must be saved with the rest.
    m_core->history.appendError(QStringLiteral("找不到目标计算机|PC02|！"));
    const QString history = m_core->history.text();
    const QString fileName = m_dir.filePath(QStringLiteral("history.txt"));

    m_core->saveHistory(fileName);

    const QByteArray saved = readFile(fileName);
    QCOMPARE(pythonDecodeGb18030(saved), history);
    QCOMPARE(saved.count("\r\n"), lines.size() + 2);
    // Equal counts mean that no "\n" stands without its "\r".
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));
    QCOMPARE(m_core->history.text(), history + kSaved);
}

// The user picked a link in the dialog: the file behind it is saved, and the link stays.
void TestSaveHistory::savesTheFileALinkPointsTo()
{
    QVERIFY(m_dir.mkdir(QStringLiteral("elsewhere")));
    const QString target = m_dir.filePath(QStringLiteral("elsewhere/history.txt"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old\r\n");
    old.close();
    const QString link = m_dir.filePath(QStringLiteral("link.txt"));
    QVERIFY(QFile::link(target, link));
    const QString history = m_core->history.text();

    m_core->saveHistory(link);

    // A save that renames a new file over the given name would replace the link by a plain file;
    // the content check on the target alone would not tell why.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), pythonGb18030(history));
    QCOMPARE(m_core->history.text(), history + kSaved);
}

void TestSaveHistory::replacesLongerFile()
{
    const QString fileName = m_dir.filePath(QStringLiteral("old.txt"));
    QFile old(fileName);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Far longer than the banner, so if the save wrote over the start without cutting the file,
    // the leftover x's would break the comparison.
    old.write(QByteArray(100000, 'x'));
    old.close();
    const QString history = m_core->history.text();

    m_core->saveHistory(fileName);

    QCOMPARE(readFile(fileName), pythonGb18030(history));
}

namespace {

// Where a save fails, and why.
enum class Trouble {
    FullDisk,      // a tmpfs of 64 KiB with `room` bytes left
    ThinDisk,      // a disk larger than the room behind it: full only when data reaches it
    ReadOnlyMount, // the folder bind-mounted read-only
    LockedFolder,  // a folder root owns, saved into by another user
    MissingFolder,
    AFolder, // the name is a folder's
};

int run(const QString& program, const QStringList& arguments)
{
    // Gives the program's exit code, or a negative number if it could not be started or crashed,
    // so comparing with 0 covers all of these.
    return QProcess::execute(program, arguments);
}

// Runs `action` in a child process as user nobody, where permission bits hold as they do
// for any user but root, and gives what it wrote to `out`; "no other user" where the test
// runs in a user namespace of its own, which maps root alone.
QByteArray asNobody(const std::function<QByteArray()>& action)
{
    // The child works on a copy of the parent's memory, so whatever it changes in the history is
    // lost to the parent; the pipe is the only way back for the result.
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The order matters: groups first, then the group id, then the user id. Once the user id
        // is given up, the process has no right left to change its groups. The && keeps the action
        // from running with only part of root's rights dropped.
        const QByteArray out = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                                       setresuid(65534, 65534, 65534) == 0
                                   ? action()
                                   : QByteArray("no other user");
        [[maybe_unused]] const ssize_t written = write(channel[1], out.constData(), out.size());
        // Leaves without running exit handlers or destructors, which would otherwise clean up in
        // the child what still belongs to the parent, such as the temporary folder.
        _exit(0);
    }
    // The parent must close its own writing end, or the read below would never see the end of the
    // data.
    close(channel[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t read;
    while ((read = ::read(channel[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, read);
    close(channel[0]);
    // Waited for only after the pipe is drained: a child with more output than the pipe holds
    // blocks in write until somebody reads, and waiting first would hang both.
    waitpid(child, nullptr, 0);
    return out;
}

} // namespace

// Lets Trouble travel in a QVariant, which the test's data column and QFETCH need. It has to stand
// at global scope, after the enum and before its first use in a column.
Q_DECLARE_METATYPE(Trouble)

void TestSaveHistory::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<Trouble>("trouble");
    // Bytes left free on the disk; only the FullDisk rows make use of it.
    QTest::addColumn<int>("room");
    // The exact size of the encoded history, which the test reaches by padding.
    QTest::addColumn<int>("historyBytes");
    QTest::addColumn<bool>("hasOldFile");
    QTest::addColumn<QString>("reason");
    const QString full = QStringLiteral("磁盘已满");
    // A short history goes out in one write, which a full disk refuses at once; a long one
    // on a disk with a little room is written in part before the disk fills.
    QTest::newRow("full disk, short history") << Trouble::FullDisk << 0 << 879 << true << full;
    QTest::newRow("full disk, short history, new file")
        << Trouble::FullDisk << 0 << 879 << false << full;
    QTest::newRow("full disk, long history") << Trouble::FullDisk << 0 << 300000 << true << full;
    // 32,768 bytes are free and 300,000 are to be written, so the first part goes through before
    // the disk refuses the rest.
    QTest::newRow("disk fills during the write")
        << Trouble::FullDisk << 32768 << 300000 << true << full;
    // The write goes to the cache; the disk refuses it only when it is synced.
    QTest::newRow("disk full at the sync") << Trouble::ThinDisk << 0 << 4000000 << true << full;
    const QString readOnly = QStringLiteral("磁盘或文件夹是只读的");
    QTest::newRow("read-only mount") << Trouble::ReadOnlyMount << 0 << 879 << true << readOnly;
    QTest::newRow("read-only mount, new file")
        << Trouble::ReadOnlyMount << 0 << 879 << false << readOnly;
    const QString noPermission = QStringLiteral("没有写入权限");
    QTest::newRow("another user's folder")
        << Trouble::LockedFolder << 0 << 879 << true << noPermission;
    QTest::newRow("another user's folder, new file")
        << Trouble::LockedFolder << 0 << 879 << false << noPermission;
    QTest::newRow("missing folder")
        << Trouble::MissingFolder << 0 << 879 << false << QStringLiteral("文件夹不存在");
    QTest::newRow("a folder") << Trouble::AFolder << 0 << 879 << false
                              << QStringLiteral("这是一个文件夹");
}

// Whatever stops a save, the error line names the file and the reason, and an old file
// keeps every byte (no temporary file is left beside it either).
void TestSaveHistory::failedSaveKeepsOldFile()
{
    QFETCH(Trouble, trouble);
    QFETCH(int, room);
    QFETCH(int, historyBytes);
    QFETCH(bool, hasOldFile);
    QFETCH(QString, reason);
    const QString folder = m_dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));
    if (trouble == Trouble::FullDisk)
        QCOMPARE(run(QStringLiteral("mount"),
                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                      QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder}),
                 0);
    const QString backing = m_dir.filePath(QStringLiteral("backing"));
    QString loopDevice;
    // Set up before the mounts are finished, so a failed check or a skip further down still undoes
    // them. loopDevice is caught by reference because it is filled in later. The order runs from
    // the top down: the mounted folder, then the loop device under it, then the tmpfs that holds
    // the device's file. Where nothing is mounted, umount merely fails and its result is ignored.
    const auto unmount = qScopeGuard([&] {
        if (trouble != Trouble::MissingFolder && trouble != Trouble::AFolder)
            run(QStringLiteral("umount"), {folder});
        if (!loopDevice.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), loopDevice});
        if (trouble == Trouble::ThinDisk)
            run(QStringLiteral("umount"), {backing});
    });
    if (trouble == Trouble::ThinDisk) {
        // An ext4 of 16 MiB on a loop device whose file lies on a tmpfs of 3 MiB.
        QVERIFY(QDir().mkdir(backing));
        QCOMPARE(run(QStringLiteral("mount"),
                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                      QStringLiteral("size=3m"), QStringLiteral("tmpfs"), backing}),
                 0);
        QFile image(backing + QStringLiteral("/disk.img"));
        // Resizing makes a sparse file, so 16 MiB fit on a tmpfs of 3 MiB until blocks are really
        // written. The row's history of 4,000,000 bytes fits the ext4 but not the 3,145,728 bytes
        // behind it.
        QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(16 << 20));
        image.close();
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"),
                      {QStringLiteral("--find"), QStringLiteral("--show"), image.fileName()});
        QVERIFY(losetup.waitForFinished(10000));
        // losetup prints the device's name with a line break, which has to go before the name can
        // be passed on.
        loopDevice = QString::fromUtf8(losetup.readAllStandardOutput()).trimmed();
        if (losetup.exitCode() != 0 || loopDevice.isEmpty())
            QSKIP("no loop device here");
        QCOMPARE(run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), loopDevice}), 0);
        QCOMPARE(run(QStringLiteral("mount"), {loopDevice, folder}), 0);
    }
    QString fileName = folder + QStringLiteral("/old.txt");
    if (trouble == Trouble::MissingFolder)
        fileName = m_dir.filePath(QStringLiteral("gone/history.txt"));
    if (trouble == Trouble::AFolder)
        fileName = folder;
    QByteArray oldBytes;
    if (hasOldFile) {
        for (int i = 0; oldBytes.size() < 8893; ++i)
            oldBytes += "old history line " + QByteArray::number(i) + "\r\n";
        QFile old(fileName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write(oldBytes), oldBytes.size());
        // The old content must be on the disk before the save; left in the cache, it could fail to
        // be written together with the new data.
        QVERIFY(old.flush() && fsync(old.handle()) == 0);
    }
    if (trouble == Trouble::FullDisk) {
        QFile filler(folder + QStringLiteral("/filler"));
        // Unbuffered, so each write meets the disk at once and its result tells when the disk is
        // full. This comes after the old file is written, which needs space of its own.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        // Cutting the filler gives back the room the row asks for; with room 0 the disk stays
        // full.
        QVERIFY(filler.resize(std::max<qint64>(0, filler.size() - room)));
    }
    if (trouble == Trouble::ReadOnlyMount) {
        // It takes two steps, as the bind mount itself does not become read-only until it is
        // remounted. Only now, because the old file had to be written first.
        QCOMPARE(run(QStringLiteral("mount"), {QStringLiteral("--bind"), folder, folder}), 0);
        QCOMPARE(run(QStringLiteral("mount"),
                     {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), folder}),
                 0);
    }
    if (trouble == Trouble::LockedFolder) {
        // Root's folder and file, readable by all; the test's own folder lets others in.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    }
    m_core->history.appendLine(QString());
    const qsizetype banner = platform::encodeText(m_core->history.text()).size();
    // Pads the text to the exact size. The line adds 2 bytes of break and one byte for each y:
    // with 100 bytes so far and 879 wanted, 777 y's give 100 + 2 + 777 = 879. If the text is
    // already too long, max() gives an empty line and the check below fails.
    m_core->history.appendLine(QString(std::max<qsizetype>(0, historyBytes - banner - 2), u'y'));
    const QString history = m_core->history.text();
    QCOMPARE(platform::encodeText(history).size(), historyBytes);
    // Taken after the old file and the filler exist and before the save, so that any file the save
    // leaves behind, hidden ones included, shows up as a difference.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    QString added;
    if (trouble == Trouble::LockedFolder) {
        // The history grows in the child only, so the child cuts off what was there before and
        // sends the added part back.
        const QByteArray out = asNobody([&] {
            m_core->saveHistory(fileName);
            return m_core->history.text().mid(history.size()).toUtf8();
        });
        if (out == "no other user")
            QSKIP("no other user in this user namespace");
        added = QString::fromUtf8(out);
    } else {
        added = testing::historyAddedBy(m_core->history, [&] { m_core->saveHistory(fileName); });
    }

    QCOMPARE(added, QStringLiteral("\r\n×××保存文件错误！文件“%1”无法写入：%2。"
                                   "请换一个文件夹或文件名再保存。×××")
                        .arg(fileName, reason));
    if (hasOldFile)
        QCOMPARE(readFile(fileName), oldBytes);
    else
        QVERIFY(!QFileInfo::exists(fileName) || QFileInfo(fileName).isDir());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), entries);
}

// Saves over `writable` as seen through a read-only folder, where it is mounted as a writable
// file; gives what the file holds afterwards.
QByteArray TestSaveHistory::saveThroughLockedFolder(const QString& writable)
{
    const QString locked = m_dir.filePath(QStringLiteral("locked"));
    const QString fileName = locked + QStringLiteral("/old.txt");
    if (!QDir().mkdir(locked))
        return "cannot make " + locked.toUtf8();
    // An empty file to mount the writable one on, since a bind mount needs an existing target. It
    // has to be made while the folder can still be written to.
    QFile(fileName).open(QIODevice::WriteOnly);
    const auto mount = [](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("mount"), arguments);
    };
    // The order is needed: the file is mounted last, or the folder's own bind mount would cover
    // it. It is a mount of its own and stays writable while the folder around it is read-only, so
    // a save can neither create a file beside it nor rename one over it. The first failure stops
    // the chain.
    const bool mounted =
        mount({QStringLiteral("--bind"), locked, locked}) == 0 &&
        mount({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), locked}) == 0 &&
        mount({QStringLiteral("--bind"), writable, fileName}) == 0;

    if (mounted)
        m_core->saveHistory(fileName);

    // Read through the mount, so before it is taken off; afterwards the name shows the empty file
    // beneath.
    const QByteArray saved = readFile(fileName);
    const QStringList entries = QDir(locked).entryList(QDir::Files | QDir::Hidden);
    // The file first, as the folder cannot be unmounted while something is mounted inside it.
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
    // Longer than the history, so overwriting in place must also cut off the rest.
    old.write(QByteArray(100000, 'x'));
    old.close();
    const QString history = m_core->history.text();

    QCOMPARE(saveThroughLockedFolder(writable), pythonGb18030(history));
    QCOMPARE(m_core->history.text(), history + kSaved);
}

void TestSaveHistory::fullDiskKeepsFileInLockedFolder_data()
{
    QTest::addColumn<int>("historyLines");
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
    const QByteArray oldText = QByteArray(299998, 'x') + "\r\n";
    QFile old(writable);
    QVERIFY(old.open(QIODevice::WriteOnly));
    QCOMPARE(old.write(oldText), oldText.size());
    old.close();
    // The rest of the disk is taken.
    QFile filler(disk + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();
    for (int i = 0; i < historyLines; ++i)
        m_core->history.appendLine(QString(1000, u'y'));
    const QString history = m_core->history.text();

    const QByteArray saved = saveThroughLockedFolder(writable);

    // Unmounted before the checks, as a failing one leaves the function at once.
    QProcess::execute(QStringLiteral("umount"), {disk});
    if (fits) {
        QCOMPARE(saved, pythonGb18030(history));
        QCOMPARE(m_core->history.text(), history + kSaved);
    } else {
        // The save had no room for a second copy, neither beside the file nor on its disk, and
        // still every old byte must be there.
        QVERIFY(saved == oldText);
        QCOMPARE(m_core->history.text(),
                 history + QStringLiteral("\r\n×××保存文件错误！文件“%1”无法写入：磁盘已满。"
                                          "请换一个文件夹或文件名再保存。×××")
                               .arg(m_dir.filePath(QStringLiteral("locked/old.txt"))));
    }
}

// A flood grows the history past what Qt's converter takes at once (536,870,910 UTF-16
// units): saving still writes every byte. Compared by hash, as no test can hold it twice.
// The history's own file and the saved copy, half a GiB each, go to a disk of their own in
// memory, so the free space of the machine's disk does not matter.
void TestSaveHistory::savesEveryByteBeyondTheConverterLimit()
{
    // Its own 600 MiB at the most (800 under the sanitizers) and the GiB on the disk in memory.
    REQUIRE_AVAILABLE_MEMORY_MIB(2500);
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=1200m"), QStringLiteral("tmpfs"), disk}),
             0);
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    // The core is deleted before the umount, as a file it holds open there would keep the disk
    // busy. m_core is set to null so that cleanup() does not delete it twice.
    const auto restore = qScopeGuard([&] {
        delete m_core;
        m_core = nullptr;
        qputenv("XDG_CACHE_HOME", cacheHome);
        QProcess::execute(QStringLiteral("umount"), {disk});
    });
    qputenv("XDG_CACHE_HOME", QFile::encodeName(disk + QStringLiteral("/cache")));
    delete m_core;
    // Made anew after the variable is set, because the core from init() was started under the old
    // cache folder.
    m_core = new Core;
    testing::startCore(*m_core);

    // A line is 16,777,217 units but 16,777,218 bytes, as its last character takes two, so
    // counting units as bytes would show up in the size.
    const QString line = QString(1 << 24, u'x') + QStringLiteral("好");
    // Fed piece by piece while the history grows, so the expected text never has to exist as a
    // whole.
    QCryptographicHash expected(QCryptographicHash::Sha256);
    expected.addData(platform::encodeText(m_core->history.text()));
    const QByteArray encodedLine = platform::encodeText(QStringLiteral("\r\n") + line);
    const QString banner = m_core->history.text();
    qint64 units = banner.size();
    qint64 bytes = platform::encodeText(banner).size();
    // Each turn adds 16,777,219 units, break included. 31 turns stay below the limit and the 32nd
    // passes it, with 536,871,040 bytes added. Two such files come to about 1,024 MiB, which fits
    // the disk of 1,200.
    while (units <= 536870910) {
        m_core->history.appendLine(line);
        expected.addData(encodedLine);
        units += line.size() + 2;
        bytes += encodedLine.size();
    }
    const QString fileName = disk + QStringLiteral("/large.txt");
    // Made after the flood, so it records the save alone: exactly one signal, the success note
    // with an empty second argument.
    QSignalSpy reported(&m_core->history, &History::textAppended);
    m_core->saveHistory(fileName);
    QCOMPARE(reported, (QList<QList<QVariant>>{{kSaved, QString()}}));

    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), bytes);
    QCryptographicHash saved(QCryptographicHash::Sha256);
    // Reads the file in pieces, so half a GiB is not loaded at once.
    QVERIFY(saved.addData(&file));
    QCOMPARE(saved.result(), expected.result());
}

QTEST_GUILESS_MAIN(TestSaveHistory)
#include "tst_save_history.moc"
