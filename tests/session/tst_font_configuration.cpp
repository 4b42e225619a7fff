#include "session/font_configuration.h"

#include <QTest>

#include <fontconfig/fontconfig.h>

// The face the system's font configuration picks, and its hinting as that configuration has
// it, rules of the face's own package included.
class TestFontConfiguration : public QObject
{
    Q_OBJECT

  private slots:
    void chooseFace_data();
    void chooseFace();
    void cleanupTestCase();
};

namespace {

bool installed(const QString& family)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    FcObjectSet* properties = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, properties);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(properties);
    FcPatternDestroy(pattern);
    return found;
}

} // namespace

void TestFontConfiguration::chooseFace_data()
{
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("hinted");

    const QString chinese = QStringLiteral("WenQuanYi Micro Hei");
    const QString latin = QStringLiteral("DejaVu Sans");
    // The Chinese face's package turns its hinting off.
    QTest::newRow("Chinese face") << QStringList{chinese} << 12 << chinese << false;
    QTest::newRow("the first installed of several")
        << QStringList{QStringLiteral("No Such Face"), chinese, latin} << 12 << chinese << false;
    QTest::newRow("Latin face") << QStringList{latin} << 12 << latin << true;
    // Fontconfig's own rule: this face is not hinted below 7.5 px.
    QTest::newRow("Latin face, tiny") << QStringList{latin} << 6 << latin << false;
    QTest::newRow("Latin face before the Chinese one")
        << QStringList{latin, chinese} << 12 << latin << true;
}

void TestFontConfiguration::chooseFace()
{
    QFETCH(QStringList, families);
    QFETCH(int, pixelSize);
    QFETCH(QString, family);
    QFETCH(bool, hinted);

    if (!installed(family))
        QSKIP(qPrintable(family + QStringLiteral(" is not installed")));
    const platform::Face face = platform::chooseFace(families, pixelSize);
    QCOMPARE(face.family, family);
    QCOMPARE(face.hinted, hinted);
}

void TestFontConfiguration::cleanupTestCase()
{
    // Released as Qt releases it when an application with a window ends: the sanitizer
    // takes a configuration still held at exit for leaked memory.
    FcFini();
}

QTEST_GUILESS_MAIN(TestFontConfiguration)
#include "tst_font_configuration.moc"
