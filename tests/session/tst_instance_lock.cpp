/*
 * These tests take the lock by name with acquire() and ask the result two questions, held() and
 * takenByAnotherCopy(). Together these tell three outcomes apart: the lock is ours, another copy
 * has it, or no lock could be had. Each test gets its own scratch folder from init(), then sets or
 * unsets XDG_RUNTIME_DIR to steer where the lock file goes, and cleanup() puts the environment
 * back. The last test starts a whole Core to see what the user is told in the third case.
 */
#include "core/core.h"
#include "session/instance_lock.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

// The single-instance lock where other users could reach its file.
class TestInstanceLock : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void heldUntilItsOwnerGoes();
    void withoutRuntimeFolderTheLockIsPrivate();
    void foreignLockFileIsNeverUsed_data();
    void foreignLockFileIsNeverUsed();
    void unguardedStartIsShown();

  private:
    std::unique_ptr<QTemporaryDir> m_scratch;
    QByteArray m_runtimeDir;
    QByteArray m_cacheHome;
};

namespace {

const QString kName = QStringLiteral("ombrel-lock-test");

// A file of `path` owned by another user (nobody).
bool plantForeignFile(const QString& path)
{
    // Opening creates the file but not its folder, so callers make the folder first. Giving a file
    // away needs privilege: without it chown fails, this returns false and the caller's QVERIFY
    // ends the test.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    return chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

void TestInstanceLock::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    // Both variables are read before anything changes them, since cleanup() writes these values
    // back.
    m_runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    m_cacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_scratch->filePath(QStringLiteral("cache"))));
}

void TestInstanceLock::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir);
    qputenv("XDG_CACHE_HOME", m_cacheHome);
    // This file lies outside the scratch folder, so it doesn't go with m_scratch. In tests that
    // never planted it, remove() merely returns false.
    QFile::remove(QStringLiteral("/tmp/%1-%2.lock").arg(kName).arg(getuid()));
    m_scratch.reset();
}

void TestInstanceLock::heldUntilItsOwnerGoes()
{
    platform::InstanceLock owner;
    {
        platform::InstanceLock first = platform::InstanceLock::acquire(kName);
        QVERIFY(first.held());
        // The emptied `first` is destroyed at the end of this block while `owner` lives on. The
        // check after the block shows that its destructor leaves the moved lock alone.
        owner = std::move(first);
        QVERIFY(!first.held());
    }
    QVERIFY(owner.held());
    QVERIFY(platform::InstanceLock::acquire(kName).takenByAnotherCopy());
    // Assigning an empty lock gives up the held one, so the next acquire() gets it.
    owner = {};
    QVERIFY(platform::InstanceLock::acquire(kName).held());
}

void TestInstanceLock::withoutRuntimeFolderTheLockIsPrivate()
{
    qunsetenv("XDG_RUNTIME_DIR");
    // Another user got there first in the shared folder a lock once used.
    QVERIFY(plantForeignFile(QStringLiteral("/tmp/%1-%2.lock").arg(kName).arg(getuid())));

    platform::InstanceLock first = platform::InstanceLock::acquire(kName);
    QVERIFY(first.held());
    // Nothing has made this folder yet: init() only names the cache path, so acquire() has to
    // create it.
    const QString folder = m_scratch->filePath(QStringLiteral("cache/ombrel"));
    QVERIFY(QFile::exists(folder + u'/' + kName + QStringLiteral(".lock")));
    struct stat info;
    QCOMPARE(stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits: a folder's 040700
    // becomes 0700, while any group or other bit would show.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));

    platform::InstanceLock second = platform::InstanceLock::acquire(kName);
    QVERIFY(!second.held());
    QVERIFY(second.takenByAnotherCopy());
    first.release();
}

void TestInstanceLock::foreignLockFileIsNeverUsed_data()
{
    QTest::addColumn<bool>("runtimeFolder");
    QTest::addColumn<QString>("planted");
    QTest::newRow("lock file in the runtime folder") << true << "runtime/" + kName + ".lock";
    QTest::newRow("lock file in the private folder") << false << "cache/ombrel/" + kName + ".lock";
    QTest::newRow("private folder itself") << false << "cache/ombrel";
}

void TestInstanceLock::foreignLockFileIsNeverUsed()
{
    QFETCH(bool, runtimeFolder);
    QFETCH(QString, planted);
    QVERIFY(QDir(m_scratch->path()).mkpath(QStringLiteral("runtime")));
    QVERIFY(QDir(m_scratch->path()).mkpath(QStringLiteral("cache")));
    // A planted lock file needs its folder: for "cache/ombrel/ombrel-lock-test.lock" that is
    // "cache/ombrel". The last row skips this, because there "cache/ombrel" itself must be a plain
    // file standing where the folder would go.
    if (planted.endsWith(QStringLiteral(".lock")))
        QVERIFY(QDir(m_scratch->path()).mkpath(QFileInfo(planted).path()));
    QVERIFY(plantForeignFile(m_scratch->filePath(planted)));
    if (runtimeFolder)
        qputenv("XDG_RUNTIME_DIR",
                QFile::encodeName(m_scratch->filePath(QStringLiteral("runtime"))));
    else
        qunsetenv("XDG_RUNTIME_DIR");

    platform::InstanceLock lock = platform::InstanceLock::acquire(kName);
    QVERIFY(!lock.held());
    // An unusable file must not pass for a running copy, or the user would be told of one that
    // doesn't exist.
    QVERIFY(!lock.takenByAnotherCopy());
}

void TestInstanceLock::unguardedStartIsShown()
{
    QVERIFY(QDir(m_scratch->path()).mkpath(QStringLiteral("runtime")));
    // The name is the one Core asks for, not kName, and it has to be planted before Core starts.
    QVERIFY(
        plantForeignFile(m_scratch->filePath(QStringLiteral("runtime/ombrel.net.zindle.lock"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_scratch->filePath(QStringLiteral("runtime"))));

    Core core;
    testing::startCore(core);
    QVERIFY(!core.state.instanceAtom.held());
    QVERIFY(core.history.text().endsWith(
        QStringLiteral("★★★\r\n×××无法建立运行标记，不能阻止本程序被重复运行！"
                       "请不要再启动第二份本程序，否则信息可能被另一份收走。×××")));
    // Failing to get the lock only warns: the link still opens and receives.
    QVERIFY(core.ownLink().isReceiving());
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instance_lock.moc"
