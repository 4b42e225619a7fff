/*
 * Makes a label act as a link, and another as the handle a window is dragged by. A mouse click, a
 * key and a screen reader's press on a ClickableLabel end in the same clicked() signal, to which
 * the owner connects the action. The first ClickableLabel installs the factory that wraps such
 * labels in an AccessibleLink. TitleLabel paints its own caption and hands a left press to the
 * window system as a move.
 */
#include "app/clickable_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QWindow>

namespace {

// A screen reader calls it a link, and opens it with the link's own action.
class AccessibleLink : public QAccessibleWidget
{
  public:
    explicit AccessibleLink(ClickableLabel* link)
        : QAccessibleWidget(link, QAccessible::Link), m_link(link)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // text() is the label's raw text, markup included, so a rich-text link needs an accessible
        // name, as makeLink gives it.
        if (kind == QAccessible::Name && m_link->accessibleName().isEmpty())
            return m_link->text();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            emit m_link->clicked();
        else
            QAccessibleWidget::doAction(action);
    }

  private:
    ClickableLabel* m_link;
};

QAccessibleInterface* linkFor(const QString& className, QObject* object)
{
    // The name comes from the object's own meta-object or a base's, so a match makes the cast
    // below valid. Null leaves the object to other factories.
    if (className == QLatin1String("ClickableLabel"))
        return new AccessibleLink(static_cast<ClickableLabel*>(object));
    return nullptr;
}

} // namespace

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    static const bool installed = (QAccessible::installFactory(linkFor), true);
    Q_UNUSED(installed);
    setFocusPolicy(Qt::StrongFocus);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A key held down repeats; the first press alone opens the link. Repeats are still
        // accepted, so they do not travel on to the parent.
        if (!event->isAutoRepeat())
            emit clicked();
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void ClickableLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A label draws no focus mark of its own; the style's frame shows where Tab stopped.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

TitleLabel::TitleLabel(QWidget* parent) : QLabel(parent)
{
    QFont boldFont = font();
    boldFont.setBold(true);
    setFont(boldFont);
}

void TitleLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Measured anew at each paint: in a label 240 pixels wide the middle colour falls at x = 120.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(10, 36, 106));
    gradient.setColorAt(0.5, QColor(86, 117, 171));
    gradient.setColorAt(1, QColor(166, 202, 240));
    painter.fillRect(rect(), gradient);
    painter.setPen(Qt::white);
    constexpr int kTextIndent = 3;
    painter.drawText(rect().adjusted(kTextIndent, 0, 0, 0), int(alignment()), text());
}

void TitleLabel::mousePressEvent(QMouseEvent* event)
{
    // windowHandle() is null until the window has been created natively, and then there is nothing
    // to move.
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    QLabel::mousePressEvent(event);
}
