#include "messaging/receive.h"

#include "app/main_window.h"
#include "messaging/message_text.h"
#include "platform/datagram_endpoint.h"

#include <QLineEdit>

void onDatagramArrived(MainWindow& window)
{
    const ReceivedMessage message = parseReceivedDatagram(window.datagram->takeReceivedData());
    // A text without a sender field is still shown; only the reply address stays as it was.
    if (message.sender)
        window.targetBox->setText(*message.sender);
    window.appendLine(separatorLine());
    window.appendLine(message.text);
    window.restoreAndRaise();
}
