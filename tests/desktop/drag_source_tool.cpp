// A file manager's drag, for the desktop tests: a small window (titled "drag-source") that,
// when the mouse is pressed in it, starts an X drag and drop (XDND) of the files named on
// the command line as a file manager offers them: text/uri-list, and the same URLs as
// text/plain. The test moves the pointer (xdotool) to where it drops, and releases. Prints
// "ready" once its window is shown, then "ended ACTION" (copy, move, link or none) once the
// drag is over.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget
{
  public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag-source"));
        resize(120, 80);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        QStringList asText;
        for (const QUrl& url : m_urls)
            asText.append(url.toString());
        data->setText(asText.join(u'\n'));
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // Runs until the button is released over a target (or Esc).
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
        const char* name = action == Qt::CopyAction   ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("ended %s\n", name);
        std::fflush(stdout);
    }

    // Something drawn, so that the test sees the window painted.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("drag"));
    }

    void showEvent(QShowEvent*) override
    {
        std::printf("ready\n");
        std::fflush(stdout);
    }

  private:
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (const QString& path : QApplication::arguments().mid(1))
        urls.append(path.contains(u':') ? QUrl(path) : QUrl::fromLocalFile(path));
    DragSource source(urls);
    source.show();
    return application.exec();
}
