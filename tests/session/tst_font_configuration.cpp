#include "session/font_configuration.h"

#include <QTest>

#include <fontconfig/fontconfig.h>

// Hinting as the system's font configuration has it for a face, rules of the face's own
// package included.
class TestFontConfiguration : public QObject
{
    Q_OBJECT

  private slots:
    void hintingWanted_data();
    void hintingWanted();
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

void TestFontConfiguration::hintingWanted_data()
{
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("hinted");

    const QString chinese = QStringLiteral("WenQuanYi Micro Hei");
    const QString latin = QStringLiteral("DejaVu Sans");
    // The Chinese face's package turns its hinting off.
    QTest::newRow("Chinese face") << QStringList{chinese} << 12 << false;
    QTest::newRow("Chinese face first of several")
        << QStringList{chinese, QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")}
        << 12 << false;
    QTest::newRow("Latin face") << QStringList{latin} << 12 << true;
    // Fontconfig's own rule: this face is not hinted below 7.5 px.
    QTest::newRow("Latin face, tiny") << QStringList{latin} << 6 << false;
    QTest::newRow("Latin face before the Chinese one") << QStringList{latin, chinese} << 12 << true;
}

void TestFontConfiguration::hintingWanted()
{
    QFETCH(QStringList, families);
    QFETCH(int, pixelSize);
    QFETCH(bool, hinted);

    if (!installed(families.constFirst()))
        QSKIP(qPrintable(families.constFirst() + QStringLiteral(" is not installed")));
    QCOMPARE(platform::hintingWanted(families, pixelSize), hinted);
}

QTEST_GUILESS_MAIN(TestFontConfiguration)
#include "tst_font_configuration.moc"
