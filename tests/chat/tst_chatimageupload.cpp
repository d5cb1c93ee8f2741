// One image upload end to end against the stand-in: dropped on the chat window, uploaded, sent
// with the message and shown large.

#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "client/origin.h"
#include "composer/maccomposer.h"
#include "images/attachmentplan.h"
#include "images/bubbleextras.h"
#include "images/imageloader.h"
#include "images/imageservice.h"
#include "images/imagezoom.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demochat.h"
#include "standin/demofiles.h"
#include "standin/standin.h"
#include "support/imagefixtures.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using namespace testsupport;

void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestChatImageUpload : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir home;
    standin::Server server;
    double clock = 1000;

private slots:
    void initTestCase()
    {
        // The stand-in's origin is the service origin of the whole run: set before anything
        // resolves an attachment's address.
        QVERIFY(dir.isValid() && home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        standin::installDemo(server);
        standin::installDemoChat(server);

        Ticker::instance()->setClock([this] { return clock; });
        // The zoom jumps to its end; the live code's pauses pass at once.
        timescale::setFactor(0);
    }

    void cleanupTestCase() { Ticker::instance()->setClock({}); }

    void cleanup()
    {
        Motion::instance()->setReduceMotion(false);
        drain();
    }

    void uploadEndToEnd()
    {
        QCOMPARE(serviceOrigin(), QUrl(QString::fromStdString(server.origin())));
        auto session = std::make_unique<Session>(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(session.get());
        Me me;
        me.user = Me::User{QStringLiteral("u-demo"), QString::fromLatin1(standin::demo::email),
                           QStringLiteral("Dana Demo")};
        session->account()->setMe(me);
        ImageService images(session->network(), {});
        auto view = std::make_unique<MacChatView>(session.get(), QStringLiteral("b-pixel"), &images);
        view->resize(900, 700);
        view->show();
        QTRY_VERIFY(view->conversation()->thread() == QStringLiteral("t-pixel-icons")
                    && view->conversation()->messages().size() == 2);

        // The demo's bot reply shows its pictures, and one zooms over the chat at full size.
        const Message reply = view->conversation()->messages().last();
        QVERIFY(reply.attachments.has_value());
        QCOMPARE(reply.attachments->size(), 2);
        QCOMPARE(reply.attachments->first().filename, QStringLiteral("icons-light.png"));
        auto *zoom = view->findChild<MacImageZoom *>();
        QVERIFY(zoom);
        MacMessageExtras *strip = nullptr;
        QTRY_VERIFY([&] {
            for (MacMessageExtras *e : view->findChildren<MacMessageExtras *>())
                if (e->thumbnailCount() == 2 && e->isVisible())
                    strip = e;
            return strip != nullptr;
        }());
        // Once the thumbnail has its picture, that copy stands in at once when it zooms.
        const QString thumbKey = ImageLoader::cacheKey(*attachmentFileURL(reply.attachments->first()),
                                                       MacMessageExtras::thumbSide * 2.0);
        QTRY_VERIFY(ImageCache::shared().contains(thumbKey));
        QTest::mouseClick(strip->thumbnails().first(), Qt::LeftButton);
        QVERIFY(zoom->isShown());
        QVERIFY(zoom->shownAttachment() == reply.attachments->first());
        QCOMPARE(zoom->image().size(), QSize(320, 216));
        QTRY_COMPARE(zoom->image().size(), QSize(6 * 52 + 7 * 12, 4 * 52 + 5 * 12));
        view->grab().save(QDir(testsupport::artifactsDir()).filePath(QStringLiteral("chat-image-zoomed.png")));
        QTest::keyClick(zoom, Qt::Key_Escape);
        QVERIFY(!zoom->isShown());

        // An image file dropped on the chat is uploaded and attached; sent alone, it is the message.
        const QByteArray bytes = encoded(stripes(64, 48), "png");
        const QString path = writeFile(dir, QStringLiteral("upload.png"), bytes);
        std::unique_ptr<QMimeData> mime(urlsData({path}));
        QDragEnterEvent enter(QPoint(450, 300), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(450, 300), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &dropped);
        QVERIFY(dropped.isAccepted());
        MacComposer *composer = view->chatLayout()->composer();
        QCOMPARE(composer->pendingUploads().size(), 1);
        QTRY_COMPARE(view->conversation()->files().size(), 1);
        QVERIFY(composer->pendingUploads().isEmpty());
        const Attachment up = view->conversation()->files().first();
        QVERIFY(up.id && up.id->startsWith(QLatin1String("f-up-")));
        QCOMPARE(up.filename.value_or(QString()), QStringLiteral("upload.png"));
        QCOMPARE(up.mime.value_or(QString()), QStringLiteral("image/png"));
        QCOMPARE(up.width.value_or(0), 64.0);
        QCOMPARE(up.height.value_or(0), 48.0);
        const auto posts = server.requests("POST", "/api/uploads");
        QCOMPARE(posts.size(), size_t(1));
        const auto part = standin::DemoFiles::filePart(posts.front().header("content-type"), posts.front().body);
        QVERIFY(part.has_value());
        QCOMPARE(QByteArray::fromStdString(part->data), bytes);
        QCOMPARE(part->filename, std::string("upload.png"));

        QVERIFY(composer->canSend());
        QTRY_VERIFY(!composer->tray()->tiles().first()->thumb().isNull());
        view->grab().save(QDir(testsupport::artifactsDir()).filePath(QStringLiteral("chat-image-attached.png")));
        view->conversation()->send();
        QTRY_VERIFY(view->conversation()->messages().size() >= 3
                    && view->conversation()->messages().at(2).attachments.has_value());
        const auto sent = server.requests("POST", "/api/threads/t-pixel-icons/messages");
        QCOMPARE(sent.size(), size_t(1));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(sent.front().body)).object();
        QCOMPARE(body.value("attachment_ids").toArray(), QJsonArray{*up.id});
        QCOMPARE(body.value("content").toString(), QString());
        QVERIFY(view->conversation()->messages().at(2).attachments->first().id == up.id);
        QVERIFY(view->conversation()->files().isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(view->conversation()->messages().last().status, QStringLiteral("completed"), 15000);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        view.reset();
        drain();
        session.reset();
        drain();
    }
};

QTEST_MAIN(TestChatImageUpload)
#include "tst_chatimageupload.moc"
