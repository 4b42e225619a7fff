// Files and folders attached in the window: chosen in the dialogs behind 附加文件…, dropped
// from a file manager onto the input box (text/uri-list), listed under the input box, each
// removable from the keyboard, kept when the send is refused.
#include "app/dialogs.h"
#include "app/main_window.h"
#include "support/window_support.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class TestAttachments : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void chosenInTheDialogs();
    void droppedOntoTheInputBox_data();
    void droppedOntoTheInputBox();
    void removedFromTheKeyboard();
    void atMostTenAndNoneTwice();
    void keptWhenTheSendIsRefused();
    void listTakesTheBottomOfTheInputBox_data();
    void listTakesTheBottomOfTheInputBox();

  private:
    QListWidget* list() const
    {
        return m_window->findChild<QListWidget*>(QStringLiteral("列表附加的文件"));
    }
    QPushButton* attachButton() const
    {
        return m_window->findChild<QPushButton*>(QStringLiteral("按钮附加文件"));
    }
    QStringList shown() const
    {
        QStringList rows;
        for (int row = 0; row < list()->count(); ++row)
            rows.append(list()->item(row)->text());
        return rows;
    }
    QString makeFile(const QString& name, qsizetype size);
    // Picks the button's menu item captioned `caption`, the dialog answered with `paths`.
    void choose(const QString& caption, const QStringList& paths);
    // A drag of `data` over the input box and its drop.
    void drop(QMimeData* data);

    MainWindow* m_window = nullptr;
    QTemporaryDir m_folder;
    QList<dialogs::OpenRequest> m_asked;
};

void TestAttachments::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    QVERIFY(m_folder.isValid());
    m_window = new MainWindow;
    testing::startActiveWindow(*m_window);
    m_asked.clear();
}

void TestAttachments::cleanup()
{
    delete m_window;
    m_window = nullptr;
    dialogs::setOpenResponder({});
}

QString TestAttachments::makeFile(const QString& name, qsizetype size)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestAttachments::choose(const QString& caption, const QStringList& paths)
{
    dialogs::setOpenResponder([this, paths](const dialogs::OpenRequest& request) {
        m_asked.append(request);
        return paths;
    });
    auto* menu = attachButton()->findChild<QMenu*>();
    QVERIFY(menu);
    for (QAction* action : menu->actions())
        if (action->text() == caption) {
            action->trigger();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no menu item ") + caption));
}

void TestAttachments::drop(QMimeData* data)
{
    QWidget* target = testing::Controls(*m_window).inputBox->viewport();
    const QPoint at = target->rect().center();
    // As a file manager offers it: copy, move or link, the move set.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    dropped.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &dropped);
    QVERIFY(enter.isAccepted());
    QVERIFY(dropped.isAccepted());
    // Files taken are copied, not moved away from where they are.
    if (list()->count() > 0)
        QCOMPARE(dropped.dropAction(), Qt::CopyAction);
    delete data;
}

// The button's menu from the keyboard; files in one dialog, a folder in the other; each listed with its size or as a folder,
// the list named for a screen reader; the second dialog opens where the first was left.
void TestAttachments::chosenInTheDialogs()
{
    QCOMPARE(attachButton()->text(), QStringLiteral("&A附加文件…"));
    QCOMPARE(attachButton()->accessibleName(), QStringLiteral("附加文件"));
    QVERIFY(list()->isHidden());
    // Alt+A pops its menu up under it, without waiting in it.
    auto* menu = attachButton()->findChild<QMenu*>();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), attachButton()->mapToGlobal(QPoint(0, attachButton()->height())));
    menu->hide();
    const QString report = makeFile(QStringLiteral("季度报告.pdf"), 3000000);
    const QString notes = makeFile(QStringLiteral("notes.txt"), 5);
    choose(QStringLiteral("文件(&F)…"), {report, notes});
    QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("照片")));
    choose(QStringLiteral("文件夹(&D)…"), {m_folder.filePath(QStringLiteral("照片"))});
    QCOMPARE(m_asked.size(), 2);
    QCOMPARE(m_asked[0].title, QStringLiteral("附加文件"));
    QCOMPARE(m_asked[0].folder, false);
    QCOMPARE(m_asked[0].folderShown, QDir::homePath());
    QCOMPARE(m_asked[1].title, QStringLiteral("附加文件夹"));
    QCOMPARE(m_asked[1].folder, true);
    QCOMPARE(m_asked[1].folderShown, m_folder.path());
    QCOMPARE(shown(),
             (QStringList{QStringLiteral("季度报告.pdf（2.9 MB）"),
                          QStringLiteral("notes.txt（5字节）"), QStringLiteral("照片（文件夹）")}));
    QVERIFY(list()->isVisible());
    QCOMPARE(list()->accessibleName(), QStringLiteral("附加的文件：3个"));
    QCOMPARE(list()->item(0)->toolTip(), report);
    // A cancelled dialog adds nothing.
    choose(QStringLiteral("文件(&F)…"), {});
    QCOMPARE(list()->count(), 3);
}

void TestAttachments::droppedOntoTheInputBox_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("taken");
    QTest::newRow("local files") << QStringList{QStringLiteral("a.txt"), QStringLiteral("b c.txt")}
                                 << true;
    QTest::newRow("a file and a folder")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("照片")} << true;
    QTest::newRow("a web page") << QStringList{QStringLiteral("https://example.org/a.txt")}
                                << false;
    QTest::newRow("a file and a web page")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("https://example.org/a.txt")}
        << false;
    QTest::newRow("a file that is gone") << QStringList{QStringLiteral("gone.txt")} << false;
}

// What a file manager drags: text/uri-list, with the paths as text too. Local files and
// folders that exist are attached and nothing is typed into the box; anything else is left
// to the box, which takes it as text.
void TestAttachments::droppedOntoTheInputBox()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, taken);
    makeFile(QStringLiteral("a.txt"), 1);
    makeFile(QStringLiteral("b c.txt"), 2);
    QVERIFY(QDir(m_folder.path()).mkpath(QStringLiteral("照片")));
    QList<QUrl> dragged;
    for (const QString& url : urls)
        dragged.append(url.contains(u':') ? QUrl(url)
                                          : QUrl::fromLocalFile(m_folder.filePath(url)));
    auto* data = new QMimeData;
    data->setUrls(dragged);
    QStringList asText;
    for (const QUrl& url : dragged)
        asText.append(url.toString());
    data->setText(asText.join(u'\n'));
    QVERIFY(data->hasFormat(QStringLiteral("text/uri-list")));
    drop(data);
    const QString typed = testing::Controls(*m_window).inputBox->toPlainText();
    if (taken) {
        QStringList expected;
        for (const QString& url : urls)
            expected.append(url == QStringLiteral("照片") ? QStringLiteral("照片（文件夹）")
                            : url == QStringLiteral("a.txt") ? QStringLiteral("a.txt（1字节）")
                                                             : QStringLiteral("b c.txt（2字节）"));
        QCOMPARE(shown(), expected);
        QCOMPARE(typed, QString());
    } else {
        QCOMPARE(list()->count(), 0);
        QVERIFY(list()->isHidden());
        QCOMPARE(typed, asText.join(u'\n'));
    }
}

// Delete (or Backspace) in the list removes the current row; the last one gone, the list
// hides and the keyboard goes back to the input box.
void TestAttachments::removedFromTheKeyboard()
{
    choose(QStringLiteral("文件(&F)…"),
           {makeFile(QStringLiteral("1.txt"), 1), makeFile(QStringLiteral("2.txt"), 1),
            makeFile(QStringLiteral("3.txt"), 1)});
    list()->setFocus(Qt::TabFocusReason);
    list()->setCurrentRow(1);
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(shown(),
             (QStringList{QStringLiteral("1.txt（1字节）"), QStringLiteral("3.txt（1字节）")}));
    QCOMPARE(list()->currentRow(), 1);
    QTest::keyClick(list(), Qt::Key_Backspace);
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(list()->count(), 0);
    QVERIFY(list()->isHidden());
    QCOMPARE(QApplication::focusWidget(), testing::Controls(*m_window).inputBox);
}

// Ten at most, as one message offers: the eleventh is not attached and the status line
// says why; a file attached twice is listed once.
void TestAttachments::atMostTenAndNoneTwice()
{
    QStringList paths;
    for (int n = 1; n <= 11; ++n)
        paths.append(makeFile(QStringLiteral("%1.txt").arg(n), 1));
    choose(QStringLiteral("文件(&F)…"), paths.first(3));
    choose(QStringLiteral("文件(&F)…"), paths.first(3));
    QCOMPARE(list()->count(), 3);
    choose(QStringLiteral("文件(&F)…"), paths);
    QCOMPARE(list()->count(), Core::kMostAttachments);
    // (a refresh may still be said after it)
    QVERIFY(testing::Controls(*m_window).statusLine->text().startsWith(
        QStringLiteral("一条信息最多附加10个文件或文件夹。")));
}

// A send the core refuses (no target) leaves the files attached for the next try.
void TestAttachments::keptWhenTheSendIsRefused()
{
    choose(QStringLiteral("文件(&F)…"), {makeFile(QStringLiteral("a.txt"), 1)});
    const testing::Controls ui(*m_window);
    ui.targetBox->clear();
    ui.inputBox->setPlainText(QStringLiteral("给你文件"));
    ui.sendButton->click();
    QCOMPARE(shown(), QStringList{QStringLiteral("a.txt（1字节）")});
    QCOMPARE(ui.inputBox->toPlainText(), QStringLiteral("给你文件"));
}

void TestAttachments::listTakesTheBottomOfTheInputBox_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("design size") << QSize(639, 458);
    QTest::newRow("larger") << QSize(900, 700);
}

// While the list shows, it and the input box share the box's room without covering each
// other, at any window size; once it hides, the box has all of it again.
void TestAttachments::listTakesTheBottomOfTheInputBox()
{
    QFETCH(QSize, size);
    m_window->resize(size);
    QPlainTextEdit* input = testing::Controls(*m_window).inputBox;
    const QRect whole = input->geometry();
    choose(QStringLiteral("文件(&F)…"), {makeFile(QStringLiteral("a.txt"), 1)});
    QVERIFY(!input->geometry().intersects(list()->geometry()));
    QCOMPARE(input->geometry().top(), whole.top());
    QCOMPARE(list()->geometry().bottom(), whole.bottom());
    QCOMPARE(list()->geometry().left(), whole.left());
    QCOMPARE(list()->geometry().width(), whole.width());
    QVERIFY(input->height() >= 50);
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(input->geometry(), whole);
}

QTEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
