/*
 * Passes a status text to assistive tools: the first Announcer installs a factory that gives such
 * widgets an alert interface, and announce() renames the widget before it hides and shows it.
 */
#include "app/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* alertFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("Announcer") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget* statusLine) : QWidget(statusLine)
{
    // A static, so the factory is registered once, however many announcers are made.
    static const bool installed = (QAccessible::installFactory(alertFor), true);
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("播报"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

void Announcer::announce(const QString& text)
{
    setAccessibleName(text);
    // Shown anew, so that the same text twice is said twice.
    hide();
    show();
}
