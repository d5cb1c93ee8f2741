// The image views under messages: which attachments are pictures and in what order, the
// thumbnail's frame, loading, failure and retry, the zoom's geometry, and the zoom and the viewer
// against the stand-in (requests made, cache hits making none).

#include "client/origin.h"
#include "images/attachmentplan.h"
#include "images/bubbleextras.h"
#include "images/dotgrid.h"
#include "images/imageloader.h"
#include "images/imageservice.h"
#include "images/imagezoom.h"
#include "images/thumbnail.h"
#include "platform/timescale.h"
#include "standin/standin.h"
#include "support/imagefixtures.h"
#include "support/testsupport.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

using namespace testsupport;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Attachment picture(const QString &name, std::optional<double> w, std::optional<double> h,
                   std::optional<QString> mime = QStringLiteral("image/png"))
{
    Attachment a;
    a.url = QStringLiteral("/media/") + name;
    a.filename = name;
    a.mime = std::move(mime);
    a.width = w;
    a.height = h;
    return a;
}

Attachment file(const QString &name, const QString &mime = QStringLiteral("application/pdf"))
{
    Attachment a;
    a.id = QStringLiteral("f-") + name;
    a.filename = name;
    a.mime = mime;
    return a;
}

Message messageWith(std::optional<QList<Attachment>> attachments)
{
    Message m;
    m.id = QStringLiteral("m1");
    m.attachments = std::move(attachments);
    return m;
}

// A small landscape: sky, sun and two hills, in the colours of `hue`.
QImage scene(int w, int h, int hue)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor::fromHsv(hue, 90, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 255));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    p.drawEllipse(QPointF(w * 0.72, h * 0.3), h * 0.12, h * 0.12);
    QPainterPath far;
    far.moveTo(0, h * 0.7);
    far.cubicTo(w * 0.3, h * 0.45, w * 0.55, h * 0.8, w, h * 0.55);
    far.lineTo(w, h);
    far.lineTo(0, h);
    p.setBrush(QColor::fromHsv((hue + 120) % 360, 110, 170));
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(0, h * 0.85);
    near.cubicTo(w * 0.4, h * 0.7, w * 0.7, h * 0.95, w, h * 0.8);
    near.lineTo(w, h);
    near.lineTo(0, h);
    p.setBrush(QColor::fromHsv((hue + 130) % 360, 140, 120));
    p.drawPath(near);
    return image;
}

std::string pngOf(const QImage &image)
{
    return encoded(image, "png").toStdString();
}

void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void save(QWidget *w, const QString &name)
{
    QVERIFY(w->grab().save(QDir(artifactsDir()).filePath(name)));
}

// A plain message card around a strip, as in the chat.
struct Card {
    QWidget window;
    QWidget *bubble;
    MacMessageExtras *strip;

    Card(const Message &m, ImageService *images, const QString &text, int width = 620)
    {
        window.setAutoFillBackground(true);
        window.setPalette(Theme::palette(Theme::side()));
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(28, 28, 28, 28);
        bubble = new QWidget(&window);
        bubble->setAutoFillBackground(true);
        QPalette pal = bubble->palette();
        pal.setColor(QPalette::Window, Theme::card());
        bubble->setPalette(pal);
        auto *column = new QVBoxLayout(bubble);
        column->setContentsMargins(16, 12, 16, 14);
        column->setSpacing(10);
        auto *label = new QLabel(text, bubble);
        label->setFont(ui::font(ui::TextStyle::body));
        column->addWidget(label);
        strip = new MacMessageExtras(m, images, bubble);
        column->addWidget(strip);
        outer->addWidget(bubble);
        outer->addStretch(1);
        window.resize(width, 360);
    }
};

} // namespace

class TestImageViews : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    standin::Server server;
    QNetworkAccessManager *network = nullptr;
    ImageService *images = nullptr;

    size_t gets(const QString &name) const { return server.requests("GET", "/media/" + name.toStdString()).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(isolateWithStandIn(home, server));
        timescale::setFactor(0);
        network = new QNetworkAccessManager(this);
        images = new ImageService(network, {}, &ImageCache::shared(), this);
    }

    void init()
    {
        ImageCache::shared().clear();
        server.clearScripts();
        server.clearRequests();
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void cleanup()
    {
        Motion::instance()->setReduceMotion(false);
        drain();
    }

    // ---- Tables ------------------------------------------------------------------------------

    void thumbnailFrame_data()
    {
        QTest::addColumn<std::optional<double>>("w");
        QTest::addColumn<std::optional<double>>("h");
        QTest::addColumn<double>("side");
        QTest::addColumn<QSizeF>("frame");
        using D = std::optional<double>;
        QTest::newRow("landscape") << D(1600) << D(900) << 160.0 << QSizeF(160, 90);
        QTest::newRow("portrait") << D(900) << D(1600) << 160.0 << QSizeF(90, 160);
        QTest::newRow("square") << D(500) << D(500) << 160.0 << QSizeF(160, 160);
        QTest::newRow("tray landscape") << D(1600) << D(900) << 56.0 << QSizeF(56, 31.5);
        QTest::newRow("no size") << D() << D() << 160.0 << QSizeF(160, 120);
        QTest::newRow("no size, tray") << D() << D() << 56.0 << QSizeF(56, 42);
        QTest::newRow("width 0") << D(0) << D(900) << 160.0 << QSizeF(160, 120);
        QTest::newRow("height missing") << D(1600) << D() << 160.0 << QSizeF(160, 120);
        QTest::newRow("negative") << D(-5) << D(10) << 160.0 << QSizeF(160, 120);
        QTest::newRow("NaN") << D(notANumber) << D(10) << 160.0 << QSizeF(160, 120);
        QTest::newRow("infinite") << D(inf) << D(10) << 160.0 << QSizeF(160, 120);
        QTest::newRow("thin, still a point high") << D(100000) << D(1) << 160.0 << QSizeF(160, 1);
        QTest::newRow("thin, still a point wide") << D(1) << D(100000) << 160.0 << QSizeF(1, 160);
    }

    void thumbnailFrame()
    {
        QFETCH(std::optional<double>, w);
        QFETCH(std::optional<double>, h);
        QFETCH(double, side);
        QFETCH(QSizeF, frame);
        const Attachment a = picture(QStringLiteral("a.png"), w, h);
        QCOMPARE(MacThumbnail::frameSize(a, side), frame);
        // The widget takes the frame in whole points, never less than one.
        MacThumbnail thumb(a, nullptr, side);
        QCOMPARE(thumb.size(),
                 QSize(std::max(1, int(std::lround(frame.width()))), std::max(1, int(std::lround(frame.height())))));
    }

    void zoomGeometry_data()
    {
        QTest::addColumn<std::optional<double>>("w");
        QTest::addColumn<std::optional<double>>("h");
        QTest::addColumn<QRectF>("from");
        QTest::addColumn<QSizeF>("bounds");
        QTest::addColumn<QRectF>("target"); // empty: only checked to be sound
        using D = std::optional<double>;
        const QRectF thumb(10, 10, 160, 120);
        QTest::newRow("landscape") << D(2000) << D(1000) << thumb << QSizeF(1000, 700) << QRectF(48, 124, 904, 452);
        QTest::newRow("portrait") << D(1000) << D(2000) << thumb << QSizeF(1000, 700) << QRectF(353, 56, 294, 588);
        QTest::newRow("no size: the thumbnail's 4:3")
            << D() << D() << thumb << QSizeF(1000, 700) << QRectF(108, 56, 784, 588);
        QTest::newRow("zero width: the thumbnail's 4:3")
            << D(0) << D(100) << thumb << QSizeF(1000, 700) << QRectF(108, 56, 784, 588);
        QTest::newRow("NaN size") << D(notANumber) << D(notANumber) << thumb << QSizeF(1000, 700)
                                  << QRectF(108, 56, 784, 588);
        QTest::newRow("frame without width: 4:3")
            << D() << D() << QRectF(10, 10, 0, 120) << QSizeF(1000, 700) << QRectF(108, 56, 784, 588);
        QTest::newRow("frame without anything: 4:3")
            << D() << D() << QRectF() << QSizeF(1000, 700) << QRectF(108, 56, 784, 588);
        QTest::newRow("window as small as the margins") << D(2000) << D(1000) << thumb << QSizeF(96, 112) << QRectF();
        QTest::newRow("window smaller than the margins") << D(2000) << D(1000) << thumb << QSizeF(40, 30) << QRectF();
        QTest::newRow("no window at all") << D() << D() << QRectF() << QSizeF(0, 0) << QRectF();
        QTest::newRow("very thin image in a small window")
            << D(100000) << D(1) << thumb << QSizeF(200, 200) << QRectF();
    }

    void zoomGeometry()
    {
        QFETCH(std::optional<double>, w);
        QFETCH(std::optional<double>, h);
        QFETCH(QRectF, from);
        QFETCH(QSizeF, bounds);
        QFETCH(QRectF, target);
        const Attachment a = picture(QStringLiteral("z.png"), w, h);
        const QRectF got = MacImageZoom::targetRect(bounds, a, from);
        QVERIFY(std::isfinite(got.x()) && std::isfinite(got.y()));
        QVERIFY2(got.width() >= 1 && got.height() >= 1,
                 qPrintable(QStringLiteral("%1 x %2").arg(got.width()).arg(got.height())));
        if (!target.isEmpty()) {
            QCOMPARE(got.toRect(), target.toRect());
        } else {
            // Centred in the window, whatever its size.
            QCOMPARE(got.center(), QPointF(bounds.width() / 2, bounds.height() / 2));
        }
        // It flies from the thumbnail and lands on the target; under reduce motion it never moves.
        QCOMPARE(MacImageZoom::imageRect(from, got, 0, false), from);
        QCOMPARE(MacImageZoom::imageRect(from, got, 1, false), got);
        QCOMPARE(MacImageZoom::imageRect(from, got, 0.3, true), got);
        const double start = MacImageZoom::cornerRadius(from, got, 0);
        const double end = MacImageZoom::cornerRadius(from, got, 1);
        QVERIFY(std::isfinite(start) && std::isfinite(end) && start >= 0 && end >= 0);
        if (from.width() >= 24 && from.height() >= 24)
            QCOMPARE(start, 12.0); // the thumbnail's own corners
        if (got.width() >= 20 && got.height() >= 20)
            QCOMPARE(end, 10.0);
    }

    void stripClassification_data()
    {
        QTest::addColumn<QList<Attachment>>("attachments");
        QTest::addColumn<QStringList>("thumbs");
        QTest::addColumn<QStringList>("chips");
        const Attachment png = picture(QStringLiteral("a.png"), std::nullopt, std::nullopt);
        const Attachment pdf = file(QStringLiteral("b.pdf"));
        Attachment pdfWithWidth = file(QStringLiteral("c.pdf"));
        pdfWithWidth.width = 400;
        Attachment bare;
        bare.id = QStringLiteral("f-bare");
        bare.filename = QStringLiteral("bare.bin");
        Attachment sized = bare;
        sized.filename = QStringLiteral("sized");
        sized.width = 300;
        Attachment upper = picture(QStringLiteral("up.png"), 10, 10, QStringLiteral("IMAGE/PNG"));
        Attachment nameless = picture(QStringLiteral("x.png"), 10, 10);
        nameless.filename.reset();
        Attachment namelessFile = file(QStringLiteral("y"));
        namelessFile.filename.reset();
        QTest::newRow("an image without size") << QList<Attachment>{png} << QStringList{"a.png"} << QStringList{};
        QTest::newRow("a file with a width stays a file")
            << QList<Attachment>{pdfWithWidth} << QStringList{} << QStringList{"c.pdf"};
        QTest::newRow("no type, no width: a file")
            << QList<Attachment>{bare} << QStringList{} << QStringList{"bare.bin"};
        QTest::newRow("no type but a width: an image")
            << QList<Attachment>{sized} << QStringList{"sized"} << QStringList{};
        QTest::newRow("the type is read as stored")
            << QList<Attachment>{upper} << QStringList{} << QStringList{"up.png"};
        QTest::newRow("names that are missing")
            << QList<Attachment>{nameless, namelessFile} << QStringList{"Image"} << QStringList{"File"};
        const Attachment p2 = picture(QStringLiteral("d.png"), 40, 30);
        const Attachment txt = file(QStringLiteral("e.txt"), QStringLiteral("text/plain"));
        QTest::newRow("images first, then files, each in order")
            << QList<Attachment>{pdf, png, txt, p2} << QStringList{"a.png", "d.png"} << QStringList{"b.pdf", "e.txt"};
        QTest::newRow("two equal images both show")
            << QList<Attachment>{png, png} << QStringList{"a.png", "a.png"} << QStringList{};
    }

    void stripClassification()
    {
        QFETCH(QList<Attachment>, attachments);
        QFETCH(QStringList, thumbs);
        QFETCH(QStringList, chips);
        QWidget host;
        auto *strip = new MacMessageExtras(messageWith(attachments), nullptr, &host);
        strip->resize(strip->sizeHint());
        host.show();
        QStringList gotThumbs, gotChips;
        for (QAbstractButton *b : strip->thumbnails()) {
            gotThumbs << b->accessibleName();
            QCOMPARE(b->accessibleDescription(), QStringLiteral("Opens the full image"));
        }
        for (QWidget *c : strip->fileChips())
            gotChips << c->accessibleName();
        QCOMPARE(gotThumbs, thumbs);
        QCOMPARE(gotChips, chips);
        QVERIFY(strip->isVisible());
        // The row of thumbnails sits above every chip, the chips one below another.
        int rowBottom = -1;
        for (QAbstractButton *b : strip->thumbnails()) {
            QCOMPARE(b->y(), 0);
            rowBottom = std::max(rowBottom, b->geometry().bottom());
        }
        int y = rowBottom;
        for (QWidget *c : strip->fileChips()) {
            QVERIFY(c->y() > y);
            QCOMPARE(c->x(), 0);
            y = c->geometry().bottom();
        }
        QCOMPARE(strip->heightForWidth(strip->width()), y + 1);
    }

    void stripWithoutAttachmentsIsNothing_data()
    {
        QTest::addColumn<std::optional<QList<Attachment>>>("attachments");
        QTest::newRow("absent") << std::optional<QList<Attachment>>();
        QTest::newRow("empty") << std::optional<QList<Attachment>>(QList<Attachment>{});
    }

    void stripWithoutAttachmentsIsNothing()
    {
        QFETCH(std::optional<QList<Attachment>>, attachments);
        QWidget host;
        auto *strip = new MacMessageExtras(messageWith(attachments), images, &host);
        host.show();
        QVERIFY(strip->isEmpty());
        QVERIFY(!strip->isVisible());
        QCOMPARE(strip->heightForWidth(400), 0);
        QVERIFY(strip->children().isEmpty());
    }

    // ---- Thumbnail against the stand-in -------------------------------------------------------

    void thumbnailLoadsOnceThenFromTheCache()
    {
        server.on("GET", "/media/sea.png", standin::Reply::text(pngOf(scene(800, 600, 200)), 200, "image/png"));
        const Attachment a = picture(QStringLiteral("sea.png"), 800, 600);
        QWidget host;
        auto *first = new MacThumbnail(a, images, 160, &host);
        QVERIFY(first->image().isNull());
        QCOMPARE(first->loadIdentity(), attachmentFileURL(a)->toString() + QStringLiteral("#0"));
        host.show();
        QTRY_VERIFY_WITH_TIMEOUT(!first->image().isNull(), 10000);
        QCOMPARE(gets(QStringLiteral("sea.png")), size_t(1));
        // Asked for at twice its size: 320 pixels on the longer side.
        QCOMPARE(first->image().size(), QSize(320, 240));
        QVERIFY(ImageCache::shared().contains(ImageLoader::cacheKey(*attachmentFileURL(a), 320)));

        // A thumbnail made again (the list rebuilt its row) has the picture before it is shown.
        auto *again = new MacThumbnail(a, images, 160, &host);
        QVERIFY(!again->image().isNull());
        again->show();
        drain();
        QVERIFY(!again->loading());
        QCOMPARE(gets(QStringLiteral("sea.png")), size_t(1));

        // The tray's size is a copy of its own.
        auto *tray = new MacThumbnail(a, images, 56, &host);
        QVERIFY(tray->image().isNull());
        tray->show();
        QTRY_VERIFY_WITH_TIMEOUT(!tray->image().isNull(), 10000);
        QCOMPARE(tray->image().size(), QSize(112, 84));
        QCOMPARE(gets(QStringLiteral("sea.png")), size_t(2));
    }

    void thumbnailFailsAndRetries()
    {
        server.once("GET", "/media/flaky.png", standin::Reply::error(500, "down"));
        server.once("GET", "/media/flaky.png", standin::Reply::text("not a picture", 200, "image/png"));
        server.on("GET", "/media/flaky.png", standin::Reply::text(pngOf(scene(400, 300, 30)), 200, "image/png"));
        QWidget host;
        auto *thumb = new MacThumbnail(picture(QStringLiteral("flaky.png"), 400, 300), images, 160, &host);
        host.show();
        QVERIFY(thumb->findChild<DotGrid *>()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(thumb->failed(), 10000);
        QAbstractButton *retry = thumb->retryButton();
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(retry->accessibleName(), QStringLiteral("Image didn't load. Retry"));
        QVERIFY(!thumb->findChild<DotGrid *>()->isVisible());
        QCOMPARE(gets(QStringLiteral("flaky.png")), size_t(1));

        // A retry shows the placeholder again and asks once more; bytes that are no picture fail too.
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(!thumb->failed());
        QVERIFY(!thumb->retryButton());
        QVERIFY(thumb->findChild<DotGrid *>()->isVisible());
        QCOMPARE(thumb->attempt(), 1);
        QVERIFY(thumb->loadIdentity().endsWith(QStringLiteral("#1")));
        QTRY_VERIFY_WITH_TIMEOUT(thumb->failed(), 10000);
        QCOMPARE(gets(QStringLiteral("flaky.png")), size_t(2));
        QVERIFY(thumb->retryButton() && thumb->retryButton()->isVisible());

        QTest::mouseClick(thumb->retryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!thumb->image().isNull(), 10000);
        QVERIFY(!thumb->failed() && !thumb->retryButton());
        QCOMPARE(gets(QStringLiteral("flaky.png")), size_t(3));
    }

    void thumbnailWithoutAddressWaitsForever()
    {
        Attachment a = picture(QStringLiteral("nowhere.png"), 40, 30);
        a.url.reset();
        a.id.reset();
        QWidget host;
        auto *thumb = new MacThumbnail(a, images, 160, &host);
        host.show();
        drain();
        QVERIFY(!thumb->loading() && !thumb->failed() && !thumb->retryButton());
        QVERIFY(thumb->findChild<DotGrid *>()->isVisible());
        QCOMPARE(thumb->loadIdentity(), QStringLiteral("#0"));
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // Only http and https go out; another scheme fails in place, as any other failure.
    void thumbnailOfAnotherSchemeIsNotFetched()
    {
        Attachment a = picture(QStringLiteral("local.png"), 40, 30);
        a.url = QStringLiteral("file:///etc/hostname");
        QWidget host;
        auto *thumb = new MacThumbnail(a, images, 160, &host);
        host.show();
        QTRY_VERIFY_WITH_TIMEOUT(thumb->failed(), 10000);
        QVERIFY(thumb->image().isNull());
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // A load given up when the thumbnail left the screen neither fails it nor lands later.
    void leavingWhileLoadingIsNoFailure()
    {
        std::mutex lock;
        std::condition_variable wake;
        bool release = false;
        std::atomic<int> calls = 0;
        const std::string good = pngOf(scene(300, 200, 90));
        // The first answer waits until the test lets it go, then fails.
        server.on("GET", "/media/slow.png", [&](const standin::Request &) {
            if (calls++ > 0)
                return standin::Reply::text(good, 200, "image/png");
            std::unique_lock<std::mutex> hold(lock);
            wake.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
            return standin::Reply::error(500, "too late");
        });
        int finished = 0;
        auto counter = connect(network, &QNetworkAccessManager::finished, this, [&finished] { ++finished; });

        QWidget host;
        auto *thumb = new MacThumbnail(picture(QStringLiteral("slow.png"), 300, 200), images, 160, &host);
        host.show();
        QTRY_VERIFY_WITH_TIMEOUT(gets(QStringLiteral("slow.png")) == 1, 10000);
        QVERIFY(thumb->loading());
        host.hide();
        QVERIFY(!thumb->loading());
        {
            std::lock_guard<std::mutex> hold(lock);
            release = true;
        }
        wake.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(finished >= 1, 10000);
        drain();
        QVERIFY(!thumb->failed());
        disconnect(counter);

        host.show();
        QTRY_VERIFY_WITH_TIMEOUT(!thumb->image().isNull(), 10000);
        QVERIFY(!thumb->failed());
        QCOMPARE(gets(QStringLiteral("slow.png")), size_t(2));
    }

    // A message of many pictures: a few load at a time, every decode and the cache stay within
    // one budget (small here), none decodes at full size, and what still waits when the views go
    // is never fetched or decoded.
    void manyPicturesShareOneBudget()
    {
        ImageBudget budget(64 << 20);
        ImageCache cache(64 << 20, &budget);
        ImageService local(network, {}, &cache);
        const QByteArray bomb = jpegDeclaring(30000, 30000);
        const qint64 fullSize = qint64(30000) * 30000 * 4;
        std::mutex lock;
        std::condition_variable wake;
        bool release = false;
        std::atomic<int> active = 0;
        std::atomic<int> mostAtOnce = 0;
        server.fallback([&](const standin::Request &r) {
            const int now = ++active;
            for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
            }
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
            }
            --active;
            return r.path.rfind("/media/bomb", 0) == 0 ? standin::Reply::text(bomb.toStdString(), 200, "image/jpeg")
                                                       : standin::Reply::error(404, "not found");
        });
        const auto message = [](const QString &prefix) {
            QList<Attachment> all;
            for (int i = 0; i < 12; ++i)
                all << picture(QStringLiteral("bomb-%1-%2.jpg").arg(prefix).arg(i), 30000, 30000,
                               QStringLiteral("image/jpeg"));
            return messageWith(all);
        };
        const auto bombGets = [this] {
            size_t n = 0;
            for (const standin::Request &r : server.requests())
                n += r.path.rfind("/media/bomb", 0) == 0 ? 1 : 0;
            return n;
        };
        const auto letGo = [&] {
            {
                std::lock_guard<std::mutex> hold(lock);
                release = true;
            }
            wake.notify_all();
        };
        const auto guard = qScopeGuard(letGo);

        // The views go while their pictures wait: only the loads under way were fetched, and
        // nothing is decoded for views that are gone.
        {
            auto card = std::make_unique<Card>(message(QStringLiteral("gone")), &local, QStringLiteral("Twelve"));
            card->window.show();
            QTRY_COMPARE_WITH_TIMEOUT(bombGets(), size_t(ImageLoader::maxLoadsInFlight), 10000);
            QCOMPARE(local.loader()->loadsInFlight(), ImageLoader::maxLoadsInFlight);
            QCOMPARE(local.loader()->loadsWaiting(), 12 - ImageLoader::maxLoadsInFlight);
        }
        budget.resetPeak();
        letGo();
        QTRY_VERIFY_WITH_TIMEOUT(local.loader()->loadsInFlight() == 0 && local.loader()->loadsWaiting() == 0, 10000);
        QCOMPARE(bombGets(), size_t(ImageLoader::maxLoadsInFlight));
        QCOMPARE(budget.peakBytes(), qint64(0));
        QCOMPARE(cache.count(), 0);

        // Shown to the end: each is decoded scaled, a few at a time, all within the budget.
        server.clearRequests();
        Card card(message(QStringLiteral("shown")), &local, QStringLiteral("Twelve"));
        card.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
            for (int i = 0; i < card.strip->thumbnailCount(); ++i)
                if (card.strip->thumbnailImage(i).isNull())
                    return false;
            return true;
            }(),
            60000);
        QCOMPARE(card.strip->thumbnailImage(0).size(), QSize(320, 320));
        QVERIFY2(mostAtOnce <= ImageLoader::maxLoadsInFlight, qPrintable(QString::number(mostAtOnce)));
        QVERIFY2(budget.peakBytes() <= budget.budget(), qPrintable(QString::number(budget.peakBytes())));
        QVERIFY(budget.peakBytes() < fullSize / 32);
        // Not even the decoder's eighth of one (56 MB) is ever built: each costs about its result.
        QVERIFY2(budget.peakBytes() < qint64(ImageLoader::maxLoadsInFlight) * (2 << 20),
                 qPrintable(QString::number(budget.peakBytes())));
        QCOMPARE(budget.reservedBytes(), qint64(0));
        QCOMPARE(bombGets(), size_t(12));
    }

    // ---- Zoom and viewer against the stand-in -------------------------------------------------

    void zoomOpensFromTheStripAndCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("tab stays inside, then escape") << "tab";
        QTest::newRow("backdrop") << "backdrop";
        QTest::newRow("image") << "image";
        QTest::newRow("close button") << "button";
    }

    void zoomOpensFromTheStripAndCloses()
    {
        QFETCH(QString, how);
        const QImage big = scene(1600, 1000, 210);
        server.on("GET", "/media/hills.png", standin::Reply::text(pngOf(big), 200, "image/png"));
        const Attachment a = picture(QStringLiteral("hills.png"), 1600, 1000);
        const Attachment other = picture(QStringLiteral("other.png"), 1000, 1000);
        Card card(messageWith(QList<Attachment>{a, other, file(QStringLiteral("notes.pdf"))}), images,
                  QStringLiteral("The hills from the north ridge:"), 1000);
        card.window.resize(1000, 700);
        auto *zoom = new MacImageZoom(&card.window, images);
        // Another message showing the same picture.
        auto *elsewhere = new MacMessageExtras(messageWith(QList<Attachment>{a}), images, &card.window);
        elsewhere->setGeometry(40, 520, 400, 130);
        card.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card.window));
        MacMessageExtras *strip = card.strip;
        QTRY_VERIFY_WITH_TIMEOUT(!strip->thumbnailImage(0).isNull(), 10000);
        const size_t before = gets(QStringLiteral("hills.png"));

        QAbstractButton *thumb = strip->thumbnails().first();
        thumb->setFocus();
        QSignalSpy closed(zoom, &MacImageZoom::closed);
        // Clicked without a turn of the event loop: what shows first is what the cache held.
        thumb->click();
        QVERIFY(!strip->viewer());
        QVERIFY(zoom->isShown() && zoom->isOpen());
        QVERIFY(zoom->shownAttachment() == a);
        QCOMPARE(zoom->fromRect(), QRect(thumb->mapTo(&card.window, QPoint(0, 0)), thumb->size()));
        // The thumbnail's copy stands in at once; the large one replaces it.
        QCOMPARE(zoom->image().size(), QSize(320, 200));
        QTRY_COMPARE_WITH_TIMEOUT(zoom->image().size(), big.size(), 10000);
        QCOMPARE(gets(QStringLiteral("hills.png")), before + 1);
        QVERIFY(!zoom->showsPlaceholder());
        // Its thumbnails are hidden while it stands in for them, here and in the other message.
        QVERIFY(strip->thumbnail(0)->isConcealed());
        QVERIFY(!strip->thumbnail(1)->isConcealed());
        QVERIFY(elsewhere->thumbnail(0)->isConcealed());
        QVERIFY(thumb->isVisible()); // still taking its place
        QCOMPARE(zoom->currentImageRect(), MacImageZoom::targetRect(QSizeF(1000, 700), a, zoom->fromRect()));
        QCOMPARE(zoom->currentImageRect().size(), QSizeF(904, 565));
        QCOMPARE(zoom->geometry(), card.window.rect());
        QVERIFY(zoom->closeButton()->isVisible());
        QCOMPARE(zoom->closeButton()->geometry(), QRect(1000 - 16 - 32, 16, 32, 32));
        QCOMPARE(zoom->accessibleName(), QStringLiteral("hills.png"));
        if (how == QLatin1String("escape"))
            save(&card.window, QStringLiteral("images-zoom.png"));

        if (how == QLatin1String("escape")) {
            QTest::keyClick(zoom, Qt::Key_Escape);
        } else if (how == QLatin1String("tab")) {
            // The keyboard stays inside the zoom: its image, its close button, round again.
            QTest::keyClick(zoom, Qt::Key_Tab);
            QCOMPARE(card.window.focusWidget(), zoom->closeButton());
            QTest::keyClick(zoom->closeButton(), Qt::Key_Tab);
            QCOMPARE(card.window.focusWidget(), zoom);
            QTest::keyClick(zoom, Qt::Key_Tab);
            QTest::keyClick(zoom->closeButton(), Qt::Key_Escape);
        } else if (how == QLatin1String("backdrop"))
            QTest::mouseClick(zoom, Qt::LeftButton, {}, QPoint(8, 350));
        else if (how == QLatin1String("image"))
            QTest::mouseClick(zoom, Qt::LeftButton, {}, QPoint(500, 350));
        else
            QTest::mouseClick(zoom->closeButton(), Qt::LeftButton);
        QVERIFY(!zoom->isShown());
        QVERIFY(!zoom->isVisible());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(card.window.focusWidget(), thumb); // back where it was
        QVERIFY(!strip->thumbnail(0)->isConcealed());
        QVERIFY(!elsewhere->thumbnail(0)->isConcealed());

        // Zoomed again (by a real click now), the large copy comes from the cache.
        QTest::mouseClick(thumb, Qt::LeftButton);
        QVERIFY(zoom->isShown());
        QTRY_COMPARE_WITH_TIMEOUT(zoom->image().size(), big.size(), 10000);
        QCOMPARE(gets(QStringLiteral("hills.png")), before + 1);
        zoom->close();
    }

    void zoomWithoutACopyShowsThePlaceholder()
    {
        server.on("GET", "/media/gone.png", standin::Reply::error(404, "gone"));
        QWidget area;
        area.resize(800, 600);
        auto *zoom = new MacImageZoom(&area, images);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        zoom->open(picture(QStringLiteral("gone.png"), 400, 300), QRect(20, 20, 160, 120));
        QVERIFY(zoom->showsPlaceholder());
        QTRY_VERIFY_WITH_TIMEOUT(gets(QStringLiteral("gone.png")) == 1, 10000);
        drain();
        // The failed load is silent: the placeholder stays until it closes.
        QVERIFY(zoom->isShown() && zoom->showsPlaceholder());
        DotGrid *dots = zoom->findChild<DotGrid *>();
        QVERIFY(dots && dots->isVisible());
        QCOMPARE(dots->geometry(), zoom->currentImageRect().toAlignedRect());
        QTest::keyClick(zoom, Qt::Key_Escape);
        QVERIFY(!zoom->isShown() && !dots->isVisible());
    }

    void zoomFirstFrameIsTheThumbnail()
    {
        timescale::setFactor(1);
        QWidget area;
        area.resize(1000, 700);
        auto *zoom = new MacImageZoom(&area, images);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QRect from(30, 40, 160, 120);
        zoom->open(picture(QStringLiteral("first.png"), std::nullopt, std::nullopt), from);
        QCOMPARE(zoom->currentImageRect(), QRectF(from));
        QTRY_COMPARE_WITH_TIMEOUT(zoom->progress(), 1.0, 10000);
        QCOMPARE(zoom->currentImageRect().toRect(), QRect(108, 56, 784, 588));
        zoom->close();
        QVERIFY(zoom->isShown()); // closing: it flies back first
        QTRY_VERIFY_WITH_TIMEOUT(!zoom->isShown(), 10000);
        QCOMPARE(zoom->progress(), 0.0);
        timescale::setFactor(0);
    }

    void viewerOutsideAZoom()
    {
        const QImage big = scene(1200, 800, 260);
        server.on("GET", "/media/dunes.png", standin::Reply::text(pngOf(big), 200, "image/png"));
        const Attachment a = picture(QStringLiteral("dunes.png"), 1200, 800);
        Card card(messageWith(QList<Attachment>{a}), images, QStringLiteral("Dunes"));
        card.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card.window));
        QTest::mouseClick(card.strip->thumbnails().first(), Qt::LeftButton);
        QPointer<MacImageViewer> viewer = card.strip->viewer();
        QVERIFY(viewer);
        QVERIFY(viewer->isWindow() && viewer->isVisible());
        QCOMPARE(viewer->title(), QStringLiteral("dunes.png"));
        QCOMPARE(viewer->windowTitle(), QStringLiteral("dunes.png"));
        auto *done = viewer->findChild<QPushButton *>(QStringLiteral("done"));
        QVERIFY(done);
        QCOMPARE(done->text(), QStringLiteral("Done"));
        QCOMPARE(viewer->minimumSize(), QSize(480, 360));
        const QSize room = viewer->screen()->availableGeometry().size();
        QCOMPARE(viewer->size(), QSize(900, 700).boundedTo(room).expandedTo(QSize(480, 360)));
        viewer->resize(300, 200);
        QCOMPARE(viewer->size(), QSize(480, 360));
        viewer->resize(900, 700);
        QVERIFY(viewer->showsProgress());
        QTRY_VERIFY_WITH_TIMEOUT(viewer->hasImage(), 10000);
        QCOMPARE(viewer->image().size(), big.size());
        QVERIFY(viewer->bodyText().isEmpty() && !viewer->showsProgress());
        save(viewer, QStringLiteral("images-viewer.png"));

        // A second click while it is open brings the same one forward.
        card.strip->thumbnails().first()->click();
        QCOMPARE(card.strip->viewer(), viewer.data());
        QCOMPARE(card.window.findChildren<MacImageViewer *>().size(), 1);

        QTest::mouseClick(done, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer, 10000);
        QVERIFY(!card.strip->viewer());

        // Opened again, the large copy is in the cache; Escape dismisses it.
        QTest::mouseClick(card.strip->thumbnails().first(), Qt::LeftButton);
        viewer = card.strip->viewer();
        QVERIFY(viewer);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->hasImage(), 10000);
        QCOMPARE(gets(QStringLiteral("dunes.png")), size_t(2)); // the thumbnail's and the large one
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer, 10000);
    }

    void viewerFailures_data()
    {
        QTest::addColumn<bool>("address");
        QTest::newRow("no address") << false;
        QTest::newRow("load fails") << true;
    }

    void viewerFailures()
    {
        QFETCH(bool, address);
        server.on("GET", "/media/broken.png", standin::Reply::error(500, "no"));
        Attachment a = picture(QStringLiteral("broken.png"), 100, 100);
        a.filename.reset();
        if (!address)
            a.url.reset();
        QWidget parent;
        auto *viewer = new MacImageViewer(a, images, &parent);
        viewer->show();
        QCOMPARE(viewer->title(), QStringLiteral("Image"));
        QTRY_VERIFY_WITH_TIMEOUT(viewer->failed(), 10000);
        QCOMPARE(viewer->bodyText(), QStringLiteral("Couldn't load the image"));
        QVERIFY(!viewer->hasImage() && !viewer->showsProgress());
        QCOMPARE(gets(QStringLiteral("broken.png")), size_t(address ? 1 : 0));
        viewer->close();
    }

    // ---- Screenshots --------------------------------------------------------------------------

    void screenshots()
    {
        server.on("GET", "/media/harbour.png", standin::Reply::text(pngOf(scene(1600, 900, 200)), 200, "image/png"));
        server.on("GET", "/media/tower.png", standin::Reply::text(pngOf(scene(900, 1600, 20)), 200, "image/png"));
        server.on("GET", "/media/meadow.png", standin::Reply::text(pngOf(scene(800, 800, 100)), 200, "image/png"));
        server.on("GET", "/media/lost.png", standin::Reply::error(500, "no"));
        const QList<Attachment> many{picture(QStringLiteral("harbour.png"), 1600, 900),
                                     file(QStringLiteral("trip-plan.pdf")),
                                     picture(QStringLiteral("tower.png"), 900, 1600),
                                     picture(QStringLiteral("meadow.png"), 800, 800),
                                     picture(QStringLiteral("lost.png"), 1200, 900),
                                     file(QStringLiteral("budget-2026.xlsx"),
                                          QStringLiteral("application/vnd.ms-excel"))};
        {
            Card card(messageWith(many), images, QStringLiteral("Photos from the weekend, and the plan:"), 760);
            card.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card.window));
            QTRY_VERIFY_WITH_TIMEOUT(!card.strip->thumbnailImage(0).isNull() && !card.strip->thumbnailImage(1).isNull()
                                         && !card.strip->thumbnailImage(2).isNull()
                                         && card.strip->thumbnail(3)->failed(),
                                     10000);
            card.window.resize(760, card.window.sizeHint().height());
            drain();
            save(&card.window, QStringLiteral("images-strip.png"));
        }
        {
            // A message of many pictures: they come a few at a time and all land.
            QList<Attachment> lots;
            for (int i = 0; i < 14; ++i) {
                const bool tall = i % 5 == 2;
                const QString name = QStringLiteral("many-%1.png").arg(i);
                server.on("GET", "/media/" + name.toStdString(),
                          standin::Reply::text(pngOf(scene(tall ? 600 : 1000, tall ? 900 : 700, (i * 47) % 360)), 200,
                                               "image/png"));
                lots << picture(name, tall ? 600 : 1000, tall ? 900 : 700);
            }
            Card card(messageWith(lots), images, QStringLiteral("All fourteen from the trip:"), 900);
            card.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card.window));
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                for (int i = 0; i < card.strip->thumbnailCount(); ++i)
                    if (card.strip->thumbnailImage(i).isNull())
                        return false;
                return true;
                }(),
                30000);
            drain();
            // The strip's own rows, not the window's room below them.
            const QRect shown(0, 0, card.window.width(), card.bubble->geometry().bottom() + 29);
            QVERIFY(card.window.grab(shown).save(QDir(artifactsDir()).filePath(QStringLiteral("images-many.png"))));
        }
        Theme::applyAppearance(QStringLiteral("dark"));
        {
            const QList<Attachment> two{picture(QStringLiteral("harbour.png"), 1600, 900),
                                        picture(QStringLiteral("meadow.png"), 800, 800),
                                        file(QStringLiteral("notes.md"), QStringLiteral("text/markdown"))};
            Card card(messageWith(two), images, QStringLiteral("Two of them, and my notes:"), 520);
            card.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card.window));
            QTRY_VERIFY_WITH_TIMEOUT(!card.strip->thumbnailImage(0).isNull() && !card.strip->thumbnailImage(1).isNull(),
                                     10000);
            card.window.resize(520, card.window.sizeHint().height());
            drain();
            save(&card.window, QStringLiteral("images-strip-two.png"));
        }
    }
};

QTEST_MAIN(TestImageViews)
#include "tst_imageviews.moc"
