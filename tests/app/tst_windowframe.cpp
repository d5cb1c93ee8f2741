// The main window comes back where the user left it: its size, place and maximised state are left
// in the preferences as it moves and when it closes, and the next window the app opens takes
// them, fitted to the screen when they no longer fit; what does not read leaves the default frame.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "platform/preferences.h"

#include "appfixture.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryFile>

using namespace appfixture;

class TestWindowFrame : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;

    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = new Session({}, this);
        nav = new Navigator(this);
        QVERIFY(available().width() >= 1600);
    }

    void init() { Preferences::instance()->remove(MainWindow::frameKey); }

    void theNextWindowOpensWhereTheLastWasLeft()
    {
        VantrelMacApp app(session, nav);
        qApp->setQuitOnLastWindowClosed(false);
        MainWindow *first = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QCOMPARE(first->size(), QSize(1180, 760)); // nothing left yet: the default
        first->setGeometry(QRect(130, 90, 1040, 700));
        // Left once the move settles, before any close.
        QTRY_VERIFY(Preferences::instance()->stringValue(MainWindow::frameKey).has_value());
        const QRect left = first->geometry();
        first->close();
        QTRY_COMPARE(app.mainWindows().size(), 0);

        MainWindow *second = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QCOMPARE(second->geometry(), left);

        // Maximised, it opens maximised.
        second->showMaximized();
        QTRY_VERIFY(second->isMaximized());
        second->close();
        QTRY_COMPARE(app.mainWindows().size(), 0);
        MainWindow *third = app.openMainWindow();
        QTRY_VERIFY(third->isMaximized());
        delete third;
        qApp->setQuitOnLastWindowClosed(true);
    }

    // A frame left on a screen that is gone, or larger than this one, is brought onto the screen.
    void aFrameThatNoLongerFitsIsFitted_data()
    {
        QTest::addColumn<QRect>("left");
        QTest::newRow("beyond the right edge") << QRect(5000, 200, 1100, 720);
        QTest::newRow("above the top") << QRect(100, -3000, 1100, 720);
        QTest::newRow("larger than the screen") << QRect(0, 0, 4000, 3000);
    }

    void aFrameThatNoLongerFitsIsFitted()
    {
        QFETCH(QRect, left);
        {
            MainWindow window(session, nav, nullptr);
            window.setGeometry(left);
            Preferences::instance()->setValue(MainWindow::frameKey,
                                              QString::fromLatin1(window.saveGeometry().toBase64()));
        }
        MainWindow window(session, nav, nullptr);
        window.keepFrame();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(available().contains(window.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                              .arg(window.frameGeometry().x())
                                                                              .arg(window.frameGeometry().y())
                                                                              .arg(window.frameGeometry().width())
                                                                              .arg(window.frameGeometry().height())));
        QVERIFY(window.width() >= MainWindow::minimumWidth && window.height() >= MainWindow::minimumHeight);
    }

    void whatDoesNotReadLeavesTheDefault_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("not base64 of a frame") << QJsonValue(QStringLiteral("bm90IGEgZnJhbWU="));
        QTest::newRow("empty") << QJsonValue(QString());
        QTest::newRow("a number") << QJsonValue(42);
    }

    void whatDoesNotReadLeavesTheDefault()
    {
        QFETCH(QJsonValue, stored);
        Preferences::instance()->setValue(MainWindow::frameKey, stored);
        MainWindow window(session, nav, nullptr);
        window.keepFrame();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(1180, 760));
    }

    // A window the app did not ask to keep its frame leaves none (tests, other windows).
    void onlyKeptWindowsLeaveAFrame()
    {
        QPointer<MainWindow> window = new MainWindow(session, nav, nullptr);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->move(300, 200);
        window->close();
        QTRY_VERIFY(!window);
        QVERIFY(!Preferences::instance()->contains(MainWindow::frameKey));
    }
};

// The offscreen platform's one screen is 800 by 600 unless told otherwise: smaller than the window's
// minimum. These tests need a desktop's screen.
int main(int argc, char **argv)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/screens-XXXXXX.json"));
    if (!config.open())
        return 1;
    config.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1080,
                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toUtf8());
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestWindowFrame test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowframe.moc"
