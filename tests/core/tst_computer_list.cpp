#include "core/core.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// The computer list refresh on the namespace's own subnet, where only this computer
// (10.77.0.7, "ombrel-test") answers.
class TestComputerList : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void refreshFindsTheComputers();
    void cancelStopsAfterTheHostBeingProbed_data();
    void cancelStopsAfterTheHostBeingProbed();
    void idleCancelIgnored();
    void refusedWithoutAddress();
    void withoutPingOnlyThisComputer();

  private:
    // Runs `action` inside the refresh, at the first event processing for `hostNumber`.
    void duringHost(int hostNumber, std::function<void()> action);
    // Starts a refresh and waits for its end.
    void refreshToTheEnd();

    Core* m_core = nullptr;
    // Names reported since the latest refreshStarted. A refused refresh emits no such signal and
    // leaves the list as it was.
    QStringList m_found;
};

namespace {
const QString kStarted = QStringLiteral("\r\n★★★正在刷新计算机列表，请稍候……★★★");
const QString kFinished = QStringLiteral("\r\n★★★计算机列表刷新完毕。★★★");
const QString kCancelled = QStringLiteral("\r\n★★★已取消刷新计算机列表。★★★");
} // namespace

void TestComputerList::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_core = new Core;
    testing::startCore(*m_core);
    m_found.clear();
    // Without this, a test that refreshes twice would see the name from both runs.
    connect(m_core, &Core::refreshStarted, this, [this] { m_found.clear(); });
    connect(m_core, &Core::computerFound, this, [this](const QString& name) { m_found << name; });
}

void TestComputerList::cleanup()
{
    delete m_core;
    m_core = nullptr;
}

void TestComputerList::duringHost(int hostNumber, std::function<void()> action)
{
    // No hostProbed comes before host 1, so the action is queued directly and runs once the
    // caller, having started the refresh, enters the event loop.
    if (hostNumber == 1) {
        QTimer::singleShot(0, m_core, action);
        return;
    }
    // Posted as the previous host is done, so it runs at the next host's first event processing.
    auto* trigger = new QObject(m_core);
    // The trigger is the context of this connection: deleting it disconnects the lambda, so the
    // action runs once and not again in a second refresh. For host 7 it fires on hostProbed(6). If
    // that host is never reached, the trigger goes with the core, its parent.
    connect(m_core, &Core::hostProbed, trigger, [this, trigger, hostNumber, action](int done) {
        if (done != hostNumber - 1)
            return;
        // The context here is the core, not the trigger, whose deletion on the next line would
        // drop the pending call.
        QTimer::singleShot(0, m_core, action);
        delete trigger;
    });
}

void TestComputerList::refreshToTheEnd()
{
    QSignalSpy ended(m_core, &Core::refreshEnded);
    m_core->refreshComputerList();
    // wait() accepts only a signal emitted after it is entered, so this also requires the end to
    // come from the event loop and not from inside refreshComputerList. A failure leaves this
    // helper only; the calling test goes on.
    QVERIFY(ended.wait(20000));
}

void TestComputerList::refreshFindsTheComputers()
{
    const QString before = m_core->history.text();
    QSignalSpy started(m_core, &Core::refreshStarted);
    QSignalSpy ended(m_core, &Core::refreshEnded);
    QSignalSpy probed(m_core, &Core::hostProbed);

    struct Seen
    {
        QString history;
        bool inProgress;
        int started, ended;
    } seen{};
    // Sampled at host 2 because the flag is back to false by the end. The captured locals are
    // still alive then, as the action runs inside the wait below.
    duringHost(2, [&] {
        // The casts are needed because brace initialization refuses to narrow the type count()
        // returns.
        seen = {m_core->history.text(), m_core->state.refreshInProgress, int(started.count()),
                int(ended.count())};
    });
    m_core->refreshComputerList();
    QVERIFY(ended.wait(20000));

    QCOMPARE(seen.history, before + kStarted);
    QVERIFY(seen.inProgress);
    QCOMPARE(seen.started, 1);
    QCOMPARE(seen.ended, 0);

    QCOMPARE(m_core->history.text(), before + kStarted + kFinished);
    QCOMPARE(m_found, QStringList{QStringLiteral("ombrel-test")});
    // 10.77.0.1 to 10.77.0.254: the /24 without its network and broadcast addresses.
    QCOMPARE(probed.size(), 254);
    // Hosts are reported one by one in ascending order: entry 0 carries 1 and entry 253 carries
    // 254.
    for (int i = 0; i < probed.size(); ++i)
        QCOMPARE(probed.at(i).constFirst().toInt(), i + 1);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!m_core->state.refreshInProgress);
    QVERIFY(!m_core->state.cancelRequested);
}

void TestComputerList::cancelStopsAfterTheHostBeingProbed_data()
{
    QTest::addColumn<int>("hostNumber");
    QTest::newRow("at host 1") << 1;
    QTest::newRow("at host 7, the one that answers") << 7;
    QTest::newRow("at host 120") << 120;
    // The cancel test comes before the finished test.
    QTest::newRow("at host 254, the last") << 254;
}

void TestComputerList::cancelStopsAfterTheHostBeingProbed()
{
    QFETCH(int, hostNumber);

    const QString before = m_core->history.text();
    QSignalSpy probed(m_core, &Core::hostProbed);
    duringHost(hostNumber, [this] { m_core->cancelRefresh(); });
    refreshToTheEnd();

    // The cancel arrives while this host is being probed; its probe is still completed and
    // reported, and the next one is not begun.
    QCOMPARE(probed.constLast().constFirst().toInt(), hostNumber);
    QCOMPARE(m_core->history.text(), before + kStarted + kCancelled);
    // Cancelling at host 7 still finds this computer, since that probe is finished first.
    // Cancelling at host 1 stops short of it and finds nothing.
    QCOMPARE(m_found, hostNumber >= 7 ? QStringList{"ombrel-test"} : QStringList());
    QVERIFY(!m_core->state.cancelRequested);
    QVERIFY(!m_core->state.refreshInProgress);

    // The next refresh runs to its end.
    refreshToTheEnd();
    QCOMPARE(m_core->history.text(), before + kStarted + kCancelled + kStarted + kFinished);
    QCOMPARE(m_found, QStringList{QStringLiteral("ombrel-test")});
}

void TestComputerList::idleCancelIgnored()
{
    const QString before = m_core->history.text();
    m_core->cancelRefresh();
    // A request remembered while idle would cut short the refresh that follows.
    QVERIFY(!m_core->state.cancelRequested);

    refreshToTheEnd();
    QCOMPARE(m_core->history.text(), before + kStarted + kFinished);
    QCOMPARE(m_found, QStringList{QStringLiteral("ombrel-test")});
}

void TestComputerList::refusedWithoutAddress()
{
    m_core->state.subnetPrefix.clear();
    QSignalSpy started(m_core, &Core::refreshStarted);
    const QString before = m_core->history.text();

    m_core->refreshComputerList();

    QCOMPARE(m_core->history.text(),
             before + QStringLiteral(
                          "\r\n×××找不到本机的网络地址，无法刷新计算机列表！"
                          "请检查网线或无线网络是否已连接，连上后本程序会自动刷新计算机列表。×××"));
    QCOMPARE(started.count(), 0);
    QVERIFY(!m_core->state.refreshInProgress);
}

namespace {

// Switches CAP_NET_RAW of this thread (the one that opens the ICMP socket) off or on
// again; it stays permitted, so it can come back.
bool setRawSocketsAllowed(bool allowed)
{
    // A pid of 0 means the calling thread. Version 3 splits the capability sets into two 32-bit
    // words, hence the array; CAP_NET_RAW lies in the first.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // The current sets are read first because capset replaces them whole; the other capabilities
    // are written back unchanged.
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    if (allowed)
        data[0].effective |= 1u << CAP_NET_RAW;
    else
        data[0].effective &= ~(1u << CAP_NET_RAW);
    return syscall(SYS_capset, &header, data) == 0;
}

bool writePingGroupRange(const QByteArray& range)
{
    // The setting belongs to the network namespace. The file closes as it goes out of scope, so
    // the value is handed to the kernel before the function returns.
    QFile sysctl(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    return sysctl.open(QIODevice::WriteOnly) && sysctl.write(range) == range.size();
}

} // namespace

void TestComputerList::withoutPingOnlyThisComputer()
{
    // The kernel's default range "1 0" lets no group open an unprivileged ICMP socket, and
    // without CAP_NET_RAW there is no raw one either: as for a user on such a system.
    QFile current(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    QVERIFY(current.open(QIODevice::ReadOnly));
    // The kernel separates the two numbers with a tab and ends the line; simplified() turns that
    // into the "1 0" form that is written back later.
    const QByteArray saved = current.readAll().simplified();
    QVERIFY(writePingGroupRange("1 0"));
    QVERIFY(setRawSocketsAllowed(false));
    const QString before = m_core->history.text();
    QSignalSpy started(m_core, &Core::refreshStarted);
    QSignalSpy ended(m_core, &Core::refreshEnded);

    m_core->refreshComputerList();
    // Given back before the wait, so the lack of permission has to be noticed inside
    // refreshComputerList itself.
    QVERIFY(setRawSocketsAllowed(true));
    QVERIFY(ended.wait(20000));

    // Restored ahead of the comparisons, so that a failing one does not leave the range closed.
    QVERIFY(writePingGroupRange(saved));
    QCOMPARE(m_core->history.text(),
             before + kStarted +
                 QStringLiteral(
                     "\r\n×××无法刷新计算机列表：本用户不能发送ping（ICMP回显）。"
                     "请用sysctl设置net.ipv4.ping_group_range，使它包含本用户的组："
                     "运行 sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" ；"
                     "要在重新开机后仍然有效，再把一行 net.ipv4.ping_group_range = 0 2147483647 "
                     "写进文件 /etc/sysctl.d/60-ping-group.conf 。"
                     "没有管理员权限的话，请您的系统管理员来设置。×××"));
    // This computer is listed even though no ping could be sent.
    QCOMPARE(m_found, QStringList{QStringLiteral("ombrel-test")});
    // Unlike the refusal for a missing address, this run counts as a refresh: it starts and ends
    // once, with the error in place of the finished line.
    QCOMPARE(started.count(), 1);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!m_core->state.refreshInProgress);
}

QTEST_GUILESS_MAIN(TestComputerList)
#include "tst_computer_list.moc"
