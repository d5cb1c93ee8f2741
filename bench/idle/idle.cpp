// Wake-ups of the main thread while nothing is shown: the client signed in to the demo
// organisation with a bot's chat open (its live stream connected, nothing streaming) and its
// device-job store registered, past the update check it makes after launch, then every window
// taken off the screen. Over a few seconds it counts how often the main thread comes back from
// waiting for events (its voluntary context switches, which include wakes Qt never reports) and
// which timers and notifiers woke it. The waits run event loops of their own: the application's
// would tell the client it is quitting when it returns, which ends the device-job store. Two ways
// off the screen, each in a fresh process:
//
//   hidden     every window hidden (offscreen), as closing to the tray does
//   unmapped   every window unmapped by the X server while the app still shows it, as a desktop
//              does on switching workspaces: the widgets stay visible and only the window system
//              knows; run on a private X display through xvfb-run, skipped where there is none
//
//   bench_idle                   runs both and prints the ratio line (the worse of the two)
//   bench_idle --child <way>     the client (used by the comparison)

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/sidebarview.h"
#include "app/vantrelapp.h"
#include "chat/macchatview.h"
#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/updater.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demochat.h"
#include "standin/demosettings.h"
#include "standin/standin.h"
#include "ui/ticker.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

constexpr int kSettleMs = 1500;
constexpr int kMeasureMs = 5000;
// The measurement's own timer, left out of the counts.
const QString kOwnTimer = QStringLiteral("bench_idle");

// Times this thread gave up the processor to wait: each is one wake-up afterwards.
long voluntarySwitches()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLong();
    return -1;
}

// Where a timer or notifier event went: the receiver's class, a timer's interval, and the class
// of whatever owns the receiver.
QString describe(QObject *receiver)
{
    QString name = QString::fromLatin1(receiver->metaObject()->className());
    if (auto *timer = qobject_cast<QTimer *>(receiver))
        name += QStringLiteral(" (%1 ms)").arg(timer->interval());
    if (QObject *owner = receiver->parent())
        name += QStringLiteral(" in ") + QString::fromLatin1(owner->metaObject()->className());
    return name;
}

// Counts the timer and socket events the main thread delivers.
class EventCounter : public QObject {
public:
    bool counting = false;
    QMap<QString, int> sources;
    int timerEvents = 0;
    int socketEvents = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!counting || watched->objectName() == kOwnTimer)
            return false;
        if (event->type() == QEvent::Timer) {
            ++timerEvents;
            ++sources[describe(watched)];
        } else if (event->type() == QEvent::SockAct || event->type() == QEvent::SockClose) {
            ++socketEvents;
            ++sources[QStringLiteral("socket: ") + describe(watched)];
        }
        return false;
    }
};

// Runs the event loop until `done` holds or the time is up.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Waits in an event loop of its own: ending the application's would emit aboutToQuit.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer end;
    end.setObjectName(kOwnTimer);
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(ms);
    loop.exec();
}

// Unmaps the windows from a connection of its own, as a window manager would.
bool unmapOnTheServer(const QList<QWidget *> &windows)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    for (QWidget *w : windows)
        XUnmapWindow(display, Window(w->winId()));
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

int runClient(int argc, char **argv, const QByteArray &way)
{
    QApplication qapp(argc, argv);
    VantrelMacApp::setUpApplication();
    // The device-job store registers this computer once the first window is up.
    bool registered = false;
    QObject::connect(Session::instance()->network(), &QNetworkAccessManager::finished, &qapp,
                     [&registered](QNetworkReply *reply) {
        registered = registered || (reply->url().path() == u"/api/devices" && reply->error() == QNetworkReply::NoError);
    });
    VantrelMacApp app(Session::instance(), Navigator::instance());
    bool updateChecked = false;
    QObject::connect(app.updater(), &Updater::checked, &qapp, [&updateChecked] { updateChecked = true; });
    // Quitting would end the device-job store.
    bool quitting = false;
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &qapp, [&quitting] { quitting = true; });
    MainWindow *window = app.openMainWindow();
    window->resize(1180, 760);

    const auto split = [window] { return window->mainSplit(); };
    const bool listed = waitFor(
        [&] {
        auto *sidebar = split() ? qobject_cast<SidebarView *>(split()->sidebar()) : nullptr;
        return sidebar && !sidebar->model()->bots().isEmpty();
        },
        20000);
    if (!listed) {
        std::fprintf(stderr, "bench_idle: the sidebar did not list the demo's bots\n");
        return 1;
    }
    Navigator::instance()->setSelection(MacSelection::bot(QString::fromLatin1(standin::demo::primaryBot)));
    // Open with its messages, and nothing left running but the live stream.
    const bool open = waitFor(
        [&] {
        auto *chat = split() ? qobject_cast<MacChatView *>(split()->detail()) : nullptr;
        return chat && !chat->conversation()->messages().isEmpty() && chat->conversation()->tasksRunning() == 1;
        },
        20000);
    if (!open) {
        std::fprintf(stderr, "bench_idle: the chat did not open\n");
        return 1;
    }
    // The update check made a few seconds after launch and the device registration are the
    // client starting, not idling: the measurement begins after both.
    if (!waitFor([&] { return updateChecked && registered; }, 30000)) {
        std::fprintf(stderr, "bench_idle: no update check or device registration after launch\n");
        return 1;
    }
    // Whatever the window does on appearing plays out while it is shown.
    idleFor(kSettleMs);

    QList<QWidget *> shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown.append(w);
    if (way == "unmapped") {
        if (!unmapOnTheServer(shown)) {
            std::fprintf(stderr, "bench_idle: cannot reach the X display\n");
            return 1;
        }
        const bool gone = waitFor(
            [&] {
            return std::none_of(shown.begin(), shown.end(),
                                [](QWidget *w) { return w->windowHandle() && w->windowHandle()->isExposed(); });
            },
            5000);
        if (!gone) {
            std::fprintf(stderr, "bench_idle: the windows stayed on the screen\n");
            return 1;
        }
    } else {
        for (QWidget *w : shown)
            w->hide();
    }
    idleFor(kSettleMs);

    EventCounter counter;
    qapp.installEventFilter(&counter);
    counter.counting = true;
    const long before = voluntarySwitches();
    idleFor(kMeasureMs);
    const long after = voluntarySwitches();
    counter.counting = false;
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "bench_idle: cannot read the main thread's context switches\n");
        return 1;
    }

    // What was measured is a signed-in client with its device-job store alive.
    if (Session::instance()->phase() != Session::Phase::ready || quitting) {
        std::fprintf(stderr, "bench_idle: the client left the signed-in phase or began to quit\n");
        return 1;
    }

    const double seconds = kMeasureMs / 1000.0;
    Ticker *ticker = Ticker::instance();
    std::printf("idle %s: frame clock %s, %d subscribers; %d timer and %d socket events in %.0f s\n", way.constData(),
                ticker->isRunning() ? "running" : "stopped", ticker->subscriberCount(), counter.timerEvents,
                counter.socketEvents, seconds);
    for (auto it = counter.sources.cbegin(); it != counter.sources.cend(); ++it)
        std::printf("idle %s:   %5.1f/s  %s\n", way.constData(), it.value() / seconds, qPrintable(it.key()));
    // The measurement's own end is one wake-up; it is not the app's.
    std::printf("wakes %.2f\n", double(std::max(0L, after - before - 1)) / seconds);
    std::fflush(stdout);
    return 0;
}

// Runs a child and passes on what it prints; its wake-ups a second, when it measured them. Each
// child has preferences of its own, so each makes the update check of a first launch.
std::optional<double> launch(const QString &program, const QStringList &args, const QByteArray &platform,
                             const QString &configHome)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    child.setProcessEnvironment(env);
    child.start(program, args);
    if (!child.waitForStarted(10'000) || !child.waitForFinished(120'000)) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    std::optional<double> wakes;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("wakes "))
            wakes = line.mid(6).trimmed().toDouble();
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    return wakes;
}

int runComparison(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());

    // The demo's scripted approval arrives on the board a few seconds in: the service being busy,
    // not the client waking while idle, so it is held back past the measurement.
    standin::demo::laterApprovalMs = 3'600'000;
    standin::Server server;
    standin::installDemo(server);
    standin::installDemoChat(server);
    if (!server.start(0)) {
        std::fprintf(stderr, "bench_idle: the stand-in cannot listen\n");
        return 1;
    }
    qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
    // The update check after launch reads the stand-in's feed, not the network's.
    qputenv("VANTREL_UPDATE_FEED", QByteArray::fromStdString(server.origin()) + standin::demo::updateFeedPath);

    QCoreApplication app(argc, argv);
    {
        // The children find themselves signed in, as a returning user does.
        CookieJar jar;
        QNetworkCookie cookie(standin::demo::cookieName, "demo-bench");
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
        jar.setCookiesFromUrl({cookie}, serviceOrigin());
    }

    const QString self = QCoreApplication::applicationFilePath();
    const std::optional<double> hidden = launch(self, {QStringLiteral("--child"), QStringLiteral("hidden")},
                                                "offscreen", home.filePath(QStringLiteral("config-hidden")));
    if (!hidden) {
        std::fprintf(stderr, "bench_idle: the hidden client did not report\n");
        return 1;
    }
    std::printf("idle hidden: %.2f wake-ups a second\n", *hidden);
    double worst = *hidden;

    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) {
        std::printf("idle unmapped: skipped, no xvfb-run\n");
    } else {
        const std::optional<double> unmapped = launch(xvfb,
                                                      {QStringLiteral("-a"), QStringLiteral("-s"),
                                                       QStringLiteral("-screen 0 1400x900x24"), self,
                                                       QStringLiteral("--child"), QStringLiteral("unmapped")},
                                                      "xcb", home.filePath(QStringLiteral("config-unmapped")));
        if (!unmapped) {
            std::fprintf(stderr, "bench_idle: the unmapped client did not report\n");
            return 1;
        }
        std::printf("idle unmapped: %.2f wake-ups a second\n", *unmapped);
        worst = std::max(worst, *unmapped);
    }
    server.stop();
    std::printf("ratio idle: %.2f (target <= 1)\n", worst);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "hidden") == 0 || std::strcmp(argv[2], "unmapped") == 0)
            return runClient(argc, argv, argv[2]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return runComparison(argc, argv);
}
