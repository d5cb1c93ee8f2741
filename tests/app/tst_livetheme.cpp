// A live switch of the theme side leaves nothing in the old side's colours: a window switched while
// it shows the sidebar with a chat and its composer, or a room, looks like a window opened on the
// new side. Where they differ, the two pictures and their difference are left among the artefacts.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/sidebarstyles.h"
#include "chat/chatconversation.h"
#include "chat/macchatview.h"
#include "conversation/messagelist.h"
#include "inbox/inboxstore.h"
#include "rooms/macroomview.h"
#include "rooms/roomconversation.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QDir>

#include <algorithm>
#include <QPainter>

using namespace appfixture;
Q_DECLARE_METATYPE(MacSelection)

class TestLiveTheme : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;

    std::unique_ptr<MainWindow> openOn(const MacSelection &selection)
    {
        auto window = std::make_unique<MainWindow>(session, nav, stores);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1180, 760);
        window->show();
        nav->setSelection(selection);
        return window;
    }

    // Loaded and quiet: the screen's rows are in and nothing is on its way.
    static bool settled(MainWindow *window, const MacSelection &selection)
    {
        MainSplit *split = window->mainSplit();
        if (!split)
            return false;
        // The list lays its rows out on a later frame than the one that brought the messages.
        const auto drawn = [split] {
            const auto *list = split->detail() ? split->detail()->findChild<MessageList *>() : nullptr;
            return list && list->materialisedCount() > 0;
        };
        if (selection.isBot()) {
            auto *chat = qobject_cast<MacChatView *>(split->detail());
            return chat && chat->conversation()->bot() && !chat->conversation()->messages().isEmpty() && drawn();
        }
        auto *room = qobject_cast<MacRoomView *>(split->detail());
        return room && !room->conversation()->messages().isEmpty() && drawn();
    }

    // Empty when it does not settle (the caller's comparison then fails).
    QImage settledPicture(MainWindow *window, const MacSelection &selection)
    {
        bool quiet = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(settled(window, selection), 20000);
            QTRY_VERIFY(session->api()->inFlight() == 0);
            quiet = true;
            }();
        if (!quiet)
            return {};
        // Entrances run their course: no item of the sidebar is still fading in.
        const auto fading = [window] {
            const QList<QWidget *> all = window->findChildren<QWidget *>();
            return std::any_of(all.cbegin(), all.cend(), [](QWidget *w) {
                auto *fade = qobject_cast<SidebarPaintEffect *>(w->graphicsEffect());
                return fade && fade->opacity() < 1;
            });
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!fading(), 10000); }();
        // And whatever else moves: the picture is taken once it stops changing.
        QImage before = window->grab().toImage();
        QImage now;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((now = window->grab().toImage()) == std::exchange(before, now), 10000); }();
        return now.convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase()
    {
        standin::demo::laterApprovalMs = 600000;
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("theme"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
        // Pictures compared pixel by pixel: nothing moves on its own.
        Motion::instance()->setReduceMotion(true);
    }

    void cleanup() { Theme::applyAppearance(QStringLiteral("light")); }
    void cleanupTestCase() { delete session; }

    void aSwitchedWindowLooksLikeANewOne_data()
    {
        QTest::addColumn<MacSelection>("selection");
        QTest::addColumn<QString>("to");
        QTest::newRow("chat to dark") << MacSelection::bot(QStringLiteral("b-atlas")) << QStringLiteral("dark");
        QTest::newRow("chat to light") << MacSelection::bot(QStringLiteral("b-atlas")) << QStringLiteral("light");
        QTest::newRow("room to dark") << MacSelection::room(QStringLiteral("r-launch")) << QStringLiteral("dark");
    }

    void aSwitchedWindowLooksLikeANewOne()
    {
        QFETCH(MacSelection, selection);
        QFETCH(QString, to);
        const QString from = to == QLatin1String("dark") ? QStringLiteral("light") : QStringLiteral("dark");

        Theme::applyAppearance(from);
        auto switched = openOn(selection);
        settledPicture(switched.get(), selection);
        Theme::applyAppearance(to);
        const QImage live = settledPicture(switched.get(), selection);
        switched.reset();

        auto fresh = openOn(selection);
        const QImage made = settledPicture(fresh.get(), selection);
        QVERIFY(!live.isNull() && !made.isNull());
        QCOMPARE(live.size(), made.size());

        // Pixels that differ clearly, and where.
        QImage marked = made.copy();
        int differing = 0;
        QRect where;
        for (int y = 0; y < made.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(live.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(made.constScanLine(y));
            for (int x = 0; x < made.width(); ++x) {
                if (std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x]))
                        + std::abs(qBlue(a[x]) - qBlue(b[x]))
                    > 90) {
                    ++differing;
                    where |= QRect(x, y, 1, 1);
                    marked.setPixel(x, y, qRgb(255, 0, 255));
                }
            }
        }
        if (differing > made.width() * made.height() / 500) {
            const QDir dir(testsupport::artifactsDir());
            const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
            live.save(dir.filePath(QStringLiteral("live-theme-%1-switched.png").arg(name)));
            made.save(dir.filePath(QStringLiteral("live-theme-%1-new.png").arg(name)));
            marked.save(dir.filePath(QStringLiteral("live-theme-%1-difference.png").arg(name)));
            QFAIL(qPrintable(QStringLiteral("%1 pixels differ within %2,%3 %4x%5")
                                 .arg(differing)
                                 .arg(where.x())
                                 .arg(where.y())
                                 .arg(where.width())
                                 .arg(where.height())));
        }
        nav->setSelection(std::nullopt);
    }
};

QTEST_MAIN(TestLiveTheme)
#include "tst_livetheme.moc"
