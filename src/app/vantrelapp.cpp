#include "app/vantrelapp.h"

#include "app/appname.h"
#include "app/apptiming.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/quickasktray.h"
#include "images/imageservice.h"
#include "devicejobs/jobcards.h"
#include "inbox/inboxstore.h"
#include "inbox/needcards.h"
#include "mascot/bloub.h"
#include "platform/appearance.h"
#include "platform/fontsetup.h"
#include "platform/globalshortcut.h"
#include "quickask/quickaskfloating.h"
#include "quickask/quickaskpanel.h"
#include "quickask/quickaskshortcut.h"
#include "platform/notifications.h"
#include "platform/preferences.h"
#include "platform/updater.h"
#include "settings/appversion.h"
#include "settings/settingsview.h"
#include "settings/updatespane.h"
#include "app/updatechannel.h"
#include "session/session.h"
#include "ui/appstyle.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QThreadPool>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

// Info: each window shown for a later launch.
Q_LOGGING_CATEGORY(lcInstance, "vantrel.instance", QtWarningMsg)

namespace {

VantrelMacApp *&current()
{
    static VantrelMacApp *app = nullptr;
    return app;
}

const QString showMenuBarIconKey = QStringLiteral("showMenuBarIcon");
// A daily check loses nothing by waiting this long after launch.
constexpr double automaticChecksAfterSeconds = 5;

} // namespace

void VantrelMacApp::setUpApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zorvane.com"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    // The launcher badge names the app by this desktop file.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
    setAppName(QStringLiteral("Vantrel"));

    // The menu bar's only picture is read when it is drawn, so the first window loads no
    // image-format plugin.
    ui::installAppStyle();
    // The first window's content waits on the font database: it is filled beside the main thread
    // while that sets up the session and builds the window, from the fontconfig setup main() began
    // to read. The mascots' outline tables follow: the first bot on screen reads them.
    QThreadPool::globalInstance()->start([] { Bloub::prepare(); });
    QThreadPool::globalInstance()->start([] {
        fontsetup::waitLoaded();
        QFontDatabase::families();
    });
}

VantrelMacApp::VantrelMacApp(Session *session, Navigator *navigator, QObject *parent)
    : QObject(parent), m_session(session), m_navigator(navigator)
{
    if (!current())
        current() = this;

    // Ask who is signed in now, while the first window is built; its root view takes this boot
    // over, and a quick answer means the window's first picture is already the right screen.
    if (m_session)
        m_session->account()->startLaunchBoot();

    // One image service for every window: on the session's network, so the service's images
    // carry its cookie, and a 401 from the service signs out. The language model and the cards of
    // device jobs join the services here once they are part of the app.
    if (m_session) {
        m_services.images = new ImageService(
            m_session->network(),
            [s = QPointer<Session>(m_session)](SentAt sentAt) {
            if (s)
                s->account()->refused(sentAt);
            },
            &ImageCache::shared(), this);
        m_services.chatAccessories.threadCards =
            [s = QPointer<Session>(m_session)](const std::optional<QString> &thread, QWidget *owner) -> QWidget * {
            return new MacThreadCards(s, thread, owner);
        };
    }
    // Device jobs: the cards and chips of a chat's thread, and the jobs that float over a window.
    QPointer<VantrelMacApp> self(this);
    m_services.chatAccessories.jobCards = [self](const std::optional<QString> &thread, const QString &botId,
                                                 const std::optional<Bot> &bot, QWidget *owner) -> QWidget * {
        return self ? new DeviceJobCards(self->deviceJobs(), thread, botId, bot, owner) : nullptr;
    };
    m_services.chatAccessories.jobCardsBot = [](QWidget *cards, const std::optional<Bot> &bot) {
        if (auto *list = qobject_cast<DeviceJobCards *>(cards))
            list->setBot(bot);
    };
    m_services.chatAccessories.jobChips = [self](const std::optional<QString> &thread, const QString &botId,
                                                 QWidget *owner) -> QWidget * {
        return self ? new DeviceJobChips(self->deviceJobs(), thread, botId, owner) : nullptr;
    };
    m_services.floatingJobs = [self](FloatingDeviceJobs::Open open, QWidget *owner) -> QWidget * {
        return self ? new FloatingDeviceJobs(self->m_session, self->deviceJobs(), std::move(open), owner) : nullptr;
    };

    // The local model server, when one is configured; it is offered once it answers.
    if (LocalModelServer *model = LocalModelServer::fromEnvironment(this)) {
        m_services.languageModel = model;
        m_services.languageModelAvailable = [model = QPointer<LocalModelServer>(model)] {
            return model && model->isAvailable();
        };
        model->probe();
    }

    // The one updater: check-only, made at launch. Its automatic checks start once the first
    // screens are up: a check's HTTPS request loads and sets up the TLS library on this thread and
    // looks the feed's host up, none of which the first window needs.
    m_updater = new Updater(
        Updater::feedFromEnvironment(), appVersion().section(u' ', 0, 0),
        [] { return UpdateChannel::allowedChannels(); }, Preferences::instance(), this);
    connectUpdatePrompts(m_updater, {});
    m_services.checkForUpdates = [u = QPointer<Updater>(m_updater)] {
        if (u)
            u->checkForUpdates();
    };
    QTimer::singleShot(apptiming::ms(automaticChecksAfterSeconds), m_updater, &Updater::startAutomaticChecks);

    // The saved appearance, then the desktop's scheme and reduce-motion setting behind it.
    m_desktop = Appearance::create(this);
    Theme::instance()->setDesktop(m_desktop);
    m_desktop->start();
    Theme::applyAppearance(
        Preferences::instance()->stringValue(QStringLiteral("theme")).value_or(QStringLiteral("system")));

    connect(Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key == showMenuBarIconKey)
            updateTray();
    });
    updateTray();
}

VantrelMacApp::~VantrelMacApp()
{
    Theme::instance()->setDesktop(nullptr);
    for (const QPointer<MainWindow> &w : std::as_const(m_windows))
        delete w.data();
    delete m_settings.data();
    delete m_quickAsk.data();
    if (current() == this)
        current() = nullptr;
}

VantrelMacApp *VantrelMacApp::instance()
{
    return current();
}

InboxStore *VantrelMacApp::inbox()
{
    if (!m_inbox) {
        m_inbox = new InboxStore(m_session, this);
        m_inbox->setNotifications(notifications());
    }
    return m_inbox;
}

DeviceJobStore *VantrelMacApp::deviceJobs()
{
    if (!m_deviceJobs) {
        m_deviceJobs = new DeviceJobStore(m_session, this);
        m_deviceJobs->setNotifications(notifications());
        connect(m_deviceJobs, &DeviceJobStore::showRequested, this, &VantrelMacApp::showDeviceJob);
    }
    return m_deviceJobs;
}

AppStores *VantrelMacApp::stores()
{
    if (!m_stores)
        m_stores = new AppStores(m_session, inbox(), deviceJobs(), this);
    return m_stores;
}

Notifications *VantrelMacApp::notifications()
{
    if (!m_notifications)
        m_notifications = Notifications::create(this);
    return m_notifications;
}

bool VantrelMacApp::wantsTray()
{
    return Preferences::instance()->boolValue(showMenuBarIconKey).value_or(true)
           && QSystemTrayIcon::isSystemTrayAvailable();
}

void VantrelMacApp::updateTray()
{
    const bool want = wantsTray();
    if (want && !m_tray) {
        m_tray = new QuickAskTray(m_session, this);
        connect(m_tray, &QuickAskTray::openMainWindowRequested, this, &VantrelMacApp::showMainWindow);
        connect(m_tray, &QuickAskTray::openRequested, this, &VantrelMacApp::openFromQuickAsk);
    } else if (!want && m_tray) {
        delete m_tray.data();
    }
    if (!m_hotkeyScheduled) {
        // Once per process, whatever the tray preference says: the global shortcut, installed
        // once the event loop runs.
        m_hotkeyScheduled = true;
        QTimer::singleShot(0, this, &VantrelMacApp::installShortcut);
    }
    updateQuitOnClose();
}

void VantrelMacApp::useGlobalShortcut(GlobalShortcut *backend)
{
    if (m_shortcut) {
        delete backend;
        return;
    }
    delete m_shortcutBackend.data();
    m_shortcutBackend = backend;
    if (backend)
        backend->setParent(this);
}

void VantrelMacApp::installShortcut()
{
    GlobalShortcut *backend = m_shortcutBackend ? m_shortcutBackend.data() : GlobalShortcut::create();
    m_shortcut = new QuickAskShortcut(
        backend, Preferences::instance(), [this] { toggleQuickAsk(); }, this);
    backend->setParent(m_shortcut);
    connect(backend, &GlobalShortcut::stateChanged, this, &VantrelMacApp::updateQuitOnClose);
    m_shortcut->install();
    updateQuitOnClose();
}

void VantrelMacApp::updateQuitOnClose()
{
    // With a tray entry or a held chord the app lives on after its last window closes, as a
    // menu-bar app does: either brings Quick Ask and the window back.
    const bool held = m_shortcut && m_shortcut->shortcut() && !m_shortcut->shortcut()->boundChoice().isEmpty();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(!m_tray && !held);
}

MainWindow *VantrelMacApp::openMainWindow()
{
    auto *window = new MainWindow(m_session, m_navigator, stores(), m_services);
    // Where the user left the last window, as desktops reopen their windows.
    window->keepFrame();
    m_windows.append(window);
    connect(window, &MainWindow::settingsRequested, this, &VantrelMacApp::showSettings);
    connect(window, &QObject::destroyed, this, [this](QObject *gone) {
        // A widget says it is destroyed before its guards are cleared: match it by address too.
        m_windows.removeIf([gone](const QPointer<MainWindow> &w) { return w.isNull() || w.data() == gone; });
    });
    window->show();
    return window;
}

QList<MainWindow *> VantrelMacApp::mainWindows() const
{
    QList<MainWindow *> out;
    for (const QPointer<MainWindow> &w : m_windows)
        if (w)
            out.append(w.data());
    return out;
}

QuickAskFloatingPanel *VantrelMacApp::quickAskPanel()
{
    if (!m_quickAsk) {
        m_quickAsk = new QuickAskFloatingPanel(m_session, appName());
        connect(m_quickAsk, &QuickAskFloatingPanel::dismissing, this, [this] {
            // The two hosts are never shown together.
            if (m_tray)
                m_tray->closePopup();
        });
        connect(m_quickAsk->panel(), &QuickAskPanel::openRequested, this, &VantrelMacApp::openFromQuickAsk);
    }
    return m_quickAsk;
}

void VantrelMacApp::toggleQuickAsk()
{
    QuickAskFloatingPanel *panel = quickAskPanel();
    if (panel->isShown())
        panel->dismiss();
    else if (m_tray && m_tray->popupVisible())
        panel->dismiss(); // closes the tray's popup
    else
        panel->present();
}

void VantrelMacApp::openFromQuickAsk(const std::optional<QString> &bot, const std::optional<QString> &thread)
{
    if (bot && m_navigator) {
        m_navigator->setPendingThreadID(thread);
        m_navigator->setSelection(MacSelection::bot(*bot));
    }
    if (m_quickAsk)
        m_quickAsk->dismiss();
    if (m_tray)
        m_tray->closePopup();
    showMainWindow();
}

void VantrelMacApp::showDeviceJob(const JobKey &key)
{
    MainWindow *window = showMainWindow();
    if (!m_deviceJobs || !window || !window->mainSplit())
        return;
    // The job's chat shows its card, as the floating card's "Open chat" opens it (for a job of no
    // thread, a new chat of its bot); a job whose bot is not known is shown by the floating card.
    for (const DeviceJob &job : devicejobs::shownJobs(m_deviceJobs))
        if (devicejobs::jobKey(job) == devicejobs::jobKey(key)) {
            if (job.botId)
                window->mainSplit()->open(*job.botId, job.threadId);
            return;
        }
}

MainWindow *VantrelMacApp::showMainWindow()
{
    const QList<MainWindow *> windows = mainWindows();
    if (windows.isEmpty())
        return openMainWindow();
    MainWindow *window = windows.last();
    window->showNormal();
    window->raise();
    window->activateWindow();
    return window;
}

void VantrelMacApp::showForLaterLaunch(const QByteArray &activationToken)
{
    // Wayland lets a window take the focus only with a token the launcher handed out; Qt reads it
    // from here on activation.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    MainWindow *window = showMainWindow();
    qCInfo(lcInstance) << "window shown for a later launch:" << (window && window->isVisible());
}

QWidget *VantrelMacApp::showSettings()
{
    if (!m_settings) {
        SettingsEnv env;
        env.session = m_session;
        env.inbox = inbox();
        env.deviceJobs = deviceJobs();
        env.updater = m_updater;
        if (m_shortcut)
            env.shortcut = m_shortcut->shortcut();
        auto *view = new MacSettingsView(std::move(env));
        view->setAttribute(Qt::WA_DeleteOnClose);
        m_settings = view;
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    return m_settings;
}
