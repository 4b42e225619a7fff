#pragma once

// The numbers in IP Messenger fields: packet numbers and commands in decimal, file IDs in
// decimal, sizes, times and attributes in hex. Each reader takes only digits, at most
// `most` of them, so a peer's field can neither overflow nor run on.

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace links::ipmsg {

std::optional<quint64> decimalNumber(QByteArrayView digits, qsizetype most);
std::optional<quint64> hexNumber(QByteArrayView digits, qsizetype most);

} // namespace links::ipmsg
