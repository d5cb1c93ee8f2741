// How the composer looks and moves: its states drawn light and dark (empty, typing, uploading, a
// failed upload, the error line, the drop target over a chat), the action button's swap, the
// tray's coming and going, a tile's hover, ring and screen-reader action, and the tray against the
// stand-in's upload endpoint (a failure, its retry, progress, removal while uploading).

#include "client/apiclient.h"
#include "client/origin.h"
#include "composer/actionswap.h"
#include "composer/maccomposer.h"
#include "images/imagedrop.h"
#include "images/imageloader.h"
#include "images/imageservice.h"
#include "images/thumbnail.h"
#include "images/attachmentplan.h"
#include "standin/demofiles.h"
#include "standin/standin.h"
#include "support/answergate.h"
#include "support/imagefixtures.h"
#include "support/testsupport.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <QCoroFuture>

#include <memory>

namespace {

using namespace testsupport;

void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A small landscape, so that a thumbnail reads as a photo.
QImage photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x5d, 0x9c, 0xec));
    sky.setColorAt(1, QColor(0xf4, 0xc7, 0x8a));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xe0, 0x8a));
    p.drawEllipse(QPointF(w * 0.7, h * 0.35), w * 0.1, w * 0.1);
    QPainterPath hills;
    hills.moveTo(0, h);
    hills.lineTo(0, h * 0.7);
    hills.cubicTo(w * 0.3, h * 0.45, w * 0.5, h * 0.9, w, h * 0.6);
    hills.lineTo(w, h);
    p.setBrush(QColor(0x3f, 0x7d, 0x4f));
    p.drawPath(hills);
    return image;
}

QCoro::Task<Result<Attachment>> awaitUpload(QFuture<Result<Attachment>> future)
{
    co_return co_await future;
}

// Uploads that the test ends by hand.
struct HeldUploads {
    struct Call {
        std::function<void(double)> progress;
        std::shared_ptr<QPromise<Result<Attachment>>> promise;
    };
    QList<Call> calls;
    MacComposer::Uploader uploader()
    {
        return [this](QByteArray, QString, QString, std::function<void(double)> progress, QObject *) {
            auto promise = std::make_shared<QPromise<Result<Attachment>>>();
            promise->start();
            calls.append({progress, promise});
            return awaitUpload(promise->future());
        };
    }
    void finish(int i, const Result<Attachment> &result)
    {
        calls[i].promise->addResult(result);
        calls[i].promise->finish();
    }
    ~HeldUploads()
    {
        for (int i = 0; i < calls.size(); ++i)
            if (!calls[i].promise->future().isFinished())
                finish(i, Result<Attachment>(APIError{0, QStringLiteral("gone"), std::nullopt, false}));
    }
};

// Share of the pixels of `image` inside `r` that are near `colour`.
double shareNear(const QImage &image, const QRect &r, const QColor &colour, int tolerance = 40)
{
    int hits = 0;
    int all = 0;
    const QRect box = r.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < tolerance)
                ++hits;
        }
    return all ? double(hits) / all : 0;
}

QRect within(QWidget *child, QWidget *top)
{
    return QRect(child->mapTo(top, QPoint(0, 0)), child->size());
}

} // namespace

class TestComposerLook : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir home;
    standin::Server server;
    std::shared_ptr<standin::DemoFiles> files;
    QString png;

    // A chat's foot: its background and the composer along the bottom, as the chat window lays it.
    struct Scene {
        QWidget window;
        QWidget *chat;
        MacComposer *composer;
        HeldUploads uploads;
        Scene()
        {
            window.resize(560, 320);
            auto *box = new QVBoxLayout(&window);
            box->setContentsMargins(14, 0, 14, 12);
            chat = new QWidget;
            box->addWidget(chat, 1);
            composer = new MacComposer(nullptr);
            composer->setName(QStringLiteral("Pixel"));
            composer->setUploader(uploads.uploader());
            box->addWidget(composer);
            window.setAutoFillBackground(true);
        }
    };

    void paintTheme(QWidget &window)
    {
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Theme::background());
        window.setPalette(pal);
    }

    QImage shoot(QWidget &window, const QString &name)
    {
        drain();
        const QImage image = window.grab().toImage();
        const QString suffix = Theme::side() == Theme::Side::Dark ? QStringLiteral("-dark") : QString();
        image.save(QDir(artifactsDir()).filePath(QStringLiteral("composer-") + name + suffix + QStringLiteral(".png")));
        return image;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid() && home.isValid());
        QVERIFY(isolateWithStandIn(home, server));
        files = standin::DemoFiles::install(server, [](const standin::Request &) { return true; });
        png = writeFile(dir, QStringLiteral("beach.png"), encoded(photo(320, 220), "png"));
    }

    void cleanup()
    {
        Motion::instance()->setReduceMotion(false);
        Theme::applyAppearance(QStringLiteral("light"));
        drain();
    }

    // ---- The states, light and dark ----------------------------------------------------------

    void states_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void states()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        Scene s;
        paintTheme(s.window);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        MacComposer *c = s.composer;

        // Empty: the placeholder names the bot, the microphone stands where Send will be.
        QCOMPARE(c->field()->placeholderText(), QStringLiteral("Message Pixel"));
        QVERIFY(!c->micButton()->isHidden() && c->sendButton()->isHidden());
        QImage shot = shoot(s.window, QStringLiteral("empty"));
        const QRect action = within(c->micButton(), &s.window);
        QCOMPARE(shareNear(shot, action, Theme::accent()), 0.0);

        // Typing: Send comes in, drawn in the accent colour, once its swap has ended.
        QTest::keyClicks(c->field(), QStringLiteral("Could you make the sunset warmer?"));
        QVERIFY(!c->sendButton()->isHidden() && c->micButton()->isHidden());
        QTRY_VERIFY(!c->actionSwap()->isSwapping());
        shot = shoot(s.window, QStringLiteral("typing"));
        QVERIFY(shareNear(shot, within(c->sendButton(), &s.window), Theme::accent()) > 0.05);

        // Uploading: the tile shows the picture under a veil with its ring; Send has gone.
        c->addDropped({{png, {}, {}, QStringLiteral("beach.png")}});
        QTRY_COMPARE(s.uploads.calls.size(), 1);
        QTRY_VERIFY(!c->tray()->tiles().first()->thumb().isNull());
        s.uploads.calls[0].progress(0.62);
        MacTrayTile *tile = c->tray()->tiles().first();
        QTRY_COMPARE(tile->shownProgress(), 0.62);
        QTRY_VERIFY(c->trayShown() == 1.0);
        QTRY_VERIFY(!c->actionSwap()->isSwapping());
        QVERIFY(c->sendButton()->isHidden());
        QCOMPARE(tile->accessibleName(), QStringLiteral("Uploading 62 percent"));
        shot = shoot(s.window, QStringLiteral("uploading"));
        const QRect tileBox = within(tile, &s.window);
        // The ring's white arc starts at the top centre of a 24-point circle.
        const QColor top = shot.pixelColor(tileBox.center().x(), tileBox.top() + 16);
        QVERIFY2(top.lightness() > 200, qPrintable(top.name()));

        // A failed upload: the red edge and the retry veil, and Send is back for the text.
        s.uploads.finish(0, Result<Attachment>(APIError{507, QStringLiteral("Storage is full"), std::nullopt, false}));
        QTRY_VERIFY(c->pendingUploads().first().error.has_value());
        tile = c->tray()->tiles().first();
        QCOMPARE(tile->accessibleName(), QStringLiteral("Upload failed: Storage is full. Retry"));
        QVERIFY(!c->sendButton()->isHidden());
        QTRY_VERIFY(!c->actionSwap()->isSwapping());
        shot = shoot(s.window, QStringLiteral("failed-upload"));
        const QRect edge = within(tile, &s.window);
        QVERIFY(shareNear(shot, QRect(edge.left() + 20, edge.top(), 16, 1), Theme::danger(), 90) > 0.5);

        // The error line above the field, in red.
        c->tray()->tiles().first()->remove();
        c->setError(QStringLiteral("Up to 5 images per message"));
        QTRY_VERIFY(c->tray()->isHidden());
        shot = shoot(s.window, QStringLiteral("error"));
        QVERIFY(!c->errorLabel()->isHidden());
        QVERIFY(shareNear(shot, within(c->errorLabel(), &s.window), Theme::danger(), 60) > 0.01);
        QVERIFY(within(c->errorLabel(), &s.window).bottom() < within(c->field(), &s.window).top());
    }

    void dropTarget_data() { states_data(); }

    void dropTarget()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        Scene s;
        paintTheme(s.window);
        auto *words = new QLabel(QStringLiteral("Here are the icons you asked for."), s.chat);
        words->move(16, 24);
        auto *drop = new MacImageDrop(&s.window,
                                      [&](const QList<DroppedItem> &items) { s.composer->addDropped(items); });
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        const QImage before = s.window.grab().toImage();

        std::unique_ptr<QMimeData> mime(urlsData({png}));
        QDragEnterEvent enter(QPoint(200, 120), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&s.window, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(drop->isTargeted());
        // The panel fades in while its dashed outline draws itself around it.
        QVERIFY(drop->outlineDrawn() < 1);
        QTRY_COMPARE(drop->overlayOpacity(), 1.0);
        QTRY_COMPARE(drop->outlineDrawn(), 1.0);
        QCOMPARE(QAccessible::queryAccessibleInterface(drop)->text(QAccessible::Name),
                 QStringLiteral("Drop images to attach"));
        const QImage shot = shoot(s.window, QStringLiteral("drop"));
        // The glass covers the chat (the text under it is veiled) inside a 16-point margin.
        const QRect margin(4, 4, 8, 8);
        QCOMPARE(shot.copy(margin), before.copy(margin));
        QVERIFY(shot.copy(QRect(16, 24, 120, 14)) != before.copy(QRect(16, 24, 120, 14)));

        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&s.window, &leave);
        QVERIFY(!drop->isTargeted());
        QTRY_COMPARE(drop->overlayOpacity(), 0.0);
        QTRY_VERIFY(drop->isHidden());

        // Under reduce motion the outline is whole at once; the panel still fades.
        Motion::instance()->setReduceMotion(true);
        QCoreApplication::sendEvent(&s.window, &enter);
        QCOMPARE(drop->outlineDrawn(), 1.0);
        QVERIFY(drop->overlayOpacity() < 1);
        QTRY_COMPARE(drop->overlayOpacity(), 1.0);
        QCoreApplication::sendEvent(&s.window, &leave);
        QTRY_VERIFY(drop->isHidden());
    }

    // ---- Motion ------------------------------------------------------------------------------

    void actionButtonSwap_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("scales and fades") << false;
        QTest::newRow("reduce motion: fades") << true;
    }

    void actionButtonSwap()
    {
        QFETCH(bool, reduce);
        Motion::instance()->setReduceMotion(reduce);
        Scene s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        MacComposer *c = s.composer;
        QTRY_VERIFY(!c->micButton()->isHidden());

        c->setDraft(QStringLiteral("hi"));
        // The change is at once for the pointer and screen readers; the picture follows.
        QVERIFY(!c->sendButton()->isHidden() && c->micButton()->isHidden());
        QVERIFY(c->actionSwap()->isSwapping());
        auto *effect = qobject_cast<ScaleFadeEffect *>(c->sendButton()->graphicsEffect());
        QVERIFY(effect);
        QVERIFY(effect->opacity() < 1);
        if (reduce)
            QCOMPARE(effect->scale(), 1.0);
        else
            QVERIFY(effect->scale() < 1);
        QTRY_VERIFY(!c->actionSwap()->isSwapping());
        QVERIFY(!c->sendButton()->graphicsEffect());

        // A change back midway turns round at once.
        c->setDraft(QString());
        QVERIFY(c->actionSwap()->isSwapping());
        c->setDraft(QStringLiteral("again"));
        QVERIFY(c->micButton()->isHidden() && !c->sendButton()->isHidden());
        QTRY_VERIFY(!c->actionSwap()->isSwapping());
        QVERIFY(!c->micButton()->graphicsEffect() && !c->sendButton()->graphicsEffect());
    }

    void trayComesAndGoes_data() { actionButtonSwap_data(); }

    void trayComesAndGoes()
    {
        QFETCH(bool, reduce);
        Motion::instance()->setReduceMotion(reduce);
        Scene s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        MacComposer *c = s.composer;
        const int empty = c->heightForWidth(500);
        Attachment a;
        a.id = QStringLiteral("f1");
        a.filename = QStringLiteral("notes.pdf");
        a.mime = QStringLiteral("application/pdf");
        c->setFiles({a});
        // Its room is there at once; it rises into it (or, under reduce motion, only fades in).
        QVERIFY(c->heightForWidth(500) > empty);
        QVERIFY(c->trayShown() < 0.5);
        QTRY_COMPARE(c->trayShown(), 1.0);
        QCOMPARE(c->tray()->chips().first()->accessibleName(), QStringLiteral("Remove notes.pdf"));
        const int at = c->tray()->y();

        c->tray()->chips().first()->click();
        QVERIFY(c->files().isEmpty());
        // It keeps its room while it leaves, then the field moves down.
        drain();
        QVERIFY(c->heightForWidth(500) > empty);
        if (!reduce)
            QTRY_VERIFY(c->tray()->y() > at);
        QTRY_COMPARE(c->trayShown(), 0.0);
        QTRY_COMPARE(c->heightForWidth(500), empty);
        QTRY_VERIFY(c->tray()->isHidden());
    }

    void tileHoverAndRing()
    {
        Scene s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        MacComposer *c = s.composer;
        c->addDropped({{png, {}, {}, QStringLiteral("beach.png")}});
        QTRY_COMPARE(s.uploads.calls.size(), 1);
        MacTrayTile *tile = c->tray()->tiles().first();
        QVERIFY(tile->removeButton()->isHidden());
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(tile, &enter);
        QVERIFY(tile->isHovering());
        QTRY_VERIFY(!tile->removeButton()->isHidden());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(tile, &leave);
        QTRY_VERIFY(tile->removeButton()->isHidden());

        // The arc runs to a new value rather than jumping; at 0 it still shows a little.
        QCOMPARE(tile->shownProgress(), 0.0);
        s.uploads.calls[0].progress(0.999);
        QCOMPARE(tile->accessibleName(), QStringLiteral("Uploading 99 percent"));
        QVERIFY(tile->shownProgress() < 0.999);
        QTRY_COMPARE(tile->shownProgress(), 0.999);
    }

    void trayItems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("tile");
        QTest::addColumn<QString>("text"); // the chip's label and its accessible name
        QTest::newRow("an image") << "a.png"
                                  << "image/png" << 0.0 << true << "";
        QTest::newRow("no type, but a width") << "b"
                                              << "" << 300.0 << true << "";
        QTest::newRow("a document") << "report.pdf"
                                    << "application/pdf" << 0.0 << false << "report.pdf|Remove report.pdf";
        QTest::newRow("no name, no type, no width") << ""
                                                    << "" << 0.0 << false << "File|Remove file";
    }

    void trayItems()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(double, width);
        QFETCH(bool, tile);
        QFETCH(QString, text);
        Attachment a;
        a.id = QStringLiteral("f1");
        if (!name.isEmpty())
            a.filename = name;
        if (!mime.isEmpty())
            a.mime = mime;
        if (width > 0)
            a.width = width;
        MacComposerTray tray(nullptr);
        MacUpload failed;
        failed.progress = 0.5;
        failed.error = QStringLiteral("Timed out");
        tray.set({a}, {}, {failed});
        QCOMPARE(tray.tiles().size(), tile ? 2 : 1);
        QCOMPARE(tray.chips().size(), tile ? 0 : 1);
        if (!tile) {
            QCOMPARE(tray.chips().first()->text() + "|" + tray.chips().first()->accessibleName(), text);
        } else {
            QVERIFY(!tray.tiles().first()->isPending());
            QVERIFY(!tray.tiles().first()->progress());
        }
        // A failed upload with a progress shows the veil only.
        MacTrayTile *last = tray.tiles().last();
        QVERIFY(last->retryButton() && !last->progress());
        QCOMPARE(last->accessibleName(), QStringLiteral("Upload failed: Timed out. Retry"));
    }

    // An attached image the composer has no thumbnail of (a draft restored, say) shows the
    // shared thumbnail: at once from the cache when it is there, asking for nothing; with a retry
    // after a failed load.
    void attachedImageWithoutThumbnail()
    {
        QNetworkAccessManager network;
        ImageService images(&network, {}, &ImageCache::shared());
        ImageCache::shared().clear();
        const std::string picture = encoded(photo(400, 300), "png").toStdString();
        server.once("GET", "/media/tray-flaky.png", standin::Reply::error(500, "down"));
        server.on("GET", "/media/tray-flaky.png", standin::Reply::text(picture, 200, "image/png"));
        server.on("GET", "/media/tray-known.png", standin::Reply::text(picture, 200, "image/png"));
        const auto attached = [](const QString &name) {
            Attachment a;
            a.id = name;
            a.url = QStringLiteral("/media/") + name;
            a.filename = name;
            a.mime = QStringLiteral("image/png");
            a.width = 400;
            a.height = 300;
            return a;
        };
        const auto gets = [this](const char *path) { return server.requests("GET", path).size(); };

        // In the cache under the thumbnail's own key (twice the tile): the first frame has it.
        const Attachment known = attached(QStringLiteral("tray-known.png"));
        const QImage cached = photo(112, 84);
        ImageCache::shared().insert(ImageLoader::cacheKey(*attachmentFileURL(known), 2.0 * MacTrayTile::side), cached);
        const Attachment flaky = attached(QStringLiteral("tray-flaky.png"));
        MacComposerTray tray(&images);
        tray.resize(200, MacTrayTile::side);
        tray.set({known, flaky}, {}, {});
        MacThumbnail *first = tray.tiles().at(0)->findChild<MacThumbnail *>();
        QVERIFY(first);
        QVERIFY(!first->image().isNull());
        QCOMPARE(first->maxSide(), double(MacTrayTile::side));
        QCOMPARE(first->size(), QSize(56, 42));
        tray.show();

        // Not there: it loads, fails, and its retry asks again and shows the picture.
        MacThumbnail *second = tray.tiles().at(1)->findChild<MacThumbnail *>();
        QVERIFY(second && second->image().isNull());
        QTRY_VERIFY_WITH_TIMEOUT(second->failed(), 10000);
        QVERIFY(second->retryButton() && second->retryButton()->isVisible());
        QTest::mouseClick(second->retryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!second->image().isNull(), 10000);
        QCOMPARE(second->image().size(), QSize(112, 84));
        QCOMPARE(gets("/media/tray-flaky.png"), size_t(2));
        QVERIFY(!first->loading());
        QCOMPARE(gets("/media/tray-known.png"), size_t(0));
        // The remove button stays above the thumbnail.
        const QObjectList &stack = tray.tiles().at(1)->children();
        QVERIFY(stack.indexOf(tray.tiles().at(1)->removeButton()) > stack.indexOf(second));
    }

    // ---- Against the stand-in ----------------------------------------------------------------

    void trayAgainstTheStandIn()
    {
        QNetworkAccessManager network;
        ApiClient api(&network);
        MacComposer composer(nullptr);
        composer.resize(560, 140);
        composer.show();
        composer.setUploader([&api](QByteArray data, QString filename, QString mime,
                                    std::function<void(double)> progress, QObject *cancelWith) {
            return api.upload(std::move(data), std::move(filename), std::move(mime), std::move(progress), cancelWith);
        });
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        const auto posts = [this] { return server.requests("POST", "/api/uploads").size(); };

        // The first upload fails: the tile keeps it for a retry and says so.
        server.once("POST", "/api/uploads", standin::Reply::error(507, "Storage is full"));
        composer.addDropped({{png, {}, {}, QStringLiteral("beach.png")}});
        QTRY_VERIFY_WITH_TIMEOUT(!composer.pendingUploads().isEmpty() && composer.pendingUploads().first().error,
                                 10000);
        const QString failure = *composer.pendingUploads().first().error;
        QVERIFY2(failure.contains(QStringLiteral("Storage is full")), qPrintable(failure));
        MacTrayTile *tile = composer.tray()->tiles().first();
        QCOMPARE(tile->accessibleName(), MacTrayTile::failedText(failure));
        QCOMPARE(tile->retryButton()->toolTip(), failure);
        QVERIFY(!tile->progress());
        QVERIFY(errors.isEmpty());

        // Retry, held by the stand-in until the test lets it answer: the ring rises to the end.
        auto gate = testsupport::closedGate();
        std::weak_ptr<standin::DemoFiles> store = files;
        server.on("POST", "/api/uploads", standin::Handler([gate, store](const standin::Request &r) {
                      gate->pass();
                      const auto part = standin::DemoFiles::filePart(r.header("content-type"), r.body);
                      const auto self = store.lock();
                      const auto made = part && self ? self->add(part->data, part->filename, part->contentType)
                                                     : std::nullopt;
                      if (!made)
                          return standin::Reply::error(400, "No file");
                      return standin::Reply::json(
                          QJsonDocument(QJsonArray{*made}).toJson(QJsonDocument::Compact).toStdString());
                  }));
        tile->retryButton()->click();
        tile = composer.tray()->tiles().first();
        QCOMPARE(tile->accessibleName(), QStringLiteral("Uploading 0 percent"));
        QTRY_VERIFY_WITH_TIMEOUT(gate->holding() == 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(composer.tray()->tiles().first()->accessibleName(),
                                  QStringLiteral("Uploading 100 percent"), 10000);

        // A second image removed through the tile's action while it uploads: its request is
        // abandoned, and it never joins the message.
        composer.addDropped({{png, {}, {}, QStringLiteral("second.png")}});
        QTRY_VERIFY_WITH_TIMEOUT(gate->holding() == 2, 10000);
        MacTrayTile *second = composer.tray()->tiles().last();
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(second);
        QVERIFY(access && access->actionInterface());
        QCOMPARE(access->actionInterface()->actionNames(), QStringList{QStringLiteral("Remove image")});
        access->actionInterface()->doAction(QStringLiteral("Remove image"));
        QCOMPARE(composer.pendingUploads().size(), 1);

        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(composer.pendingUploads().isEmpty(), 10000);
        QCOMPARE(composer.files().size(), 1);
        const Attachment up = composer.files().first();
        QCOMPARE(up.filename.value_or(QString()), QStringLiteral("beach.png"));
        QVERIFY(up.id && composer.thumbs().contains(*up.id));
        QCOMPARE(posts(), size_t(3));
        drain();
        QCOMPARE(composer.files().size(), 1);

        // The attached image's tile is removed by its action too.
        tile = composer.tray()->tiles().first();
        QVERIFY(!tile->isPending());
        access = QAccessible::queryAccessibleInterface(tile);
        access->actionInterface()->doAction(QStringLiteral("Remove image"));
        QVERIFY(composer.files().isEmpty());
        QVERIFY(errors.isEmpty());
        server.clearScripts();
    }
};

QTEST_MAIN(TestComposerLook)
#include "tst_composerlook.moc"
