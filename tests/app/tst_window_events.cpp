#include "app/history_view.h"
#include "app/main_window.h"
#include "support/window_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

// The main window's event table: keys, hints and the signature box.
class TestWindowEvents : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void captionsFit_data();
    void captionsFit();
    void escapeCancelsFromAnyControl_data();
    void escapeCancelsFromAnyControl();
    void ctrlEnterSends_data();
    void ctrlEnterSends();
    void cancelButtonCancels();
    void hintsFollowTheMouse_data();
    void hintsFollowTheMouse();
    void signatureSelectsAll();
    void clearButtonClears();

  private:
    QWidget* control(const char* formName) const;
    MainWindow* m_window = nullptr;
};

namespace {
const QString kNotSent = QStringLiteral("\r\n×××未指定目标计算机！×××");
}

QWidget* TestWindowEvents::control(const char* formName) const
{
    return m_window->findChild<QWidget*>(QString::fromUtf8(formName));
}

void TestWindowEvents::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startActiveWindow(*m_window);
}

void TestWindowEvents::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void TestWindowEvents::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("minimize") << "按钮最小化" << QRect(614, 2, 16, 16) << "*";
    QTest::newRow("refresh") << "按钮刷新计算机列表" << QRect(5, 24, 83, 20) << "&S刷新网上邻居";
    QTest::newRow("cancel") << "按钮取消刷新" << QRect(92, 24, 45, 20) << "&Q取消";
    QTest::newRow("target caption") << "标签1" << QRect(145, 23, 68, 20) << "目标计算机：";
    QTest::newRow("target box") << "编辑框目标计算机" << QRect(217, 25, 208, 16) << "";
    QTest::newRow("about link") << "标签关于" << QRect(443, 22, 178, 20) << "关于Ombrel Messenger";
    QTest::newRow("exit") << "按钮退出" << QRect(588, 53, 41, 20) << "退出";
    QTest::newRow("notice") << "标签3" << QRect(520, 90, 109, 123)
                            << "★★★注意：只有目标机器也在运行本程序才能收到您发送的信息。"
                               "如果双方都是NT，2000或XP系统，则可以使用信使服务发送，"
                               "对方机器不必安装本软件。使用信使服务只能发送单行信息。";
    QTest::newRow("signature") << "编辑框签名" << QRect(521, 242, 108, 19) << "*在此输入签名*";
    QTest::newRow("clear") << "按钮清空历史信息" << QRect(524, 272, 104, 20) << "&K清空历史信息";
    QTest::newRow("save") << "按钮保存信息历史" << QRect(524, 296, 104, 20) << "&B保存历史到文件";
    QTest::newRow("send") << "按钮发送信息" << QRect(524, 345, 104, 20) << "&F发送信息";
    QTest::newRow("broadcast") << "按钮广播信息" << QRect(524, 379, 104, 20) << "&G广播信息";
    QTest::newRow("messenger") << "按钮信使发送" << QRect(524, 404, 104, 20) << "使用信使服务发送";
    QTest::newRow("computer list") << "计算机列表框" << QRect(1, 47, 140, 382) << "";
    QTest::newRow("history") << "编辑框信息历史" << QRect(146, 47, 371, 272) << "";
    QTest::newRow("input") << "编辑框发送信息" << QRect(146, 325, 371, 104) << "";
    QTest::newRow("status line") << "标签状态条" << QRect(0, 433, 632, 20) << "";
    QTest::newRow("progress bar") << "进度条" << QRect(450, 434, 181, 18) << "";
}

void TestWindowEvents::controlsAsDesigned()
{
    QFETCH(QString, formName);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QWidget* widget = control(formName.toUtf8().constData());
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
    if (auto* button = qobject_cast<QPushButton*>(widget))
        QCOMPARE(button->text(), caption);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), caption);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        QCOMPARE(edit->text(), caption);
}

void TestWindowEvents::captionsFit_data()
{
    controlsAsDesigned_data();
}

// Every caption is whole inside its control's fixed size, in the font the control has.
void TestWindowEvents::captionsFit()
{
    QFETCH(QString, formName);
    QFETCH(QString, caption);
    if (caption.isEmpty())
        return;
    QWidget* widget = control(formName.toUtf8().constData());
    QRect room = widget->contentsRect();
    int flags = Qt::TextShowMnemonic;
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        flags |= Qt::AlignCenter;
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        flags |= int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    }
    const QRect needed = widget->fontMetrics().boundingRect(room, flags, caption);
    QVERIFY2(room.contains(needed), qPrintable(QStringLiteral("needs %1 x %2 in %3 x %4")
                                                   .arg(needed.width())
                                                   .arg(needed.height())
                                                   .arg(room.width())
                                                   .arg(room.height())));
}

void TestWindowEvents::escapeCancelsFromAnyControl_data()
{
    QTest::addColumn<QString>("formName");
    QTest::newRow("input box") << "编辑框发送信息";
    QTest::newRow("target box") << "编辑框目标计算机";
    QTest::newRow("signature box") << "编辑框签名";
    QTest::newRow("computer list") << "计算机列表框";
    QTest::newRow("history") << "编辑框信息历史";
}

void TestWindowEvents::escapeCancelsFromAnyControl()
{
    QFETCH(QString, formName);
    QWidget* widget = control(formName.toUtf8().constData());
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_A);
    QVERIFY(!m_window->core().state.cancelRequested);
    // No refresh runs: nothing to cancel.
    QTest::keyClick(widget, Qt::Key_Escape);
    QVERIFY(!m_window->core().state.cancelRequested);
    m_window->core().state.refreshInProgress = true;
    QTest::keyClick(widget, Qt::Key_Escape);
    QVERIFY(m_window->core().state.cancelRequested);
}

void TestWindowEvents::ctrlEnterSends_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("sends");
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return)
                                 << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+keypad Enter")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier)
        << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false;
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << false;
    QTest::newRow("Ctrl+Shift+Return")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)
        << false;
    QTest::newRow("Ctrl+Alt+Return")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)
        << false;
}

void TestWindowEvents::ctrlEnterSends()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, sends);

    // With no target a send shows its first error line, which proves it ran.
    testing::controls(*m_window).inputBox->setPlainText(QStringLiteral("你好"));
    const QString before = m_window->core().history.text();
    testing::controls(*m_window).inputBox->setFocus();
    QTest::keyClick(testing::controls(*m_window).inputBox, Qt::Key(key), modifiers);
    QCOMPARE(m_window->core().history.text(), sends ? before + kNotSent : before);
}

void TestWindowEvents::cancelButtonCancels()
{
    m_window->core().state.refreshInProgress = true;
    testing::controls(*m_window).cancelRefreshButton->setEnabled(true);
    QTest::mouseClick(testing::controls(*m_window).cancelRefreshButton, Qt::LeftButton);
    QVERIFY(m_window->core().state.cancelRequested);
}

void TestWindowEvents::hintsFollowTheMouse_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<QString>("hint");
    QTest::newRow("target box") << "编辑框目标计算机" << false
                                << "此为目标计算机名，可以手动输入。";
    QTest::newRow("computer list") << "计算机列表框" << false << "在此选择目标计算机。";
    QTest::newRow("history") << "编辑框信息历史" << false << "信息历史。";
    QTest::newRow("input box") << "编辑框发送信息" << false << "在此输入信息，按Ctrl+Enter发送。";
    QTest::newRow("input box while refreshing")
        << "编辑框发送信息" << true
        << "在此输入信息，按Ctrl+Enter发送。正在刷新计算机列表，请稍候……";
}

void TestWindowEvents::hintsFollowTheMouse()
{
    QFETCH(QString, formName);
    QFETCH(bool, refreshing);
    QFETCH(QString, hint);

    m_window->core().state.refreshInProgress = refreshing;
    QWidget* widget = control(formName.toUtf8().constData());
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        widget = area->viewport();
    // Two positions, so the pointer really moves whatever the previous row left behind.
    QTest::mouseMove(widget, QPoint(5, 5));
    QTest::mouseMove(widget, QPoint(9, 7));
    QTRY_COMPARE(testing::controls(*m_window).statusLine->text(), hint);
}

void TestWindowEvents::signatureSelectsAll()
{
    testing::controls(*m_window).inputBox->setFocus();
    testing::controls(*m_window).signatureBox->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(testing::controls(*m_window).signatureBox->selectedText(),
                 QStringLiteral("*在此输入签名*"));

    testing::controls(*m_window).signatureBox->setText(QStringLiteral("张三"));
    testing::controls(*m_window).signatureBox->deselect();
    QTest::mouseClick(testing::controls(*m_window).signatureBox, Qt::LeftButton, {}, QPoint(3, 5));
    QTRY_COMPARE(testing::controls(*m_window).signatureBox->selectedText(), QStringLiteral("张三"));
}

void TestWindowEvents::clearButtonClears()
{
    m_window->core().history.appendLine(QStringLiteral("old"));
    QTest::mouseClick(testing::controls(*m_window).clearButton, Qt::LeftButton);
    QVERIFY(m_window->core().history.text().endsWith(QStringLiteral("★★★\r\n")));
    QVERIFY(!m_window->core().history.text().contains(QStringLiteral("old")));
}

QTEST_MAIN(TestWindowEvents)
#include "tst_window_events.moc"
