#include "images/imagedecode.h"
#include "images/imageservice.h"
#include "markdown/blockview.h"
#include "support/imagefixtures.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

// Serves fixed answers on a loopback port; enough HTTP for an image load.
class TinyHttp : public QObject {
public:
    TinyHttp()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }

    // path -> full response
    QHash<QString, QByteArray> routes;
    QStringList seen;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> first = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QString path = first.size() > 1 ? QString::fromLatin1(first[1]) : QString();
        pending.remove(socket);
        seen << path;
        socket->write(routes.value(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> pending;
};

QByteArray response(const QByteArray &type, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray pngOf(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(0xF0, 0x9A, 0x5A));
    g.setColorAt(1, QColor(0x7A, 0xA2, 0xF7));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(size.width() / 2.0, size.height() / 2.0), size.height() / 4.0, size.height() / 4.0);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Receives what QDesktopServices would open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

template <class T>
QList<T *> childrenNamed(QWidget *w, const QString &name)
{
    return w->findChildren<T *>(name);
}

// Lays a view out at a width, as a message bubble would.
void layOut(QWidget *w, int width = 420)
{
    w->ensurePolished();
    if (w->layout())
        w->layout()->activate();
    const int height = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    w->resize(width, qMax(1, height));
    // A hidden widget gets no resize event, so place its children directly.
    if (w->layout())
        w->layout()->setGeometry(QRect(0, 0, width, qMax(1, height)));
}

QList<QTextCharFormat> formatsOf(QTextDocument *doc)
{
    QList<QTextCharFormat> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out << it.fragment().charFormat();
    return out;
}

QString fragmentText(QTextDocument *doc, int index)
{
    int i = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it, ++i)
            if (i == index)
                return it.fragment().text();
    return {};
}

} // namespace

class TestBlockView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void widgetPerKind_data();
    void widgetPerKind();
    void proseNeverBecomesMarkup_data();
    void proseNeverBecomesMarkup();
    void inlineFormats();
    void timeTagsInProse_data();
    void timeTagsInProse();
    void linksOpenOnlyForSafeSchemes_data();
    void linksOpenOnlyForSafeSchemes();
    void clickingALink();
    void headingIsLargerAndBold();
    void codeScrollsInsteadOfWidening();
    void tableRows();
    void singleRowTableHasNoDivider();
    void markersLineUp();
    void quoteNestsBlocksInSecondaryStyle();
    void deepQuotesStopNesting();
    void optionsPick();
    void optionsInQuoteCannotBePicked();
    void optionsFactoryHook();
    void imageLoads();
    void imageFailures_data();
    void imageFailures();
    void imageFailureLinkOpens();
    void imageDecodeLeavesTheDecoderLimitAlone();
    void manyLargeImagesStayWithinTheBudget();
    void renderEveryKind();

private:
    TinyHttp m_http;
    LinkCatcher m_links;
    QNetworkAccessManager m_network;
    ImageCache m_cache;
    ImageService m_images{&m_network, {}, &m_cache};
    // Blocks whose images load through the service.
    BlockView::Context m_withImages{&m_images, {}};
};

void TestBlockView::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "javascript", "file", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestBlockView::initTestCase()
{
    for (const char *scheme : {"http", "https", "mailto", "javascript", "file", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_links, "open");
    m_http.routes.insert(QStringLiteral("/wide.png"), response("image/png", pngOf(QSize(1200, 600))));
    m_http.routes.insert(QStringLiteral("/tall.png"), response("image/png", pngOf(QSize(200, 800))));
    m_http.routes.insert(QStringLiteral("/panorama.png"), response("image/png", pngOf(QSize(4000, 800))));
    m_http.routes.insert(QStringLiteral("/small.png"), response("image/png", pngOf(QSize(64, 32))));
    m_http.routes.insert(QStringLiteral("/text"), response("text/plain", "not an image"));
    m_http.routes.insert(QStringLiteral("/photo.jpg"),
                         response("image/jpeg", testsupport::jpegDeclaring(30000, 30000)));
    // Even decoded at an eighth, 8125 × 8125 is over the pixel bound.
    m_http.routes.insert(QStringLiteral("/bomb.jpg"), response("image/jpeg", testsupport::jpegDeclaring(65000, 65000)));
    m_http.routes.insert(QStringLiteral("/huge.png"), "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                                                          + QByteArray::number(BlockView::maxImageBytes + 1)
                                                          + "\r\nConnection: close\r\n\r\n" + QByteArray(4096, 'x'));
    Theme::applyAppearance(QStringLiteral("light"));
}

void TestBlockView::cleanup()
{
    m_links.opened.clear();
    m_cache.clear();
    Theme::applyAppearance(QStringLiteral("light"));
}

void TestBlockView::widgetPerKind_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<QString>("child");
    QTest::newRow("text") << Block::makeText("Hello") << "text";
    QTest::newRow("heading") << Block::makeHeading("Title") << "heading";
    QTest::newRow("item") << Block::makeItem("\u2022", "point") << "marker";
    QTest::newRow("code") << Block::makeCode("let a = 1") << "code";
    QTest::newRow("quote") << Block::makeQuote("said") << "quote";
    QTest::newRow("table") << Block::makeTable({{"A"}, {"1"}}) << "table";
    QTest::newRow("image") << Block::makeImage("alt", QUrl("ftp://e.com/x.png")) << "image";
    QTest::newRow("options") << Block::makeOptions({"Yes", "No"}) << "options";
    QTest::newRow("rule") << Block::makeRule() << "rule";
}

void TestBlockView::widgetPerKind()
{
    QFETCH(Block, block);
    QFETCH(QString, child);
    BlockView view(block);
    layOut(&view);
    QVERIFY2(view.findChild<QWidget *>(child), qPrintable(child));
    QCOMPARE(view.block(), block);
}

void TestBlockView::proseNeverBecomesMarkup_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tags") << "<b>bold</b> <img src=x onerror=alert(1)>"
                          << "<b>bold</b> <img src=x onerror=alert(1)>";
    QTest::newRow("entities stay decoded text") << "&lt;script&gt;"
                                                << "<script>";
    QTest::newRow("ampersand and quotes") << "Tom & \"Jerry\" 'x'"
                                          << "Tom & \"Jerry\" 'x'";
    QTest::newRow("html comment") << "a <!-- hidden --> b"
                                  << "a <!-- hidden --> b";
    QTest::newRow("style tag") << "<style>*{color:red}</style>x"
                               << "<style>*{color:red}</style>x";
}

void TestBlockView::proseNeverBecomesMarkup()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    BlockView view(Block::makeText(input));
    layOut(&view);
    auto *text = view.findChild<BlockText *>();
    QVERIFY(text);
    QCOMPARE(text->document()->toPlainText(), shown);
    for (const QTextCharFormat &f : formatsOf(text->document())) {
        QVERIFY(!f.isAnchor());
        QVERIFY(!f.hasProperty(QTextFormat::FontWeight));
    }
    QCOMPARE(text->accessibleName(), shown);
}

void TestBlockView::inlineFormats()
{
    BlockView view(Block::makeText("a **b** *c* ~~d~~ `e` [f](https://e.com/f)"));
    layOut(&view);
    auto *text = view.findChild<BlockText *>();
    QTextDocument *doc = text->document();
    QCOMPARE(doc->toPlainText(), QStringLiteral("a b c d e f"));
    const QList<QTextCharFormat> formats = formatsOf(doc);
    // a, b, " ", c, " ", d, " ", e, " ", f
    QCOMPARE(formats.size(), 10);
    QCOMPARE(fragmentText(doc, 1), QStringLiteral("b"));
    QCOMPARE(formats[1].fontWeight(), int(QFont::Bold));
    QVERIFY(formats[3].fontItalic());
    QVERIFY(formats[5].fontStrikeOut());
    QVERIFY(formats[7].fontFixedPitch());
    QCOMPARE(formats[7].fontFamilies().toStringList(), QStringList{Theme::mono(12).family()});
    QVERIFY(formats[9].isAnchor());
    QCOMPARE(formats[9].anchorHref(), QStringLiteral("https://e.com/f"));
    QCOMPARE(formats[9].foreground().color(), Theme::accent());
}

void TestBlockView::timeTagsInProse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    const QString v20(20, QLatin1Char('2'));
    const QString v41(41, QLatin1Char('2'));
    QTest::newRow("20-character datetime")
        << QStringLiteral("at <time datetime=\"%1\">noon</time>").arg(v20) << QStringLiteral("at noon");
    QTest::newRow("41-character datetime") << QStringLiteral("at <time datetime=\"%1\">noon</time>").arg(v41)
                                           << QStringLiteral("at <time datetime=\"%1\">noon</time>").arg(v41);
    QTest::newRow("inline image is a link")
        << QStringLiteral("see ![the chart](https://e.com/c.png)") << QStringLiteral("see the chart");
}

void TestBlockView::timeTagsInProse()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    BlockView view(Block::makeText(input));
    auto *text = view.findChild<BlockText *>();
    QCOMPARE(text->document()->toPlainText(), shown);
}

void TestBlockView::linksOpenOnlyForSafeSchemes_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QUrl("https://e.com") << true;
    QTest::newRow("http") << QUrl("http://e.com") << true;
    QTest::newRow("mailto") << QUrl("mailto:a@e.com") << true;
    QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
    QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QUrl("ftp://e.com") << false;
    QTest::newRow("relative") << QUrl("/x") << false;
}

void TestBlockView::linksOpenOnlyForSafeSchemes()
{
    QFETCH(QUrl, url);
    QFETCH(bool, opens);
    QCOMPARE(BlockView::openLink(url), opens);
    QCOMPARE(m_links.opened, opens ? QList<QUrl>{url} : QList<QUrl>{});
}

void TestBlockView::clickingALink()
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *view = new BlockView(Block::makeText("[open the docs](https://e.com/docs) [bad](javascript:alert(1))"));
    layout->addWidget(view);
    layOut(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *text = view->findChild<BlockText *>();
    const int y = text->height() / 2;
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(4, y));
    QCOMPARE(m_links.opened, QList<QUrl>{QUrl("https://e.com/docs")});
    // The unsafe link is plain text: no anchor where its label is.
    const int x = text->width() - 2;
    QVERIFY(text->linkAt(QPoint(x, y)).isEmpty());
    const QTextCharFormat last = formatsOf(text->document()).constLast();
    QVERIFY(!last.isAnchor());
}

void TestBlockView::headingIsLargerAndBold()
{
    BlockView body(Block::makeText("Title"));
    BlockView heading(Block::makeHeading("Title"));
    layOut(&body);
    layOut(&heading);
    auto *h = heading.findChild<BlockText *>();
    auto *b = body.findChild<BlockText *>();
    QCOMPARE(h->font().weight(), QFont::Bold);
    QVERIFY(h->sizeHint().height() > b->sizeHint().height());
}

void TestBlockView::codeScrollsInsteadOfWidening()
{
    const QString code = QStringLiteral("  indented line\n") + QString(400, QLatin1Char('x'));
    BlockView view(Block::makeCode(code));
    QVERIFY(view.minimumSizeHint().width() < 200);
    layOut(&view, 300);
    auto *label = view.findChild<CodeText *>(QStringLiteral("codeText"));
    QVERIFY(label);
    QCOMPARE(label->text(), code);
    QCOMPARE(label->document()->toPlainText(), code);
    QCOMPARE(label->font().family(), Theme::mono(12).family());
    QCOMPARE(view.width(), 300);
    auto *scroll = view.findChild<QScrollArea *>();
    QVERIFY(label->width() > scroll->viewport()->width());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    QVERIFY(scroll->horizontalScrollBar()->isVisible());
    // The bar sits below the text, not over it.
    QCOMPARE(scroll->viewport()->height(), label->sizeHint().height());
    QCOMPARE(view.height(), label->sizeHint().height() + scroll->horizontalScrollBar()->height() + 4);
}

void TestBlockView::tableRows()
{
    BlockView view(Block::makeTable({{"Name", "Role", "Team"}, {"Ada"}, {"Alan", "Math", "Bletchley", "extra"}}));
    layOut(&view);
    const QList<BlockText *> header = childrenNamed<BlockText>(&view, QStringLiteral("headerCell"));
    const QList<BlockText *> cells = childrenNamed<BlockText>(&view, QStringLiteral("cell"));
    QCOMPARE(header.size(), 3);
    QCOMPARE(cells.size(), 5);
    for (BlockText *h : header)
        QCOMPARE(h->font().weight(), QFont::DemiBold);
    for (BlockText *c : cells)
        QCOMPARE(c->font().weight(), QFont::Normal);
    QCOMPARE(childrenNamed<QWidget>(&view, QStringLiteral("divider")).size(), 2);
    // Each row keeps its own cells: the short row leaves its other columns empty.
    auto *grid = qobject_cast<QGridLayout *>(cells.first()->parentWidget()->layout());
    QVERIFY(grid);
    QCOMPARE(grid->itemAtPosition(2, 0)->widget()->accessibleName(), QStringLiteral("Ada"));
    QVERIFY(!grid->itemAtPosition(2, 1));
    QCOMPARE(grid->itemAtPosition(4, 3)->widget()->accessibleName(), QStringLiteral("extra"));
}

void TestBlockView::singleRowTableHasNoDivider()
{
    BlockView view(Block::makeTable({{"Only", "Header"}}));
    layOut(&view);
    QCOMPARE(childrenNamed<BlockText>(&view, QStringLiteral("headerCell")).size(), 2);
    QCOMPARE(childrenNamed<QWidget>(&view, QStringLiteral("divider")).size(), 0);
}

void TestBlockView::markersLineUp()
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *numbered = new BlockView(Block::makeItem("10.", "ten"), {}, {}, 40);
    auto *bullet = new BlockView(Block::makeItem("\u2022", "dot"), {}, {}, 40);
    auto *wide = new BlockView(Block::makeItem("100000000.", "wide"), {}, {}, 40);
    layout->addWidget(numbered);
    layout->addWidget(bullet);
    layout->addWidget(wide);
    host.resize(400, 200);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto textX = [](BlockView *v) { return v->findChild<BlockText *>()->geometry().x(); };
    QCOMPARE(textX(numbered), textX(bullet));
    QVERIFY(textX(wide) > textX(numbered));
    auto *marker = numbered->findChild<QLabel *>(QStringLiteral("marker"));
    QCOMPARE(marker->textFormat(), Qt::PlainText);
    QVERIFY(marker->width() >= marker->minimumWidth());
}

void TestBlockView::quoteNestsBlocksInSecondaryStyle()
{
    BlockView view(Block::makeQuote("intro\n- one\n- two\n```\ncode\n```"));
    layOut(&view);
    auto *frame = view.findChild<QWidget *>(QStringLiteral("quote"));
    QVERIFY(frame);
    const QList<BlockView *> inner = frame->findChildren<BlockView *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(inner.size(), 4);
    QCOMPARE(inner[0]->block(), Block::makeText("intro"));
    QCOMPARE(inner[1]->block(), Block::makeItem("\u2022", "one"));
    QCOMPARE(inner[3]->block(), Block::makeCode("code"));
    for (BlockText *t : frame->findChildren<BlockText *>())
        QVERIFY(t->isSecondary());
    QCOMPARE(inner[1]->findChild<QLabel *>(QStringLiteral("marker"))->palette().color(QPalette::WindowText),
             Theme::muted());
    QCOMPARE(inner[3]->findChild<CodeText *>(QStringLiteral("codeText"))->palette().color(QPalette::WindowText),
             Theme::muted());
    // The bar runs along the whole quote.
    QCOMPARE(frame->height(), view.height());
    QCOMPARE(frame->layout()->contentsMargins().left(), 12);
}

void TestBlockView::deepQuotesStopNesting()
{
    const QString deep = QString(200, QLatin1Char('>')) + QStringLiteral(" bottom");
    const QList<Block> blocks = Block::parse(deep);
    QCOMPARE(blocks.size(), 1);
    BlockView view(blocks[0]);
    layOut(&view);
    const QList<QWidget *> frames = childrenNamed<QWidget>(&view, QStringLiteral("quote"));
    QCOMPARE(frames.size(), BlockView::maxQuoteDepth);
    QVERIFY(view.findChildren<BlockText *>().constLast()->inlineText().plainText().endsWith(QStringLiteral("bottom")));
}

void TestBlockView::optionsPick()
{
    QStringList picked;
    BlockView view(Block::makeOptions({"Yes", "No & maybe"}), {}, [&](const QString &c) { picked << c; });
    layOut(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QList<QAbstractButton *> chips = view.findChildren<QAbstractButton *>();
    QCOMPARE(chips.size(), 2);
    QCOMPARE(chips[1]->accessibleName(), QStringLiteral("No & maybe"));
    QVERIFY(chips[1]->shortcut().isEmpty()); // server text makes no keyboard shortcut
    QTest::mouseClick(chips[1], Qt::LeftButton);
    QCOMPARE(picked, QStringList{"No & maybe"});
}

void TestBlockView::optionsInQuoteCannotBePicked()
{
    QStringList picked;
    BlockView view(Block::makeQuote("```options\nA\nB\n```"), {}, [&](const QString &c) { picked << c; });
    layOut(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QList<QAbstractButton *> chips = view.findChildren<QAbstractButton *>();
    QCOMPARE(chips.size(), 2);
    for (QAbstractButton *chip : chips)
        QVERIFY(chip->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(chips[0], Qt::LeftButton);
    QVERIFY(picked.isEmpty());
}

void TestBlockView::optionsFactoryHook()
{
    QStringList seenChoices;
    bool hadPick = false;
    const BlockView::OptionsFactory factory =
        [&](const QStringList &choices, const BlockView::PickAction &onPick, QWidget *parent) {
        seenChoices = choices;
        hadPick = bool(onPick);
        auto *w = new QWidget(parent);
        w->setObjectName(QStringLiteral("customChips"));
        return w;
    };
    BlockView view(Block::makeOptions({"One", "Two"}), BlockView::Context{nullptr, factory}, [](const QString &) {});
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("customChips")));
    QCOMPARE(seenChoices, QStringList({"One", "Two"}));
    QVERIFY(hadPick);
}

void TestBlockView::imageLoads()
{
    const QUrl url = m_http.url(QStringLiteral("/wide.png"));
    BlockView view(Block::makeImage("A wide picture", url), m_withImages);
    auto *image = view.findChild<BlockImage *>();
    QVERIFY(image);
    QCOMPARE(image->accessibleName(), QStringLiteral("A wide picture"));
    QCOMPARE(image->state(), BlockImage::State::Loading);
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("imageLoading")));
    QTRY_COMPARE(image->state(), BlockImage::State::Loaded);
    QCOMPARE(image->imageSize(), QSize(1200, 600));
    layOut(&view, 400);
    // Fitted to the width, aspect kept.
    QCOMPARE(image->height(), 200);
    layOut(&view, 2000);
    QCOMPARE(image->height(), BlockView::maxImageHeight);

    BlockView tall(Block::makeImage("tall", m_http.url(QStringLiteral("/tall.png"))), m_withImages);
    auto *tallImage = tall.findChild<BlockImage *>();
    QTRY_COMPARE(tallImage->state(), BlockImage::State::Loaded);
    // Decoded no larger than it can be shown, at two pixels a point.
    QCOMPARE(tallImage->imageSize(), QSize(160, 640));
    layOut(&tall, 400);
    QCOMPARE(tallImage->height(), BlockView::maxImageHeight);
    QCOMPARE(tallImage->width(), 80); // 320 high at 1:4, leading-aligned
    QCOMPARE(tallImage->x(), 0);

    // A panorama shows as wide as a conversation's column at most.
    BlockView panorama(Block::makeImage("panorama", m_http.url(QStringLiteral("/panorama.png"))), m_withImages);
    auto *panoramaImage = panorama.findChild<BlockImage *>();
    QTRY_COMPARE(panoramaImage->state(), BlockImage::State::Loaded);
    QCOMPARE(panoramaImage->imageSize(), QSize(2 * BlockView::maxImageWidth, 2 * BlockView::maxImageWidth / 5));
    layOut(&panorama, 2000);
    QCOMPARE(panoramaImage->height(), BlockView::maxImageWidth / 5);
}

void TestBlockView::imageFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("alt");
    QTest::addColumn<QString>("label");
    QTest::newRow("404 with alt") << "/missing.png"
                                  << "A cat"
                                  << "A cat";
    QTest::newRow("404 without alt") << "/missing.png"
                                     << ""
                                     << "URL";
    QTest::newRow("not an image") << "/text"
                                  << "doc"
                                  << "doc";
    QTest::newRow("too large") << "/huge.png"
                               << "big"
                               << "big";
    QTest::newRow("declares too many pixels") << "/bomb.jpg"
                                              << "bomb"
                                              << "bomb";
    QTest::newRow("scheme not allowed") << "ftp://e.com/x.png"
                                        << ""
                                        << "ftp://e.com/x.png";
    QTest::newRow("relative url") << "pic.png"
                                  << "pic"
                                  << "pic";
}

void TestBlockView::imageFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, alt);
    QFETCH(QString, label);
    const QUrl url = path.startsWith(QLatin1Char('/')) ? m_http.url(path) : QUrl(path);
    if (label == QLatin1String("URL"))
        label = url.toString();
    BlockView view(Block::makeImage(alt, url), m_withImages);
    auto *image = view.findChild<BlockImage *>();
    QTRY_COMPARE(image->state(), BlockImage::State::Failed);
    auto *link = view.findChild<BlockText *>(QStringLiteral("imageLink"));
    QVERIFY(link);
    QCOMPARE(link->document()->toPlainText(), label);
    QVERIFY(!view.findChild<QWidget *>(QStringLiteral("imageLoading")));
}

void TestBlockView::imageFailureLinkOpens()
{
    const QUrl url = m_http.url(QStringLiteral("/missing.png"));
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *view = new BlockView(Block::makeImage("chart", url), m_withImages);
    layout->addWidget(view);
    auto *image = view->findChild<BlockImage *>();
    QTRY_COMPARE(image->state(), BlockImage::State::Failed);
    layOut(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *link = view->findChild<BlockText *>(QStringLiteral("imageLink"));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, link->height() / 2));
    QCOMPARE(m_links.opened, QList<QUrl>{url});
}

// The decoder limit is one setting for the whole process: a markdown image decoding on a pool
// thread must not change it under other decodes.
void TestBlockView::imageDecodeLeavesTheDecoderLimitAlone()
{
    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(300);
    BlockView view(Block::makeImage("photo", m_http.url(QStringLiteral("/photo.jpg"))), m_withImages);
    auto *image = view.findChild<BlockImage *>();
    QTRY_COMPARE(image->state(), BlockImage::State::Loaded);
    const int after = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(before);
    QCOMPARE(after, 300);
    // Bounded by its own plan instead: decoded scaled, not at 30000 × 30000.
    QCOMPARE(image->imageSize(), QSize(2 * BlockView::maxImageHeight, 2 * BlockView::maxImageHeight));
}

// One short message with a dozen images that each declare 900 megapixels: every decode is
// bounded, and so is their sum.
void TestBlockView::manyLargeImagesStayWithinTheBudget()
{
    ImageBudget &budget = ImageBudget::shared();
    QCOMPARE(budget.reservedBytes(), qint64(0));
    budget.resetPeak();
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("![photo %1](%2)\n\n").arg(i).arg(m_http.url(QStringLiteral("/photo.jpg")).toString());
    QVERIFY(text.size() < 2048);
    const QList<Block> blocks = Block::parse(text);
    QCOMPARE(blocks.size(), 12);
    std::vector<std::unique_ptr<BlockView>> views;
    for (const Block &block : blocks)
        views.push_back(std::make_unique<BlockView>(block, m_withImages));
    for (const auto &view : views) {
        auto *image = view->findChild<BlockImage *>();
        QTRY_COMPARE_WITH_TIMEOUT(image->state(), BlockImage::State::Loaded, 60000);
        QCOMPARE(image->imageSize(), QSize(2 * BlockView::maxImageHeight, 2 * BlockView::maxImageHeight));
    }
    QVERIFY2(budget.peakBytes() <= budget.budget(),
             qPrintable(QStringLiteral("peak %1 MB").arg(budget.peakBytes() >> 20)));
    // The decodes did count in the budget.
    QVERIFY(budget.peakBytes()
            >= imagedecode::fittedCost(testsupport::jpegDeclaring(30000, 30000), BlockImage::decodeBox(), nullptr));
    QCOMPARE(budget.reservedBytes(), qint64(0));
}

void TestBlockView::renderEveryKind()
{
    const QString reply =
        QStringLiteral(
            "## Deployment plan\n"
            "Here is what I found in the **release notes** — see [the changelog](https://e.com/changes) "
            "and run `make check` first. The old flag is ~~deprecated~~ *gone* since "
            "<time datetime=\"2024-05-01T10:00:00Z\">May 1</time>. Literal <b>tags</b> & \"quotes\" stay text.\n"
            "\n"
            "1. Build the image\n"
            "2. Push it to the registry\n"
            "10. Roll out\n"
            "- Watch the dashboards\n"
            "\n"
            "> Note: staging must be green.\n"
            "> - checked by CI\n"
            "> > nested quote\n"
            "\n"
            "```bash\n"
            "#!/bin/sh\n"
            "  set -eu\n"
            "kubectl rollout status deployment/api --timeout=120s && echo \"a very long line that does not fit\"\n"
            "```\n"
            "| Service | Status | Owner |\n"
            "|---|:-:|--|\n"
            "| api | **ok** | Ada |\n"
            "| worker | degraded |\n"
            "\n"
            "![Traffic chart](%1)\n"
            "![Missing chart](%2)\n"
            "---\n"
            "```options\n"
            "Roll out now\n"
            "Wait an hour\n"
            "Cancel\n"
            "```")
            .arg(m_http.url(QStringLiteral("/wide.png")).toString(),
                 m_http.url(QStringLiteral("/missing.png")).toString());
    const QList<Block> blocks = Block::parse(reply);
    QSet<Block::Kind> kinds;
    for (const Block &b : blocks)
        kinds.insert(b.kind);
    QCOMPARE(kinds.size(), 9);

    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Theme::applyAppearance(theme);
        QWidget page;
        page.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(8);
        QList<BlockImage *> images;
        for (const Block &b : blocks) {
            auto *view = new BlockView(b, m_withImages, [](const QString &) {});
            layout->addWidget(view);
            if (auto *image = view->findChild<BlockImage *>())
                images << image;
        }
        for (BlockImage *image : images)
            QTRY_VERIFY(image->state() != BlockImage::State::Loading);
        layOut(&page, 560);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        layOut(&page, 560);
        const QImage shot = page.grab().toImage();
        QCOMPARE(shot.pixelColor(4, 4), Theme::background());
        const QString path = QDir(testsupport::artifactsDir()).filePath(QStringLiteral("blockview-%1.png").arg(theme));
        QVERIFY(shot.save(path));
        qInfo("rendered %s", qPrintable(path));
    }
}

QTEST_MAIN(TestBlockView)
#include "tst_blockview.moc"
