// Test driver: the real main window with the real startup sequence, remote-controlled
// over stdin/stdout so LAN tests can run one copy per simulated computer.
//
// Protocol: one JSON object per line in each direction. A request names its command in
// "cmd" and may carry an "id", which its reply repeats. Every reply has "ok" (false with
// an "error" text when the request could not be done). Requests are read while a send or a
// refresh runs, so a reply can overtake the reply of an earlier, still running request:
// match replies by "id".
//
// Lines the driver sends without a request:
//   {"event":"ready", ...state}           startup done, window shown
//   {"event":"refused", "boxes":[...]}    startup refused to run (another copy); the driver ends
//
// Requests (form names are the controls' object names, e.g. "按钮发送信息"):
//   {"cmd":"state"}  -> history (exact text), target, input (CR LF line ends), signature,
//                       computers (list item texts), status (status line),
//                       accessible {computers, target} (what a screen reader reads of them),
//                       appState {hostName, subnetPrefix, listenPort, scanLimit,
//                       refreshInProgress, cancelRequested},
//                       window {visible, minimized, active, windowHidden}, progress {visible, value, maximum}
//   {"cmd":"control","name":F}  -> text, enabled, visible, accessibleName of the control F
//                                  (and value, maximum of a progress bar; items of a list)
//   {"cmd":"set_text","name":F,"text":T}       sets the text of an edit box
//   {"cmd":"click","name":F}                   clicks a button; replies after its handler returned
//                                              and the send or refresh it started has ended
//   {"cmd":"key","name":F,"key":K,"modifiers":["ctrl","shift","alt","keypad"]}
//                         K is a Qt key name without "Key_" (Return, Escape, A); a Ctrl+Return
//                         that sends is replied to once the send has ended
//   {"cmd":"select","row":N} or {"cmd":"select","text":T}   clicks a computer list item
//   {"cmd":"menu","text":T}                     triggers the tray menu item captioned T
//   {"cmd":"wait_history","text":T,"count":N,"timeout_ms":M}
//        waits until the history holds T at least N times (default 1); replies ok true/false,
//        "found" (occurrences), and "last_change" (wall-clock seconds of the last history change)
//   {"cmd":"boxes"}                  -> message boxes shown so far: [{title,text,icon,buttons}]
//   {"cmd":"answer_boxes","button":B}
//        answer later message boxes with B (Yes, No, Ok, Cancel); default Yes
//   {"cmd":"answer_save","path":P}       answer later save dialogs with P ("" cancels); default ""
//   {"cmd":"save_requests"}          -> save dialogs shown so far: [{title,filter,defaultSuffix,proposed}]
//   {"cmd":"answer_open","paths":[P,...]}  answer later file and folder dialogs with P ([] cancels)
//   {"cmd":"button_menu","name":F,"text":T}  triggers the item captioned T of the menu button F pops up
//   {"cmd":"quit"}                       replies, then ends the driver
#include "app/dialogs.h"
#include "app/main_window.h"
#include "support/window_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void writeLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString controlText(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(control))
        return edit->toPlainText();
    return {};
}

class Driver : public QObject
{
  public:
    explicit Driver(MainWindow& window)
        : m_window(window), m_ui(window), m_stdin(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_stdin, &QSocketNotifier::activated, this, &Driver::readRequests);
        const auto historyChanged = [this] {
            m_lastHistoryChange = QDateTime::currentMSecsSinceEpoch();
        };
        connect(&m_window.core().history, &History::textAppended, this, historyChanged);
        connect(&m_window.core().history, &History::textReset, this, historyChanged);
        m_waitTimer.setInterval(5);
        connect(&m_waitTimer, &QTimer::timeout, this, &Driver::checkWaits);
    }

    QJsonObject state() const
    {
        const AppState& s = m_window.core().state;
        QJsonArray computers;
        for (int row = 0; row < m_ui.computerList->count(); ++row)
            computers.append(m_ui.computerList->item(row)->text());
        // What a screen reader reads out.
        QJsonArray spokenComputers;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_ui.computerList);
        for (int i = 0; list && i < list->childCount(); ++i) {
            if (list->child(i)->role() == QAccessible::ListItem)
                spokenComputers.append(list->child(i)->text(QAccessible::Name));
        }
        // With no screen reader running, Qt tells the list's interface nothing of a later
        // refresh, and its rows would read empty: the next read asks a fresh one.
        if (list && !QAccessible::isActive())
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(list));
        QAccessibleInterface* target = QAccessible::queryAccessibleInterface(m_ui.targetBox);
        return {
            {"history", m_window.core().history.text()},
            {"target", m_ui.targetBox->text()},
            {"input", m_window.inputText()},
            {"signature", m_ui.signatureBox->text()},
            {"computers", computers},
            {"accessible",
             QJsonObject{{"computers", spokenComputers},
                         {"target", target ? target->text(QAccessible::Value) : QString()}}},
            {"status", m_ui.statusLine->text()},
            {"appState", QJsonObject{{"hostName", s.hostName},
                                     {"subnetPrefix", s.subnetPrefix},
                                     {"listenPort", s.listenPort},
                                     {"scanLimit", s.scanLimit},
                                     {"refreshInProgress", s.refreshInProgress},
                                     {"cancelRequested", s.cancelRequested}}},
            {"window", QJsonObject{{"visible", m_window.isVisible()},
                                   {"minimized", m_window.isMinimized()},
                                   {"active", m_window.isActiveWindow()},
                                   {"windowHidden", m_window.windowHidden()}}},
            {"progress", QJsonObject{{"visible", m_ui.progressBar->isVisible()},
                                     {"value", m_ui.progressBar->value()},
                                     {"maximum", m_ui.progressBar->maximum()}}},
        };
    }

    void answerDialogs()
    {
        dialogs::setMessageBoxResponder([this](const dialogs::MessageBoxRequest& request) {
            m_boxes.append(QJsonObject{{"title", request.title},
                                       {"text", request.text},
                                       {"icon", int(request.icon)},
                                       {"buttons", int(request.buttons)}});
            return m_boxAnswer;
        });
        dialogs::setOpenResponder([this](const dialogs::OpenRequest&) { return m_openAnswer; });
        dialogs::setSaveFileResponder([this](const dialogs::SaveFileRequest& request) {
            m_saveRequests.append(QJsonObject{{"title", request.title},
                                              {"filter", request.filter},
                                              {"defaultSuffix", request.defaultSuffix},
                                              {"proposed", request.proposed}});
            return m_saveAnswer;
        });
    }

    QJsonArray boxes() const { return m_boxes; }

  private:
    struct Wait
    {
        QJsonValue id;
        QString text;
        qsizetype count;
        qint64 deadline;
    };

    void readRequests()
    {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // The test went away: nothing can talk to us any more.
            m_stdin.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        m_input.append(chunk, got);
        // Requests run from posted events, not inside this notifier's own dispatch: the event
        // loop does not enter a notifier again while it runs, so a handler that waits while
        // events run (the refresh) would otherwise hear no further request until it ends.
        QMetaObject::invokeMethod(this, &Driver::runNextRequest, Qt::QueuedConnection);
    }

    void runNextRequest()
    {
        // Each line is taken out before it runs: a handler may process events and land here again.
        const qsizetype end = m_input.indexOf('\n');
        if (end < 0)
            return;
        const QByteArray line = m_input.left(end);
        m_input.remove(0, end + 1);
        if (m_input.contains('\n'))
            QMetaObject::invokeMethod(this, &Driver::runNextRequest, Qt::QueuedConnection);
        if (!line.trimmed().isEmpty())
            handle(line);
    }

    void handle(const QByteArray& line)
    {
        QJsonParseError error;
        const QJsonObject request = QJsonDocument::fromJson(line, &error).object();
        QJsonObject reply;
        if (error.error != QJsonParseError::NoError)
            reply = failure(QStringLiteral("bad JSON: ") + error.errorString());
        else if (request.value("cmd") == QStringLiteral("wait_history"))
            return startWait(request);
        else if (const WorkStarted work = workStartedBy(request); work != WorkStarted::None)
            return runToTheEnd(request, work);
        else
            reply = run(request);
        if (request.contains("id"))
            reply.insert("id", request.value("id"));
        writeLine(reply);
        if (request.value("cmd") == QStringLiteral("quit"))
            QCoreApplication::exit(0);
    }

    // A send or a refresh goes on in the event loop after the click or key that starts it;
    // the reply waits for its end, as the test reads what it did.
    enum class WorkStarted { None, Send, Refresh };
    WorkStarted workStartedBy(const QJsonObject& request) const
    {
        const QString cmd = request.value("cmd").toString();
        const QWidget* widget = control(request);
        if (!widget || !widget->isEnabled())
            return WorkStarted::None;
        if (cmd == "click" && widget == m_ui.refreshButton)
            return WorkStarted::Refresh;
        if (cmd == "click" && (widget == m_ui.sendButton || widget == m_ui.broadcastButton ||
                               widget == m_ui.messengerButton))
            return WorkStarted::Send;
        const QString key = request.value("key").toString();
        const QJsonArray modifiers = request.value("modifiers").toArray();
        if (cmd == "key" && widget == m_ui.inputBox && (key == "Return" || key == "Enter") &&
            modifiers.contains(QJsonValue("ctrl")) && m_ui.sendButton->isEnabled())
            return WorkStarted::Send;
        return WorkStarted::None;
    }

    void runToTheEnd(const QJsonObject& request, WorkStarted work)
    {
        auto* waiter = new QObject(this);
        const auto replyOnce = [waiter, id = request.value("id")](const QJsonObject& reply) {
            if (waiter->property("replied").toBool())
                return;
            waiter->setProperty("replied", true);
            waiter->deleteLater();
            QJsonObject withId = reply;
            if (!id.isUndefined())
                withId.insert("id", id);
            writeLine(withId);
        };
        Core& core = m_window.core();
        if (work == WorkStarted::Send)
            connect(&core, &Core::sendEnded, waiter, [replyOnce] { replyOnce(success()); });
        else
            connect(&core, &Core::refreshEnded, waiter, [replyOnce] { replyOnce(success()); });
        const QJsonObject reply = run(request);
        // A refused refresh starts nothing; a failed request did nothing.
        if (!reply.value("ok").toBool() ||
            (work == WorkStarted::Refresh && !core.state.refreshInProgress))
            replyOnce(reply);
    }

    static QJsonObject failure(const QString& error) { return {{"ok", false}, {"error", error}}; }
    static QJsonObject success(QJsonObject reply = {})
    {
        reply.insert("ok", true);
        return reply;
    }

    QWidget* control(const QJsonObject& request) const
    {
        return m_window.findChild<QWidget*>(request.value("name").toString());
    }

    QJsonObject run(const QJsonObject& request)
    {
        const QString cmd = request.value("cmd").toString();
        if (cmd == "state")
            return success(state());
        if (cmd == "boxes")
            return success({{"boxes", m_boxes}});
        if (cmd == "save_requests")
            return success({{"requests", m_saveRequests}});
        if (cmd == "answer_boxes")
            return answerBoxes(request.value("button").toString());
        if (cmd == "answer_save") {
            m_saveAnswer = request.value("path").toString();
            return success();
        }
        if (cmd == "answer_open") {
            m_openAnswer.clear();
            for (const QJsonValue& path : request.value("paths").toArray())
                m_openAnswer.append(path.toString());
            return success();
        }
        if (cmd == "menu")
            return triggerMenu(request.value("text").toString());
        if (cmd == "select")
            return select(request);
        if (cmd == "quit")
            return success();

        QWidget* widget = control(request);
        if (cmd == "control" || cmd == "set_text" || cmd == "click" || cmd == "key" ||
            cmd == "button_menu") {
            if (!widget)
                return failure(QStringLiteral("no control named ") +
                               request.value("name").toString());
        } else {
            return failure(QStringLiteral("unknown command ") + cmd);
        }
        if (cmd == "control") {
            QJsonObject found{{"text", controlText(widget)},
                              {"enabled", widget->isEnabled()},
                              {"visible", widget->isVisible()},
                              {"accessibleName", widget->accessibleName()}};
            if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) {
                found.insert("value", bar->value());
                found.insert("maximum", bar->maximum());
            }
            if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
                QJsonArray items;
                for (int row = 0; row < list->count(); ++row)
                    items.append(list->item(row)->text());
                found.insert("items", items);
            }
            return success(found);
        }
        if (cmd == "set_text")
            return setText(widget, request.value("text").toString());
        if (cmd == "button_menu")
            return triggerButtonMenu(widget, request.value("text").toString());
        if (cmd == "click") {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (!button)
                return failure(QStringLiteral("not a button"));
            button->click();
            return success();
        }
        return pressKey(widget, request);
    }

    static QJsonObject setText(QWidget* widget, const QString& text)
    {
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->setText(text);
        else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
            edit->setPlainText(text);
        else
            return failure(QStringLiteral("not an edit box"));
        return success();
    }

    static QJsonObject pressKey(QWidget* widget, const QJsonObject& request)
    {
        const QMetaEnum keys = QMetaEnum::fromType<Qt::Key>();
        bool known = false;
        const int key =
            keys.keyToValue(("Key_" + request.value("key").toString()).toLatin1(), &known);
        if (!known)
            return failure(QStringLiteral("unknown key ") + request.value("key").toString());
        Qt::KeyboardModifiers modifiers;
        for (const QJsonValue& name : request.value("modifiers").toArray()) {
            const QString modifier = name.toString().toLower();
            if (modifier == "ctrl")
                modifiers |= Qt::ControlModifier;
            else if (modifier == "shift")
                modifiers |= Qt::ShiftModifier;
            else if (modifier == "alt")
                modifiers |= Qt::AltModifier;
            else if (modifier == "keypad")
                modifiers |= Qt::KeypadModifier;
            else
                return failure(QStringLiteral("unknown modifier ") + modifier);
        }
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key(key), modifiers);
        return success();
    }

    QJsonObject select(const QJsonObject& request)
    {
        QListWidget* list = m_ui.computerList;
        QListWidgetItem* item = nullptr;
        if (request.contains("row"))
            item = list->item(request.value("row").toInt());
        else if (const auto found =
                     list->findItems(request.value("text").toString(), Qt::MatchExactly);
                 !found.isEmpty())
            item = found.constFirst();
        if (!item)
            return failure(QStringLiteral("no such computer list item"));
        // A real click, so whichever list signal the program listens to fires as for a user.
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
        return success();
    }

    QJsonObject triggerMenu(const QString& text)
    {
        for (QAction* action : m_ui.trayMenu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return success();
            }
        }
        return failure(QStringLiteral("no tray menu item ") + text);
    }

    static QJsonObject triggerButtonMenu(QWidget* widget, const QString& text)
    {
        const auto* button = qobject_cast<QPushButton*>(widget);
        const auto* menu = button ? button->findChild<QMenu*>() : nullptr;
        if (!menu)
            return failure(QStringLiteral("not a button with a menu"));
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return success();
            }
        }
        return failure(QStringLiteral("no menu item ") + text);
    }

    QJsonObject answerBoxes(const QString& button)
    {
        const QMetaObject& box = QMessageBox::staticMetaObject;
        const QMetaEnum buttons = box.enumerator(box.indexOfEnumerator("StandardButtons"));
        bool known = false;
        const int value = buttons.keyToValue(button.toLatin1(), &known);
        if (!known)
            return failure(QStringLiteral("unknown button ") + button);
        m_boxAnswer = QMessageBox::StandardButton(value);
        return success();
    }

    void startWait(const QJsonObject& request)
    {
        m_waits.append(
            {request.value("id"), request.value("text").toString(),
             qsizetype(request.value("count").toInteger(1)),
             QDateTime::currentMSecsSinceEpoch() + request.value("timeout_ms").toInteger(5000)});
        checkWaits();
        if (!m_waits.isEmpty())
            m_waitTimer.start();
    }

    void checkWaits()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (qsizetype i = 0; i < m_waits.size();) {
            const Wait& wait = m_waits.at(i);
            const qsizetype found = m_window.core().history.text().count(wait.text);
            if (found < wait.count && now < wait.deadline) {
                ++i;
                continue;
            }
            QJsonObject reply{{"ok", found >= wait.count},
                              {"found", found},
                              {"last_change", double(m_lastHistoryChange) / 1000.0}};
            if (found < wait.count)
                reply.insert("error", QStringLiteral("timed out; history: ") +
                                          m_window.core().history.text());
            if (!wait.id.isUndefined())
                reply.insert("id", wait.id);
            writeLine(reply);
            m_waits.removeAt(i);
        }
        if (m_waits.isEmpty())
            m_waitTimer.stop();
    }

    MainWindow& m_window;
    testing::Controls m_ui;
    QSocketNotifier m_stdin;
    QByteArray m_input;
    QTimer m_waitTimer;
    QList<Wait> m_waits;
    qint64 m_lastHistoryChange = 0;
    QJsonArray m_boxes;
    QJsonArray m_saveRequests;
    QMessageBox::StandardButton m_boxAnswer = QMessageBox::Yes;
    QString m_saveAnswer;
    QStringList m_openAnswer;
};

} // namespace

int main(int argc, char* argv[])
{
    // The same start as the program's own main().
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ombrel"));
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    // The program's --interface option, as its main() passes it on.
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype option = arguments.indexOf(QStringLiteral("--interface"));
        option >= 0 && option + 1 < arguments.size())
        window.core().useInterface(arguments.at(option + 1));
    Driver driver(window);
    driver.answerDialogs();
    if (!window.runStartupSequence()) {
        writeLine({{"event", "refused"}, {"boxes", driver.boxes()}});
        return 0;
    }
    QTimer::singleShot(0, &driver, [&driver] {
        QJsonObject ready = driver.state();
        ready.insert("event", "ready");
        writeLine(ready);
    });
    return app.exec();
}
