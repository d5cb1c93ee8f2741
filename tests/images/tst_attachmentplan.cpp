#include "images/attachmentplan.h"

#include "client/origin.h"

#include <QTest>

using Plan = AttachmentUploadPlan;
using Format = AttachmentUploadPlan::Format;

namespace {

const QString testOrigin = QStringLiteral("https://files.vantrel.test");

Attachment attachment(const std::optional<QString> &id, const std::optional<QString> &url)
{
    Attachment a;
    a.id = id;
    a.url = url;
    return a;
}

QString describe(const Plan &p)
{
    if (p.isKeep())
        return QStringLiteral("keep");
    return QStringLiteral("%1 %2x%3").arg(p.format == Format::PNG ? "png" : "jpeg").arg(p.width).arg(p.height);
}

} // namespace

class TestAttachmentPlan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Read once per process, so set before anything asks for it.
        qputenv("VANTREL_ORIGIN", testOrigin.toUtf8());
        QCOMPARE(serviceOrigin(), QUrl(testOrigin));
    }

    void fileURL_data()
    {
        QTest::addColumn<QString>("id");       // null: absent
        QTest::addColumn<QString>("url");      // null: absent
        QTest::addColumn<QString>("expected"); // null: no URL

        QTest::newRow("id only") << "a1" << QString() << testOrigin + "/api/files/a1";
        QTest::newRow("absolute url unchanged") << "a1"
                                                << "https://cdn.example.test/img/x.png?sig=1"
                                                << "https://cdn.example.test/img/x.png?sig=1";
        QTest::newRow("path url under the origin")
            << QString() << "/api/files/b2?size=full" << testOrigin + "/api/files/b2?size=full";
        QTest::newRow("neither") << QString() << QString() << QString();
        QTest::newRow("url wins over id") << "a1"
                                          << "/api/files/other" << testOrigin + "/api/files/other";
        QTest::newRow("unusable url does not fall back to the id") << "a1"
                                                                   << "http://exa mple.test/x" << QString();
        QTest::newRow("empty url") << "a1"
                                   << "" << QString();
        QTest::newRow("id is one path segment")
            << "../../auth/logout" << QString() << testOrigin + "/api/files/..%2F..%2Fauth%2Flogout";
        QTest::newRow("id with query characters") << "a?b#c" << QString() << testOrigin + "/api/files/a%3Fb%23c";
    }
    void fileURL()
    {
        QFETCH(QString, id);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto opt = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        const auto got = attachmentFileURL(attachment(opt(id), opt(url)));
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got) {
            QCOMPARE(got->toString(QUrl::FullyEncoded), expected);
            QVERIFY(!got->isRelative());
        }
    }

    void imageMimeTypes()
    {
        const auto &table = attachmentImageMimeTypes();
        QCOMPARE(table.size(), 5);
        QCOMPARE(table.value("public.png"), QStringLiteral("image/png"));
        QCOMPARE(table.value("public.jpeg"), QStringLiteral("image/jpeg"));
        QCOMPARE(table.value("org.webmproject.webp"), QStringLiteral("image/webp"));
        QCOMPARE(table.value("public.webp"), QStringLiteral("image/webp"));
        QCOMPARE(table.value("com.compuserve.gif"), QStringLiteral("image/gif"));
        QVERIFY(!table.contains("public.heic"));
    }

    void uploadPlan_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("plan");

        const qint64 kb = 1024, mb = 1024 * 1024;
        QTest::newRow("huge gif is kept") << "com.compuserve.gif" << 5000 << 5000 << 90 * mb << "keep";
        QTest::newRow("png within size, any bytes") << "public.png" << 1200 << 800 << 3 * mb << "keep";
        QTest::newRow("jpeg within size, 2 MB") << "public.jpeg" << 1200 << 800 << 2 * mb << "jpeg 1200x800";
        QTest::newRow("jpeg within size, 900 KB") << "public.jpeg" << 1200 << 800 << 900 * kb << "keep";
        QTest::newRow("jpeg one byte under the cap") << "public.jpeg" << 10 << 10 << mb - 1 << "keep";
        QTest::newRow("jpeg at the cap") << "public.jpeg" << 10 << 10 << mb << "jpeg 10x10";
        QTest::newRow("webp small") << "org.webmproject.webp" << 800 << 600 << 100 * kb << "keep";
        QTest::newRow("webp large is re-encoded as jpeg") << "public.webp" << 800 << 600 << 3 * mb << "jpeg 800x600";
        QTest::newRow("large jpeg scaled") << "public.jpeg" << 4000 << 3000 << 100 * kb << "jpeg 2000x1500";
        QTest::newRow("large png scaled") << "public.png" << 4000 << 3000 << 100 * kb << "png 2000x1500";
        QTest::newRow("tall png scaled by height") << "public.png" << 1500 << 4000 << 100 * kb << "png 750x2000";
        QTest::newRow("exactly 2000 is kept") << "public.png" << 2000 << 1000 << 100 * kb << "keep";
        QTest::newRow("thin jpeg, height rounds up") << "public.jpeg" << 3001 << 1 << 100 * kb << "jpeg 2000x1";
        QTest::newRow("thin png keeps its width after rounding") << "public.png" << 1 << 3000 << 100 * kb << "keep";
        QTest::newRow("thin jpeg of 2 MB") << "public.jpeg" << 1 << 3000 << 2 * mb << "jpeg 1x2000";
        QTest::newRow("half rounds away from zero") << "public.jpeg" << 4000 << 3 << qint64(10) << "jpeg 2000x2";
        QTest::newRow("type outside the table") << "public.heic" << 1200 << 800 << 10 * kb << "jpeg 1200x800";
        QTest::newRow("type outside the table, scaled") << "public.heic" << 4032 << 3024 << 10 * kb << "jpeg 2000x1500";
        QTest::newRow("zero size in the table") << "public.jpeg" << 0 << 0 << qint64(10) << "keep";
        QTest::newRow("zero size outside the table") << "public.tiff" << 0 << 0 << qint64(10) << "jpeg 0x0";
        QTest::newRow("zero size, large jpeg") << "public.jpeg" << 0 << 0 << 2 * mb << "jpeg 0x0";
    }
    void uploadPlan()
    {
        QFETCH(QString, type);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qint64, bytes);
        QFETCH(QString, plan);
        QCOMPARE(describe(attachmentUploadPlan(type, width, height, bytes)), plan);
    }

    void planEquality()
    {
        QCOMPARE(Plan::keep(), Plan::keep());
        QCOMPARE(Plan::reencode(Format::PNG, 2, 3), Plan::reencode(Format::PNG, 2, 3));
        QVERIFY(!(Plan::reencode(Format::PNG, 2, 3) == Plan::reencode(Format::JPEG, 2, 3)));
        QVERIFY(!(Plan::reencode(Format::PNG, 2, 3) == Plan::keep()));
    }
};

QTEST_GUILESS_MAIN(TestAttachmentPlan)
#include "tst_attachmentplan.moc"
