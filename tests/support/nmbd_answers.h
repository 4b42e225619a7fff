#pragma once

#include <QByteArray>

// Answers captured from a real nmbd ("netbios name = WINBOX", workgroup OMBRELTEST, at
// 10.78.0.13) to the program's own NetBIOS requests.
namespace testing {

// To nodeStatusRequest(0x4321): WINBOX<00> <03> <20> unique, OMBRELTEST<00> <1e> group,
// then the statistics.
inline const QByteArray kNmbdNodeStatus = QByteArray::fromHex(
    "43218400000000010000000020434b414141414141414141414141414141414141414141414141414141414141"
    "00002100010000000000890557494e424f5820202020202020202000040057494e424f58202020202020202020"
    "03040057494e424f582020202020202020202004004f4d4252454c5445535420202020200084004f4d425245"
    "4c5445535420202020201e84000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000");

// To nameQueryRequest("WINBOX", 0x5555): WINBOX<00> is at 10.78.0.13.
inline const QByteArray kNmbdNameQuery = QByteArray::fromHex(
    "555585800000000100000000204648454a454f45434550464943414341434143414341434143414341434141"
    "4100002000010003f480000600000a4e000d");

// `answer` with the transaction id of another request.
inline QByteArray withTransactionId(QByteArray answer, quint16 id)
{
    answer[0] = char(id >> 8);
    answer[1] = char(id & 0xFF);
    return answer;
}

} // namespace testing
