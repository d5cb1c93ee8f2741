// Keyboard focus on the buttons that decide: approve, allow, deny, answer, stop, close or open. Tab
// brings the focus to each, and each then shows a ring all around its edge, in the light theme and
// the dark, on an accent fill as on glass; what lies inside the button does not change, and a
// focus that came from a click shows no ring. Keeps a picture of each button, unfocused then
// focused.

#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobcards.h"
#include "inbox/needcards.h"
#include "quickask/quickaskmodel.h"
#include "quickask/quickaskpanel.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace appfixture;

namespace {

DeviceJob shellJob(const QString &id)
{
    DeviceJob job;
    job.id = id;
    job.threadId = QStringLiteral("t1");
    job.botId = QStringLiteral("b-forge");
    job.botName = QStringLiteral("Forge");
    job.command = QStringLiteral("npm run deploy -- --env staging");
    job.cwd = QStringLiteral("~/src/forge");
    job.status = QStringLiteral("pending");
    return job;
}

JSON need(const char *text)
{
    return JSON::parse(QByteArray(text)).value_or(JSON());
}

// How far around a button the pictures reach, and how deep into it a ring may lie.
constexpr int around = 6;
constexpr int edge = 5;

// Whether two pixels differ so that an eye sees it.
bool differs(const QImage &a, const QImage &b, int x, int y)
{
    const QColor p = a.pixelColor(x, y);
    const QColor q = b.pixelColor(x, y);
    return std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())}) > 40;
}

// How far `(x, y)` lies inside the capsule (or circle) that fills `r`; negative outside.
double depthIn(const QRect &r, int x, int y)
{
    const double radius = std::min(r.width(), r.height()) / 2.0;
    const double cx = std::clamp(x + 0.5, r.left() + radius, r.left() + r.width() - radius);
    const double cy = std::clamp(y + 0.5, r.top() + radius, r.top() + r.height() - radius);
    return radius - std::hypot(x + 0.5 - cx, y + 0.5 - cy);
}

} // namespace

class TestDecidingFocus : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    std::unique_ptr<QWidget> host;
    QLineEdit *start = nullptr;
    std::unique_ptr<DeviceJobStore> store;

    // A window with a field to Tab from and, below it, `panel`.
    void hostOf(QWidget *panel, int width = 560)
    {
        host = std::make_unique<QWidget>();
        auto *box = new QVBoxLayout(host.get());
        box->setContentsMargins(24, 24, 24, 24);
        start = new QLineEdit(host.get());
        start->setObjectName(QStringLiteral("start"));
        box->addWidget(start);
        panel->setParent(host.get());
        box->addWidget(panel);
        box->addStretch(1);
        QPalette pal = host->palette();
        pal.setColor(QPalette::Window, Theme::background());
        host->setPalette(pal);
        host->setAutoFillBackground(true);
        host->resize(width, 640);
        host->show();
        host->activateWindow();
    }

    static QAbstractButton *button(QWidget *root, const QString &name)
    {
        for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
            if ((b->objectName() == name || b->text() == name) && b->isVisible())
                return b;
        return nullptr;
    }

    // The panel `where` names, shown in a fresh host.
    void build(const QString &where)
    {
        if (where == u"job waiting" || where == u"job running" || where == u"job ended" || where == u"job long") {
            DeviceJob job = shellJob(QStringLiteral("j1"));
            if (where == u"job running") {
                job.started = QDateTime::currentDateTimeUtc();
                job.output = QStringLiteral("deploying\n");
            } else if (where == u"job ended") {
                job.started = QDateTime::currentDateTimeUtc();
                job.seconds = 1.5;
                job.exitCode = 0;
                job.output = QStringLiteral("done\n");
            } else if (where == u"job long") {
                job.command = QString(QStringLiteral("echo step\n")).repeated(20);
            }
            DeviceJobCard::Actions none;
            none.approve = none.deny = none.stop = none.dismiss = [] {};
            hostOf(new DeviceJobCard(job, std::nullopt, none));
        } else if (where == u"floating") {
            store = std::make_unique<DeviceJobStore>(session);
            store->setJobs({shellJob(QStringLiteral("j1"))});
            auto *panel = new QWidget;
            panel->setMinimumHeight(300);
            auto *floating = new FloatingDeviceJobs(session, store.get(), {}, panel);
            hostOf(panel, 480);
            floating->setGeometry(10, 10, FloatingDeviceJobs::stackWidth, floating->heightForWidth(400));
        } else if (where == u"tool approval") {
            hostOf(new MacNeedCard(nullptr, QStringLiteral("tool_approval"),
                                   need(R"({"tool":"create_event","args":{"title":"Launch review"}})"), true));
        } else if (where == u"instructions") {
            hostOf(new MacNeedCard(nullptr, QStringLiteral("tool_approval"), need(R"({"tool":"update_instructions"})"),
                                   true));
        } else if (where == u"question") {
            hostOf(new MacNeedCard(nullptr, QStringLiteral("question"),
                                   need(R"({"question":"When?","options":["Now","Later"],"allow_free_text":true})"),
                                   true));
            // Send takes the focus once there is an answer to send.
            host->findChild<QLineEdit *>(QStringLiteral("answer"))->setText(QStringLiteral("Tomorrow"));
        } else if (where == u"quick ask") {
            auto *panel = new QuickAskPanel(session, QStringLiteral("Vantrel"));
            panel->setFixedSize(QuickAskPanel::panelSize);
            hostOf(panel);
            QTRY_VERIFY(!panel->model()->bots().isEmpty());
        } else if (where == u"quick ask signed out") {
            auto *panel = new QuickAskPanel(nullptr, QStringLiteral("Vantrel"));
            panel->setFixedSize(QuickAskPanel::panelSize);
            hostOf(panel);
        }
    }

    // Tab from the field at the top until `target` has the focus; false when the chain never
    // reaches it.
    bool tabTo(QWidget *target)
    {
        start->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 80 && !target->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.get(), Qt::Key_Tab);
        return target->hasFocus();
    }

    // The button and what lies `around` it, as the window draws them.
    QImage shot(QWidget *target) const
    {
        const QRect r(target->mapTo(host.get(), QPoint(-around, -around)),
                      target->size() + QSize(2 * around, 2 * around));
        return host->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("focus"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        // The sweep of a running card and the panels' fades stand still.
        Motion::instance()->setReduceMotion(true);
    }

    void cleanupTestCase()
    {
        delete session;
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void cleanup()
    {
        host.reset();
        store.reset();
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void tabbedButtonsShowARing_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("theme");
        const struct {
            const char *where;
            const char *name;
            const char *picture;
        } buttons[] = {
            {"job waiting", "macrun-approve", "job-approve"},
            {"job waiting", "macrun-deny", "job-deny"},
            {"job running", "macrun-stop", "job-stop"},
            {"job ended", "macrun-toggle", "job-output"},
            {"job ended", "macrun-close", "job-close"},
            {"job long", "macrun-full-toggle", "job-full-command"},
            {"floating", "macrun-approve", "floating-approve"},
            {"floating", "macrun-deny", "floating-deny"},
            {"tool approval", "allow", "need-allow"},
            {"tool approval", "always", "need-always-allow"},
            {"tool approval", "deny", "need-deny"},
            {"tool approval", "argumentsToggle", "need-arguments"},
            {"instructions", "save", "need-save"},
            {"instructions", "cancel", "need-cancel"},
            {"question", "choice", "need-option"},
            {"question", "send", "need-send"},
            {"question", "dismiss", "need-dismiss"},
            {"quick ask", "Open in app", "quickask-open-in-app"},
            {"quick ask signed out", "Open Vantrel", "quickask-open-app"},
        };
        for (const char *theme : {"light", "dark"})
            for (const auto &b : buttons)
                QTest::addRow("%s %s", b.picture, theme) << b.where << b.name << b.picture << theme;
    }
    void tabbedButtonsShowARing()
    {
        QFETCH(QString, where);
        QFETCH(QString, name);
        QFETCH(QString, picture);
        QFETCH(QString, theme);
        Theme::applyAppearance(theme);
        build(where);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QTest::qWaitForWindowActive(host.get()));
        QAbstractButton *target = button(host.get(), name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY(target->isEnabled());
        const QImage before = shot(target);
        QVERIFY2(tabTo(target), qPrintable(name));
        const QImage after = shot(target);

        QVERIFY(QDir().mkpath(testsupport::artifactsDir()));
        QImage pair(before.width() * 2 + 8, before.height(), QImage::Format_RGB32);
        pair.fill(Theme::background());
        {
            QPainter p(&pair);
            p.drawImage(0, 0, before);
            p.drawImage(before.width() + 8, 0, after);
        }
        const QString path =
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("focus-ring-%1-%2.png").arg(picture, theme));
        QVERIFY2(pair.save(path), qPrintable(path));

        // Nothing changes inside the button, away from its edge: the ring is not a change of fill.
        const QRect inner(around, around, target->width(), target->height());
        int inside = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (differs(before, after, x, y) && depthIn(inner, x, y) > edge)
                    ++inside;
        QCOMPARE(inside, 0);

        // The ring runs all along each side: nearly every column of the middle of the top and the
        // bottom edge, and every row of the middle of the left and the right edge, changes there.
        const auto along = [&](bool horizontal, bool far) {
            const int length = horizontal ? inner.width() : inner.height();
            const int from = (horizontal ? inner.left() : inner.top()) + length / 3;
            const int to = (horizontal ? inner.left() : inner.top()) + 2 * length / 3;
            int ringed = 0;
            for (int i = from; i < to; ++i) {
                bool changed = false;
                for (int d = -around; d <= edge && !changed; ++d) {
                    const int across = far ? (horizontal ? inner.bottom() : inner.right()) - d
                                           : (horizontal ? inner.top() : inner.left()) + d;
                    changed = horizontal ? differs(before, after, i, across) : differs(before, after, across, i);
                }
                ringed += changed ? 1 : 0;
            }
            return to > from ? double(ringed) / (to - from) : 1.0;
        };
        QVERIFY2(along(true, false) > 0.9, "top");
        QVERIFY2(along(true, true) > 0.9, "bottom");
        QVERIFY2(along(false, false) > 0.9, "left");
        QVERIFY2(along(false, true) > 0.9, "right");

        // A focus that came from a click draws no ring.
        target->clearFocus();
        target->setFocus(Qt::MouseFocusReason);
        QCOMPARE(shot(target), before);
    }
};

QTEST_MAIN(TestDecidingFocus)
#include "tst_decidingfocus.moc"
