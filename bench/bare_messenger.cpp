// The reference of the IP Messenger send bench: what a bare Qt Widgets window does to send a
// message and show its receipt. Ctrl+Enter in its input box sends the text to PEER as SENDMSG
// with SENDCHECKOPT from UDP 2425, puts the echo in its history and empties the box; the
// RECVMSG for that packet number puts "信息已送达计算机|PEER|。" under it at once.
//
//     bench_bare_messenger PEER WIDTH HEIGHT
//
// Its history is WIDTH x HEIGHT with its scroll bar always shown, as the program's is in the
// bench: the same widget painting the same lines in the same room.
// Announces itself to PEER (BR_ENTRY), prints "ready", and for each receipt the
// CLOCK_REALTIME second it was read.
#include <QApplication>
#include <QByteArrayList>
#include <QDateTime>
#include <QKeyEvent>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QUdpSocket>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr quint16 kPort = 2425;
constexpr quint32 kBrEntry = 0x01;
constexpr quint32 kSendMsg = 0x20;
constexpr quint32 kRecvMsg = 0x21;
constexpr quint32 kSendCheckOpt = 0x100;

QByteArray packet(quint64 number, quint32 command, const QByteArray& extra)
{
    return "1_bare:" + QByteArray::number(number) + ":bench:bare:" + QByteArray::number(command) +
           ':' + extra + '\0';
}

class InputBox : public QPlainTextEdit
{
  public:
    using QPlainTextEdit::QPlainTextEdit;
    std::function<void()> send;

  protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & Qt::ControlModifier))
            send();
        else
            QPlainTextEdit::keyPressEvent(event);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 4)
        return 2;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const QString peerName = QString::fromLocal8Bit(argv[1]);
    const QHostAddress peer(peerName);
    QUdpSocket socket;
    if (peer.isNull() || !socket.bind(QHostAddress::AnyIPv4, kPort))
        return 1;
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare messenger"));
    window.setGeometry(660, 0, width + 20, height + 220);
    QPlainTextEdit history(&window);
    history.setReadOnly(true);
    history.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    history.setGeometry(10, 10, width, height);
    InputBox input(&window);
    input.setGeometry(10, height + 20, width, 190);

    quint64 number = quint64(QDateTime::currentSecsSinceEpoch());
    QByteArray awaited;
    socket.writeDatagram(packet(++number, kBrEntry, "bare"), peer, kPort);
    input.send = [&] {
        const QString text = input.toPlainText();
        awaited = QByteArray::number(++number);
        socket.writeDatagram(packet(number, kSendMsg | kSendCheckOpt, text.toUtf8()), peer, kPort);
        history.appendPlainText(QStringLiteral("您于") +
                                QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                                QStringLiteral("发送给|") + peerName +
                                QStringLiteral("|的信息：\n") + text);
        input.clear();
    };
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const double at =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            // version:number:user:host:command:extra
            const QByteArrayList fields = datagram.data().split(':');
            if (fields.size() < 6 || (fields[4].toUInt() & 0xFF) != kRecvMsg || awaited.isEmpty() ||
                fields[5].split('\0').constFirst() != awaited)
                continue;
            awaited.clear();
            history.appendPlainText(QStringLiteral("信息已送达计算机|") + peerName +
                                    QStringLiteral("|。"));
            std::printf("%.6f\n", at);
            std::fflush(stdout);
        }
    });
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
