#include "app/about_window.h"
#include "app/main_window.h"
#include "support/window_support.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QTest>

#include <algorithm>
#include <cmath>

// Under a dark theme nothing the window draws itself may vanish into the background: the
// about link follows the theme, the title sets both its colours. The screenshot lands in
// desktop-artifacts/dark_theme/ of the test folder.
class TestDarkTheme : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void textsStandOutFromTheirBackground_data();
    void textsStandOutFromTheirBackground();
    void aboutWindowFollowsTheTheme_data();
    void aboutWindowFollowsTheTheme();
};

namespace {

double luminance(QRgb pixel)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) +
           0.0722 * channel(qBlue(pixel));
}

// The best contrast ratio (1 to 21) any pixel of `image` has with the pixel at `background`:
// that of the text strokes with what is behind them.
double textContrast(const QImage& image, QPoint background)
{
    const double behind = luminance(image.pixel(background));
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double stroke = luminance(image.pixel(x, y));
            best = std::max(best,
                            (std::max(stroke, behind) + 0.05) / (std::min(stroke, behind) + 0.05));
        }
    return best;
}

QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Link, QColor(120, 180, 255));
    return dark;
}

} // namespace

void TestDarkTheme::initTestCase()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(darkPalette());
}

void TestDarkTheme::textsStandOutFromTheirBackground_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QPoint>("background");
    // 3:1 is the least contrast asked of large or bold text.
    QTest::newRow("about link") << "标签关于" << QPoint(1, 1);
    QTest::newRow("title, left end of its gradient") << "标签标题栏" << QPoint(1, 10);
}

void TestDarkTheme::textsStandOutFromTheirBackground()
{
    QFETCH(QString, formName);
    QFETCH(QPoint, background);
    REQUIRE_OWN_NETWORK_NAMESPACE();
    MainWindow window;
    testing::startWindow(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString artifacts =
        QDir::current().absoluteFilePath(QStringLiteral("desktop-artifacts/dark_theme"));
    QVERIFY(QDir().mkpath(artifacts));
    QVERIFY(window.grab().save(artifacts + QStringLiteral("/main_window.png")));

    auto* label = window.findChild<QLabel*>(formName);
    QVERIFY(label);
    const QImage image = label->grab().toImage();
    // The label is taller than its text: the left column's top pixel is background.
    const double contrast = textContrast(image, background);
    QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("contrast %1:1").arg(contrast)));
}

void TestDarkTheme::aboutWindowFollowsTheTheme_data()
{
    QTest::addColumn<QString>("formName");
    QTest::newRow("about text") << "编辑框1";
    QTest::newRow("Qt link") << "超级链接框1";
    QTest::newRow("Ombrel link") << "超级链接框2";
}

void TestDarkTheme::aboutWindowFollowsTheTheme()
{
    QFETCH(QString, formName);
    REQUIRE_OWN_NETWORK_NAMESPACE();
    MainWindow window;
    testing::startWindow(window);
    openAboutWindow(window);
    auto* about = window.findChild<QWidget*>(QStringLiteral("关于窗口"));
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));
    const QImage image = about->grab().toImage();
    const QString artifacts =
        QDir::current().absoluteFilePath(QStringLiteral("desktop-artifacts/dark_theme"));
    QVERIFY(QDir().mkpath(artifacts));
    QVERIFY(image.save(artifacts + QStringLiteral("/about_window.png")));

    QCOMPARE(image.pixelColor(2, 2), darkPalette().color(QPalette::Window));
    auto* control = about->findChild<QWidget*>(formName);
    QVERIFY(control);
    // Normal-size text: 4.5:1 at least.
    const double contrast = textContrast(image.copy(control->geometry()), QPoint(0, 0));
    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("contrast %1:1").arg(contrast)));
}

QTEST_MAIN(TestDarkTheme)
#include "tst_dark_theme.moc"
