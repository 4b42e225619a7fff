/*
 * Opens the window's exit confirmation and its save dialog for real and compares their button
 * captions with the Chinese ones. Qt's translations are installed once, before a window exists,
 * and each test then gets a new MainWindow. Both tests go through inspectModal: a timer catches
 * the dialog inside its nested event loop, passes it to the test's callback and rejects it, so the
 * captions are compared after the dialog has closed.
 */
#include "app/main_window.h"
#include "session/user_language.h"
#include "support/window_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

// Qt's own dialogs speak the system locale's language: this test runs under
// LANG=zh_CN.UTF-8 with Qt's translations loaded as the program loads them, and looks
// at the real dialogs the window opens.
class TestQtTexts : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void exitConfirmationAsksInChinese();
    void saveDialogSpeaksChinese();

  private:
    // Runs `inspect` on the modal dialog `open` brings up, then closes it with `close`.
    template <typename Dialog>
    void inspectModal(const std::function<void()>& open,
                      const std::function<void(Dialog*)>& inspect);
    testing::Controls ui() { return testing::Controls(*m_window); }

    MainWindow* m_window = nullptr;
};

void TestQtTexts::initTestCase()
{
    // A failure in initTestCase skips the tests, so a run under another LANG ends here and not in
    // puzzling caption mismatches.
    QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
    platform::installQtTranslations(*QCoreApplication::instance());
}

void TestQtTexts::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestQtTexts::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

template <typename Dialog>
void TestQtTexts::inspectModal(const std::function<void()>& open,
                               const std::function<void(Dialog*)>& inspect)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    // open() blocks in the dialog's own event loop, and the timer fires inside that loop. Until a
    // modal widget of type Dialog is active, the cast gives null and the polling goes on.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        seen = true;
        inspect(dialog);
        // Ends the nested loop, which lets open() return.
        dialog->reject();
    });
    poll.start();
    open();
    QVERIFY(seen);
}

void TestQtTexts::exitConfirmationAsksInChinese()
{
    QStringList buttons;
    inspectModal<QMessageBox>([this] { m_window->exitWithConfirmation(); },
                              [&](QMessageBox* box) {
                                  for (QAbstractButton* button : box->buttons())
                                      buttons << button->text();
                              });
    // The order of the buttons depends on the platform's layout. Sorted by code point, 否 (U+5426)
    // comes before 是 (U+662F).
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
    QVERIFY(m_window->isVisible());
}

void TestQtTexts::saveDialogSpeaksChinese()
{
    QString accept, cancel;
    inspectModal<QFileDialog>([this] { QTest::mouseClick(ui().saveButton, Qt::LeftButton); },
                              [&](QFileDialog* dialog) {
                                  auto* box = dialog->findChild<QDialogButtonBox*>();
                                  // Returns from the lambda only: the dialog is still rejected,
                                  // and both captions stay empty.
                                  QVERIFY(box);
                                  accept = box->buttons().constFirst()->text();
                                  cancel = box->button(QDialogButtonBox::Cancel)->text();
                              });
    QCOMPARE(accept, QStringLiteral("保存(&S)"));
    QCOMPARE(cancel, QStringLiteral("取消"));
}

QTEST_MAIN(TestQtTexts)
#include "tst_qt_texts.moc"
