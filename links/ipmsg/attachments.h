#pragma once

#include "links/ipmsg/packet.h"
#include "links/message.h"

#include <QList>
#include <QString>

// The files a SENDMSG with FILEATTACHOPT offers, after its text and a NUL, one after another:
//   fileID ":" name ":" size ":" mtime ":" attr [":" extended]... ":" BEL
// The ID is decimal; size, mtime and attr are hex; "::" in the name stands for one ':'.
namespace links::ipmsg {

inline constexpr quint32 GetFileData = 0x60; // TCP: "packetID:fileID:offset", all hex
inline constexpr quint32 ReleaseFiles = 0x61;
inline constexpr quint32 GetDirFiles = 0x62;

// An attribute's low byte: what the entry is.
inline constexpr quint32 FileRegular = 1;
inline constexpr quint32 FileDirectory = 2;
inline constexpr quint32 FileReturnToParent = 3; // in a folder's stream: back out of a folder

// More files than this in one message are not read: no peer offers a thousand files one
// by one (a folder goes as one entry), and each costs a line in the history.
inline constexpr int kMostOfferedFiles = 256;
// A name longer than this (in bytes, as sent) is no file's: file systems keep 255.
inline constexpr qsizetype kMostNameBytes = 1024;

using links::OfferedFile;

// The files the bytes after a SENDMSG's text offer (what follows its first NUL). An entry
// that is not well formed (an ID that is not decimal, a number that is not hex or does not
// fit 64 bits, an empty or overlong name, a kind other than file or folder) is left out; the
// others are read. Names are decoded as the message's text is.
QList<OfferedFile> parseOfferedFiles(QByteArrayView bytes, bool utf8Option, TextEncoding announced);

// The bytes after the text for `files`, names encoded as `encoding` speaks.
QByteArray buildOfferedFiles(const QList<OfferedFile>& files, TextEncoding encoding);

// What a peer asks of a file this computer offered, over TCP: GETFILEDATA
// "offer:file:offset" or GETDIRFILES "offer:file" (iptux adds ":0"), all hex; what follows
// is not read.
struct FileRequest
{
    bool folder = false; // GETDIRFILES
    quint64 number = 0;  // the offer's packet number
    quint64 fileId = 0;
    quint64 offset = 0;
};
// The request `packet` makes, or none when it is neither or not well formed.
std::optional<FileRequest> parseFileRequest(const Packet& packet);

// The bytes after a SENDMSG's text: what follows its first NUL, or nothing.
QByteArrayView afterMessageText(const Packet& packet);

} // namespace links::ipmsg
