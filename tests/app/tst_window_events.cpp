#include "app/history_view.h"
#include "app/main_window.h"
#include "app/window_controls.h"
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
    void controlsDoNotOverlap();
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
    // Searches the window's children at any depth by object name and returns nullptr if there is
    // none. Callers use the result unchecked, so the names in the data rows must match those in
    // the window.
    QWidget* control(const char* formName) const;
    // The window's controls, as the window holds them.
    QList<QWidget*> controls() const;
    MainWindow* m_window = nullptr;
};

namespace {
// The error a send without a target adds to the history. It serves as proof that a key press
// started a send, without a message going out.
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
    // Key and focus tests need an active window, since focus events go only to the window that is
    // active.
    testing::startActiveWindow(*m_window);
}

void TestWindowEvents::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

QList<QWidget*> TestWindowEvents::controls() const
{
    QList<QWidget*> controls;
    // Direct children share the window's coordinates, so their rectangles can be compared. A child
    // that is a window of its own, such as a menu, has a place on the screen instead and is left
    // out.
    for (QWidget* widget : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!widget->isWindow())
            controls.append(widget);
    return controls;
}

// Every control is whole inside the window, and none covers another, but for the title
// bar's button on the title, and the progress bars (a refresh's, a file's) and the file's
// cancel button on the status line.
void TestWindowEvents::controlsDoNotOverlap()
{
    const QList<QWidget*> shown = controls();
    QCOMPARE(std::size_t(shown.size()), window_controls::kControls.size());
    for (QWidget* control : shown) {
        QVERIFY2(m_window->rect().contains(control->geometry()), qPrintable(control->objectName()));
        for (QWidget* other : shown) {
            if (other == control || !control->geometry().intersects(other->geometry()))
                continue;
            const QSet<QString> pair{control->objectName(), other->objectName()};
            const bool stacked =
                pair == QSet<QString>{QStringLiteral("按钮最小化"), QStringLiteral("标签标题栏")} ||
                pair == QSet<QString>{QStringLiteral("进度条"), QStringLiteral("标签状态条")} ||
                pair ==
                    QSet<QString>{QStringLiteral("进度条接收文件"), QStringLiteral("标签状态条")} ||
                pair ==
                    QSet<QString>{QStringLiteral("按钮取消接收"), QStringLiteral("标签状态条")} ||
                // Shown only while files are attached, when the input box gives it room.
                (pair == QSet<QString>{QStringLiteral("列表附加的文件"),
                                       QStringLiteral("编辑框发送信息")} &&
                 m_window->findChild<QWidget*>(QStringLiteral("列表附加的文件"))->isHidden());
            QVERIFY2(stacked, qPrintable(control->objectName() + u' ' + other->objectName()));
        }
    }
}

// Every caption is whole inside its control's fixed size, in the font the control has.
void TestWindowEvents::captionsFit()
{
    int captions = 0;
    for (QWidget* widget : controls()) {
        QString caption;
        // The space for the caption unless the control is a button, whose frame and margins are
        // taken off below.
        QRect room = widget->contentsRect();
        // The & that marks a shortcut letter is not drawn as a character, so it must not count
        // towards the width.
        int flags = Qt::TextShowMnemonic;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            caption = button->text();
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = caption;
            // Asks the style for the area it leaves inside the button, since borders differ from
            // style to style.
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            flags |= Qt::AlignCenter;
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            caption = label->text();
            // A wrapping label is measured over several lines within its width; measured as one
            // line it would seem too wide.
            flags |= int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            caption = edit->text();
        }
        // Lists, text boxes and other controls reach this point with no caption and are passed
        // over, as are empty labels.
        if (caption.isEmpty())
            continue;
        ++captions;
        // The rectangle is placed in the room according to the flags and grows beyond it if the
        // text does not fit, so contains() checks width and height together.
        const QRect needed = widget->fontMetrics().boundingRect(room, flags, caption);
        QVERIFY2(room.contains(needed), qPrintable(QStringLiteral("%1 needs %2 x %3 in %4 x %5")
                                                       .arg(widget->objectName())
                                                       .arg(needed.width())
                                                       .arg(needed.height())
                                                       .arg(room.width())
                                                       .arg(room.height())));
    }
    // The buttons, the labels and the signature box.
    QVERIFY(captions >= 13);
}

void TestWindowEvents::escapeCancelsFromAnyControl_data()
{
    // The controls that take key presses themselves: Escape has to reach the window's handling
    // from each of them.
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
    // An ordinary key must not set the flag, and neither must Escape until a refresh is marked as
    // running.
    QTest::keyClick(widget, Qt::Key_A);
    QVERIFY(!m_window->core().state.cancelRequested);
    // No refresh runs: nothing to cancel.
    QTest::keyClick(widget, Qt::Key_Escape);
    QVERIFY(!m_window->core().state.cancelRequested);
    // Marked as running by hand, so the same key press on the same control now has to set the
    // flag.
    m_window->core().state.refreshInProgress = true;
    QTest::keyClick(widget, Qt::Key_Escape);
    QVERIFY(m_window->core().state.cancelRequested);
}

void TestWindowEvents::ctrlEnterSends_data()
{
    // Only Ctrl on its own sends. Shift or Alt beside it stops that, while the keypad modifier,
    // which comes with keypad Enter, makes no difference.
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
    // The whole text is compared: a row that does not send must leave the history exactly as it
    // was, and one that does adds a single error line.
    QCOMPARE(m_window->core().history.text(), sends ? before + kNotSent : before);
}

void TestWindowEvents::cancelButtonCancels()
{
    m_window->core().state.refreshInProgress = true;
    // Enabled by hand, as no real refresh does it here and a disabled button ignores clicks.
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
    // During a refresh the notice is added behind the usual hint and does not replace it.
    QTest::newRow("input box while refreshing")
        << "编辑框发送信息" << true
        << "在此输入信息，按Ctrl+Enter发送。正在刷新计算机列表，请稍候……";
}

void TestWindowEvents::hintsFollowTheMouse()
{
    QFETCH(QString, formName);
    QFETCH(bool, refreshing);
    QFETCH(QString, hint);

    // Set before the pointer moves, so that the hint brought up by the move already sees it.
    m_window->core().state.refreshInProgress = refreshing;
    QWidget* widget = control(formName.toUtf8().constData());
    // The text boxes and the list are scroll areas: the mouse events arrive at the viewport
    // inside, not at the control that bears the name.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        widget = area->viewport();
    // Two positions, so the pointer really moves whatever the previous row left behind.
    QTest::mouseMove(widget, QPoint(5, 5));
    QTest::mouseMove(widget, QPoint(9, 7));
    QTRY_COMPARE(testing::controls(*m_window).statusLine->text(), hint);
}

void TestWindowEvents::signatureSelectsAll()
{
    // Focus is put elsewhere first, so that the signature box really gains it with the next line.
    testing::controls(*m_window).inputBox->setFocus();
    testing::controls(*m_window).signatureBox->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(testing::controls(*m_window).signatureBox->selectedText(),
                 QStringLiteral("*在此输入签名*"));

    testing::controls(*m_window).signatureBox->setText(QStringLiteral("张三"));
    // The box still has the focus here. The click therefore has to select the text without any
    // change of focus, where a plain click would only place the cursor.
    testing::controls(*m_window).signatureBox->deselect();
    QTest::mouseClick(testing::controls(*m_window).signatureBox, Qt::LeftButton, {}, QPoint(3, 5));
    // Waits for the result, which leaves room for a selection made after the click itself has been
    // handled.
    QTRY_COMPARE(testing::controls(*m_window).signatureBox->selectedText(), QStringLiteral("张三"));
}

void TestWindowEvents::clearButtonClears()
{
    m_window->core().history.appendLine(QStringLiteral("old"));
    QTest::mouseClick(testing::controls(*m_window).clearButton, Qt::LeftButton);
    // Clearing does not leave the history empty: it ends with a starred line and, unlike the
    // greeting after a start, with a line break.
    QVERIFY(m_window->core().history.text().endsWith(QStringLiteral("★★★\r\n")));
    QVERIFY(!m_window->core().history.text().contains(QStringLiteral("old")));
}

QTEST_MAIN(TestWindowEvents)
#include "tst_window_events.moc"
