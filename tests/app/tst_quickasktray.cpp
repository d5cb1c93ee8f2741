// Quick Ask in the app: the tray entry's popup at the pointer (the offscreen tray gives no place),
// its icon's name while bots work, and "Open in app" landing on the asked bot and its thread.

#include "app/navigator.h"
#include "app/quickasktray.h"
#include "app/vantrelapp.h"
#include "quickask/quickaskfloating.h"
#include "quickask/quickaskmodel.h"
#include "quickask/quickaskpanel.h"
#include "quickask/trayicon.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QCursor>
#include <QPainter>
#include <QSystemTrayIcon>

using namespace appfixture;

class TestQuickAskTray : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("tray"));
        Service::giveDemoCookie(session);
        QCoro::waitFor(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
    }
    void cleanupTestCase() { delete session; }

    void thePopupOpensAtThePointerAndToggles()
    {
        QuickAskTray tray(session);
        QVERIFY(!tray.popupVisible());
        QCursor::setPos(QPoint(700, 300));
        tray.togglePanel();
        QVERIFY(tray.popupVisible());
        QVERIFY(tray.panel());
        QCOMPARE(tray.popup()->size(), QSize(360, 420));
        QVERIFY(tray.popup()->geometry().contains(QCursor::pos())
                || tray.popup()->geometry().top() == QCursor::pos().y());
        QTRY_VERIFY(!tray.panel()->model()->bots().isEmpty());
        QTRY_VERIFY(!tray.panel()->showsSignIn());

        QImage shot(tray.popup()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(QColor(210, 220, 236));
        QPainter p(&shot);
        p.drawPixmap(0, 0, tray.popup()->grab());
        p.end();
        QVERIFY(shot.save(testsupport::artifactsDir() + QStringLiteral("/quickask-tray-popup.png")));

        tray.togglePanel();
        QVERIFY(!tray.popupVisible());
    }

    void theIconSaysWhenBotsWork()
    {
        QuickAskTray tray(session);
        QVERIFY(tray.icon()->toolTip().startsWith(QStringLiteral("Vantrel")));
        QVERIFY(!tray.icon()->toolTip().contains(QStringLiteral("working")));
        session->board()->setWorkingBots({QStringLiteral("b-atlas")});
        QVERIFY(tray.icon()->toolTip().startsWith(QStringLiteral("Vantrel, working")));
        session->board()->setWorkingBots({});
        QVERIFY(tray.label()->hopping());
        QVERIFY(!tray.icon()->toolTip().contains(QStringLiteral("working")));
        QTRY_VERIFY(!tray.label()->hopping());
        QCOMPARE(QuickAskTray::iconFor(0, 1, 2, false).availableSizes().size() >= 1, true);
        // Drawn at each size a tray asks for, rather than shrunk from one picture.
        const QIcon icon = QuickAskTray::iconFor(0, 1, 12345, false);
        for (const int width : {16, 22, 24, 32})
            QCOMPARE(icon.pixmap(QSize(width, width)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     TrayIcon::renderIcon(0, QColor(20, 19, 17), 1, 12345, width));
    }

    void openInAppLandsOnTheAskedBotsThread()
    {
        Navigator nav;
        VantrelMacApp app(session, &nav);
        qApp->setQuitOnLastWindowClosed(false);
        QuickAskFloatingPanel *floating = app.quickAskPanel();
        app.toggleQuickAsk();
        QVERIFY(floating->isShown());
        QuickAskModel *model = floating->panel()->model();
        QTRY_VERIFY(!model->bots().isEmpty());
        model->choose(QStringLiteral("b-quill"));
        model->setDraft(QStringLiteral("Draft a note"));
        model->submit();
        QTRY_VERIFY(model->threadID());
        model->choose(QStringLiteral("b-atlas"));
        // The chat takes the pending thread as soon as it opens it: what was written is recorded.
        QList<std::optional<QString>> pending;
        connect(&nav, &Navigator::pendingThreadIDChanged, this, [&] { pending << nav.pendingThreadID(); });
        model->openInApp();
        QCOMPARE(nav.selection(), std::optional<MacSelection>(MacSelection::bot(QStringLiteral("b-quill"))));
        QVERIFY(!pending.isEmpty());
        QCOMPARE(pending.first(), model->threadID());
        QCOMPARE(app.mainWindows().size(), 1);
        QTRY_VERIFY(!floating->isVisible());
        for (MainWindow *w : app.mainWindows())
            delete w;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }
};

QTEST_MAIN(TestQuickAskTray)
#include "tst_quickasktray.moc"
