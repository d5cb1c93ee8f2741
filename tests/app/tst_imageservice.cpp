// The app's one image service, end to end: chat windows side by side keep loading their images
// whichever of them closes, a markdown image goes through the service, so the session's cookie
// goes with a service image and a picture that is not raster (an SVG) is never drawn, and a
// message of many large pictures stays within the image budget and gives it back on closing, and
// the service refusing a picture asked for before a newer boot leaves that sign-in alone.

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "conversation/messagelist.h"
#include "images/attachmentplan.h"
#include "images/bubbleextras.h"
#include "images/imagedecode.h"
#include "images/imageloader.h"
#include "images/imagezoom.h"
#include "images/thumbnail.h"
#include "markdown/blockview.h"
#include "standin/demochat.h"

#include "support/answergate.h"
#include "support/testsupport.h"

#include "appfixture.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QPainter>
#include <QScopeGuard>

using namespace appfixture;

namespace {

QByteArray png(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x7A, 0xA2, 0xF7));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MacChatView *chatOf(MainWindow *window)
{
    MainSplit *split = window ? window->mainSplit() : nullptr;
    return split ? qobject_cast<MacChatView *>(split->detail()) : nullptr;
}

// The attachment strips on screen in `chat` that hold `count` thumbnails.
QList<MacMessageExtras *> stripsOf(MacChatView *chat, int count)
{
    QList<MacMessageExtras *> out;
    if (!chat)
        return out;
    chat->flushScreen();
    chat->chatLayout()->list()->flush();
    for (MacMessageExtras *e : chat->findChildren<MacMessageExtras *>())
        if (e->isVisible() && e->thumbnailCount() == count)
            out << e;
    return out;
}

// Every thumbnail of the strip shows its picture.
bool showsPictures(MacMessageExtras *strip)
{
    for (int i = 0; i < strip->thumbnailCount(); ++i)
        if (strip->thumbnailImage(i).isNull())
            return false;
    return strip->thumbnailCount() > 0;
}

} // namespace

class TestImageService : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("images"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        nav = new Navigator(this);
    }

    void cleanupTestCase() { delete session; }

    void init()
    {
        service.reset();
        ImageCache::shared().clear();
    }

    // Each chat window used to hand the thumbnails a loader of its own, the last one built
    // winning: closing it left the other windows with none.
    void aWindowKeepsLoadingImagesWhenTheNewerOneCloses()
    {
        // The demo's chats: the icon thread's reply carries two pictures, and sends are kept.
        standin::installDemoChat(service.server);
        VantrelMacApp app(session, nav);
        nav->setSelection(MacSelection::bot(QStringLiteral("b-pixel")));
        MainWindow *first = app.openMainWindow();
        QTRY_VERIFY(chatOf(first) && chatOf(first)->conversation()->messages().size() == 2);
        MainWindow *second = app.openMainWindow();
        QTRY_VERIFY(chatOf(second) && chatOf(second)->conversation()->messages().size() == 2);
        // Side by side, both show the reply's two pictures.
        for (MainWindow *window : {first, second})
            QTRY_VERIFY(!stripsOf(chatOf(window), 2).isEmpty() && showsPictures(stripsOf(chatOf(window), 2).first()));

        second->close();
        QTRY_COMPARE(app.mainWindows().size(), 1);
        ImageCache::shared().clear();
        service.server.clearRequests();

        // The first window still loads: a message sent with one of the pictures shows it, fetched
        // anew, and its thumbnail zooms to the picture at full size.
        MacChatView *chat = chatOf(first);
        const Attachment picture = chat->conversation()->messages().last().attachments->first();
        const std::string path = attachmentFileURL(picture)->path().toStdString();
        chat->conversation()->setFiles({picture});
        chat->conversation()->send();
        QTRY_VERIFY(!stripsOf(chat, 1).isEmpty() && showsPictures(stripsOf(chat, 1).first()));
        QVERIFY(service.count("GET", path) >= 1);

        MacMessageExtras *strip = stripsOf(chat, 1).first();
        QTest::mouseClick(strip->thumbnails().first(), Qt::LeftButton);
        auto *zoom = chat->findChild<MacImageZoom *>();
        QVERIFY(zoom && zoom->isShown());
        QTRY_COMPARE(zoom->image().size(), QSize(6 * 52 + 7 * 12, 4 * 52 + 5 * 12));
        QTest::keyClick(zoom, Qt::Key_Escape);
        QTRY_VERIFY(!zoom->isShown());
        QVERIFY(first->grab().save(
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("app-images-after-other-window.png"))));
    }

    // A message of many pictures, each decoded whole before it is scaled, in a budget that holds
    // two such decodes: the strip's thumbnails and the zoom stay counted in it while they show
    // (never given up to make room for the next decode), and closing the chat gives them back.
    void manyPicturesStayWithinTheBudget()
    {
        ImageBudget &budget = ImageBudget::shared();
        ImageCache &cache = ImageCache::shared();
        const qint64 side = 1500;
        const QByteArray picture = png(QSize(int(side), int(side)));
        const qint64 decode = side * side * 4;
        budget.setBudget(decode * 5 / 2);
        cache.setRetainedBytes(qint64(1) << 20);
        const auto restore = qScopeGuard([&] {
            budget.setBudget(ImageBudget::defaultBytes);
            cache.setRetainedBytes(ImageCache::defaultRetainedBytes);
        });
        constexpr int count = 12;
        QJsonArray attachments;
        for (int i = 0; i < count; ++i) {
            const std::string path = "/media/many-" + std::to_string(i) + ".png";
            service.server.on("GET", path, standin::Reply::text(picture.toStdString(), 200, "image/png"));
            attachments.append(QJsonObject{{"id", QStringLiteral("f-many-%1").arg(i)},
                                           {"filename", QStringLiteral("many-%1.png").arg(i)},
                                           {"mime", "image/png"},
                                           {"width", side},
                                           {"height", side},
                                           {"url", QString::fromStdString(path)}});
        }
        const QJsonArray page{QJsonObject{{"id", "m-user"},
                                          {"role", "user"},
                                          {"user_id", "u-demo"},
                                          {"content", "Show me"},
                                          {"status", "completed"},
                                          {"kind", "text"}},
                              QJsonObject{{"id", "m-many"},
                                          {"role", "assistant"},
                                          {"bot_id", "b-atlas"},
                                          {"content", "Here"},
                                          {"status", "completed"},
                                          {"kind", "text"},
                                          {"attachments", attachments}}};
        service.server.on("GET", "/api/threads/t-atlas-launch/messages",
                          standin::Reply::json(QJsonDocument(page).toJson(QJsonDocument::Compact).toStdString()));
        budget.resetPeak();

        auto app = std::make_unique<VantrelMacApp>(session, nav);
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        MainWindow *window = app->openMainWindow();
        window->resize(1200, 1100);
        QTRY_VERIFY(chatOf(window) && chatOf(window)->conversation()->messages().size() == 2);
        MacChatView *chat = chatOf(window);
        QTRY_VERIFY_WITH_TIMEOUT(!stripsOf(chat, count).isEmpty() && showsPictures(stripsOf(chat, count).first()),
                                 60000);
        MacMessageExtras *strip = stripsOf(chat, count).first();
        const QString firstKey = ImageLoader::cacheKey(*attachmentFileURL(strip->thumbnail(0)->attachment()),
                                                       2.0 * MacMessageExtras::thumbSide);
        // Every picture on screen is still counted: none was given up while the others decoded.
        for (int i = 0; i < count; ++i) {
            const QString key = ImageLoader::cacheKey(*attachmentFileURL(strip->thumbnail(i)->attachment()),
                                                      2.0 * MacMessageExtras::thumbSide);
            QVERIFY2(cache.contains(key) && cache.isHeld(key), qPrintable(key));
        }
        QTest::mouseClick(strip->thumbnails().first(), Qt::LeftButton);
        auto *zoom = chat->findChild<MacImageZoom *>();
        QVERIFY(zoom && zoom->isShown());
        QTRY_COMPARE(zoom->image().size(), QSize(int(side), int(side)));
        QVERIFY2(budget.peakBytes() <= budget.budget(), qPrintable(QString::number(budget.peakBytes())));

        // Closing the chat lets go of them all; a moment later the cache keeps only a little.
        app.reset();
        QTRY_VERIFY(cache.totalBytes() <= cache.retainedBytes());
        QCOMPARE(budget.reservedBytes(), qint64(0));
        QVERIFY(!cache.isHeld(firstKey));
    }

    void markdownImagesGoThroughTheService()
    {
        const QString origin = QString::fromStdString(service.server.origin());
        const QByteArray chart = png(QSize(120, 60));
        service.server.on("GET", "/media/chart.png", standin::Reply::text(chart.toStdString(), 200, "image/png"));
        service.server.on("GET", "/media/logo.svg",
                          standin::Reply::text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                                               "<rect width=\"40\" height=\"20\" fill=\"red\"/></svg>",
                                               200, "image/svg+xml"));
        const QString content = QStringLiteral("Here is the chart:\n\n![chart](%1/media/chart.png)\n\n"
                                               "And the logo:\n\n![logo](%1/media/logo.svg)")
                                    .arg(origin);
        const QJsonArray page{QJsonObject{{"id", "m-user"},
                                          {"role", "user"},
                                          {"user_id", "u-demo"},
                                          {"content", "Show me"},
                                          {"status", "completed"},
                                          {"kind", "text"}},
                              QJsonObject{{"id", "m-images"},
                                          {"role", "assistant"},
                                          {"bot_id", "b-atlas"},
                                          {"content", content},
                                          {"status", "completed"},
                                          {"kind", "text"}}};
        service.server.on("GET", "/api/threads/t-atlas-launch/messages",
                          standin::Reply::json(QJsonDocument(page).toJson(QJsonDocument::Compact).toStdString()));

        VantrelMacApp app(session, nav);
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        MainWindow *window = app.openMainWindow();
        QTRY_VERIFY(chatOf(window) && chatOf(window)->conversation()->messages().size() == 2);
        MacChatView *chat = chatOf(window);
        const auto image = [chat](const QString &alt) -> BlockImage * {
            chat->flushScreen();
            chat->chatLayout()->list()->flush();
            for (BlockImage *b : chat->findChildren<BlockImage *>())
                if (b->accessibleName() == alt)
                    return b;
            return nullptr;
        };
        QTRY_VERIFY(image(QStringLiteral("chart")) && image(QStringLiteral("logo")));

        // The service's own picture is fetched with the session's cookie and shown.
        QTRY_COMPARE(image(QStringLiteral("chart"))->state(), BlockImage::State::Loaded);
        QCOMPARE(image(QStringLiteral("chart"))->imageSize(), QSize(120, 60));
        const auto fetches = service.server.requests("GET", "/media/chart.png");
        QVERIFY(!fetches.empty());
        QVERIFY(QByteArray::fromStdString(fetches.front().header("cookie"))
                    .contains(QByteArray(standin::demo::cookieName) + "=demo-test"));

        // The SVG is fetched but never drawn: it shows as its link.
        QTRY_COMPARE(image(QStringLiteral("logo"))->state(), BlockImage::State::Failed);
        QVERIFY(!service.server.requests("GET", "/media/logo.svg").empty());
        QVERIFY(image(QStringLiteral("logo"))->findChild<BlockText *>(QStringLiteral("imageLink")));
    }

    // A 401 to a picture speaks for the sign-in it was asked under: one that comes after a newer
    // boot said who is signed in signs no one out.
    void aLateRefusedImageLeavesTheNewerSignInAlone()
    {
        VantrelMacApp app(session, nav);
        const auto gate = testsupport::closedGate();
        const auto release = qScopeGuard([gate] { gate->open(); });
        service.server.on("GET", "/media/late.png",
                          testsupport::heldBy(gate, standin::Reply::error(401, "unauthorized")));
        auto load = app.services().images->image(serviceUrl(QStringLiteral("/media/late.png")), 64);
        QTRY_VERIFY(gate->reached());
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);

        gate->open();
        QVERIFY(!QCoro::waitFor(load).ok());
        QCOMPARE(session->phase(), Session::Phase::ready);
    }
};

QTEST_MAIN(TestImageService)
#include "tst_imageservice.moc"
