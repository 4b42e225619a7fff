/*
 * Draws a text too wide for the box with its middle elided while the box has no focus. shownText()
 * decides this at each paint, and where it returns the full text the painting is left to
 * QLineEdit. The tooltip follows changes of text and width instead, whatever the focus.
 */
#include "app/eliding_line_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
// QLineEdit's own margin between its contents rectangle and the text.
constexpr int kTextMargin = 2;
} // namespace

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &ElidingLineEdit::followText);
}

QRect ElidingLineEdit::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // With no text margins set, a contents rectangle 100 pixels wide leaves 96 for the text.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
        .marginsRemoved(textMargins())
        .adjusted(kTextMargin, 0, -kTextMargin, 0);
}

QString ElidingLineEdit::shownText() const
{
    if (hasFocus())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, textArea().width());
}

void ElidingLineEdit::followText()
{
    // The whole text under the mouse where the box cannot show it.
    setToolTip(fontMetrics().horizontalAdvance(text()) > textArea().width() ? text() : QString());
}

void ElidingLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    followText();
}

void ElidingLineEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    // Also true without focus where the text fits, since elidedText() then returns it unchanged.
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // QLineEdit's own painting is skipped on this path, so the panel must be drawn here or the box
    // loses its frame.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}
