// The reference for the start-up bench: the least a Qt Widgets program shows, a window
// with one line of text (a flat window would never count as painted).
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("欢迎使用局域网即时通信系统"));
    window.resize(639, 458);
    window.show();
    return application.exec();
}
