#include "app/mainwindow.h"

#include "app/appname.h"
#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/updatechannel.h"
#include "ui/appfont.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include <utility>

bool MacMainWindow::languageModelAvailable() const
{
    return m_services.languageModelAvailable && m_services.languageModelAvailable();
}

MacMainWindow::MacMainWindow(Session *session, Navigator *navigator, AppStores *stores, AppServices services,
                             QWidget *parent)
    : QMainWindow(parent), m_session(session), m_services(std::move(services))
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(appName());
    setAttribute(Qt::WA_DeleteOnClose);
    // The model server may come up (or go) while the window is open.
    if (m_services.languageModel)
        connect(m_services.languageModel, &LanguageModel::availabilityChanged, this, [this] { updateCommands(); });
    setFont(appfont::content(13));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(1180, 760);

    m_root = new RootView(session, navigator, m_services, this);
    setCentralWidget(m_root);

    buildMenus();
    connect(session, &Session::phaseChanged, this, &MacMainWindow::updateCommands);
    connect(m_root, &RootView::screenChanged, this, &MacMainWindow::screenChanged);
    screenChanged();

    // Once when the content appears: the first window starts the stores, every one sets the badge.
    if (stores) {
        stores->addWindow(this);
        connect(m_root, &RootView::painted, stores, &AppStores::windowPainted);
    }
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
    connect(m_checkForUpdates, &QAction::triggered, this,
            [this] { UpdateChannel::checkForUpdates(m_services.checkForUpdates); });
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

void MacMainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        updateCommands();
}
