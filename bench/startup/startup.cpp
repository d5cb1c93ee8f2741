// Launch to first painted main window, signed in to the demo organisation, against a bare Qt
// window of the same size, both started as fresh processes in the same run (offscreen). Each
// child reports when its window has painted and how much memory it holds then.
//
//   bench_startup              runs the comparison and prints the ratio line
//   bench_startup --child app  the client (used by the comparison)
//   bench_startup --child bare a bare window (used by the comparison)

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/sidebarview.h"
#include "app/vantrelapp.h"
#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/fontsetup.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/standin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkCookie>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kRuns = 21;
const QSize kWindowSize(1180, 760);

// Resident memory of this process in KiB, from /proc.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void report()
{
    std::printf("painted %ld\n", residentKiB());
    std::fflush(stdout);
}

// Reports once `ready` holds and the window has painted after that.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget *window, std::function<bool()> ready) : m_window(window), m_ready(std::move(ready))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType() && m_window
            && static_cast<QWidget *>(watched)->window() == m_window && m_ready()) {
            m_done = true;
            // Right after this paint has run, ahead of whatever else is queued by then.
            QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        }
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        report();
        QCoreApplication::exit(0);
        return true;
    }

private:
    QPointer<QWidget> m_window;
    std::function<bool()> m_ready;
    bool m_done = false;
};

int runBare(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(kWindowSize);
    PaintWatch watch(&window, [] { return true; });
    window.show();
    return app.exec();
}

int runApp(int argc, char **argv)
{
    // As main() does.
    fontsetup::startLoading();
    QApplication qapp(argc, argv);
    VantrelMacApp::setUpApplication();
    VantrelMacApp app(Session::instance(), Navigator::instance());
    MainWindow *window = app.openMainWindow();
    window->resize(kWindowSize);
    // Signed in with the demo's bots and rooms on screen.
    PaintWatch watch(window, [window] {
        MainSplit *split = window->mainSplit();
        auto *sidebar = split ? qobject_cast<SidebarView *>(split->sidebar()) : nullptr;
        return sidebar && !sidebar->model()->bots().isEmpty() && !sidebar->model()->rooms().isEmpty();
    });
    return qapp.exec();
}

struct Sample {
    double ms = 0;
    long rssKiB = 0;
};

bool launch(const QString &mode, Sample &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    if (!child.waitForStarted(10'000))
        return false;
    QByteArray line;
    while (!line.contains('\n')) {
        if (!child.waitForReadyRead(30'000))
            break;
        line += child.readAllStandardOutput();
    }
    out.ms = double(timer.nsecsElapsed()) / 1e6;
    child.waitForFinished(10'000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    if (!line.startsWith("painted "))
        return false;
    out.rssKiB = line.mid(8).trimmed().toLong();
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The fastest launch is the one the machine disturbed least; the launches alternate, so a busy
// moment weighs on both sides alike.
double fastest(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

int runComparison(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());

    standin::Server server;
    standin::installDemo(server);
    if (!server.start(0)) {
        std::fprintf(stderr, "bench_startup: the stand-in cannot listen\n");
        return 1;
    }
    qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));

    QCoreApplication app(argc, argv);
    {
        // The children find themselves signed in, as a returning user does.
        CookieJar jar;
        QNetworkCookie cookie(standin::demo::cookieName, "demo-bench");
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
        jar.setCookiesFromUrl({cookie}, serviceOrigin());
    }

    std::vector<double> bare, client;
    long bareRss = 0, clientRss = 0;
    Sample s;
    // Warm the file cache once for each, then alternate.
    if (!launch(QStringLiteral("bare"), s) || !launch(QStringLiteral("app"), s)) {
        std::fprintf(stderr, "bench_startup: a child did not report its first paint\n");
        return 1;
    }
    for (int i = 0; i < kRuns; ++i) {
        if (!launch(QStringLiteral("bare"), s))
            return 1;
        bare.push_back(s.ms);
        bareRss = std::max(bareRss, s.rssKiB);
        if (!launch(QStringLiteral("app"), s))
            return 1;
        client.push_back(s.ms);
        clientRss = std::max(clientRss, s.rssKiB);
    }
    server.stop();

    const double bareMs = fastest(bare), clientMs = fastest(client);
    std::printf("startup medians: bare %.1f ms, client %.1f ms\n", median(bare), median(client));
    std::printf("startup bare window: %.1f ms to first paint, %.1f MiB resident\n", bareMs, bareRss / 1024.0);
    std::printf("startup client (signed in, demo data): %.1f ms to first paint, %.1f MiB resident\n", clientMs,
                clientRss / 1024.0);
    std::printf("memory ratio: %.2f (target <= 1.25)\n", bareRss > 0 ? double(clientRss) / double(bareRss) : 0.0);
    std::printf("ratio startup: %.2f (target <= 1.4)\n", bareMs > 0 ? clientMs / bareMs : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "bare") == 0)
            return runBare(argc, argv);
        if (std::strcmp(argv[2], "app") == 0)
            return runApp(argc, argv);
        return 2;
    }
    return runComparison(argc, argv);
}
