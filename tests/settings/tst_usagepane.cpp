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
#include <QAccessible>
#include <QStandardPaths>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtCharts/QChartView>

#include <mutex>

using namespace settingsfixture;

namespace {

// Mid-March 2025: every day of the month before it has cost something in the demo.
QDateTime pinned()
{
    return QDateTime(QDate(2025, 3, 15), QTime(10, 30));
}

bool waitLoaded(UsagePane &pane)
{
    QSignalSpy loaded(&pane, &UsagePane::loaded);
    return loaded.wait(20000);
}

void setRole(Session *session, const std::optional<QString> &role)
{
    std::optional<Me> me = session->account()->me();
    QVERIFY(me && me->org);
    me->org->role = role;
    session->account()->setMe(me);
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

QAbstractButton *button(QWidget *pane, const QString &name)
{
    return pane->findChild<QAbstractButton *>(name);
}

std::vector<std::string> summaries(const standin::Server &server)
{
    std::vector<std::string> out;
    for (const standin::Request &r : server.requests())
        out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
}

// Collects the warnings Qt reports while it lives (Qt 6.4 has no QTest::failOnWarning).
class WarningCatcher {
public:
    WarningCatcher()
    {
        std::lock_guard lock(mutex);
        seen.clear();
        previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
    QStringList warnings() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            std::lock_guard lock(mutex);
            seen << text;
        }
        if (previous)
            previous(type, context, text);
    }
    static inline std::mutex mutex;
    static inline QStringList seen;
    static inline QtMessageHandler previous = nullptr;
};

// The colour painted well inside a segment of the range picker, clear of its title.
QColor segmentFill(QWidget *row, QAbstractButton *segment)
{
    const QImage image = row->grab().toImage();
    const QRect r = segment->geometry();
    return image.pixelColor(r.left() + 8, r.center().y());
}

int distance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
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
        QCOMPARE(summaries(service.server),
                 (std::vector<std::string>{"/api/usage/summary?from=2025-03-01&to=2025-03-31"}));
        QVERIFY(!shown(&pane, QStringLiteral("loading")));
        QVERIFY(!pane.personal());
        const QStringList labels = texts(pane.findChild<QWidget *>(QStringLiteral("tiles")), QStringLiteral("label"));
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels[0], QStringLiteral("This month \u00b7 of $500.00 budget"));
        QCOMPARE(labels[2], QStringLiteral("Vantrel Bot tokens \u00b7 of $200.00"));
        QCOMPARE(pane.findChild<QWidget *>(QStringLiteral("tiles"))
                     ->findChildren<QWidget *>(QStringLiteral("progress"))
                     .size(),
                 2);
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

    // The figures stand out above their labels, and loading says nothing to the log.
    void tileFiguresLargerWithoutWarnings()
    {
        UsagePane pane(service.env(), pinned);
        pane.resize(640, 900);
        pane.show(); // the offscreen platform's own warning on showing comes before the count
        WarningCatcher catcher;
        QVERIFY(waitLoaded(pane));
        const int body = QFontInfo(ui::font(ui::TextStyle::body)).pixelSize();
        const QList<QLabel *> figures =
            pane.findChild<QWidget *>(QStringLiteral("tiles"))->findChildren<QLabel *>(QStringLiteral("value"));
        QCOMPARE(figures.size(), 4);
        for (QLabel *figure : figures) {
            QVERIFY2(QFontInfo(figure->font()).pixelSize() > body, qPrintable(figure->text()));
            QVERIFY(figure->font().bold());
        }
        QVERIFY(!pane.grab().isNull());
        QCOMPARE(catcher.warnings(), QStringList());
    }

    // Screen readers read the breakdown as a table: a header row, then a row per line with a
    // cell per column, named by what it shows.
    void breakdownForScreenReaders()
    {
        UsagePane pane(service.env(), pinned);
        pane.resize(640, 900);
        pane.show();
        QVERIFY(waitLoaded(pane));
        auto *table = pane.findChild<usageview::LineTable *>(QStringLiteral("breakdown"));
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(table);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::Table);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("Breakdown"));
        QCOMPARE(access->childCount(), 1 + int(table->rows().size()));
        const auto cells = [](QAccessibleInterface *row) {
            QStringList out;
            for (int c = 0; c < row->childCount(); ++c) {
                QAccessibleInterface *cell = row->child(c);
                out << (cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>"));
            }
            return out;
        };
        QAccessibleInterface *header = access->child(0);
        QVERIFY(header && header->isValid());
        QCOMPARE(header->role(), QAccessible::Row);
        QCOMPARE(header->child(0)->role(), QAccessible::ColumnHeader);
        QCOMPARE(cells(header), table->header());
        for (int i = 0; i < table->rows().size(); ++i) {
            QAccessibleInterface *row = access->child(1 + i);
            QVERIFY(row && row->isValid());
            QCOMPARE(row->role(), QAccessible::Row);
            QCOMPARE(row->parent()->object(), table);
            QCOMPARE(access->indexOfChild(row), 1 + i);
            const usage::TableRow &shown = table->rows().at(i);
            QCOMPARE(cells(row), (shown.names + QStringList{shown.calls, shown.tokens, shown.cost, shown.avg}));
            QCOMPARE(row->child(0)->role(), QAccessible::Cell);
            QCOMPARE(row->indexOfChild(row->child(4)), 4);
            QCOMPARE(row->child(4)->parent()->text(QAccessible::Name), row->text(QAccessible::Name));
            QVERIFY(!row->rect().isEmpty());
        }
        QCOMPARE(cells(access->child(1)).mid(0, 2), (QStringList{"Anthropic", "claude-sonnet"}));
        QVERIFY(access->child(1)->child(4)->text(QAccessible::Name).startsWith(u'$'));

        // Another breakdown: the same interfaces read the new lines, and fewer rows are fewer children.
        button(&pane, QStringLiteral("breakdown:user"))->click();
        QCOMPARE(access->childCount(), 1 + 3);
        QCOMPARE(cells(access->child(0)).first(), QStringLiteral("Person"));
        QCOMPARE(cells(access->child(1)).first(), QStringLiteral("Dana Demo"));
        QCOMPARE(cells(access->child(3)).first(), QStringLiteral("Unknown"));
        QCOMPARE(access->child(4), nullptr);
    }

    // The range picked stands out from the other choices, on either side.
    void selectedRangeStandsOut_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void selectedRangeStandsOut()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        UsagePane pane(service.env(), pinned);
        pane.resize(640, 900);
        pane.show();
        QVERIFY(waitLoaded(pane));
        button(&pane, QStringLiteral("range:7d"))->click();
        QVERIFY(waitLoaded(pane));
        QAbstractButton *picked = button(&pane, QStringLiteral("range:7d"));
        QWidget *row = picked->parentWidget();
        const QColor selected = segmentFill(row, picked);
        for (const char *other : {"month", "last", "custom"}) {
            const QColor fill = segmentFill(row, button(&pane, QStringLiteral("range:") + QLatin1String(other)));
            QVERIFY2(distance(selected, fill) >= 30,
                     qPrintable(QStringLiteral("%1 against %2 of %3")
                                    .arg(selected.name(), fill.name(), QLatin1String(other))));
        }
        Theme::applyAppearance(QStringLiteral("light"));
    }

    // The save dialog starts in the user's documents folder, or at home while there is none.
    void exportStartsInDocuments_data()
    {
        QTest::addColumn<bool>("documentsThere");
        QTest::newRow("documents folder") << true;
        QTest::newRow("no documents folder") << false;
    }
    void exportStartsInDocuments()
    {
        QFETCH(bool, documentsThere);
        const QString documents = service.home.filePath(documentsThere ? QStringLiteral("Docs")
                                                                       : QStringLiteral("Gone"));
        if (documentsThere)
            QVERIFY(QDir().mkpath(documents));
        QFile dirs(service.home.filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(QDir().mkpath(QFileInfo(dirs).absolutePath()) && dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
        dirs.close();
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);

        UsagePane pane(service.env(), pinned);
        QVERIFY(waitLoaded(pane));
        QWidget *asker = nullptr;
        QString suggested;
        pane.chooseFile = [&](QWidget *parent, const QString &start) {
            asker = parent;
            suggested = start;
            return QString();
        };
        service.server.clearRequests();
        button(&pane, QStringLiteral("exportCSV"))->click();
        QCOMPARE(asker, &pane);
        QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("usage.csv"));
        QCOMPARE(QFileInfo(suggested).absolutePath(), documentsThere ? documents : QDir::homePath());
        QVERIFY(service.server.requests().empty());
        dirs.remove();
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
        QCOMPARE(summaries(service.server),
                 (std::vector<std::string>{"/api/usage/summary?from=2025-02-01&to=2025-02-28",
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
        QCOMPARE(summaries(service.server),
                 (std::vector<std::string>{"/api/usage/summary?from=2025-01-05&to=2025-03-15",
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
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("planLine"))->text(),
                 QStringLiteral("Current plan: Vantrel Bot"));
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
        pane->chooseFile = [&](QWidget *, const QString &) {
            ++asked;
            return QString();
        };
        service.server.clearRequests();
        button(pane.get(), QStringLiteral("exportCSV"))->click();
        QCOMPARE(asked, 1);

        const QString path = service.home.filePath(QStringLiteral("from-button.csv"));
        pane->chooseFile = [&](QWidget *, const QString &) { return path; };
        button(pane.get(), QStringLiteral("range:last"))->click();
        QVERIFY(waitLoaded(*pane));
        QSignalSpy finished(pane.get(), &UsagePane::exportFinished);
        button(pane.get(), QStringLiteral("exportCSV"))->click();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished[0][0].toBool(), true);
        QCOMPARE(beeps, 0);
        QCOMPARE(summaries(service.server),
                 (std::vector<std::string>{"/api/usage/summary?from=2025-02-01&to=2025-02-28",
                                           "/api/usage/export.csv?from=2025-02-01&to=2025-02-28"}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("day,platform_usd,byo_usd\r\n2025-02-01,"));

        // The pane closing does not stop a download under way.
        const QString later = service.home.filePath(QStringLiteral("after-close.csv"));
        service.server.on("GET", "/api/usage/export.csv", standin::Reply::text("a,b\r\n", 200, "text/csv"));
        pane->chooseFile = [&](QWidget *, const QString &) { return later; };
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
        QTest::newRow("all zero days") << std::string(
            R"({"month_to_date_usd":0,"by_model":[],"by_day":[{"day":"2025-03-01","platform_usd":0},{"day":"2025-03-02"},{"day":"2025-03-03","platform_usd":0,"byo_usd":0}]})")
                                       << false << false;
        QTest::newRow("no days") << std::string(R"({"month_to_date_usd":0,"by_model":[]})") << false << false;
        QTest::newRow("reversed custom range") << std::string() << true << false;
        QTest::newRow("negative days") << std::string(
            R"({"month_to_date_usd":0,"by_model":[],"by_day":[{"day":"2025-03-01","platform_usd":-2,"byo_usd":1}]})")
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
                QVERIFY(pane.grab().save(
                    testsupport::artifactsDir()
                    + QStringLiteral("/settings-usage-%1-%2.png").arg(QLatin1String(view), QLatin1String(side))));
            }
        }
        Theme::applyAppearance(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestUsagePane)
#include "tst_usagepane.moc"
