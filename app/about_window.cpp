#include "app/about_window.h"

#include "history/credits.h"

#include <QLabel>
#include <QTextEdit>

namespace {

const QString kAboutWindowName = QStringLiteral("关于窗口");

QLabel* makeLink(QWidget* parent, const char* formName, const QString& url, const QString& caption,
                 int top)
{
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url, caption), parent);
    link->setObjectName(QString::fromUtf8(formName));
    link->setGeometry(0, top, 240, 20);
    link->setAlignment(Qt::AlignCenter);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    return link;
}

QWidget* createAboutWindow(QWidget& owner)
{
    // A top-level window of its own, destroyed with the main window; the Dialog type makes
    // the main window its owner on the desktop (it stays above it). Not modal.
    auto* about = new QWidget(&owner, Qt::Dialog);
    about->setObjectName(kAboutWindowName);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QStringLiteral("关于Ombrel Messenger"));
    about->move(50, 50);
    about->setFixedSize(245, 130);
    QPalette palette = about->palette();
    palette.setColor(QPalette::Window, QColor(244, 240, 232));
    about->setPalette(palette);
    about->setAutoFillBackground(true);

    auto* text = new QTextEdit(about);
    text->setObjectName(QStringLiteral("编辑框1"));
    // Taller and wider than the 207 x 41 of the first design, whose box cut off the
    // third line once the credits line wraps.
    text->setGeometry(8, 6, 229, 62);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->viewport()->setAutoFillBackground(false);
    text->document()->setDocumentMargin(0);
    QFont small = text->font();
    small.setPixelSize(11);
    text->setFont(small);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setPlainText(aboutText());
    text->selectAll();
    text->setAlignment(Qt::AlignCenter);
    text->moveCursor(QTextCursor::Start);

    makeLink(about, "超级链接框1", QStringLiteral("https://www.qt.io"),
             QStringLiteral("Qt官方网站"), 72);
    makeLink(about, "超级链接框2", credits::webAddress(), QStringLiteral("Ombrel主页"), 94);
    return about;
}

} // namespace

QString aboutText()
{
    const QString crLf = QStringLiteral("\r\n");
    return credits::programTitle() + crLf + credits::creditsText() + crLf +
           QStringLiteral("本程序使用C++和Qt编写");
}

void openAboutWindow(QWidget& window)
{
    auto* about = window.findChild<QWidget*>(kAboutWindowName, Qt::FindDirectChildrenOnly);
    if (!about)
        about = createAboutWindow(window);
    about->show();
    about->raise();
    about->activateWindow();
}
