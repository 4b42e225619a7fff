#include "app/history_view.h"

#include <QScrollBar>
#include <QTextCursor>

HistoryView::HistoryView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // A keyboard user scrolls and copies with the caret keys, as a mouse user selects.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
}

void HistoryView::setText(const QString& text)
{
    clear();
    appendText(text);
}

void HistoryView::appendText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
