// Files offered by IP Messenger peers: the list after a message's text as peers write it
// (and as a hostile one might), and the local names and files they are saved under.
#include "files/new_file.h"
#include "files/text_codec.h"
#include "links/ipmsg/attachments.h"
#include "links/ipmsg/file_upload.h"
#include "links/ipmsg/folder_stream.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipmsg = links::ipmsg;
using links::OfferedFile;

namespace {

// N counts the NUL the compiler adds to a literal, so N - 1 drops just that one and keeps those
// written out: "ab\0" has N = 4 and gives three bytes. Building a QByteArray from the bare pointer
// would stop at the first NUL.
template <qsizetype N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

// The default time is the one the wire text in many rows spells as 65f0c2a1. Rows whose entry
// carries another time must pass it, or the comparison of whole OfferedFile values fails.
OfferedFile file(quint64 id, const QString& name, quint64 size, qint64 modified = 0x65f0c2a1,
                 bool folder = false)
{
    return {id, name, size, modified, folder};
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, to fill its table. A new test has to be declared here to run, and a table slot whose name
// does not match is not used as a table.
class IpmsgFilesTest : public QObject
{
    Q_OBJECT

  private slots:
    void readsOffers_data();
    void readsOffers();
    void offersReadBack();
    void writesOffers_data();
    void writesOffers();
    void readsFileRequests_data();
    void readsFileRequests();
    void folderHeadersReadBack_data();
    void folderHeadersReadBack();
    void safeNames_data();
    void safeNames();
    void newFilesNeverReplace();
    void uploadDoneWhenThePeerClosesAtTheLastByte();
};

void IpmsgFilesTest::readsOffers_data()
{
    // QFETCH finds a column by this string and checks its type at run time, so a name or type
    // changed here must be changed in readsOffers() too.
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QList<OfferedFile>>("files");

    // Size 100000 is hex, 1048576 bytes. The NUL that closes the packet must neither spoil the
    // entry before it nor count as another one.
    QTest::newRow("one file, the packet's NUL after it")
        << bytes("1:report.pdf:100000:65f0c2a1:1:\a\0") << false
        << QList{file(1, "report.pdf", 0x100000)};
    // 56 is read as fifty-six, not as hex 0x56 = 86. The size is the largest that 64 bits hold, in
    // capital digits.
    QTest::newRow("IDs are decimal, numbers hex")
        << bytes("56:a.bin:FFFFFFFFFFFFFFFF:0:1:\a") << false
        << QList{file(56, "a.bin", 0xFFFFFFFFFFFFFFFF, 0)};
    // GBK names whose second bytes are '\' and '|' (乗 81 5C, 億 83 7C): read whole.
    QTest::newRow("GBK name") << "0:" + platform::encodeText(QStringLiteral("乗億报告.doc")) +
                                     ":1a:0:1:\a"
                              << false << QList{file(0, QStringLiteral("乗億报告.doc"), 0x1a, 0)};
    QTest::newRow("UTF8OPT name") << bytes("3:\xe6\x9d\x8e\xe5\x9b\x9b.txt:a:0:1:\a") << true
                                  << QList{file(3, QStringLiteral("李四.txt"), 10, 0)};
    // In "c:::2" the first two colons are one ':' of the name and the third ends the field, which
    // gives the name "c:" and size 2. Pairs have to be taken from the left.
    QTest::newRow("'::' is one ':', at the end too")
        << bytes("0:a::b.txt:1a:65f0c2a1:1:\a1:c:::2:0:1:\a") << false
        << QList{file(0, "a:b.txt", 0x1a), file(1, "c:", 2, 0)};
    // Kind 2 marks a folder. What follows the kind is passed over up to the BEL, and a ':' or line
    // break before the next ID must not become part of that ID.
    QTest::newRow("a folder, extended attributes, ':' after BEL, line breaks")
        << bytes("0:docs:0:0:2:14=65f0c2a1:16=65f0c2a1:\a:1:x.txt:5:0:1:\a\r\n2:y:6:0:1:\a")
        << false << QList{file(0, "docs", 0, 0, true), file(1, "x.txt", 5, 0), file(2, "y", 6, 0)};
    QTest::newRow("no closing ':' or BEL")
        << bytes("7:last.txt:9:0:1") << false << QList{file(7, "last.txt", 9, 0)};
    // The BEL is what lets reading go on: a broken entry is dropped up to it and the next starts
    // afresh. The size 10000000000000000 is 2^64, one more than fits, and must be refused, not
    // wrapped to 0.
    QTest::newRow("bad entries are left out, the others read")
        << bytes("x:a:1:0:1:\a"                 // ID not decimal
                 "1:b:1g:0:1:\a"                // size not hex
                 "2:c:10000000000000000:0:1:\a" // size beyond 64 bits
                 "3::1:0:1:\a"                  // no name
                 "4:d:1:0:3:\a"                 // neither file nor folder
                 "5:e:1:0:\a"                   // no attribute
                 "6:f\a"                        // no numbers
                 "-1:g:1:0:1:\a"                // negative ID
                 "8:kept:1:0:1:\a")
        << false << QList{file(8, "kept", 1, 0)};
    // 1025 bytes is one more than allowed. The entry goes as a whole, its name is not cut, and the
    // entry after it is still read.
    QTest::newRow("a name beyond 1024 bytes")
        << QByteArray("1:") + QByteArray(1025, 'n') + ":1:0:1:\a2:ok:1:0:1:\a" << false
        << QList{file(2, "ok", 1, 0)};
    QTest::newRow("nothing") << QByteArray() << false << QList<OfferedFile>{};
    QTest::newRow("only NULs and BELs") << bytes("\0\a\a\0") << false << QList<OfferedFile>{};
}

void IpmsgFilesTest::readsOffers()
{
    QFETCH(QByteArray, offer);
    QFETCH(bool, utf8);
    QFETCH(QList<OfferedFile>, files);
    // Unknown is passed for the peer's encoding, so in rows without the UTF-8 flag the reader must
    // work out from the bytes that a name is GBK.
    QCOMPARE(ipmsg::parseOfferedFiles(offer, utf8, ipmsg::TextEncoding::Unknown), files);
}

void IpmsgFilesTest::offersReadBack()
{
    // The first name joins the hard cases: a ':' to be doubled, next to characters whose second
    // GBK byte is '\' or '|'. The second is a folder of size 0 with a time of its own, so each
    // field differs from its default once.
    const QList<OfferedFile> files{file(0, QStringLiteral("乗億:报告.doc"), 123456),
                                   file(1, QStringLiteral("资料"), 0, 5, true)};
    for (const ipmsg::TextEncoding encoding :
         {ipmsg::TextEncoding::Utf8, ipmsg::TextEncoding::Gb18030})
        QCOMPARE(ipmsg::parseOfferedFiles(ipmsg::buildOfferedFiles(files, encoding),
                                          encoding == ipmsg::TextEncoding::Utf8, encoding),
                 files);
    // A peer offering a thousand files gets the first 256 read.
    QList<OfferedFile> many;
    // IDs and names count up together, so the comparison below also shows that the entries kept
    // are the first ones and in their order.
    for (int i = 0; i < 1000; ++i)
        many.append(file(quint64(i), QStringLiteral("f%1").arg(i), 1));
    // The writer puts out all thousand; the limit belongs to the reader, which cuts the list short
    // and does not refuse it.
    const QList<OfferedFile> read = ipmsg::parseOfferedFiles(
        ipmsg::buildOfferedFiles(many, ipmsg::TextEncoding::Utf8), true, ipmsg::TextEncoding::Utf8);
    QCOMPARE(read, many.first(ipmsg::kMostOfferedFiles));
}

// The reverse of readsOffers_data(): files go in and the exact bytes are expected. Each entry ends
// with ':' and BEL, and an empty list gives no bytes at all.
void IpmsgFilesTest::writesOffers_data()
{
    QTest::addColumn<QList<OfferedFile>>("files");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QByteArray>("offer");

    QTest::newRow("ID in decimal, size, time and kind in hex")
        << QList{file(0, "report.pdf", 0x100000)} << true
        << bytes("0:report.pdf:100000:65f0c2a1:1:\a");
    // 4096 is written as 1000 in hex, and kind 2 stands where a file has 1. A folder's size is
    // written as given, not forced to 0.
    QTest::newRow("a folder") << QList{file(1, "docs", 4096, 5, true)} << true
                              << bytes("1:docs:1000:5:2:\a");
    QTest::newRow("':' doubled, at the end too")
        << QList{file(0, "a:b.txt", 1), file(1, "c:", 2)} << true
        << bytes("0:a::b.txt:1:65f0c2a1:1:\a1:c:::2:65f0c2a1:1:\a");
    QTest::newRow("UTF-8") << QList{file(3, QStringLiteral("李四.txt"), 10, 0)} << true
                           << bytes("3:\xe6\x9d\x8e\xe5\x9b\x9b.txt:a:0:1:\a");
    // 乗 is 81 5C and 億 83 7C in GBK: their second bytes stay as they are.
    QTest::newRow("GBK") << QList{file(0, QStringLiteral("乗億.doc"), 26, 0)} << false
                         << bytes("0:\x81\x5c\x83\x7c.doc:1a:0:1:\a");
    // Both characters are removed, not replaced, so "a", "b" and "c" close up. QStringLiteral
    // takes its length from the literal, which is why the NUL inside it reaches the writer.
    QTest::newRow("NUL and BEL, which would end the list, left out")
        << QList{file(0, QStringLiteral("a\u0000b\u0007c"), 1, 0)} << true
        << bytes("0:abc:1:0:1:\a");
    QTest::newRow("nothing") << QList<OfferedFile>{} << true << QByteArray();
}

void IpmsgFilesTest::writesOffers()
{
    // QFETCH makes a copy, so the names can be changed further down without touching the table's
    // row.
    QFETCH(QList<OfferedFile>, files);
    QFETCH(bool, utf8);
    const ipmsg::TextEncoding encoding =
        utf8 ? ipmsg::TextEncoding::Utf8 : ipmsg::TextEncoding::Gb18030;
    const QByteArray written = ipmsg::buildOfferedFiles(files, encoding);
    QTEST(written, "offer");
    // What a peer reads of it, and so our own reader: the same files, but for what no name
    // can carry.
    for (OfferedFile& offered : files)
        offered.name.remove(QChar(u'\0')).remove(QChar(u'\a'));
    // The UTF-8 flag has to agree with the encoding used for writing, as the entries themselves do
    // not say which it was.
    QCOMPARE(ipmsg::parseOfferedFiles(written, utf8, encoding), files);
}

void IpmsgFilesTest::readsFileRequests_data()
{
    // A request's text is packet number, file ID and offset with ':' between them. The command
    // before it is decimal while number and offset are hex: "a" is packet 10.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<quint64>("number");
    QTest::addColumn<quint64>("fileId");
    QTest::addColumn<quint64>("offset");

    QTest::newRow("iptux's GETFILEDATA")
        << bytes("1_iptux 0.8.3:8:root:pc-iptux:96:6b3bbea8:0:0\0") << true << false
        << quint64(0x6b3bbea8) << quint64(0) << quint64(0);
    // 2097250 is 0x200000 + 98: the option bit lies above the mode, so the mode must be taken out
    // before it is compared with 98, GETDIRFILES.
    QTest::newRow("iptux's GETDIRFILES, FILEATTACHOPT and an offset with it")
        << bytes("1_iptux 0.8.3:9:root:pc-iptux:2097250:6b3bbea8:1:0\0") << true << true
        << quint64(0x6b3bbea8) << quint64(1) << quint64(0);
    // A folder may be asked for without an offset, which then reads as 0. The same text under
    // command 96 is refused in the row "a file's without offset".
    QTest::newRow("GETDIRFILES without offset")
        << bytes("1:1:u:h:98:a:2\0") << true << true << quint64(10) << quint64(2) << quint64(0);
    QTest::newRow("an offset, in hex; more fields not read")
        << bytes("1:1:u:h:96:a:2:100000:junk\0") << true << false << quint64(10) << quint64(2)
        << quint64(0x100000);
    // A row must fill every column, so refused requests carry zeros and false that are not looked
    // at: readsFileRequests() returns before it gets to them.
    QTest::newRow("not hex") << bytes("1:1:u:h:96:zz:0:0\0") << false << false << quint64(0)
                             << quint64(0) << quint64(0);
    QTest::newRow("beyond 64 bits") << bytes("1:1:u:h:96:10000000000000000:0:0\0") << false << false
                                    << quint64(0) << quint64(0) << quint64(0);
    QTest::newRow("a file's without offset")
        << bytes("1:1:u:h:96:a:2\0") << false << false << quint64(0) << quint64(0) << quint64(0);
    QTest::newRow("another mode") << bytes("1:1:u:h:32:a:2:0\0") << false << false << quint64(0)
                                  << quint64(0) << quint64(0);
}

void IpmsgFilesTest::readsFileRequests()
{
    QFETCH(QByteArray, packet);
    const std::optional<ipmsg::Packet> parsed = ipmsg::parsePacket(packet);
    // The refused rows are well-formed packets too. Their refusal has to come from
    // parseFileRequest(), not from here.
    QVERIFY(parsed);
    const std::optional<ipmsg::FileRequest> request = ipmsg::parseFileRequest(*parsed);
    QTEST(request.has_value(), "read");
    if (!request)
        return;
    QTEST(request->folder, "folder");
    QTEST(request->number, "number");
    QTEST(request->fileId, "fileId");
    QTEST(request->offset, "offset");
}

void IpmsgFilesTest::folderHeadersReadBack_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::newRow("UTF-8") << true;
    QTest::newRow("GBK") << false;
}

void IpmsgFilesTest::folderHeadersReadBack()
{
    // As iptux writes them: the header's length in four hex digits, the size in nine.
    QCOMPARE(
        ipmsg::folderHeader(QStringLiteral("资料").toUtf8(), 0, ipmsg::FileDirectory, 0x65f0c2a1),
        QByteArray("0030:\xe8\xb5\x84\xe6\x96\x99:000000000:2:14=65f0c2a1:16=65f0c2a1:"));
    // The length counts the whole header, its own four digits and the last ':' included. Here that
    // is 5 + 4 ("a::b", with the colon doubled) + 1 + 10 + 2 + 5 + 5 = 32 bytes, hence 0020; the
    // header above has 48, hence 0030.
    QCOMPARE(ipmsg::folderHeader("a:b", 0x1a, ipmsg::FileRegular, 0),
             QByteArray("0020:a::b:00000001a:1:14=0:16=0:"));

    QFETCH(bool, utf8);
    const ipmsg::TextEncoding encoding =
        utf8 ? ipmsg::TextEncoding::Utf8 : ipmsg::TextEncoding::Gb18030;
    using Kind = ipmsg::FolderStream::Kind;
    // One list of these is both the source of the stream and the expected result, so each entry
    // keeps its text name and data before encoding.
    struct Written
    {
        Kind kind;
        QString name;
        QByteArray data;
    };
    // The two Parent entries close the two folders, the inner one first. The empty file must be
    // reported although no data follows its header, and 70000 bytes (0x11170) is more than 16 bits
    // can count.
    const QList<Written> entries{{Kind::Folder, QStringLiteral("资料"), {}},
                                 {Kind::File, QStringLiteral("乗億:说明.txt"), "hello"},
                                 {Kind::Folder, QStringLiteral("子目录"), {}},
                                 {Kind::File, QStringLiteral("空.txt"), {}},
                                 {Kind::File, QStringLiteral("数据.bin"), QByteArray(70000, 'x')},
                                 {Kind::Parent, QStringLiteral("."), {}},
                                 {Kind::Parent, QStringLiteral("."), {}}};
    QByteArray stream;
    for (const Written& entry : entries) {
        const quint32 attributes = entry.kind == Kind::File     ? ipmsg::FileRegular
                                   : entry.kind == Kind::Folder ? ipmsg::FileDirectory
                                                                : ipmsg::FileReturnToParent;
        // The name is encoded before it goes into the header, so the header's length counts bytes
        // of the chosen encoding. The data follows at once with nothing between, and its size in
        // the header is the reader's sole sign of where the next header starts.
        stream += ipmsg::folderHeader(ipmsg::encodePeerText(entry.name, encoding),
                                      quint64(entry.data.size()), attributes, 0x65f0c2a1) +
                  entry.data;
    }
    // Whole, and a byte at a time.
    for (const qsizetype piece : {stream.size(), qsizetype(1)}) {
        QList<Written> read;
        // The first callback adds an entry and the second appends to the last one added, so this
        // relies on an entry being reported before its data. The list is declared before the
        // reader and so outlives the callbacks that refer to it.
        ipmsg::FolderStream reader(
            utf8, encoding,
            [&](const ipmsg::FolderStream::Entry& entry) {
                read.append({entry.kind, entry.name, {}});
                return true;
            },
            [&](QByteArrayView data) {
                read.last().data += data;
                return true;
            });
        for (qsizetype at = 0; at < stream.size(); at += piece)
            QVERIFY2(
                reader.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))),
                qPrintable(reader.reason()));
        QVERIFY(reader.done());
        // QCOMPARE leaves the function when it fails, so the loop below cannot index past the end
        // of a list that came out short.
        QCOMPARE(read.size(), entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(read[i].kind, entries[i].kind);
            QCOMPARE(read[i].name, entries[i].name);
            QCOMPARE(read[i].data, entries[i].data);
        }
    }
}

void IpmsgFilesTest::safeNames_data()
{
    // Plain literals in the rows are stored as QString by Qt Test, so they fit these columns as
    // QStringLiteral does.
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("saved");

    QTest::newRow("plain") << QStringLiteral("季度报告.xlsx") << QStringLiteral("季度报告.xlsx");
    // Each '/' becomes '_', giving ".._.._.bashrc", and then the leading dots go. What is left has
    // no separator, so it names one file inside the target folder.
    QTest::newRow("parent folders") << "../../.bashrc"
                                    << "_.._.bashrc";
    QTest::newRow("absolute path") << "/etc/cron.d/job"
                                   << "_etc_cron.d_job";
    QTest::newRow("Windows path") << "C:\\Users\\a.txt"
                                  << "C:_Users_a.txt";
    // Nothing is left once the dots are stripped, and an empty file name cannot be created, so a
    // fixed name takes its place.
    QTest::newRow("dot dot") << ".." << QStringLiteral("未命名文件");
    QTest::newRow("dot") << "." << QStringLiteral("未命名文件");
    QTest::newRow("empty") << "" << QStringLiteral("未命名文件");
    QTest::newRow("hidden file") << ".profile"
                                 << "profile";
    // One '_' for each character: BEL, DEL and U+0085 in a row give three, so neighbours are not
    // merged.
    QTest::newRow("control characters")
        << QStringLiteral("a\nb\tc\u0007\u007f\u0085d") << "a_b_c___d";
    // A right-to-left override shows "photo\u202Egpj.exe" as "photoexe.jpg".
    QTest::newRow("format characters") << QStringLiteral("photo\u202Egpj.exe") << "photo_gpj.exe";
    QTest::newRow("trailing dots and spaces") << "name. . "
                                              << "name";
    // Length is counted in bytes: 78 characters of 3 bytes and ".txt" make 238. A 79th would make
    // 241, more than the 240 that the next row's result fills exactly, and no character is cut in
    // half.
    QTest::newRow("too long: cut, extension kept")
        << QString(200, QChar(u'长')) + ".txt" << QString(78, QChar(u'长')) + ".txt";
    QTest::newRow("too long, an extension too long to keep")
        << "a." + QString(300, QChar(u'b')) << "a." + QString(238, QChar(u'b'));
}

void IpmsgFilesTest::safeNames()
{
    QFETCH(QString, offered);
    QFETCH(QString, saved);
    const QString name = platform::safeLocalName(offered);
    QCOMPARE(name, saved);
    // The file system limits a name by its encoded bytes, not by its characters, so the check is
    // made on what encodeName() gives.
    QVERIFY(QFile::encodeName(name).size() <= platform::kMostNameBytes);
}

void IpmsgFilesTest::newFilesNeverReplace()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString root = folder.path();
    // QVERIFY returns from the function it stands in, here just the lambda: a failure is recorded,
    // but the test goes on to its next line.
    const auto write = [](const QString& path, const QByteArray& content) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    };
    write(root + "/a.txt", "mine");
    // A link by the name points elsewhere: it is neither followed nor replaced.
    write(root + "/target", "elsewhere");
    QVERIFY(QFile::link(root + "/target", root + "/a (2).txt"));
    // The target does not exist, and QFile::exists() follows links, so a check made with it would
    // take "b" for free. Opening that path for creation would then make "nowhere" through the
    // link.
    QVERIFY(QFile::link(root + "/nowhere", root + "/b"));

    // "a.txt" is a file and "a (2).txt" a link, so 3 is the first number free. The number goes
    // before the extension.
    const platform::NewFile first = platform::createNewFile(root, "a.txt");
    QVERIFY(first.fd >= 0);
    QCOMPARE(first.path, root + "/a (3).txt");
    QCOMPARE(::write(first.fd, "new", 3), 3);
    ::close(first.fd);
    const platform::NewFile second = platform::createNewFile(root, "a.txt");
    QCOMPARE(second.path, root + "/a (4).txt");
    ::close(second.fd);
    // The link occupies the name "b" even though it leads nowhere; without an extension the number
    // goes at the end.
    const platform::NewFile dangling = platform::createNewFile(root, "b");
    QCOMPARE(dangling.path, root + "/b (2)");
    ::close(dangling.fd);
    QVERIFY(!QFile::exists(root + "/nowhere"));
    // The lambda returns a value, so QVERIFY with its bare return cannot be used here. A file that
    // does not open gives "(none)" and fails the comparison instead.
    const auto content = [](const QString& path) {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(none)");
    };
    QCOMPARE(content(root + "/a.txt"), QByteArray("mine"));
    QCOMPARE(content(root + "/target"), QByteArray("elsewhere"));
    QCOMPARE(content(root + "/a (3).txt"), QByteArray("new"));

    // A missing folder is an error no other number can cure, so the call must give up and hand
    // back the system's error code.
    const platform::NewFile missing = platform::createNewFile(root + "/none", "x");
    QCOMPARE(missing.fd, -1);
    QCOMPARE(missing.error, ENOENT);
}

// iptux reads the size it was offered and closes: its close can come before the program's
// next turn to write, when the file's last byte went out with a whole turn's worth.
void IpmsgFilesTest::uploadDoneWhenThePeerClosesAtTheLastByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("part.bin");
    // Exactly one turn's budget: the last byte goes out just as the turn's allowance is spent,
    // which is the case this test is about.
    const QByteArray content(int(ipmsg::Upload::kBudgetBytes), 'x');
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
    }
    struct stat status
    {
    };
    // Size and time from the disk are what serveFile() is given below, so the file must be closed,
    // and its content flushed, before this call.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname() then writes it into this
    // same variable for connect() to use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 1) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Room for the whole file on both sides, so one turn writes all of it.
    const int room = 8 << 20;
    // Set before connect(), since TCP settles its window scaling in the handshake. The FORCE form
    // goes beyond the system's usual limit and needs the CAP_NET_ADMIN right; without it the test
    // fails here.
    QVERIFY(::setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) == 0);
    QVERIFY(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // The connection is already waiting in the listener's queue, so one thread can play both
    // sides. This end is non-blocking for the event loop, while the peer's stays blocking for the
    // recv() below.
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ::close(listener);
    QVERIFY(served >= 0);
    QVERIFY(::setsockopt(served, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) == 0);

    ipmsg::Upload upload(served, QStringLiteral("127.0.0.1"), std::chrono::seconds(30));
    QSignalSpy ended(&upload, &ipmsg::Upload::ended);
    bool asked = false;
    // The answer is given from inside the signal, so serving starts in the turn that read the
    // request. The flag tells the loop below when that has happened.
    connect(&upload, &ipmsg::Upload::requested, this, [&] {
        asked = true;
        upload.serveFile(path, quint64(content.size()), status.st_mtim.tv_sec, 0);
    });
    const QByteArray request = bytes("1:1:iptux:pc:96:2a:0:0\0");
    QCOMPARE(::write(peer, request.constData(), size_t(request.size())), request.size());
    // Turn by turn: the request read, then one turn that writes the file; the peer takes it
    // all and closes before the next.
    for (int turn = 0; !asked && turn < 100; ++turn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QVERIFY(asked);
    // One turn without waiting. Running more here would let the upload see its own end before the
    // peer closes, and the case would no longer be tested.
    QCoreApplication::processEvents();
    // If part of the file is missing, recv() gives up after five seconds and does not hang the
    // test.
    const timeval wait{5, 0};
    QVERIFY(::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0);
    QByteArray received(content.size(), '\0');
    // This thread also runs the upload, so nothing more is written while recv() blocks: a full
    // count proves that the single turn sent the whole file.
    QVERIFY2(::recv(peer, received.data(), size_t(received.size()), MSG_WAITALL) == received.size(),
             "the file did not come in one turn");
    QCOMPARE(received, content);
    ::close(peer);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    // The peer's close must count as success, with no reason text, because every byte had been
    // handed over by then.
    QCOMPARE(ended.at(0).at(0).value<ipmsg::Upload::End>(), ipmsg::Upload::End::Done);
    QCOMPARE(ended.at(0).at(1).toString(), QString());
}

// Runs on QCoreApplication, so no display is needed. The class is declared in a .cpp file, so its
// moc output has to be included below it.
QTEST_GUILESS_MAIN(IpmsgFilesTest)
#include "tst_ipmsg_files.moc"
