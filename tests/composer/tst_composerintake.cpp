// The composer's image intake and keys: dropped, picked and pasted images become uploads in its
// tray, failures are reported or kept for a retry, a removed upload is cancelled, at most five
// images go with a message; Return, Shift- and Alt-Return, the action button and focus.

#include "client/origin.h"
#include "composer/maccomposer.h"
#include "images/imageprep.h"
#include "images/imagesources.h"
#include "images/imagezoom.h"
#include "platform/timescale.h"
#include "standin/standin.h"
#include "support/imagefixtures.h"
#include "support/testsupport.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QClipboard>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroFuture>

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

// Uploads the test answers by hand.
QCoro::Task<Result<Attachment>> awaitUpload(QFuture<Result<Attachment>> future)
{
    co_return co_await future;
}

struct StubUploads {
    struct Call {
        QByteArray data;
        QString filename;
        QString mime;
        std::function<void(double)> progress;
        QPointer<QObject> cancelWith;
        std::shared_ptr<QPromise<Result<Attachment>>> promise;
    };
    QList<Call> calls;

    MacComposer::Uploader uploader()
    {
        return [this](QByteArray data, QString filename, QString mime, std::function<void(double)> progress,
                      QObject *cancelWith) {
            auto promise = std::make_shared<QPromise<Result<Attachment>>>();
            promise->start();
            calls.append({data, filename, mime, progress, cancelWith, promise});
            return awaitUpload(promise->future());
        };
    }
    void finish(int i, const Result<Attachment> &result)
    {
        if (calls[i].promise->future().isFinished())
            return;
        calls[i].promise->addResult(result);
        calls[i].promise->finish();
    }
    ~StubUploads() { finishAll(); }
    // Every upload still open ends, so that no waiting task outlives the test.
    void finishAll()
    {
        for (Call &c : calls)
            if (!c.promise->future().isFinished()) {
                c.promise->addResult(Result<Attachment>(APIError{0, QStringLiteral("gone"), std::nullopt, false}));
                c.promise->finish();
            }
    }
};

void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestComposerIntake : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir home;
    standin::Server server;
    QString png, fakePng, bigFile, pdf;
    double clock = 1000;

private slots:
    void initTestCase()
    {
        // The stand-in's origin is the service origin of the whole run: set before anything
        // resolves an attachment's address.
        QVERIFY(dir.isValid() && home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));

        png = writeFile(dir, QStringLiteral("photo.png"), encoded(stripes(120, 80), "png"));
        // Named like an image, but the content says otherwise.
        fakePng = writeFile(dir, QStringLiteral("fake.png"), "this is not a picture at all\n");
        pdf = writeFile(dir, QStringLiteral("doc.pdf"), "%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n");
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


    // ---- Composer ----------------------------------------------------------------------------

    void composerUploadsADroppedImage()
    {
        MacComposer composer(nullptr);
        composer.resize(600, 120);
        composer.show();
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        int sends = 0;
        composer.onSend = [&] { ++sends; };
        QList<QList<Attachment>> edits;
        connect(&composer, &MacComposer::filesEdited, this, [&](const QList<Attachment> &f) { edits << f; });
        const int before = composer.heightForWidth(600);

        composer.setDropped({{png, {}, QStringLiteral("image/png"), QStringLiteral("photo.png")}});
        QVERIFY(composer.dropped().isEmpty()); // taken at once
        QCOMPARE(composer.pendingUploads().size(), 1);
        QCOMPARE(composer.pendingUploads().first().name, QStringLiteral("Image")); // until prepared
        QVERIFY(composer.heightForWidth(600) > before); // the tray takes room above the field
        QCOMPARE(composer.tray()->tiles().size(), 1);
        QVERIFY(composer.tray()->tiles().first()->isPending());

        // Nothing goes while the image is on its way, not even text.
        composer.setDraft(QStringLiteral("look"));
        QVERIFY(!composer.canSend());
        QVERIFY(composer.sendButton()->isHidden());
        QVERIFY(!composer.micButton()->isHidden());
        QCOMPARE(composer.micButton()->accessibleName(), QStringLiteral("Dictate message"));
        composer.returnPressed();
        QCOMPARE(sends, 0);

        QTRY_COMPARE(uploads.calls.size(), 1);
        QCOMPARE(uploads.calls.first().filename, QStringLiteral("photo.png"));
        QCOMPARE(uploads.calls.first().mime, QStringLiteral("image/png"));
        QVERIFY(uploads.calls.first().data.startsWith("\x89PNG"));
        QTRY_VERIFY(!composer.pendingUploads().first().thumb.isNull());
        QCOMPARE(composer.pendingUploads().first().name, QStringLiteral("photo.png"));
        uploads.calls.first().progress(0.42);
        QCOMPARE(composer.pendingUploads().first().progress, 0.42);
        QCOMPARE(composer.tray()->tiles().first()->accessibleName(), QStringLiteral("Uploading 42 percent"));

        Attachment made = attachment(QStringLiteral("f1"), 120, 80);
        uploads.finish(0, made);
        QTRY_VERIFY(composer.pendingUploads().isEmpty());
        QVERIFY(composer.files() == QList<Attachment>{made});
        QVERIFY(edits == QList<QList<Attachment>>{{made}});
        QVERIFY(errors.isEmpty());
        QCOMPARE(composer.tray()->tiles().size(), 1);
        QVERIFY(!composer.tray()->tiles().first()->isPending());
        QVERIFY(!composer.tray()->tiles().first()->thumb().isNull()); // the upload's own thumbnail

        // An image alone is a message.
        composer.setDraft(QString());
        QVERIFY(composer.canSend());
        QVERIFY(!composer.sendButton()->isHidden());
        QVERIFY(composer.micButton()->isHidden());
        composer.returnPressed();
        QCOMPARE(sends, 1);

        // Its tile's remove button takes it off again.
        composer.tray()->tiles().first()->removeButton()->click();
        QVERIFY(composer.files().isEmpty());
        QCOMPARE(edits.size(), 2);
        QVERIFY(edits.last().isEmpty());
        QVERIFY(!composer.canSend());
        QTRY_COMPARE(composer.tray()->tiles().size(), 0); // once the tray has gone
    }

    void composerReportsFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("not an image") << fakePng << imageprep::notAnImageText();
        QTest::newRow("a document") << pdf << imageprep::notAnImageText();
        QTest::newRow("too large to read") << bigFile << imageprep::tooLargeToReadText();
        QTest::newRow("gone before it was read")
            << dir.filePath(QStringLiteral("gone.png")) << imageprep::notAnImageText();
        QTest::newRow("a folder") << dir.path() << imageprep::notAnImageText();
    }

    void composerReportsFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        MacComposer composer(nullptr);
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        const QList<Attachment> earlier{attachment(QStringLiteral("f0"))};
        composer.setFiles(earlier);
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        int edits = 0;
        connect(&composer, &MacComposer::filesEdited, this, [&] { ++edits; });

        composer.addDropped({{path, {}, {}, QFileInfo(path).fileName()}});
        QTRY_COMPARE(errors, QStringList{error});
        QVERIFY(composer.pendingUploads().isEmpty());
        QVERIFY(composer.files() == earlier);
        QCOMPARE(edits, 0);
        QCOMPARE(uploads.calls.size(), 0);
        QCOMPARE(composer.tray()->tiles().size(), 1);
    }

    void aLoaderThatYieldsNothingIsAReadFailure()
    {
        MacComposer composer(nullptr);
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        // The load runs beside the main thread and may be over before addImage returns.
        composer.addImage([]() -> std::optional<LoadedImage> { return std::nullopt; });
        QTRY_COMPARE(errors, QStringList{QStringLiteral("Couldn't read that image")});
        QVERIFY(composer.pendingUploads().isEmpty());
    }

    void aFailedUploadStaysForARetry()
    {
        MacComposer composer(nullptr);
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        composer.setDraft(QStringLiteral("hello"));
        composer.addDropped({{png, {}, {}, QStringLiteral("photo.png")}});
        QTRY_COMPARE(uploads.calls.size(), 1);
        uploads.calls[0].progress(0.5);
        uploads.finish(0, Result<Attachment>(APIError{500, QStringLiteral("Upload failed"), std::nullopt, false}));
        QTRY_VERIFY(composer.pendingUploads().first().error.has_value());
        QVERIFY(errors.isEmpty()); // shown on its tile, not as the composer's error
        QCOMPARE(*composer.pendingUploads().first().error, QStringLiteral("Upload failed"));
        // It no longer holds the message up, and still counts toward the limit.
        QVERIFY(composer.canSend());
        MacTrayTile *tile = composer.tray()->tiles().first();
        QCOMPARE(tile->accessibleName(), QStringLiteral("Upload failed: Upload failed. Retry"));
        QVERIFY(tile->retryButton());
        QCOMPARE(tile->retryButton()->accessibleName(), QStringLiteral("Upload failed: Upload failed. Retry"));
        QCOMPARE(tile->retryButton()->toolTip(), QStringLiteral("Upload failed"));
        QVERIFY(!tile->progress().has_value()); // the veil, no ring

        // A late progress report of the failed upload changes no tile.
        uploads.calls[0].progress(0.9);
        QVERIFY(!composer.tray()->tiles().first()->progress().has_value());

        // Retry: the same prepared bytes again, from 0.
        tile->retryButton()->click();
        QCOMPARE(uploads.calls.size(), 2);
        QVERIFY(uploads.calls[1].data == uploads.calls[0].data);
        QCOMPARE(uploads.calls[1].filename, QStringLiteral("photo.png"));
        QVERIFY(!composer.pendingUploads().first().error);
        QCOMPARE(composer.pendingUploads().first().progress, 0.0);
        QVERIFY(!composer.canSend());
        QCOMPARE(composer.tray()->tiles().first()->accessibleName(), QStringLiteral("Uploading 0 percent"));
        uploads.finish(1, attachment(QStringLiteral("f9")));
        QTRY_VERIFY(composer.pendingUploads().isEmpty());
        QCOMPARE(composer.files().size(), 1);
        QVERIFY(composer.thumbs().contains(QStringLiteral("f9")));

        // An entry that was never prepared cannot be retried.
        composer.startUpload(QUuid::createUuid());
        QCOMPARE(uploads.calls.size(), 2);
    }

    void removingAnUploadCancelsIt()
    {
        StubUploads uploads;
        QStringList errors;
        {
            MacComposer composer(nullptr);
            composer.setUploader(uploads.uploader());
            composer.onError = [&](const QString &e) { errors << e; };
            composer.addDropped({{png, {}, {}, QStringLiteral("photo.png")}});
            QTRY_COMPARE(uploads.calls.size(), 1);
            composer.addDropped({{png, {}, {}, QStringLiteral("b.png")}});
            QTRY_COMPARE(uploads.calls.size(), 2);
            QVERIFY(uploads.calls[0].cancelWith);
            composer.tray()->tiles().first()->removeButton()->click();
            QCOMPARE(composer.pendingUploads().size(), 1);
            QTRY_VERIFY(!uploads.calls[0].cancelWith); // its upload is told to stop
            uploads.calls[0].progress(0.7);            // reports after that change nothing
            uploads.finish(0, attachment(QStringLiteral("late")));
            drain();
            QVERIFY(composer.files().isEmpty());
            QVERIFY(!composer.thumbs().contains(QStringLiteral("late")));
            QVERIFY(uploads.calls[1].cancelWith);
        }
        // The composer gone: its other upload is cancelled and its completion dropped.
        QVERIFY(!uploads.calls[1].cancelWith);
        uploads.calls[1].progress(0.5);
        uploads.finishAll();
        drain();
        QVERIFY(errors.isEmpty());
    }

    void composerTakesAtMostFiveImages()
    {
        MacComposer composer(nullptr);
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        composer.setFiles({attachment(QStringLiteral("f0")), attachment(QStringLiteral("f1"))});
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        const DroppedItem item{{},
                               encoded(stripes(20, 20), "png"),
                               QStringLiteral("image/png"),
                               QStringLiteral("Image")};
        composer.addDropped({item, item, item, item});
        QCOMPARE(composer.pendingUploads().size(), 3);
        QCOMPARE(errors, QStringList{QStringLiteral("Up to 5 images per message")});
        QTRY_COMPARE(uploads.calls.size(), 3);
        QCOMPARE(uploads.calls.first().filename, QStringLiteral("Image.png"));
        // Failed uploads still count.
        uploads.finishAll();
        QTRY_VERIFY(std::all_of(composer.pendingUploads().cbegin(), composer.pendingUploads().cend(),
                                [](const MacUpload &u) { return u.error.has_value(); }));
        QCOMPARE(composer.pendingUploads().size(), 3);
        composer.addDropped({item});
        QCOMPARE(errors.size(), 2);
        QCOMPARE(composer.pendingUploads().size(), 3);
    }

    void fourAttachedAndThreeDroppedAddsOne()
    {
        MacComposer composer(nullptr);
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        composer.setFiles({attachment("a"), attachment("b"), attachment("c"), attachment("d")});
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        composer.addDropped({{png, {}, {}, "1.png"}, {png, {}, {}, "2.png"}, {png, {}, {}, "3.png"}});
        QCOMPARE(composer.pendingUploads().size(), 1);
        QCOMPARE(errors, QStringList(2, MacComposer::tooManyText()));
        QTRY_COMPARE(uploads.calls.size(), 1);
        uploads.finishAll();
        drain();
    }

    // ---- Paste -------------------------------------------------------------------------------

    void pasteSources_data()
    {
        QTest::addColumn<int>("kind"); // 0 text, 1 png data, 2 image files, 3 png data with text
        QTest::addColumn<QStringList>("names");
        QTest::newRow("text") << 0 << QStringList{};
        QTest::newRow("png data") << 1 << QStringList{"Screenshot 2025-03-02 at 09.05.07.png"};
        QTest::newRow("image files in order, documents left out") << 2 << QStringList{"photo.png", "photo2.png"};
        QTest::newRow("text wins over image data") << 3 << QStringList{};
    }

    void pasteSources()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, names);
        QMimeData mime;
        const QByteArray shot = encoded(stripes(30, 20), "png");
        if (kind == 0 || kind == 3)
            mime.setText(QStringLiteral("words"));
        if (kind == 1 || kind == 3)
            mime.setData(QStringLiteral("image/png"), shot);
        if (kind == 2) {
            const QString second = writeFile(dir, QStringLiteral("photo2.png"), encoded(stripes(10, 10), "png"));
            mime.setUrls({QUrl::fromLocalFile(png), QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(second)});
        }
        const QDateTime at(QDate(2025, 3, 2), QTime(9, 5, 7));
        const auto sources = imagesources::pasteboardImages(&mime, at);
        QCOMPARE(sources.has_value(), !names.isEmpty());
        QStringList got;
        for (const ImageSource &source : sources.value_or(QList<ImageSource>{})) {
            const auto loaded = source();
            QVERIFY(loaded && !loaded->bytes.isEmpty());
            got << loaded->name;
        }
        QCOMPARE(got, names);
    }

    void ctrlVWithAnImageAttachesIt()
    {
        MacComposer composer(nullptr);
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        composer.show();
        QClipboard *clipboard = QGuiApplication::clipboard();

        // Text pastes into the field as always.
        clipboard->setText(QStringLiteral("plain words"));
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(composer.draft(), QStringLiteral("plain words"));
        QVERIFY(composer.pendingUploads().isEmpty());

        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), encoded(stripes(30, 20), "png"));
        clipboard->setMimeData(mime);
        // Shift+Ctrl+V is not an image paste.
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(composer.pendingUploads().isEmpty());
        QTest::keyClick(composer.field(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(composer.pendingUploads().size(), 1);
        QCOMPARE(composer.draft(), QStringLiteral("plain words")); // the field received nothing
        QTRY_COMPARE(uploads.calls.size(), 1);
        QVERIFY(uploads.calls[0].filename.startsWith(QLatin1String("Screenshot ")));
        QVERIFY(uploads.calls[0].filename.endsWith(QLatin1String(".png")));
        uploads.finishAll();
        drain();
        clipboard->clear();
    }

    // ---- Keys, sending and focus -------------------------------------------------------------

    void returnKeys_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("intercept");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("after");
        QTest::newRow("plain return sends") << "hi" << int(Qt::NoModifier) << false << 1 << "hi";
        QTest::newRow("enter sends") << "hi" << int(Qt::KeypadModifier) << false << 1 << "hi";
        QTest::newRow("ctrl-return sends") << "hi" << int(Qt::ControlModifier) << false << 1 << "hi";
        QTest::newRow("meta-return sends") << "hi" << int(Qt::MetaModifier) << false << 1 << "hi";
        QTest::newRow("shift-return breaks the line") << "hi" << int(Qt::ShiftModifier) << false << 0 << "hi\n";
        QTest::newRow("alt-return breaks the line") << "hi" << int(Qt::AltModifier) << false << 0 << "hi\n";
        QTest::newRow("shift-ctrl-return breaks the line")
            << "hi" << int(Qt::ShiftModifier | Qt::ControlModifier) << false << 0 << "hi\n";
        QTest::newRow("blank draft sends nothing") << " \n  " << int(Qt::NoModifier) << false << 0 << " \n  ";
        QTest::newRow("the host takes it") << "hi" << int(Qt::NoModifier) << true << 0 << "hi";
    }

    void returnKeys()
    {
        QFETCH(QString, draft);
        QFETCH(int, modifiers);
        QFETCH(bool, intercept);
        QFETCH(int, sends);
        QFETCH(QString, after);
        MacComposer composer(nullptr);
        int sent = 0;
        composer.onSend = [&] { ++sent; };
        composer.interceptReturn = [&] { return intercept; };
        composer.setDraft(draft);
        const Qt::Key key = (modifiers & Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return;
        QTest::keyClick(composer.field(), key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(sent, sends);
        QCOMPARE(composer.draft(), after);
        // The action button follows: Send when something can go, else the microphone.
        QCOMPARE(composer.sendButton()->isHidden(), !composer.canSend());
        QCOMPARE(composer.micButton()->isHidden(), composer.canSend());
    }

    void plusControl()
    {
        MacComposer composer(nullptr);
        QCOMPARE(composer.plusButton()->accessibleName(), QStringLiteral("Add images"));
        QVERIFY(!composer.plusButton()->isHidden());
        QVERIFY(!composer.addMenu());
        QMenu models;
        models.addAction(QStringLiteral("Model A"));
        composer.setPlusMenu(&models);
        QCOMPARE(composer.plusButton()->accessibleName(), QStringLiteral("Add images or pick a model"));
        QVERIFY(composer.addMenu());
        const QList<QAction *> actions = composer.addMenu()->actions();
        QCOMPARE(actions.first()->text(), QStringLiteral("Add images…"));
        QCOMPARE(actions.last()->text(), QStringLiteral("Model A"));
        composer.setPlusMenu(nullptr);
        QCOMPARE(composer.plusButton()->accessibleName(), QStringLiteral("Add images"));

        // The picker is a window of its own; what it picks becomes uploads.
        composer.show();
        composer.plusButton()->click();
        QTRY_VERIFY(composer.picker());
        composer.picker()->close();
        StubUploads uploads;
        composer.setUploader(uploads.uploader());
        composer.addFiles({png, pdf});
        QTRY_COMPARE(uploads.calls.size(), 1);
        uploads.finishAll();
        drain();
    }

    void focusRules()
    {
        QWidget window;
        window.resize(600, 200);
        auto *other = new QLineEdit(&window);
        other->setGeometry(0, 0, 100, 24);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        // A chat opens in the window in use (a bot was clicked): the user can type at once.
        auto *composer = new MacComposer(nullptr, &window);
        composer->setGeometry(0, 60, 600, 80);
        composer->show();
        QTRY_VERIFY(composer->field()->hasFocus());

        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        composer->setFocusRequest(QStringLiteral("a"));
        QTRY_VERIFY(composer->field()->hasFocus());
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        composer->setFocusRequest(QStringLiteral("a")); // the same token: focus stays
        drain();
        QVERIFY(other->hasFocus());
        composer->setFocusRequest(QStringLiteral("b"));
        QTRY_VERIFY(composer->field()->hasFocus());
    }
};

QTEST_MAIN(TestComposerIntake)
#include "tst_composerintake.moc"
