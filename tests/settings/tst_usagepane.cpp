// The Usage & Billing pane against the stand-in: the organisation and personal views, ranges and
// custom dates reloading (breakdowns not), the note on figures of an earlier range, the plan
// following the role, Manage Plan, the export from the button, and the daily chart drawn
// offscreen for a month, for days of no cost and for a reversed range. Screenshots of both views.

#include "settings/settingsform.h"
#include "settings/settingsview.h"
#include "settings/usagepane.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include "settingsfixture.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtCharts/QChartView>

using namespace settingsfixture;

namespace {

// Mid-March 2025: every day of the month before it has cost something in the demo.
QDateTime pinned() { return QDateTime(QDate(2025, 3, 15), QTime(10, 30)); }

bool waitLoaded(UsagePane &pane)
{
    QSignalSpy loaded(&pane, &UsagePane::loaded);
    return loaded.wait(20000);
}

void setRole(Session *session, const std::optional<QString> &role)
{
    std::optional<Me> me = session->me();
    QVERIFY(me && me->org);
    me->org->role = role;
    session->setMe(me);
}

QStringList texts(QWidget *parent, const QString &name)
{
    QStringList out;
    for (QLabel *l : parent->findChildren<QLabel *>(name))
        out << l->text();
    return out;
}

bool shown(QWidget *pane, const QString &name)
{
    auto *w = pane->findChild<QWidget *>(name);
    return w && w->isVisibleTo(pane);
}

QAbstractButton *button(QWidget *pane, const QString &name) { return pane->findChild<QAbstractButton *>(name); }

std::vector<std::string> summaries(const standin::Server &server)
{
    std::vector<std::string> out;
    for (const standin::Request &r : server.requests())
        out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
}

} // namespace

class TestUsagePane : public QObject {
    Q_OBJECT
    Service service;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(service.start());
    }
    void init()
    {
        service.reset(QString::fromLatin1(QTest::currentTestFunction()));
        setRole(service.session, QStringLiteral("admin"));
    }

    void organisationView()
    {
        UsagePane pane(service.env(), pinned);
        pane.resize(640, 900);
        QVERIFY(shown(&pane, QStringLiteral("loading")));
        // Before the reply: zeros, the empty states and the export.
        QCOMPARE(texts(&pane, QStringLiteral("value")), (QStringList{"$0.00", "$0.00", "$0.00", "$0.00"}));
        QVERIFY(shown(&pane, QStringLiteral("chartEmpty")));
        QVERIFY(shown(&pane, QStringLiteral("breakdownEmpty")));
        QVERIFY(shown(&pane, QStringLiteral("noConversations")));
        QVERIFY(shown(&pane, QStringLiteral("exportCSV")));
        QVERIFY(waitLoaded(pane));
        QCOMPARE(summaries(service.server), (std::vector<std::string>{"/api/usage/summary?from=2025-03-01&to=2025-03-31"}));
        QVERIFY(!shown(&pane, QStringLiteral("loading")));
        QVERIFY(!pane.personal());
        const QStringList labels = texts(pane.findChild<QWidget *>(QStringLiteral("tiles")), QStringLiteral("label"));
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels[0], QStringLiteral("This month \u00b7 of $500.00 budget"));
        QCOMPARE(labels[2], QStringLiteral("Vantrel Bot tokens \u00b7 of $200.00"));
        QCOMPARE(pane.findChild<QWidget *>(QStringLiteral("tiles"))->findChildren<QWidget *>(QStringLiteral("progress")).size(), 2);
        QVERIFY(!shown(&pane, QStringLiteral("personal")));
        QVERIFY(shown(&pane, QStringLiteral("plan")));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("planLine"))->text(),
                 QStringLiteral("Current plan: Team \u00b7 $200.00 included / month"));
        auto *chart = pane.findChild<usageview::DailyChart *>();
        QVERIFY(chart->showsChart());
        auto *table = pane.findChild<usageview::LineTable *>(QStringLiteral("breakdown"));
        QCOMPARE(table->header().first(), QStringLiteral("Provider"));
        QCOMPARE(table->rows().size(), 4);
        QCOMPARE(table->rows().first().names, (QStringList{"Anthropic", "claude-sonnet"}));
        QVERIFY(qAbs(table->rows().first().bar - 56.0 * 0.46) < 0.05); // 46% of the total, in cents
        QCOMPARE(texts(&pane, QStringLiteral("detail")).size(), 4);
        // A room's conversation goes by its own title.
        QCOMPARE(pane.findChild<QWidget *>(QStringLiteral("conversation:2"))->findChild<ui::LinesLabel *>()->text(),
                 QStringLiteral("Launch planning"));
        QCOMPARE(texts(&pane, QStringLiteral("detail")).at(3), QStringLiteral("Quill \u00b7 1 call"));
        QVERIFY(!pane.grab().isNull());
    }

    // A range reloads with its own query; a breakdown only picks from what is loaded.
    void rangesReloadBreakdownsDoNot()
    {
        UsagePane pane(service.env(), pinned);
        QVERIFY(waitLoaded(pane));
        service.server.clearRequests();
        for (const char *kind : {"source", "bot", "user", "model"})
            button(&pane, QStringLiteral("breakdown:") + QLatin1String(kind))->click();
        QCOMPARE(pane.by(), QStringLiteral("model"));
        button(&pane, QStringLiteral("breakdown:source"))->click();
        auto *table = pane.findChild<usageview::LineTable *>(QStringLiteral("breakdown"));
        QCOMPARE(table->header().first(), QStringLiteral("Source"));
        QCOMPARE(table->rows()[2].names, QStringList{"Automations"});
        button(&pane, QStringLiteral("range:last"))->click();
        QVERIFY(waitLoaded(pane));
        button(&pane, QStringLiteral("range:7d"))->click();
        QVERIFY(waitLoaded(pane));
        QCOMPARE(summaries(service.server), (std::vector<std::string>{"/api/usage/summary?from=2025-02-01&to=2025-02-28",
                                                                      "/api/usage/summary?from=2025-03-09&to=2025-03-15"}));
        QCOMPARE(pane.by(), QStringLiteral("source"));
    }

    void customDates()
    {
        UsagePane pane(service.env(), pinned);
        QVERIFY(waitLoaded(pane));
        QVERIFY(!shown(&pane, QStringLiteral("from")));
        service.server.clearRequests();
        // Dates moved under another range change nothing.
        pane.setCustomDates(QDateTime(QDate(2025, 1, 5), QTime(0, 0)), pinned());
        button(&pane, QStringLiteral("range:custom"))->click();
        QVERIFY(waitLoaded(pane));
        QVERIFY(shown(&pane, QStringLiteral("from")) && shown(&pane, QStringLiteral("to")));
        auto *to = pane.findChild<QDateEdit *>(QStringLiteral("to"));
        QCOMPARE(to->minimumDate(), QDate(2025, 1, 5));
        to->setDate(QDate(2025, 1, 20));
        QVERIFY(waitLoaded(pane));
        button(&pane, QStringLiteral("range:month"))->click();
        QVERIFY(waitLoaded(pane));
        QVERIFY(!shown(&pane, QStringLiteral("from")));
        button(&pane, QStringLiteral("range:custom"))->click();
        QVERIFY(waitLoaded(pane));
        QCOMPARE(pane.findChild<QDateEdit *>(QStringLiteral("from"))->date(), QDate(2025, 1, 5));
        QCOMPARE(to->date(), QDate(2025, 1, 20));
        QCOMPARE(summaries(service.server), (std::vector<std::string>{"/api/usage/summary?from=2025-01-05&to=2025-03-15",
                                                                      "/api/usage/summary?from=2025-01-05&to=2025-01-20",
                                                                      "/api/usage/summary?from=2025-03-01&to=2025-03-31",
                                                                      "/api/usage/summary?from=2025-01-05&to=2025-01-20"}));
    }

    // Old figures kept after a range failed to load say so, until a range loads again.
    void staleFiguresSayTheyAreOld()
    {
        UsagePane pane(service.env(), pinned);
        QVERIFY(waitLoaded(pane));
        QVERIFY(!shown(&pane, QStringLiteral("stale")));
        service.server.once("GET", "/api/usage/summary", standin::Reply::error(500, "down"));
        button(&pane, QStringLiteral("range:last"))->click();
        QVERIFY(waitLoaded(pane));
        QVERIFY(shown(&pane, QStringLiteral("stale")));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("stale"))->text(), QStringLiteral("Couldn't load this range"));
        QVERIFY(!pane.personal());
        button(&pane, QStringLiteral("range:7d"))->click();
        QVERIFY(waitLoaded(pane));
        QVERIFY(!shown(&pane, QStringLiteral("stale")));
    }

    void personalView()
    {
        service.server.on("GET", "/api/usage/summary", standin::Reply::error(403, "Only admins see this."));
        UsagePane pane(service.env(), pinned);
        QVERIFY(waitLoaded(pane));
        QVERIFY(pane.personal());
        QVERIFY(shown(&pane, QStringLiteral("personal")));
        QVERIFY(!shown(&pane, QStringLiteral("organisation")));
        QVERIFY(!shown(&pane, QStringLiteral("exportCSV")));
        QVERIFY(!shown(&pane, QStringLiteral("dailyChart")));
        QCOMPARE(texts(pane.findChild<QWidget *>(QStringLiteral("myTiles")), QStringLiteral("value")),
                 (QStringList{"$18.42", "1,234"}));
        auto *table = pane.findChild<usageview::LineTable *>(QStringLiteral("myBreakdown"));
        QCOMPARE(table->header().first(), QStringLiteral("Teammate"));
        QCOMPARE(table->rows().size(), 2);
        QVERIFY(shown(&pane, QStringLiteral("plan"))); // an admin
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("planLine"))->text(), QStringLiteral("Current plan: Vantrel Bot"));
    }

    void planFollowsTheRole()
    {
        UsagePane pane(service.env(), pinned);
        QVERIFY(waitLoaded(pane));
        QVERIFY(shown(&pane, QStringLiteral("plan")));
        setRole(service.session, QStringLiteral("member"));
        QVERIFY(!shown(&pane, QStringLiteral("plan")));
        setRole(service.session, std::nullopt);
        QVERIFY(!shown(&pane, QStringLiteral("plan")));
        setRole(service.session, QStringLiteral("owner"));
        QVERIFY(shown(&pane, QStringLiteral("plan")));

        QList<QUrl> opened;
        SettingsEnv env = service.env();
        env.openUrl = [&](const QUrl &url) { opened << url; };
        UsagePane other(env, pinned);
        QVERIFY(waitLoaded(other));
        button(&other, QStringLiteral("managePlan"))->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].path(), QStringLiteral("/app/settings/usage"));
        QCOMPARE(opened[0].host(), QStringLiteral("127.0.0.1"));
    }

    // The button asks where, then fetches the range shown; cancelling sends nothing.
    void exportFromTheButton()
    {
        auto pane = std::make_unique<UsagePane>(service.env(), pinned);
        QVERIFY(waitLoaded(*pane));
        int beeps = 0;
        pane->beep = [&] { ++beeps; };
        int asked = 0;
        pane->chooseFile = [&](QWidget *) {
            ++asked;
            return QString();
        };
        service.server.clearRequests();
        button(pane.get(), QStringLiteral("exportCSV"))->click();
        QCOMPARE(asked, 1);

        const QString path = service.home.filePath(QStringLiteral("from-button.csv"));
        pane->chooseFile = [&](QWidget *) { return path; };
        button(pane.get(), QStringLiteral("range:last"))->click();
        QVERIFY(waitLoaded(*pane));
        QSignalSpy finished(pane.get(), &UsagePane::exportFinished);
        button(pane.get(), QStringLiteral("exportCSV"))->click();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished[0][0].toBool(), true);
        QCOMPARE(beeps, 0);
        QCOMPARE(summaries(service.server), (std::vector<std::string>{"/api/usage/summary?from=2025-02-01&to=2025-02-28",
                                                                      "/api/usage/export.csv?from=2025-02-01&to=2025-02-28"}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("day,platform_usd,byo_usd\r\n2025-02-01,"));

        // The pane closing does not stop a download under way.
        const QString later = service.home.filePath(QStringLiteral("after-close.csv"));
        service.server.on("GET", "/api/usage/export.csv", standin::Reply::text("a,b\r\n", 200, "text/csv"));
        pane->chooseFile = [&](QWidget *) { return later; };
        button(pane.get(), QStringLiteral("exportCSV"))->click();
        pane.reset();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(later), 20000);
    }

    void chartOffscreen_data()
    {
        QTest::addColumn<std::string>("summary");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("chart");
        QTest::newRow("a month of days") << std::string() << false << true;
        QTest::newRow("all zero days")
            << std::string(R"({"month_to_date_usd":0,"by_model":[],"by_day":[{"day":"2025-03-01","platform_usd":0},{"day":"2025-03-02"},{"day":"2025-03-03","platform_usd":0,"byo_usd":0}]})")
            << false << false;
        QTest::newRow("no days") << std::string(R"({"month_to_date_usd":0,"by_model":[]})") << false << false;
        QTest::newRow("reversed custom range") << std::string() << true << false;
        QTest::newRow("negative days")
            << std::string(R"({"month_to_date_usd":0,"by_model":[],"by_day":[{"day":"2025-03-01","platform_usd":-2,"byo_usd":1}]})")
            << false << true;
    }
    void chartOffscreen()
    {
        QFETCH(std::string, summary);
        QFETCH(bool, reversed);
        QFETCH(bool, chart);
        if (!summary.empty())
            service.server.on("GET", "/api/usage/summary", standin::Reply::json(summary));
        UsagePane pane(service.env(), pinned);
        pane.resize(640, 900);
        pane.show();
        QVERIFY(waitLoaded(pane));
        if (reversed) {
            button(&pane, QStringLiteral("range:custom"))->click();
            QVERIFY(waitLoaded(pane));
            pane.setCustomDates(QDateTime(QDate(2025, 3, 20), QTime(9, 0)), QDateTime(QDate(2025, 3, 2), QTime(9, 0)));
            QVERIFY(waitLoaded(pane));
            QCOMPARE(pane.query(), QStringLiteral("from=2025-03-20&to=2025-03-02"));
        }
        auto *daily = pane.findChild<usageview::DailyChart *>();
        QCOMPARE(daily->showsChart(), chart);
        QCOMPARE(shown(&pane, QStringLiteral("chartEmpty")), !chart);
        QVERIFY(shown(&pane, QStringLiteral("legend")));
        const QImage image = pane.grab().toImage();
        QVERIFY(!image.isNull());
        if (chart) {
            const QImage plot = daily->chartView()->grab().toImage();
            // Some of the blue of the service's tokens is drawn.
            bool blue = false;
            for (int y = 0; y < plot.height() && !blue; ++y)
                for (int x = 0; x < plot.width() && !blue; ++x)
                    blue = plot.pixelColor(x, y) == usage::usageBlue();
            QVERIFY(blue || QTest::currentDataTag() == QByteArray("negative days"));
        }
    }

    void inTheSettingsWindow()
    {
        MacSettingsView view(service.env());
        view.show();
        view.setPane(SettingsPane::usage);
        auto *pane = qobject_cast<UsagePane *>(view.paneView());
        QVERIFY(pane);
        QVERIFY(waitLoaded(*pane));
        QCOMPARE(pane->range(), QStringLiteral("month"));
        QCOMPARE(pane->by(), QStringLiteral("model"));
        QVERIFY(pane->usage() && !pane->personal());
    }

    void screenshots()
    {
        for (const char *side : {"light", "dark"}) {
            Theme::applyAppearance(QString::fromLatin1(side));
            for (const char *view : {"organisation", "personal"}) {
                service.server.clearScripts();
                standin::installDemo(service.server);
                if (QByteArray(view) == "personal")
                    service.server.on("GET", "/api/usage/summary", standin::Reply::error(403, "no"));
                UsagePane pane(service.env(), pinned);
                pane.resize(680, QByteArray(view) == "personal" ? 520 : 1240);
                pane.show();
                QVERIFY(waitLoaded(pane));
                QCoreApplication::processEvents();
                QVERIFY(pane.grab().save(testsupport::artifactsDir() +
                                         QStringLiteral("/settings-usage-%1-%2.png").arg(QLatin1String(view), QLatin1String(side))));
            }
        }
        Theme::applyAppearance(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestUsagePane)
#include "tst_usagepane.moc"
