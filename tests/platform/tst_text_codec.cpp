#include "platform/text_codec.h"

#include <QTest>

// GB18030 on the wire: GBK's bytes for GBK's characters, and more besides.
class TestTextCodec : public QObject
{
    Q_OBJECT

  private slots:
    void available();
    void encode_data();
    void encode();
    void invalidBytesDecodeToReplacement();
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
}

void TestTextCodec::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(platform::encodeText(text), bytes);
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

QTEST_MAIN(TestTextCodec)
#include "tst_text_codec.moc"
