#include "app/mainwindow.h"

#include "app/appname.h"
#include "app/mainsplit.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/updatechannel.h"
#include "inbox/inboxstore.h"
#include "ui/appfont.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include <utility>

namespace {
std::function<bool()> &modelAvailability()
{
    static std::function<bool()> available;
    return available;
}
} // namespace

void MacMainWindow::setLanguageModelAvailable(std::function<bool()> available)
{
    modelAvailability() = std::move(available);
}

bool MacMainWindow::languageModelAvailable()
{
    const auto &available = modelAvailability();
    return available && available();
}

MacMainWindow::MacMainWindow(Session *session, Navigator *navigator, InboxStore *inbox, QWidget *parent)
    : QMainWindow(parent), m_session(session), m_inbox(inbox)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(appName());
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(appfont::content(13));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(1180, 760);

    m_root = new RootView(session, navigator, this);
    setCentralWidget(m_root);

    buildMenus();
    m_storesFallback.setSingleShot(true);
    m_storesFallback.setInterval(storesFallbackMs);
    connect(&m_storesFallback, &QTimer::timeout, this, &MacMainWindow::startPendingStores);
    connect(m_root, &RootView::painted, this, &MacMainWindow::startPendingStores);
    connect(session, &Session::phaseChanged, this, &MacMainWindow::phaseChanged);
    connect(m_root, &RootView::screenChanged, this, &MacMainWindow::screenChanged);
    screenChanged();
    connect(session, &Session::needsChanged, this, [this] {
        // Only a change of the count touches the badge.
        const qint64 count = m_session ? m_session->needsCount() : 0;
        if (count == m_badgeCount)
            return;
        m_badgeCount = count;
        if (m_inbox)
            m_inbox->updateDockBadge();
    });

    // Once when the content appears: the stores start in the current phase, the badge is set.
    startStores();
    m_badgeCount = session->needsCount();
    if (m_inbox)
        m_inbox->updateDockBadge();
    updateCommands();
}

MainSplit *MacMainWindow::mainSplit() const { return qobject_cast<MainSplit *>(m_root->screen()); }

void MacMainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();

    m_appMenu = bar->addMenu(appName().isEmpty() ? QStringLiteral("&App") : u'&' + appName());
    m_settings = m_appMenu->addAction(QStringLiteral("Settings\u2026"));
    m_settings->setShortcut(QKeySequence::Preferences);
    if (m_settings->shortcut().isEmpty())
        m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settings, &QAction::triggered, this, &MacMainWindow::settingsRequested);
    m_appMenu->addSeparator();
    m_checkForUpdates = m_appMenu->addAction(QStringLiteral("Check for Updates\u2026"));
    connect(m_checkForUpdates, &QAction::triggered, this, [] { UpdateChannel::checkForUpdates(); });
    m_signOut = m_appMenu->addAction(QStringLiteral("Sign Out\u2026"));
    // No confirmation: the session signs out and the window shows sign-in again.
    connect(m_signOut, &QAction::triggered, this, [] { signOutOnMainActor(); });
    m_appMenu->addSeparator();
    m_quit = m_appMenu->addAction(QStringLiteral("Quit"));
    m_quit->setShortcut(QKeySequence::Quit);
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    m_viewMenu = bar->addMenu(QStringLiteral("&View"));
    m_summarise = new QAction(QStringLiteral("Summarise Thread"), this);
    m_summarise->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(m_summarise, &QAction::triggered, this, [this] {
        if (QObject *target = summariseTarget())
            target->setProperty("summarise", true);
    });

    m_goMenu = bar->addMenu(QStringLiteral("&Go"));
    m_search = m_goMenu->addAction(QStringLiteral("Search\u2026"));
    m_search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    // Window-wide: Ctrl+K opens this window's palette only.
    m_search->setShortcutContext(Qt::WindowShortcut);
    connect(m_search, &QAction::triggered, this, [this] {
        if (MainSplit *split = mainSplit())
            split->setPalette(true);
    });

    for (QAction *a : {m_settings, m_checkForUpdates, m_signOut, m_summarise, m_search, m_quit})
        a->setStatusTip(a->text());
}

QObject *MacMainWindow::summariseTarget() const
{
    MainSplit *split = mainSplit();
    QWidget *detail = split ? split->detail() : nullptr;
    // A chat view publishes the flag as its "summarise" property.
    if (detail && detail->property("summarise").isValid())
        return detail;
    return nullptr;
}

void MacMainWindow::updateCommands()
{
    m_signOut->setEnabled(m_session && m_session->phase() == Session::Phase::ready);
    m_search->setEnabled(mainSplit() != nullptr);

    // Absent, not merely disabled, while no language model can summarise.
    const bool model = languageModelAvailable();
    const bool present = m_viewMenu->actions().contains(m_summarise);
    if (model && !present)
        m_viewMenu->addAction(m_summarise);
    else if (!model && present)
        m_viewMenu->removeAction(m_summarise);
    m_summarise->setEnabled(summariseTarget() != nullptr);
    m_viewMenu->menuAction()->setVisible(!m_viewMenu->actions().isEmpty());
}

void MacMainWindow::screenChanged()
{
    if (MainSplit *split = mainSplit()) {
        connect(split, &MainSplit::detailChanged, this, &MacMainWindow::updateCommands, Qt::UniqueConnection);
        connect(split, &MainSplit::settingsRequested, this, &MacMainWindow::settingsRequested, Qt::UniqueConnection);
    }
    updateCommands();
}

void MacMainWindow::phaseChanged()
{
    if (m_session && m_session->phase() == Session::Phase::ready && isVisible()) {
        m_storesPending = true;
        m_storesFallback.start();
    } else {
        m_storesPending = false;
        m_storesFallback.stop();
        startStores();
    }
    updateCommands();
}

void MacMainWindow::startPendingStores()
{
    if (!std::exchange(m_storesPending, false))
        return;
    m_storesFallback.stop();
    startStores();
}

void MacMainWindow::startStores()
{
    // Each start ends the run of the one before it. DeviceJobStore::start() runs here first once
    // device jobs are part of the app.
    if (m_inbox)
        m_inbox->start();
}

void MacMainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        updateCommands();
}
