#include "files/text_codec.h"
#include "support/test_support.h"

#include <QStringEncoder>
#include <QTest>

#include <cstring>

// GB18030 on the wire: GBK's bytes for GBK's characters, and more besides.
class TestTextCodec : public QObject
{
    Q_OBJECT

  private slots:
    void available();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void invalidBytesDecodeToReplacement();
    void encodesAsTheConverter();
    void encodesBeyondTheConverterLimit();
};

void TestTextCodec::available()
{
    QVERIFY(platform::textCodecAvailable());
}

void TestTextCodec::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "PC01|hi" << QByteArray("PC01|hi");
    QTest::newRow("dash pair") << "——" << QByteArray("\xA1\xAA\xA1\xAA");
    QTest::newRow("trail bytes | and \\") << "東運" << QByteArray("\x96\x7C\xDF\x5C");
    QTest::newRow("star") << "★" << QByteArray("\xA1\xEF");
    QTest::newRow("four-byte form") << QString::fromUcs4(U"😀") << QByteArray("\x94\x39\xFC\x36");
    QTest::newRow("ASCII runs between other characters")
        << QStringLiteral("|PC01|于2026-12-13 10:00:00说：东運") + QString::fromUcs4(U"😀") +
               QStringLiteral("abcdefghijklmnopq")
        << QByteArray("|PC01|\xD3\xDA"
                      "2026-12-13 10:00:00\xCB\xB5\xA3\xBA\xB6\xAB\xDF\x5C\x94\x39\xFC\x36"
                      "abcdefghijklmnopq");
}

void TestTextCodec::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(platform::encodeText(text), bytes);
    QCOMPARE(platform::decodeText(bytes), text);
}

// What peers send: GB18030 (GBK is part of it) from peers that follow the protocol, UTF-8
// from some that do not. Bytes that are valid GB18030 always read as GB18030.
void TestTextCodec::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("GBK") << QByteArray("\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7") << "你好，世界";
    QTest::newRow("GBK that is valid UTF-8 too")
        << QByteArray("\xD0\xBB\xD0\xBB") << "谢谢"; // as UTF-8: "лл"
    QTest::newRow("GB18030 four-byte characters")
        << QByteArray("\x95\x32\x82\x36\xD7\xD6\x81\x30\x8B\x37") << QString::fromUcs4(U"𠀀字ÿ");
    QTest::newRow("UTF-8 Chinese")
        << QByteArray("\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C")
        << "你好，世界";
    QTest::newRow("UTF-8 Chinese and ASCII")
        << QByteArray("PC01|\xE4\xB8\xAD world") << "PC01|中 world";
    QTest::newRow("UTF-8 four-byte character")
        << QByteArray("\xF0\xA0\x80\x80\xE5\xAD\x97") << QString::fromUcs4(U"𠀀字");
    // Its bytes are valid GB18030 as well, so they read as the wire encoding says.
    QTest::newRow("UTF-8 that is valid GB18030 too")
        << QByteArray("\xE4\xB8\xAD\xE6\x96\x87") << QStringLiteral("涓\uE15F枃");
    // Neither encoding: GB18030 with replacement characters, not half-read UTF-8.
    QTest::newRow("UTF-8 cut off")
        << QByteArray("\xE4\xB8\xAD\xE6\x96") << QStringLiteral("涓\uE15F\uFFFD");
    QTest::newRow("invalid in both")
        << QByteArray("ok\xFF\xE4\xB8\xAD") << QStringLiteral("ok\uFFFD涓\uFFFD");
}

void TestTextCodec::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(platform::decodeText(bytes), text);
}

void TestTextCodec::invalidBytesDecodeToReplacement()
{
    // A lead byte cut off at the end, then one with an impossible trail byte.
    QCOMPARE(platform::decodeText(QByteArray("a\x81")), QStringLiteral("a\uFFFD"));
    QCOMPARE(platform::decodeText(QByteArray("a\x81\x30")).first(2), QStringLiteral("a\uFFFD"));
    QCOMPARE(platform::decodeText(QByteArray("a\x81\x30\x81")).first(2), QStringLiteral("a\uFFFD"));
    QVERIFY(!platform::decodeText(QByteArray("a\x81\x30\x81")).endsWith(u'\n'));
    QCOMPARE(platform::decodeText(QByteArray("\n")), QStringLiteral("\n"));
    QVERIFY(platform::decodeText(QByteArray("\x81\x20z")).contains(u'\uFFFD'));
    // Each call starts afresh: a dangling lead byte does not swallow the next datagram.
    QCOMPARE(platform::decodeText(QByteArray("b")), QStringLiteral("b"));
}

// Every character gives the converter's own bytes, each in any company: alone, between
// ASCII, next to characters beyond the plane and lone surrogates.
void TestTextCodec::encodesAsTheConverter()
{
    QString text;
    for (char32_t character = 0x80; character <= 0xFFFF; ++character) {
        if (QChar::isSurrogate(character))
            continue;
        text += QChar(char16_t(character));
        if (character % 7 == 0)
            text += u'a';
        if (character % 1000 == 0)
            text += QString::fromUcs4(U"\U0002A6A5");
        if (character % 4099 == 0)
            text += QChar(char16_t(0xD800 + character % 0x800));
    }
    text += QChar(char16_t(0xDBFF));
    QStringEncoder converter("GB18030", QStringConverter::Flag::Stateless);
    const QByteArray expected = converter.encode(text);
    QVERIFY(!converter.hasError() || !expected.isEmpty());
    QCOMPARE(platform::encodeText(text), expected);
    for (const QString& alone :
         {QStringLiteral("€"), QStringLiteral("\u0080"), QStringLiteral("\uFFFF"),
          QStringLiteral("\uE5E5"), QStringLiteral("\u3000")})
        QCOMPARE(platform::encodeText(alone), QStringEncoder("GB18030").encode(alone));
}

// Qt's converter returns nothing above 536,870,910 UTF-16 units; characters beyond the
// plane go through it. A surrogate pair straddles each power of two, where a text could be
// cut into pieces.
void TestTextCodec::encodesBeyondTheConverterLimit()
{
    // The text and its bytes, a GiB each: 2,060 MiB at the most, 3,230 under the sanitizers.
    REQUIRE_AVAILABLE_MEMORY_MIB(4000);
    constexpr qsizetype kPairs = 268435456;
    QString text(1 + 2 * kPairs, Qt::Uninitialized);
    text[0] = u'中';
    const QString pair = QString::fromUcs4(U"\U00020000");
    for (qsizetype at = 1; at < text.size(); at += 2) {
        text[at] = pair[0];
        text[at + 1] = pair[1];
    }
    const QByteArray bytes = platform::encodeText(text);
    QCOMPARE(bytes.size(), 2 + 4 * kPairs);
    QCOMPARE(bytes.first(2), QByteArray("\xD6\xD0"));
    qsizetype wrong = 0;
    for (qsizetype at = 2; at < bytes.size(); at += 4)
        wrong += std::memcmp(bytes.constData() + at, "\x95\x32\x82\x36", 4) != 0;
    QCOMPARE(wrong, 0);
}

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_text_codec.moc"
