#include "app/about_window.h"

#include "app/clickable_label.h"
#include "history/credits.h"

#include <QDesktopServices>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QTextEdit>
#include <QUrl>

namespace {

const QString kAboutWindowName = QStringLiteral("关于窗口");
const QColor kLightBackground(244, 240, 232);

// The window's beige is a light theme's: under a dark one (light text) the window takes the
// theme's own background, so every text stays readable. Painted, not set in the palette, so
// a theme changed while the window is open is followed too.
class AboutWindow : public QWidget
{
  public:
    explicit AboutWindow(QWidget& owner) : QWidget(&owner, Qt::Dialog) {}

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const bool lightTheme = palette().color(QPalette::WindowText).lightness() <
                                palette().color(QPalette::Window).lightness();
        QPainter(this).fillRect(rect(),
                                lightTheme ? kLightBackground : palette().color(QPalette::Window));
    }
};

// One Tab stop per link, opened by a click or by Enter or Space (a rich-text label's own
// link handling needs a second Tab to reach the link inside it).
void makeLink(QWidget* parent, const char* formName, const QString& url, const QString& caption,
              int top)
{
    auto* link =
        new ClickableLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url, caption), parent);
    link->setObjectName(QString::fromUtf8(formName));
    link->setGeometry(0, top, 240, 20);
    link->setAlignment(Qt::AlignCenter);
    link->setTextFormat(Qt::RichText);
    link->setCursor(Qt::PointingHandCursor);
    link->setAccessibleName(caption);
    link->setAccessibleDescription(url);
    QObject::connect(link, &ClickableLabel::clicked, link,
                     [url] { QDesktopServices::openUrl(QUrl(url)); });
}

QWidget* createAboutWindow(QWidget& owner)
{
    // A top-level window of its own, destroyed with the main window; the Dialog type makes
    // the main window its owner on the desktop (it stays above it). Not modal.
    auto* about = new AboutWindow(owner);
    about->setObjectName(kAboutWindowName);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QStringLiteral("关于Ombrel Messenger"));
    about->move(50, 50);
    about->setFixedSize(245, 130);
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), about);
    QObject::connect(close, &QShortcut::activated, about, &QWidget::close);

    auto* text = new QTextEdit(about);
    text->setObjectName(QStringLiteral("编辑框1"));
    // What a screen reader says when the window opens on it.
    text->setAccessibleName(QStringLiteral("程序说明"));
    // Taller and wider than the 207 x 41 of the first design, whose box cut off the
    // third line once the credits line wraps.
    text->setGeometry(8, 6, 229, 62);
    text->setReadOnly(true);
    // Read-only text takes no Tab: it moves on to the links.
    text->setTabChangesFocus(true);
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
    text->setFocus(Qt::OtherFocusReason);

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
