#include "images/imageloader.h"

#include "client/origin.h"
#include "standin/standin.h"
#include "support/imagefixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <QCoroTask>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

using SReply = standin::Reply;

namespace {

QByteArray encode(const QImage &image, const char *format,
                  QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transform);
    if (!writer.write(image))
        qFatal("cannot encode a test image: %s", qPrintable(writer.errorString()));
    return bytes;
}

// A picture whose orientation can be told apart: red left half, blue right half.
QImage sample(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 v)
{
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A well-formed PNG of a few dozen bytes whose header declares width × height pixels.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray ihdr = be32(width) + be32(height);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    // Enough rows for a small image; a large one simply runs out of data after its header.
    QByteArray rows = qCompress(
        QByteArray(qsizetype(std::min<quint64>(quint64(height) * (1 + 4 * quint64(width)), 4096)), '\0'));
    rows.remove(0, 4); // qCompress prefixes the length; PNG wants the bare zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", rows) + chunk("IEND", {});
}

QByteArray qb(const std::string &s)
{
    return QByteArray::fromStdString(s);
}
std::string ss(const QByteArray &b)
{
    return b.toStdString();
}

} // namespace

class TestImageLoader : public QObject {
    Q_OBJECT
    standin::Server server;
    standin::Server elsewhere;
    QNetworkAccessManager network;
    ImageCache cache;
    int signOuts = 0;
    ImageLoader *loader = nullptr;

    QUrl url(const std::string &path) const { return QUrl(QString::fromStdString(server.origin() + path)); }
    Result<QImage> load(const QUrl &u, double side) { return QCoro::waitFor(loader->image(u, side)); }
    size_t fetches(const std::string &path) const { return server.requests("GET", path).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start(0));
        QVERIFY(elsewhere.start(0));
        // Read once per process: set before anything asks for it.
        qputenv("VANTREL_ORIGIN", qb(server.origin()));
        QCOMPARE(serviceOrigin().port(), server.port());
        loader = new ImageLoader(
            &network, [this](SentAt) { ++signOuts; }, &cache, this);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        elsewhere.clearScripts();
        elsewhere.clearRequests();
        cache.clear();
        cache.setBudget(ImageCache::defaultBudgetBytes);
        signOuts = 0;
    }

    void loadsAndDownsamples_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("side");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("png, larger side fitted, aspect kept")
            << QByteArray("png") << QSize(3000, 2000) << 320.0 << QSize(320, 213);
        QTest::newRow("jpeg, portrait") << QByteArray("jpeg") << QSize(1000, 3000) << 300.0 << QSize(100, 300);
        QTest::newRow("bmp") << QByteArray("bmp") << QSize(64, 64) << 32.0 << QSize(32, 32);
        QTest::newRow("small image is never enlarged") << QByteArray("png") << QSize(50, 40) << 4096.0 << QSize(50, 40);
        QTest::newRow("fractional side is cut to whole pixels")
            << QByteArray("png") << QSize(100, 100) << 64.9 << QSize(64, 64);
    }
    void loadsAndDownsamples()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, size);
        QFETCH(double, side);
        QFETCH(QSize, expected);
        server.on("GET", "/api/files/a1",
                  SReply::text(ss(encode(sample(size.width(), size.height()), format)), 200, "image/" + ss(format)));
        const auto result = load(url("/api/files/a1"), side);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result->size(), expected);
        QCOMPARE(fetches("/api/files/a1"), size_t(1));
        QVERIFY(cache.contains(ImageLoader::cacheKey(url("/api/files/a1"), side)));
    }

    void orientationIsApplied()
    {
        const QByteArray jpeg = encode(sample(40, 20), "jpeg", QImageIOHandler::TransformationRotate90);
        server.on("GET", "/img/rotated.jpg", SReply::text(ss(jpeg), 200, "image/jpeg"));
        const auto result = load(url("/img/rotated.jpg"), 4096);
        QVERIFY(result.ok());
        QCOMPARE(result->size(), QSize(20, 40));
        // Turned clockwise: the red left half is now on top.
        QCOMPARE(qRed(result->pixel(10, 5)) > 200, true);
        QCOMPARE(qBlue(result->pixel(10, 35)) > 200, true);
    }

    // A photo over the pixel bound still gets its thumbnail: the JPEG decoder builds it scaled,
    // never at full size.
    void largeJpegIsDecodedScaled_data()
    {
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<double>("side");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("900 MP square thumbnail") << QSize(30000, 30000) << 320.0 << QSize(320, 320);
        QTest::newRow("54 MP photo, aspect kept") << QSize(9000, 6000) << 320.0 << QSize(320, 213);
        QTest::newRow("wide photo in the viewer") << QSize(12000, 4000) << 4096.0 << QSize(4096, 1365);
        // Asked for more than the bound allows: the largest scale whose bitmap stays within it.
        QTest::newRow("no side given, bounded in pixels") << QSize(30000, 30000) << 1e6 << QSize(3750, 3750);
    }
    void largeJpegIsDecodedScaled()
    {
        QFETCH(QSize, declared);
        QFETCH(double, side);
        QFETCH(QSize, expected);
        server.on("GET", "/api/files/photo",
                  SReply::text(ss(testsupport::jpegDeclaring(declared.width(), declared.height())), 200, "image/jpeg"));
        const auto result = load(url("/api/files/photo"), side);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result->size(), expected);
        QVERIFY(qint64(result->width()) * result->height() <= ImageLoader::maxPixels);
        QVERIFY(cache.contains(ImageLoader::cacheKey(url("/api/files/photo"), side)));
    }

    // A JPEG far larger than it is shown is decoded straight to its size, a row at a time: what
    // it costs is about the result, not the eighth-size picture the decoder scales by, and its
    // colours land where they belong.
    void hugeJpegIsDecodedStraightToItsSize()
    {
        QImage quarters(4000, 3000, QImage::Format_RGB32);
        QPainter paint(&quarters);
        paint.fillRect(0, 0, 2000, 1500, QColor(220, 30, 30));
        paint.fillRect(2000, 0, 2000, 1500, QColor(30, 200, 40));
        paint.fillRect(0, 1500, 2000, 1500, QColor(40, 60, 210));
        paint.fillRect(2000, 1500, 2000, 1500, Qt::white);
        paint.end();
        const QByteArray jpeg = encode(quarters, "jpeg");
        const qint64 cost = imagedecode::fittedCost(jpeg, 100, imagedecode::isWebRaster);
        // The decoder's eighth of it alone would be 500 x 375 x 4 bytes.
        QVERIFY2(cost < qint64(500) * 375 * 4 / 2, qPrintable(QString::number(cost)));
        ImageBudget budget(64 << 20);
        const QImage got = ImageLoader::downsample(jpeg, 100, budget);
        QCOMPARE(got.size(), QSize(100, 75));
        QVERIFY(budget.peakBytes() <= cost);
        const auto near = [](QRgb a, const QColor &b) {
            return std::abs(qRed(a) - b.red()) <= 12 && std::abs(qGreen(a) - b.green()) <= 12
                   && std::abs(qBlue(a) - b.blue()) <= 12;
        };
        QVERIFY(near(got.pixel(20, 15), QColor(220, 30, 30)));
        QVERIFY(near(got.pixel(80, 15), QColor(30, 200, 40)));
        QVERIFY(near(got.pixel(20, 60), QColor(40, 60, 210)));
        QVERIFY(near(got.pixel(80, 60), Qt::white));
        // Turned by its EXIF orientation like any other.
        const QImage turned = ImageLoader::downsample(testsupport::withExifOrientation(jpeg, 6), 100, budget);
        QCOMPARE(turned.size(), QSize(75, 100));
        QVERIFY(near(turned.pixel(60, 20), QColor(220, 30, 30))); // the top left went to the top right
        // A box holds the picture upright.
        const QImage boxed = imagedecode::fitted(testsupport::withExifOrientation(jpeg, 6), QSize(300, 100),
                                                 imagedecode::isWebRaster, budget);
        QCOMPARE(boxed.size(), QSize(75, 100));
    }

    // Decodes in flight and the cache count in one budget: a decode that needs room makes the
    // cache give up its least recently used images instead of adding to them.
    void cacheAndDecodesShareOneBudget()
    {
        ImageBudget budget(64 << 20);
        ImageCache shared(ImageCache::defaultBudgetBytes, &budget);
        ImageLoader local(&network, {}, &shared);
        QImage tile(1000, 1000, QImage::Format_ARGB32); // 4 MB each
        tile.fill(Qt::green);
        for (const char *key : {"a", "b", "c", "d"})
            shared.insert(QString::fromLatin1(key), tile);
        QCOMPARE(budget.cachedBytes(), qint64(4) * tile.sizeInBytes());

        // A PNG is decoded whole before it is scaled: 58 MB for this one.
        const QByteArray jpeg = encode(sample(3800, 3800), "png");
        const qint64 cost = imagedecode::fittedCost(jpeg, 320, imagedecode::isWebRaster);
        QVERIFY(cost > budget.budget() - budget.cachedBytes() && cost < budget.budget());
        budget.resetPeak();
        server.on("GET", "/api/files/big.jpg", SReply::text(ss(jpeg), 200, "image/png"));
        const auto result = QCoro::waitFor(local.image(url("/api/files/big.jpg"), 320));
        QVERIFY(result.ok());
        QCOMPARE(result->size(), QSize(320, 320));

        QVERIFY2(budget.peakBytes() <= budget.budget(), qPrintable(QString::number(budget.peakBytes())));
        QVERIFY(!shared.contains("a")); // the least recently used went first
        QVERIFY(shared.contains("d"));
        QVERIFY(shared.contains(ImageLoader::cacheKey(url("/api/files/big.jpg"), 320)));
        QCOMPARE(budget.reservedBytes(), qint64(0));
        QCOMPARE(budget.cachedBytes(), shared.totalBytes());
    }

    // Images views show stay counted: a decode that needs room takes it from images no view
    // holds, and is refused (never waits, never exceeds the budget) when only held ones are left.
    // Once the views let go, the cache keeps only what it retains.
    void heldImagesStayCounted()
    {
        ImageBudget budget(64 << 20);
        ImageCache shared(ImageCache::defaultBudgetBytes, &budget);
        shared.setRetainedBytes(5 << 20);
        ImageLoader local(&network, {}, &shared);
        const auto tile = [] {
            QImage i(1000, 1000, QImage::Format_ARGB32); // 4 MB each
            i.fill(Qt::green);
            return i;
        };
        std::vector<ImageCache::Hold> views;
        for (const char *key : {"a", "b", "c", "d"})
            shared.insert(QString::fromLatin1(key), tile());
        views.push_back(shared.hold("a"));
        views.push_back(shared.hold("b"));
        views.push_back(shared.hold("a")); // two views of one image
        QVERIFY(shared.isHeld("a") && shared.isHeld("b") && !shared.isHeld("c"));

        // Decoded whole, 58 MB: it fits once "c" and "d" are given up, beside "a" and "b".
        const QByteArray first = encode(sample(3800, 3800), "png");
        const qint64 cost = imagedecode::fittedCost(first, 320, imagedecode::isWebRaster);
        QVERIFY(cost > budget.budget() - budget.cachedBytes() && cost <= budget.budget() - (8 << 20));
        budget.resetPeak();
        server.on("GET", "/api/files/first.png", SReply::text(ss(first), 200, "image/png"));
        QVERIFY(QCoro::waitFor(local.image(url("/api/files/first.png"), 320)).ok());
        QVERIFY(shared.contains("a") && shared.contains("b"));
        QVERIFY(!shared.contains("c") && !shared.contains("d"));
        QVERIFY2(budget.peakBytes() <= budget.budget(), qPrintable(QString::number(budget.peakBytes())));

        // With less room, the same decode no longer fits beside what views hold: refused.
        views.push_back(shared.hold(ImageLoader::cacheKey(url("/api/files/first.png"), 320)));
        budget.setBudget(cost + (6 << 20));
        server.on("GET", "/api/files/second.png", SReply::text(ss(first), 200, "image/png"));
        const auto refused = QCoro::waitFor(local.image(url("/api/files/second.png"), 320));
        QVERIFY(!refused.ok());
        QVERIFY(shared.contains("a") && shared.contains("b"));
        QVERIFY(budget.peakBytes() <= qint64(64 << 20));
        QCOMPARE(budget.reservedBytes(), qint64(0));

        // The views go: the cache soon keeps no more than it retains, and the decode fits again.
        views.clear();
        QVERIFY(!shared.isHeld("a"));
        QTRY_VERIFY(shared.totalBytes() <= shared.retainedBytes());
        QVERIFY(QCoro::waitFor(local.image(url("/api/files/second.png"), 320)).ok());
        QCOMPARE(budget.cachedBytes(), shared.totalBytes());
    }

    // A hold that outlives its cache does nothing when it goes.
    void holdOutlivingItsCache()
    {
        ImageCache::Hold survivor;
        {
            ImageBudget budget(1 << 20);
            ImageCache cache(1 << 20, &budget);
            survivor = cache.hold("a");
            QVERIFY(survivor);
        }
        QVERIFY(!survivor);
        survivor.release();
    }

    void budgetRefusesWhatCanNeverFit()
    {
        ImageBudget budget(1000);
        ImageCache cache(1000, &budget);
        QImage small(10, 10, QImage::Format_ARGB32); // 400 bytes
        small.fill(Qt::red);
        cache.insert("a", small);
        QVERIFY(!budget.reserve(1001));
        QCOMPARE(cache.count(), 1); // refusing evicts nothing
        {
            const auto held = budget.reserve(700);
            QVERIFY(held);
            QCOMPARE(held.bytes(), qint64(700));
            QCOMPARE(cache.count(), 0);
            // While a decode holds the room, an image that no longer fits is not kept.
            cache.insert("b", small);
            QVERIFY(!cache.contains("b"));
        }
        QCOMPARE(budget.reservedBytes(), qint64(0));
        cache.insert("b", small);
        QVERIFY(cache.contains("b"));
        QCOMPARE(budget.peakBytes(), qint64(700));
        // A smaller budget makes the cache give up what no longer fits.
        budget.setBudget(300);
        QCOMPARE(cache.count(), 0);
        QCOMPARE(budget.cachedBytes(), qint64(0));
    }

    void cacheKeysBySize()
    {
        server.on("GET", "/api/files/a1", SReply::text(ss(encode(sample(600, 400), "png")), 200, "image/png"));
        const QUrl u = url("/api/files/a1");
        QCOMPARE(ImageLoader::cacheKey(u, 320), QString::fromStdString(server.origin() + "/api/files/a1#320"));
        QCOMPARE(ImageLoader::cacheKey(u, 320.99), ImageLoader::cacheKey(u, 320));

        QCOMPARE(load(u, 320)->size(), QSize(320, 213));
        QCOMPARE(load(u, 4096)->size(), QSize(600, 400));
        QCOMPARE(fetches("/api/files/a1"), size_t(2));
        QCOMPARE(cache.count(), 2);

        // The same size again comes from the cache, without the network.
        const auto again = load(u, 320);
        QVERIFY(again.ok());
        QCOMPARE(again->size(), QSize(320, 213));
        QCOMPARE(fetches("/api/files/a1"), size_t(2));
        // Views read it synchronously under the same key.
        QVERIFY(cache.object(ImageLoader::cacheKey(u, 320)).has_value());

        // A view that shows pictures within a box keys by it; a square box as its side.
        QCOMPARE(ImageLoader::cacheKey(u, QSize(320, 320)), ImageLoader::cacheKey(u, 320));
        QCOMPARE(ImageLoader::cacheKey(u, QSize(1520, 640)),
                 QString::fromStdString(server.origin() + "/api/files/a1#1520x640"));
        const auto boxed = QCoro::waitFor(loader->image(u, QSize(300, 100)));
        QVERIFY(boxed.ok());
        QCOMPARE(boxed->size(), QSize(150, 100));
        QVERIFY(cache.contains(ImageLoader::cacheKey(u, QSize(300, 100))));
        QVERIFY(!QCoro::waitFor(loader->image(u, QSize(300, 0))).ok());
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("message");

        const QByteArray png = encode(sample(8, 8), "png");
        const QString loadFailed = QStringLiteral("Couldn't load the image");
        const QString notAnImage = QStringLiteral("Not an image");
        QTest::newRow("204") << 204 << QByteArray() << QByteArray("image/png") << 204 << loadFailed;
        QTest::newRow("500 with an image body") << 500 << png << QByteArray("image/png") << 500 << loadFailed;
        QTest::newRow("404") << 404 << QByteArray("{\"error\":\"not found\"}") << QByteArray("application/json") << 404
                             << loadFailed;
        QTest::newRow("403") << 403 << png << QByteArray("image/png") << 403 << loadFailed;
        QTest::newRow("HTML served as png") << 200 << QByteArray("<!DOCTYPE html><html><body><svg></svg></body></html>")
                                            << QByteArray("image/png") << 0 << notAnImage;
        QTest::newRow("HTML comment first")
            << 200 << QByteArray("<!-- x --><html></html>") << QByteArray("image/png") << 0 << notAnImage;
        QTest::newRow("SVG is not accepted")
            << 200 << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>")
            << QByteArray("image/svg+xml") << 0 << notAnImage;
        QTest::newRow("empty 200") << 200 << QByteArray() << QByteArray("image/png") << 0 << notAnImage;
        QTest::newRow("truncated png") << 200 << png.left(40) << QByteArray("image/png") << 0 << notAnImage;
        QByteArray corrupt = png;
        for (qsizetype i = 45; i < corrupt.size() - 12; ++i)
            corrupt[i] = char(corrupt[i] ^ 0x5A);
        QTest::newRow("corrupt png data") << 200 << corrupt << QByteArray("image/png") << 0 << notAnImage;
        QTest::newRow("huge dimensions in a tiny png")
            << 200 << pngDeclaring(100000, 100000) << QByteArray("image/png") << 0 << notAnImage;
        QTest::newRow("over the pixel bound")
            << 200 << pngDeclaring(8000, 6000) << QByteArray("image/png") << 0 << notAnImage;
        QTest::newRow("zero width png") << 200 << pngDeclaring(0, 10) << QByteArray("image/png") << 0 << notAnImage;
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, expectedStatus);
        QFETCH(QString, message);
        server.on("GET", "/api/files/bad", SReply::text(ss(body), status, ss(contentType)));
        const QUrl u = url("/api/files/bad");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto result = load(u, 320);
            QVERIFY(!result.ok());
            QVERIFY(result.error().isApi());
            QCOMPARE(result.error().api().status, qint64(expectedStatus));
            QCOMPARE(result.error().description(), message);
            QVERIFY(!result.error().api().code);
            QVERIFY(!result.error().api().retryable);
            // Failures are not kept: every attempt goes to the network.
            QCOMPARE(fetches("/api/files/bad"), size_t(attempt));
        }
        QCOMPARE(cache.count(), 0);
        QCOMPARE(signOuts, 0);
    }

    void unauthorized_data()
    {
        QTest::addColumn<bool>("fromOrigin");
        QTest::addColumn<int>("signOuts");
        QTest::newRow("service origin signs out") << true << 1;
        QTest::newRow("another host does not") << false << 0;
    }
    void unauthorized()
    {
        QFETCH(bool, fromOrigin);
        QFETCH(int, signOuts);
        standin::Server &host = fromOrigin ? server : elsewhere;
        host.on("GET", "/img/private.png", SReply::error(401, "unauthorized"));
        const auto result = load(QUrl(QString::fromStdString(host.origin() + "/img/private.png")), 320);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().api().status, qint64(401));
        QCOMPARE(result.error().description(), QStringLiteral("Couldn't load the image"));
        QCOMPARE(host.requests("GET", "/img/private.png").size(), size_t(1));
        QCOMPARE(this->signOuts, signOuts);
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QUrl>("address");
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/x.png"));
        QTest::newRow("relative") << QUrl(QStringLiteral("/api/files/a1"));
        QTest::newRow("empty") << QUrl();
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QUrl, address);
        const auto result = load(address, 320);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().description(), QStringLiteral("Couldn't load the image"));
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // Mixed content: a foreign picture comes over https only; plain http only from the service
    // and this machine. A refused address sends nothing, and no redirect leads to one.
    void plainHttpOnlyFromTheServiceOrThisMachine_data()
    {
        QTest::addColumn<QUrl>("address");
        QTest::addColumn<bool>("allowed");
        const auto u = [](const char *s) { return QUrl(QString::fromLatin1(s)); };
        QTest::newRow("https elsewhere") << u("https://cdn.example.com/p.png") << true;
        QTest::newRow("https, upper-case scheme") << u("HTTPS://cdn.example.com/p.png") << true;
        QTest::newRow("http elsewhere") << u("http://cdn.example.com/p.png") << false;
        QTest::newRow("http by address") << u("http://93.184.216.34/p.png") << false;
        QTest::newRow("http on a private network") << u("http://10.0.0.5/p.png") << false;
        QTest::newRow("http from the service") << url("/img/p.png") << true;
        QTest::newRow("http from localhost") << u("http://localhost:9/p.png") << true;
        QTest::newRow("http from 127.0.0.2") << u("http://127.0.0.2:9/p.png") << true;
        QTest::newRow("http from ::1") << u("http://[::1]:9/p.png") << true;
        QTest::newRow("no host") << u("http:///p.png") << false;
        QTest::newRow("file") << u("file:///etc/passwd") << false;
    }
    void plainHttpOnlyFromTheServiceOrThisMachine()
    {
        QFETCH(QUrl, address);
        QFETCH(bool, allowed);
        QCOMPARE(ImageLoader::mayFetch(address), allowed);
        if (allowed)
            return;
        int asked = 0;
        const auto counter = connect(&network, &QNetworkAccessManager::finished, this, [&asked] { ++asked; });
        const auto result = load(address, 320);
        disconnect(counter);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().description(), QStringLiteral("Couldn't load the image"));
        QCOMPARE(asked, 0);
    }

    void redirectToPlainHttpElsewhereIsNotFollowed()
    {
        server.on("GET", "/img/moved.png",
                  SReply::text("", 302).header("Location", "http://pictures.example.invalid/p.png"));
        // Given up at the redirect: no attempt to reach the other host.
        QList<QNetworkReply::NetworkError> ended;
        const auto watcher = connect(&network, &QNetworkAccessManager::finished, this,
                                     [&ended](QNetworkReply *r) { ended << r->error(); });
        const auto result = load(url("/img/moved.png"), 320);
        disconnect(watcher);
        QCOMPARE(ended, QList<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError});
        QVERIFY(!result.ok());
        QVERIFY2(result.error().isApi(), qPrintable(result.error().description()));
        QCOMPARE(result.error().api().status, qint64(302));
        // The same server's own redirect is followed.
        server.on("GET", "/img/here.png", SReply::text("", 302).header("Location", server.origin() + "/img/real.png"));
        server.on("GET", "/img/real.png", SReply::text(ss(encode(sample(40, 20), "png")), 200, "image/png"));
        const auto followed = load(url("/img/here.png"), 320);
        QVERIFY(followed.ok());
        QCOMPARE(followed->size(), QSize(40, 20));
    }

    void badSideIsRefusedBeforeFetching_data()
    {
        QTest::addColumn<double>("side");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -5.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }
    void badSideIsRefusedBeforeFetching()
    {
        QFETCH(double, side);
        const auto result = load(url("/api/files/a1"), side);
        QVERIFY(!result.ok());
        QCOMPARE(server.requestCount(), size_t(0));
        QVERIFY(!ImageLoader::cacheKey(url("/api/files/a1"), side).isEmpty());
    }

    void transportErrorPassesThrough()
    {
        SReply drop;
        drop.drop = true;
        server.on("GET", "/api/files/gone", drop);
        const auto result = load(url("/api/files/gone"), 320);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind(), Error::Kind::Transport);
        QVERIFY(result.error().networkError() != QNetworkReply::NoError);
        QCOMPARE(cache.count(), 0);
    }

    void oversizedReplyIsRefused()
    {
        // A valid image followed by padding past the cap: the bytes never all reach memory.
        std::string body = ss(encode(sample(8, 8), "png"));
        body.resize(size_t(ImageLoader::maxReplyBytes) + 4096, '\0');
        server.on("GET", "/api/files/big", SReply::text(std::move(body), 200, "image/png"));
        const auto result = load(url("/api/files/big"), 320);
        QVERIFY(!result.ok());
        QVERIFY(result.error().isApi());
        QCOMPARE(result.error().api().status, qint64(0));
        QCOMPARE(result.error().description(), QStringLiteral("Couldn't load the image"));
        QCOMPARE(cache.count(), 0);
    }

    void downsampleDirectly()
    {
        QVERIFY(ImageLoader::downsample({}, 100).isNull());
        QVERIFY(ImageLoader::downsample("plain text", 100).isNull());
        QVERIFY(ImageLoader::downsample(pngDeclaring(100000, 100000), 100).isNull());
        const QByteArray png = encode(sample(30, 10), "png");
        // Qt writes no GIF, so a known one-pixel file stands in.
        const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        QCOMPARE(ImageLoader::downsample(gif, 100).size(), QSize(1, 1));
        QVERIFY(ImageLoader::downsample(png, std::numeric_limits<double>::quiet_NaN()).isNull());
        QCOMPARE(ImageLoader::downsample(png, 0.5).size(), QSize(1, 1));
        QCOMPARE(ImageLoader::downsample(png, 15).size(), QSize(15, 5));
        // Within the bound, a crafted header is decoded like any other small image.
        QCOMPARE(ImageLoader::downsample(pngDeclaring(4, 4), 100).size(), QSize(4, 4));
        // Beyond it, a JPEG is decoded scaled; even its smallest scale can be too large.
        QCOMPARE(ImageLoader::downsample(testsupport::jpegDeclaring(30000, 20000), 100).size(), QSize(100, 66));
        QVERIFY(ImageLoader::downsample(testsupport::jpegDeclaring(65000, 65000), 100).isNull());
    }

    void cacheEvictsLeastRecentlyUsed()
    {
        ImageCache small(3 * 100 * 100 * 4);
        const auto image = [](int side) {
            QImage i(side, side, QImage::Format_ARGB32);
            i.fill(Qt::green);
            return i;
        };
        small.insert("a", image(100));
        small.insert("b", image(100));
        small.insert("c", image(100));
        QCOMPARE(small.count(), 3);
        QCOMPARE(small.totalBytes(), qint64(3 * 40000));
        QVERIFY(small.object("a")); // now the most recent
        small.insert("d", image(100));
        QVERIFY(small.contains("a"));
        QVERIFY(!small.contains("b"));
        QVERIFY(small.contains("c") && small.contains("d"));

        // Replacing a key counts its bytes once.
        small.insert("d", image(50));
        QCOMPARE(small.totalBytes(), qint64(2 * 40000 + 10000));

        // An image larger than the whole budget is not kept and evicts nothing.
        small.insert("huge", image(200));
        QVERIFY(!small.contains("huge"));
        QCOMPARE(small.count(), 3);

        // A smaller budget evicts from the least recently used end: "c", then nothing more.
        small.setBudget(40000 + 10000);
        QCOMPARE(QStringList(
                     {small.contains("a") ? "a" : "", small.contains("c") ? "c" : "", small.contains("d") ? "d" : ""}),
                 (QStringList{"a", "", "d"}));
        QVERIFY(small.totalBytes() <= small.budget());

        small.remove("d");
        small.remove("a");
        QCOMPARE(small.count(), 0);
        QCOMPARE(small.totalBytes(), qint64(0));
        QVERIFY(!small.object("d"));
    }

    void loaderRespectsTheBudget()
    {
        server.on("GET", "/api/files/a1", SReply::text(ss(encode(sample(100, 100), "png")), 200, "image/png"));
        server.on("GET", "/api/files/a2", SReply::text(ss(encode(sample(100, 100), "png")), 200, "image/png"));
        cache.setBudget(100 * 100 * 4); // room for one decoded image
        QVERIFY(load(url("/api/files/a1"), 100).ok());
        QVERIFY(load(url("/api/files/a2"), 100).ok());
        QCOMPARE(cache.count(), 1);
        QVERIFY(cache.contains(ImageLoader::cacheKey(url("/api/files/a2"), 100)));
        QVERIFY(load(url("/api/files/a1"), 100).ok());
        QCOMPARE(fetches("/api/files/a1"), size_t(2));
    }

    void uploadFailureDescribesItself()
    {
        const UploadFailure f{QStringLiteral("Over 10 MB")};
        QCOMPARE(f.description(), QStringLiteral("Over 10 MB"));
    }
};

QTEST_GUILESS_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
