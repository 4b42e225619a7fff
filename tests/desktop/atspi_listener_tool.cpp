// What a screen reader hears of the desktop's programs, for the desktop tests: a client of the
// accessibility bus (found through org.a11y.Bus on DBUS_SESSION_BUS_ADDRESS) that registers for
// the objects that come into view, as a screen reader does, prints "ready", and then one JSON
// line {"role": ..., "name": ...} for each object shown, with its AT-SPI role number and name
// as the screen reader reads them from the program.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Listener : public QObject
{
    Q_OBJECT

  public:
    explicit Listener(QDBusConnection bus) : m_bus(bus) {}

  public slots:
    void onStateChanged(const QDBusMessage& signal)
    {
        const QList<QVariant> arguments = signal.arguments();
        if (arguments.size() < 2 || arguments[0].toString() != QLatin1String("showing") ||
            arguments[1].toInt() != 1)
            return;
        QDBusMessage getRole = QDBusMessage::createMethodCall(
            signal.service(), signal.path(), QStringLiteral("org.a11y.atspi.Accessible"),
            QStringLiteral("GetRole"));
        const QDBusReply<uint> role = m_bus.call(getRole);
        QDBusMessage getName = QDBusMessage::createMethodCall(
            signal.service(), signal.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        getName << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
        const QDBusReply<QDBusVariant> name = m_bus.call(getName);
        printLine(
            QJsonDocument(QJsonObject{{QStringLiteral("role"), qint64(role.value())},
                                      {QStringLiteral("name"), name.value().variant().toString()}})
                .toJson(QJsonDocument::Compact));
    }

  private:
    QDBusConnection m_bus;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QDBusReply<QString> address =
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (!address.isValid()) {
        std::fprintf(stderr, "atspi_listener_tool: no accessibility bus: %s\n",
                     qUtf8Printable(address.error().message()));
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
    Listener listener(bus);
    if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                     QStringLiteral("StateChanged"), &listener,
                     SLOT(onStateChanged(QDBusMessage)))) {
        std::fprintf(stderr, "atspi_listener_tool: cannot listen: %s\n",
                     qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    QDBusMessage registration = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registration << QStringLiteral("object:state-changed:showing");
    const QDBusMessage registered = bus.call(registration);
    if (registered.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "atspi_listener_tool: cannot register: %s\n",
                     qUtf8Printable(registered.errorMessage()));
        return 1;
    }
    printLine("ready");
    return app.exec();
}

#include "atspi_listener_tool.moc"
