// The font setup read on a thread of its own before the application exists is the one the
// toolkit's font database is filled from: it is neither read a second time nor left half read.
// A process of its own, since the read happens once per process, before the QApplication.

#include "platform/fontsetup.h"

#include <QGuiApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

#include <fontconfig/fontconfig.h>

namespace {

// The configuration fontconfig holds once the early read is done.
FcConfig *earlyConfig = nullptr;

} // namespace

class TestFontSetup : public QObject {
    Q_OBJECT

private slots:
    void theEarlyReadIsTheOneInUse()
    {
        QVERIFY(earlyConfig);
        // Filling the font database reads nothing again: the configuration is the early one.
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        QCOMPARE(FcConfigGetCurrent(), earlyConfig);
        // and it holds the fonts: the default face is one the database lists.
        QVERIFY2(families.contains(QFontInfo(QFont()).family()), qPrintable(QFontInfo(QFont()).family()));
    }

    void laterCallsChangeNothing()
    {
        fontsetup::startLoading();
        fontsetup::waitLoaded();
        fontsetup::waitLoaded();
        QCOMPARE(FcConfigGetCurrent(), earlyConfig);
    }
};

int main(int argc, char **argv)
{
    fontsetup::startLoading();
    QGuiApplication app(argc, argv);
    fontsetup::waitLoaded();
    earlyConfig = FcConfigGetCurrent();
    TestFontSetup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fontsetup.moc"
