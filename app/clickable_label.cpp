/*
 * Extends QLabel with input handling and painting of its own. One label turns a left-button
 * release or a press of Return, Enter or Space into the same signal, so whoever connects to it
 * need not tell mouse from keyboard, and it draws a frame while focused. The other paints its
 * whole surface itself and hands a left press to the window system, which then moves the window.
 */
#include "app/clickable_label.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QWindow>

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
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
        // A held key keeps sending presses; only the first one emits, so holding Enter opens a
        // link once. The repeats are still accepted, so they do not pass on to the parent widget.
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
    // The handle is null until the top-level window has a native window.
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    QLabel::mousePressEvent(event);
}
