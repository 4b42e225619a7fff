#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The IP Messenger protocol's datagram, spoken by IP Messenger, FeiQ, iptux and their kin on
// UDP 2425:
//   version ":" packet number ":" user ":" host ":" command ":" extra
// The command is a mode (its low byte) with option bits above it; what the extra holds
// depends on the mode. Each packet ends in a NUL.
namespace links::ipmsg {

inline constexpr quint16 kPort = 2425;

// Modes: the command's low byte.
inline constexpr quint32 BrEntry = 0x01;
inline constexpr quint32 BrExit = 0x02;
inline constexpr quint32 AnsEntry = 0x03;
inline constexpr quint32 BrAbsence = 0x04;
inline constexpr quint32 SendMsg = 0x20;
inline constexpr quint32 RecvMsg = 0x21;
inline constexpr quint32 GetInfo = 0x40;
inline constexpr quint32 SendInfo = 0x41;
inline constexpr quint32 kModeMask = 0xFF;

// Option bits of the command.
inline constexpr quint32 AbsenceOpt = 0x100;   // entries: the user is away
inline constexpr quint32 SendCheckOpt = 0x100; // messages: answer with RECVMSG
inline constexpr quint32 BroadcastOpt = 0x400; // messages: sent to everyone; no receipt
inline constexpr quint32 AutoRetOpt = 0x2000;  // messages: an automatic answer; no receipt
inline constexpr quint32 FileAttachOpt = 0x200000;
inline constexpr quint32 Utf8Opt = 0x800000;     // messages: this packet's text is UTF-8
inline constexpr quint32 CapUtf8Opt = 0x1000000; // entries: I read UTF-8

// The most bytes one UDP datagram over IPv4 carries.
inline constexpr qsizetype kMaxPacketBytes = 65507;
// Version, user and host are short words (FeiQ's version, the longest seen, is some 40
// bytes); anything far longer is no peer's packet.
inline constexpr qsizetype kMaxHeaderFieldBytes = 255;

struct Packet
{
    QByteArray version; // "1", "1_iptux 0.8.3", FeiQ's "1_lbt6_0#128#MAC#..."
    quint64 number = 0; // the sender's packet number, as it wrote it
    QByteArray user;    // encoded as the sender's code page: decode with decodePeerText
    QByteArray host;
    quint32 command = 0;
    QByteArray extra; // everything after the fifth ':', the final NUL and all

    quint32 mode() const { return command & kModeMask; }
    bool has(quint32 option) const { return (command & option) != 0; }
};

// The packet a datagram holds, or none when it is not one: fewer than six fields, a header
// field longer than kMaxHeaderFieldBytes or holding a NUL, a version not starting with "1", a packet number
// or command that is not a decimal number (of at most 19 and 10 digits; the command fits 32
// bits), or more than kMaxPacketBytes.
std::optional<Packet> parsePacket(QByteArrayView datagram);

// The datagram for `packet`: its fields joined by ':', with a NUL after the extra. A ':' or
// NUL in the user or host (which the format cannot carry) becomes '_'.
QByteArray buildPacket(const Packet& packet);

// A SENDMSG's text: the extra up to its first NUL (file offers follow that NUL).
QByteArrayView messageText(const Packet& packet);

// What an entry (BR_ENTRY, ANSENTRY, BR_ABSENCE) says of its sender. The extra is
//   nick NUL group NUL
// and then, from iptux, its icon and encoding (icon NUL encoding NUL), or, from IP Messenger,
// the names in UTF-8: NUL-less lines after a line feed,
//   "\n" "UN:" user "\n" "HN:" host "\n" "NN:" nick "\n" "GN:" group "\n"
struct Entry
{
    QByteArray nick; // the sender's code page
    QByteArray group;
    QByteArray encoding; // iptux: the encoding it prefers ("utf-8", "gb18030"), else empty
    // The UTF-8 block's names, where it came.
    std::optional<QString> utf8User, utf8Host, utf8Nick, utf8Group;
};
Entry parseEntry(QByteArrayView extra);

// An entry's extra for our own presence: the nick and group in GB18030 (what FeiQ and a
// Chinese Windows read there), then the UTF-8 block with user, host, nick and group (what
// IP Messenger reads where it reads UTF-8).
QByteArray buildEntryExtra(const QString& user, const QString& host, const QString& nick,
                           const QString& group);

// How a peer's text is encoded.
enum class TextEncoding { Unknown, Utf8, Gb18030 };

// The encoding an entry's encoding field names: UTF-8, or the Chinese code pages (GBK,
// GB2312 and CP936 are subsets of GB18030).
TextEncoding encodingNamed(QByteArrayView name);

// A peer's bytes as text. A packet's UTF8OPT goes first (the text is UTF-8, whatever it
// holds); then what the peer announced it speaks; then strict UTF-8 (bytes valid as UTF-8
// are read so: two Chinese characters in UTF-8 are valid GB18030 far more often than GBK
// text is valid UTF-8); then GB18030, the code page of Chinese Windows.
QString decodePeerText(QByteArrayView bytes, bool utf8Option, TextEncoding announced);

// Our text for a peer: UTF-8 to a peer that reads it (its entry had CAPUTF8OPT), GB18030
// (GBK for every character GBK has) otherwise.
QByteArray encodePeerText(const QString& text, TextEncoding encoding);

} // namespace links::ipmsg
