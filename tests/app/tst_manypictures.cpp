// The two messages a server can send to make the client hold the most pictures: forty PNGs of
// 4096 x 4096 at 64 KB each, and a dozen JPEGs of a few hundred bytes that each declare 30000 x
// 30000. Shown in the real chat, as images in the text or as attachments with the zoom, every
// picture is decoded no larger than it is shown, decodes in flight and pictures kept together
// never exceed the image budget, and every picture on screen stays counted in it.

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "conversation/messagelist.h"
#include "images/bubbleextras.h"
#include "images/imagedecode.h"
#include "images/imageloader.h"
#include "images/imagezoom.h"
#include "images/thumbnail.h"
#include "markdown/blockview.h"

#include "support/imagefixtures.h"

#include "appfixture.h"

#include <QJsonArray>
#include <QScopeGuard>

#include <algorithm>

using namespace appfixture;

namespace {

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

// The markdown images on screen in `chat`.
QList<BlockImage *> markdownImagesOf(MacChatView *chat)
{
    QList<BlockImage *> out;
    if (!chat)
        return out;
    chat->flushScreen();
    chat->chatLayout()->list()->flush();
    for (BlockImage *b : chat->findChildren<BlockImage *>())
        if (b->isVisibleTo(chat))
            out << b;
    return out;
}

// A page of the user's question and a bot's reply that says `content` and carries `attachments`.
std::string replyPage(const QString &content, const QJsonArray &attachments)
{
    QJsonObject reply{{"id", "m-reply"},    {"role", "assistant"},   {"bot_id", "b-atlas"},
                      {"content", content}, {"status", "completed"}, {"kind", "text"}};
    if (!attachments.isEmpty())
        reply.insert(QStringLiteral("attachments"), attachments);
    const QJsonArray page{QJsonObject{{"id", "m-user"},
                                      {"role", "user"},
                                      {"user_id", "u-demo"},
                                      {"content", "Show me"},
                                      {"status", "completed"},
                                      {"kind", "text"}},
                          reply};
    return QJsonDocument(page).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

class TestManyPictures : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("pictures"));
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

    void staysWithinTheBudget_data()
    {
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<bool>("photos");
        QTest::newRow("markdown, 40 PNGs of 4096 x 4096") << true << true;
        QTest::newRow("markdown, 12 JPEGs declaring 30000 x 30000") << true << false;
        QTest::newRow("attachments, 40 PNGs of 4096 x 4096") << false << true;
        QTest::newRow("attachments, 12 JPEGs declaring 30000 x 30000") << false << false;
    }

    void staysWithinTheBudget()
    {
        QFETCH(bool, markdown);
        QFETCH(bool, photos);
        ImageBudget &budget = ImageBudget::shared();
        ImageCache &cache = ImageCache::shared();
        // Once the loads settle, the cache keeps only what views hold.
        cache.setRetainedBytes(0);
        const auto restore = qScopeGuard([&] { cache.setRetainedBytes(ImageCache::defaultRetainedBytes); });
        const int count = photos ? 40 : 12;
        const int side = photos ? 4096 : 30000;
        static const QByteArray photo = [] {
            QImage sky(4096, 4096, QImage::Format_RGB32);
            sky.fill(QColor(0x7A, 0xA2, 0xF7));
            return testsupport::encoded(sky, "png");
        }();
        static const QByteArray bomb = testsupport::jpegDeclaring(30000, 30000);
        const QString origin = QString::fromStdString(service.server.origin());
        QString text = QStringLiteral("Here they are.\n\n");
        QJsonArray attachments;
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("/media/many-%1.%2").arg(i).arg(photos ? "png" : "jpg");
            service.server.on("GET", path.toStdString(),
                              standin::Reply::text((photos ? photo : bomb).toStdString(), 200,
                                                   photos ? "image/png" : "image/jpeg"));
            if (markdown) {
                text += QStringLiteral("![picture %1](%2%3)\n\n").arg(i).arg(origin, path);
                continue;
            }
            attachments.append(QJsonObject{{"id", QStringLiteral("f-many-%1").arg(i)},
                                           {"filename", path.mid(7)},
                                           {"mime", photos ? "image/png" : "image/jpeg"},
                                           {"width", side},
                                           {"height", side},
                                           {"url", path}});
        }
        service.server.on("GET", "/api/threads/t-atlas-launch/messages",
                          standin::Reply::json(replyPage(text, attachments)));
        budget.resetPeak();

        auto app = std::make_unique<VantrelMacApp>(session, nav);
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        MainWindow *window = app->openMainWindow();
        window->resize(1200, 1100);
        QTRY_VERIFY(chatOf(window) && chatOf(window)->conversation()->messages().size() == 2);
        MacChatView *chat = chatOf(window);

        // The bytes of every picture on screen, at four bytes a pixel as they are decoded.
        qint64 shownBytes = 0;
        const auto bytesOf = [](const QSize &size) { return qint64(size.width()) * size.height() * 4; };
        if (markdown) {
            const auto settled = [&] {
                const QList<BlockImage *> blocks = markdownImagesOf(chat);
                return blocks.size() == count && std::all_of(blocks.begin(), blocks.end(), [](BlockImage *b) {
                           return b->state() != BlockImage::State::Loading;
                       });
            };
            QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
            // Each at most twice the size it is shown at, for screens of two pixels a point.
            const auto withinShown = [&] {
                for (BlockImage *b : markdownImagesOf(chat))
                    if (b->imageSize().width() > 2 * b->width() || b->imageSize().height() > 2 * b->height())
                        return false;
                return true;
            };
            for (BlockImage *b : markdownImagesOf(chat)) {
                QCOMPARE(b->state(), BlockImage::State::Loaded);
                shownBytes += bytesOf(b->imageSize());
            }
            QTRY_VERIFY2(withinShown(), qPrintable(QStringLiteral("decoded at %1 x %2, shown at %3 x %4")
                                                       .arg(markdownImagesOf(chat).first()->imageSize().width())
                                                       .arg(markdownImagesOf(chat).first()->imageSize().height())
                                                       .arg(markdownImagesOf(chat).first()->width())
                                                       .arg(markdownImagesOf(chat).first()->height())));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!stripsOf(chat, count).isEmpty() && showsPictures(stripsOf(chat, count).first()),
                                     120000);
            MacMessageExtras *strip = stripsOf(chat, count).first();
            for (int i = 0; i < count; ++i) {
                const QSize size = strip->thumbnailImage(i).size();
                QVERIFY(size.width() <= 2 * strip->thumbnail(i)->width()
                        && size.height() <= 2 * strip->thumbnail(i)->height());
                shownBytes += bytesOf(size);
            }
            // The first picture zoomed, as large as the zoom shows pictures.
            QTest::mouseClick(strip->thumbnails().first(), Qt::LeftButton);
            auto *zoom = chat->findChild<MacImageZoom *>();
            QVERIFY(zoom && zoom->isShown());
            QTRY_VERIFY_WITH_TIMEOUT(zoom->image().width() > 2 * MacMessageExtras::thumbSide, 60000);
            QVERIFY(std::max(zoom->image().width(), zoom->image().height()) <= MacImageZoom::fullSide);
            shownBytes += bytesOf(zoom->image().size());
        }

        // Never more than the budget at once, decodes in flight and pictures kept together, with
        // the decodes counted; and every picture on screen is still counted in it.
        QVERIFY2(budget.peakBytes() <= budget.budget(),
                 qPrintable(QStringLiteral("peak %1 MB").arg(budget.peakBytes() >> 20)));
        const QSize box = markdown ? BlockImage::decodeBox()
                                   : QSize(2 * MacMessageExtras::thumbSide, 2 * MacMessageExtras::thumbSide);
        QVERIFY(budget.peakBytes() >= imagedecode::fittedCost(photos ? photo : bomb, box, imagedecode::isWebRaster));
        cache.settle();
        QVERIFY2(
            shownBytes <= budget.cachedBytes(),
            qPrintable(
                QStringLiteral("%1 MB shown, %2 MB counted").arg(shownBytes >> 20).arg(budget.cachedBytes() >> 20)));

        // Closing the chat lets go of them all.
        app.reset();
        QTRY_COMPARE(cache.totalBytes(), qint64(0));
        QTRY_COMPARE(budget.reservedBytes(), qint64(0));
    }
};

QTEST_MAIN(TestManyPictures)
#include "tst_manypictures.moc"
