// Images from outside in and back out large: what a drop carries, how an image is prepared for
// upload, the zoom overlay and the viewer, and how the stand-in reads uploads.

#include "client/apiclient.h"
#include "client/origin.h"
#include "images/attachmentplan.h"
#include "images/bubbleextras.h"
#include "images/imagedrop.h"
#include "images/imageloader.h"
#include "images/imageprep.h"
#include "images/imagezoom.h"
#include "platform/timescale.h"
#include "standin/demo.h"
#include "standin/demochat.h"
#include "standin/demofiles.h"
#include "standin/standin.h"
#include "support/heicfixture.h"
#include "support/imagefixtures.h"
#include "support/testsupport.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using namespace testsupport;

Attachment attachment(const QString &id, std::optional<double> w = 2000, std::optional<double> h = 1000)
{
    Attachment a;
    a.id = id;
    a.filename = id + QStringLiteral(".png");
    a.mime = QStringLiteral("image/png");
    a.width = w;
    a.height = h;
    return a;
}

void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestImageIntake : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir home;
    standin::Server server;
    QString png, jpeg, text, fakePng, bigFile;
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

        png = writeFile(dir, QStringLiteral("photo.png"), encoded(stripes(120, 80), "png"));
        jpeg = writeFile(dir, QStringLiteral("shot.jpg"), encoded(stripes(90, 60), "jpeg"));
        text = writeFile(dir, QStringLiteral("notes.txt"), "just words\n");
        // Named like an image, but the content says otherwise.
        fakePng = writeFile(dir, QStringLiteral("fake.png"), "this is not a picture at all\n");
        bigFile = writeSparseFile(dir, QStringLiteral("huge.png"), encoded(stripes(20, 20), "png"),
                                  imageprep::readCap + 1);
        QVERIFY(!bigFile.isEmpty());
        Ticker::instance()->setClock([this] { return clock; });
        timescale::setFactor(0);
    }

    void cleanupTestCase() { Ticker::instance()->setClock({}); }

    void cleanup()
    {
        Motion::instance()->setReduceMotion(false);
        drain();
    }


    // ---- Preparation -------------------------------------------------------------------------

    void prepare_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QSize>("size"); // of what is sent; invalid: the input unchanged
        const QString notImage = imageprep::notAnImageText();

        QByteArray random(2000, '\0');
        QRandomGenerator rng(3);
        for (char &c : random)
            c = char(rng.bounded(256));
        QTest::newRow("random bytes") << random << "a.png" << notImage << ""
                                      << "" << QSize();
        QTest::newRow("empty") << QByteArray() << "a.png" << notImage << ""
                               << "" << QSize();
        QTest::newRow("text") << QByteArray("hello\n") << "a.txt" << notImage << ""
                              << "" << QSize();
        QTest::newRow("svg is not a picture to send")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>") << "a.svg" << notImage
            << ""
            << "" << QSize();

        const QByteArray small = encoded(stripes(1200, 800), "png");
        QTest::newRow("png kept") << small << "photo.png"
                                  << ""
                                  << "image/png"
                                  << "photo.png" << QSize();
        QTest::newRow("png over 2000 px, transparency kept") << encoded(flat(2400, 1600), "png") << "wide.png"
                                                             << ""
                                                             << "image/png"
                                                             << "wide.png" << QSize(2000, 1333);
        QTest::newRow("jpeg over 2000 px") << encoded(noise(2400, 1200), "jpeg", 95) << "big.jpeg"
                                           << ""
                                           << "image/jpeg"
                                           << "big.jpg" << QSize(2000, 1000);
        // Over the pixel bound: decoded straight at the planned size, not refused and sent as it was.
        QTest::newRow("jpeg of 54 MP") << testsupport::jpegDeclaring(9000, 6000, 2 << 20) << "huge.jpeg"
                                       << ""
                                       << "image/jpeg"
                                       << "huge.jpg" << QSize(2000, 1333);
        QTest::newRow("small jpeg kept") << encoded(stripes(300, 200), "jpeg") << "Image"
                                         << ""
                                         << "image/jpeg"
                                         << "Image.jpg" << QSize();
        QTest::newRow("bmp goes as jpeg") << encoded(stripes(300, 200), "bmp") << "scan.bmp"
                                          << ""
                                          << "image/jpeg"
                                          << "scan.jpg" << QSize(300, 200);
        QTest::newRow("tiff goes as jpeg") << encoded(stripes(300, 200), "tiff") << "scan.tiff"
                                           << ""
                                           << "image/jpeg"
                                           << "scan.jpg" << QSize(300, 200);
        QTest::newRow("tiff screenshot named png")
            << encoded(stripes(300, 200), "tiff") << "Screenshot 2025-03-02 at 09.05.07.png"
            << ""
            << "image/jpeg"
            << "Screenshot 2025-03-02 at 09.05.07.jpg" << QSize(300, 200);
        // Pictures the type table does not name, but that decode: sent as JPEG.
        const std::pair<const char *, const char *> others[] = {{"ico", "app.ico"},   {"ppm", "scan.ppm"},
                                                                {"pgm", "scan.pgm"},  {"pbm", "scan.pbm"},
                                                                {"xpm", "icon.xpm"},  {"xbm", "icon.xbm"},
                                                                {"wbmp", "old.wbmp"}, {"cur", "pointer.cur"}};
        for (const auto &[format, file] : others) {
            const QSize side(64, 48);
            const QByteArray bytes = encoded(stripes(side.width(), side.height()), format);
            QVERIFY2(!bytes.isEmpty(), format);
            const QString name = QString::fromLatin1(file);
            QTest::addRow("%s goes as jpeg", format)
                << bytes << name << ""
                << "image/jpeg" << name.section(u'.', 0, 0) + QStringLiteral(".jpg") << side;
        }
        QTest::newRow("small webp kept") << encoded(stripes(300, 200), "webp") << "a.webp"
                                         << ""
                                         << "image/webp"
                                         << "a.webp" << QSize();
        const QByteArray heicBytes = testsupport::heic(stripes(320, 240));
        QVERIFY(!heicBytes.isEmpty());
        QTest::newRow("heic goes as jpeg") << heicBytes << "IMG_0001.HEIC"
                                           << ""
                                           << "image/jpeg"
                                           << "IMG_0001.jpg" << QSize(320, 240);
        // Cut off: its own index points past the end, so it is no picture at all.
        QTest::newRow("heic cut short") << heicBytes.left(heicBytes.size() - 64) << "IMG_0002.HEIC" << notImage << ""
                                        << "" << QSize();
        // Stored 2400 × 1200 and shown turned: planned as 1200 × 2400, sent upright.
        QTest::newRow("jpeg with orientation 6")
            << testsupport::withExifOrientation(encoded(noise(2400, 1200), "jpeg", 95), 6) << "turned.jpg"
            << ""
            << "image/jpeg"
            << "turned.jpg" << QSize(1000, 2000);
        QTest::newRow("pdf is not a picture")
            << QByteArray("%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n") << "doc.pdf" << notImage << ""
            << "" << QSize();
        QTest::newRow("gif kept") << gif() << "wave.gif"
                                  << ""
                                  << "image/gif"
                                  << "wave.gif" << QSize();
        QTest::newRow("gif at the cap") << gif(imageprep::sendCap) << "a.gif"
                                        << ""
                                        << "image/gif"
                                        << "a.gif" << QSize();
        QTest::newRow("gif over the cap")
            << gif(imageprep::sendCap + 1) << "a.gif" << imageprep::tooLargeToSendText() << ""
            << "" << QSize();
    }

    void prepare()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, failure);
        QFETCH(QString, mime);
        QFETCH(QString, filename);
        QFETCH(QSize, size);
        const ImagePreparation result = imageprep::prepare(bytes, name);
        if (!failure.isEmpty()) {
            QVERIFY(!result.ok());
            QCOMPARE(result.failure.description(), failure);
            return;
        }
        QVERIFY2(result.ok(), qPrintable(result.failure.description()));
        QCOMPARE(result.image->mime, mime);
        QCOMPARE(result.image->filename, filename);
        if (size.isValid())
            QCOMPARE(decodedSize(result.image->data), size);
        else
            QVERIFY(result.image->data == bytes);
        QVERIFY(result.image->data.size() <= imageprep::sendCap);
    }

    void transparencySurvivesPng()
    {
        const auto result = imageprep::prepare(encoded(flat(2400, 1600), "png"), QStringLiteral("a.png"));
        QVERIFY(result.ok());
        QImage back;
        QVERIFY(back.loadFromData(result.image->data));
        QVERIFY(back.hasAlphaChannel());
        QCOMPARE(qAlpha(back.pixel(10, 10)), 128);
    }

    // A Display P3 picture (what phones take) arrives with sRGB pixels: shown by the loader and
    // re-encoded for upload, whatever says what its colours are (ICC profile or nclx).
    void wideGamutComesOutInSRgb_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("prepared"); // else decoded for display
        // An orange well inside both gamuts, so that nothing clips.
        const QRgb p3 = qRgb(200, 120, 60);
        QImage tagged(64, 48, QImage::Format_RGB32);
        tagged.fill(p3);
        tagged.setColorSpace(QColorSpace::DisplayP3);
        QTest::newRow("png shown") << encoded(tagged, "png") << false;
        QTest::newRow("jpeg shown") << encoded(tagged, "jpeg", 100) << false;
        QTest::newRow("tiff sent") << encoded(tagged, "tiff") << true;
        QImage bare = tagged;
        bare.setColorSpace(QColorSpace());
        const QByteArray icc = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        const QByteArray withIcc = testsupport::heic(bare, {icc, 0});
        QVERIFY(!withIcc.isEmpty());
        QTest::newRow("heic with an ICC profile sent") << withIcc << true;
        QTest::newRow("heic with P3 primaries sent") << testsupport::heic(bare, {{}, 12}) << true;
    }

    void wideGamutComesOutInSRgb()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, prepared);
        const QColor raw(200, 120, 60);
        const QColor expected =
            QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(raw);
        // The conversion is a visible one: drawn raw, the orange would be duller.
        QVERIFY(std::abs(expected.red() - raw.red()) >= 15 || std::abs(expected.blue() - raw.blue()) >= 15);
        QImage got;
        if (prepared) {
            const ImagePreparation result = imageprep::prepare(bytes, QStringLiteral("photo.heic"));
            QVERIFY2(result.ok(), qPrintable(result.failure.description()));
            QCOMPARE(result.image->mime, QStringLiteral("image/jpeg"));
            QVERIFY(got.loadFromData(result.image->data));
        } else {
            got = ImageLoader::downsample(bytes, 32);
        }
        QVERIFY(!got.isNull());
        const QColor pixel = got.pixelColor(got.width() / 2, got.height() / 2);
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6
                   && std::abs(a.blue() - b.blue()) <= 6;
        };
        QVERIFY2(near(pixel, expected),
                 qPrintable(QStringLiteral("got %1, want %2 (raw %3)").arg(pixel.name(), expected.name(), raw.name())));
    }

    void uploadName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("same type") << "photo.png"
                                   << "image/png"
                                   << "photo.png";
        QTest::newRow("new type") << "Screenshot 2025-03-02 at 09.05.07.png"
                                  << "image/jpeg"
                                  << "Screenshot 2025-03-02 at 09.05.07.jpg";
        QTest::newRow("no extension") << "Image"
                                      << "image/jpeg"
                                      << "Image.jpg";
        QTest::newRow("hidden file") << ".hidden"
                                     << "image/gif"
                                     << ".hidden.gif";
        QTest::newRow("dot in a folder") << "a.b/c"
                                         << "image/webp"
                                         << "a.b/c.webp";
    }

    void uploadName()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QString, expected);
        QCOMPARE(imageprep::uploadName(name, mime), expected);
    }

    void readFileIsBounded()
    {
        UploadFailure failure;
        QVERIFY(!imageprep::readFile(bigFile, &failure));
        QCOMPARE(failure.description(), imageprep::tooLargeToReadText());
        QVERIFY(!imageprep::readFile(dir.filePath(QStringLiteral("missing.png")), &failure));
        QCOMPARE(failure.description(), imageprep::readFailedText());
        QVERIFY(!imageprep::readFile(dir.path(), &failure)); // a folder is not a file
        QVERIFY(imageprep::readFile(png, &failure).has_value());
    }

    // ---- Drop target -------------------------------------------------------------------------

    void dropItems_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expectedNames");
        QTest::newRow("png") << QStringList{png} << QStringList{"photo.png"};
        QTest::newRow("jpeg and png in order") << QStringList{jpeg, png} << QStringList{"shot.jpg", "photo.png"};
        // Files go as they are; their content is tested when they are read.
        QTest::newRow("text, tested later") << QStringList{text} << QStringList{"notes.txt"};
        QTest::newRow("a mix in order") << QStringList{text, png} << QStringList{"notes.txt", "photo.png"};
        QTest::newRow("a folder") << QStringList{dir.path()} << QStringList{};
    }

    void dropItems()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expectedNames);
        std::unique_ptr<QMimeData> mime(urlsData(files));
        const QList<DroppedItem> items = MacImageDrop::imageItems(mime.get());
        QStringList names;
        for (const DroppedItem &item : items) {
            names << item.name;
            QVERIFY(!item.path.isEmpty());
        }
        QCOMPARE(names, expectedNames);
    }

    void dropItemsFromData()
    {
        QMimeData remote;
        remote.setUrls({QUrl(QStringLiteral("https://example.test/cat.png"))});
        QVERIFY(MacImageDrop::imageItems(&remote).isEmpty());

        QMimeData raw;
        raw.setData(QStringLiteral("image/png"), encoded(stripes(10, 10), "png"));
        auto items = MacImageDrop::imageItems(&raw);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().mime, QStringLiteral("image/png"));
        QVERIFY(items.first().path.isEmpty());

        // Data is taken as it came; its content is tested when it is prepared.
        QMimeData lying;
        lying.setData(QStringLiteral("image/png"), "not a png");
        QCOMPARE(MacImageDrop::imageItems(&lying).size(), 1);

        QMimeData drawing;
        drawing.setData(QStringLiteral("image/svg+xml"), "<svg xmlns='http://www.w3.org/2000/svg'/>");
        QVERIFY(MacImageDrop::imageItems(&drawing).isEmpty());

        QMimeData picture;
        picture.setImageData(stripes(12, 8));
        items = MacImageDrop::imageItems(&picture);
        QCOMPARE(items.size(), 1);
        QCOMPARE(decodedSize(items.first().data), QSize(12, 8));
    }

    void dropOnTheArea_data()
    {
        QTest::addColumn<bool>("onField");
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("area") << false << false;
        QTest::newRow("text field inside") << true << false;
        QTest::newRow("reduce motion") << false << true;
    }

    void dropOnTheArea()
    {
        QFETCH(bool, onField);
        QFETCH(bool, reduceMotion);
        Motion::instance()->setReduceMotion(reduceMotion);
        QWidget area;
        area.resize(500, 400);
        auto *field = new QPlainTextEdit(&area);
        field->setGeometry(50, 300, 400, 60);
        QList<QList<DroppedItem>> drops;
        auto *drop = new MacImageDrop(&area, [&](const QList<DroppedItem> &items) { drops << items; });
        area.show();
        QVERIFY(area.acceptDrops());
        QWidget *target = onField ? field->viewport() : &area;
        const QPoint at = onField ? QPoint(20, 10) : QPoint(120, 80);

        // A drag of something else (a web address) is not taken (so it can never drop here), and
        // shows nothing.
        std::unique_ptr<QMimeData> words(new QMimeData);
        words->setUrls({QUrl(QStringLiteral("https://example.test/cat.png"))});
        QDragEnterEvent enterText(QPoint(120, 80), Qt::CopyAction, words.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&area, &enterText);
        QVERIFY(!enterText.isAccepted());
        QVERIFY(!drop->isTargeted());
        QVERIFY(!drop->isVisible());

        // An image: highlighted while it hovers, gone when it leaves.
        std::unique_ptr<QMimeData> image(urlsData({png, jpeg}));
        QDragEnterEvent enter(at, Qt::CopyAction, image.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(drop->isTargeted());
        QVERIFY(drop->isVisible());
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
        QVERIFY(!drop->isTargeted());

        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, image.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QVERIFY(move.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, image.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        QVERIFY(dropped.isAccepted());
        QCOMPARE(dropped.dropAction(), Qt::CopyAction);
        QVERIFY(!drop->isTargeted());
        QCOMPARE(drops.size(), 1); // both files in one step
        QCOMPARE(drops.first().size(), 2);
        QCOMPARE(drops.first().first().path, png);
        QVERIFY(field->toPlainText().isEmpty()); // the field did not take it as text

        if (reduceMotion) {
            QCOMPARE(drop->rippleCount(), 0);
            QTRY_VERIFY(!drop->isVisible()); // once the panel has faded
            return;
        }
        // One ripple where it landed, in the area's coordinates, gone after its half second.
        QCOMPARE(drop->rippleCount(), 1);
        QCOMPARE(drop->ripplePoints().first(), QPointF(target->mapTo(&area, at)));
        QVERIFY(Ticker::instance()->isSubscribed(drop));
        clock += 0.2;
        Ticker::instance()->tick();
        QCOMPARE(drop->rippleCount(), 1);
        QCoreApplication::sendEvent(target, &enter); // a second drop, a second ripple
        QCoreApplication::sendEvent(target, &dropped);
        QCOMPARE(drop->rippleCount(), 2);
        clock += 0.35;
        Ticker::instance()->tick();
        QCOMPARE(drop->rippleCount(), 1);
        clock += 0.2;
        Ticker::instance()->tick();
        QCOMPARE(drop->rippleCount(), 0);
        QVERIFY(!Ticker::instance()->isSubscribed(drop));
        QTRY_VERIFY(!drop->isVisible());
    }

    void rippleGrowsAndFades()
    {
        QCOMPARE(MacImageDrop::rippleScale(0), 0.15);
        QCOMPARE(MacImageDrop::rippleOpacity(0), 1.0);
        QCOMPARE(MacImageDrop::rippleScale(MacImageDrop::rippleSeconds), 1.0);
        QCOMPARE(MacImageDrop::rippleOpacity(MacImageDrop::rippleSeconds), 0.0);
        QVERIFY(MacImageDrop::rippleScale(0.1) > 0.15 && MacImageDrop::rippleScale(0.1) < 1);
    }


    // ---- Zoom --------------------------------------------------------------------------------

    void noZoomOutsideAScreen()
    {
        QWidget lone;
        QVERIFY(!MacZoomAction::find(&lone).has_value());
        QVERIFY(!MacZoomAction::find(nullptr).has_value());
    }

    // ---- Thumbnails --------------------------------------------------------------------------

    void thumbnailZoomsFromItsPlace()
    {
        QWidget area;
        area.resize(800, 600);
        auto *zoom = new MacImageZoom(&area, nullptr);
        auto *holder = new QWidget(&area);
        holder->setGeometry(30, 40, 600, 300);
        Message m;
        m.id = QStringLiteral("m1");
        const Attachment doc{QStringLiteral("d"),
                             QStringLiteral("notes.pdf"),
                             QStringLiteral("application/pdf"),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
        m.attachments = QList<Attachment>{attachment(QStringLiteral("one")), doc, attachment(QStringLiteral("two"))};
        auto *extras = new MacMessageExtras(m, nullptr, holder);
        extras->setGeometry(5, 7, 500, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));

        const QList<QAbstractButton *> thumbs = extras->thumbnails();
        QCOMPARE(thumbs.size(), 2);
        QCOMPARE(thumbs.at(1)->accessibleName(), QStringLiteral("two.png"));
        QCOMPARE(thumbs.at(1)->accessibleDescription(), QStringLiteral("Opens the full image"));
        QCOMPARE(thumbs.at(1)->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(thumbs.at(1), Qt::LeftButton);
        QVERIFY(zoom->isShown());
        QVERIFY(zoom->shownAttachment() == attachment(QStringLiteral("two")));
        QCOMPARE(zoom->fromRect(), QRect(thumbs.at(1)->mapTo(&area, QPoint(0, 0)), thumbs.at(1)->size()));
        QCOMPARE(zoom->fromRect().topLeft(), QPoint(30 + 5, 40 + 7) + thumbs.at(1)->pos());
        zoom->close();

        // From the keyboard too.
        thumbs.at(0)->setFocus();
        QTest::keyClick(thumbs.at(0), Qt::Key_Return);
        QVERIFY(zoom->shownAttachment() == attachment(QStringLiteral("one")));
        zoom->close();
        QTest::keyClick(thumbs.at(0), Qt::Key_Space);
        QVERIFY(zoom->shownAttachment() == attachment(QStringLiteral("one")));
        zoom->close();
    }

    // ---- Against the stand-in ----------------------------------------------------------------

    void standInReadsTheUpload_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("filename");
        QTest::addColumn<QByteArray>("data");
        const QByteArray boundary = "vantrel-B";
        const QByteArray ours = ApiClient::multipartBody(boundary, QStringLiteral("say \"hi\".png"),
                                                         QStringLiteral("image/png"), QByteArray("AB\r\n--CD", 8));
        QTest::newRow("what the client sends") << QByteArray("multipart/form-data; boundary=" + boundary) << ours
                                               << true << QByteArray("say \"hi\".png") << QByteArray("AB\r\n--CD", 8);
        QTest::newRow("quoted boundary") << QByteArray("multipart/form-data; boundary=\"" + boundary + "\"") << ours
                                         << true << QByteArray("say \"hi\".png") << QByteArray("AB\r\n--CD", 8);
        QTest::newRow("another part first")
            << QByteArray("multipart/form-data; boundary=x")
            << QByteArray("--x\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                          "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.gif\"\r\n"
                          "Content-Type: image/gif\r\n\r\nGIF\r\n--x--\r\n")
            << true << QByteArray("a.gif") << QByteArray("GIF");
        QTest::newRow("no file part") << QByteArray("multipart/form-data; boundary=x")
                                      << QByteArray("--x\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n"
                                                    "hello\r\n--x--\r\n")
                                      << false << QByteArray() << QByteArray();
        QTest::newRow("cut short") << QByteArray("multipart/form-data; boundary=" + boundary)
                                   << ours.left(ours.size() - 20) << false << QByteArray() << QByteArray();
        QTest::newRow("not multipart") << QByteArray("application/json") << ours << false << QByteArray()
                                       << QByteArray();
    }

    void standInReadsTheUpload()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        QFETCH(QByteArray, filename);
        QFETCH(QByteArray, data);
        const auto part = standin::DemoFiles::filePart(contentType.toStdString(), body.toStdString());
        QCOMPARE(part.has_value(), found);
        if (!found)
            return;
        QCOMPARE(QByteArray::fromStdString(part->filename), filename);
        QCOMPARE(QByteArray::fromStdString(part->data), data);
    }

    void standInMeasuresImages()
    {
        const QImage picture = stripes(37, 21);
        for (const char *format : {"png", "jpeg"}) {
            const auto size = standin::DemoFiles::imageSize(encoded(picture, format).toStdString());
            QVERIFY2(size.has_value(), format);
            QCOMPARE(*size, std::make_pair(37, 21));
        }
        QCOMPARE(*standin::DemoFiles::imageSize(gif().toStdString()), std::make_pair(1, 1));
        QVERIFY(!standin::DemoFiles::imageSize("plain text").has_value());
        QVERIFY(!standin::DemoFiles::imageSize(std::string("\xff\xd8\xff\xe0\x00\x01", 6) + std::string(20, '\0'))
                     .has_value());
        const std::string sheet = standin::DemoFiles::iconSheet(false);
        QImage decoded;
        QVERIFY(decoded.loadFromData(QByteArray::fromStdString(sheet), "PNG"));
        QCOMPARE(decoded.size(), QSize(396, 268));
    }
};

QTEST_MAIN(TestImageIntake)
#include "tst_imageintake.moc"
