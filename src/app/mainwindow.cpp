#include "app/mainwindow.h"

#include "app/appname.h"
#include "app/appstores.h"
#include "app/apptiming.h"
#include "app/mainsplit.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/sidebarview.h"
#include "app/updatechannel.h"
#include "chat/macchatview.h"
#include "platform/preferences.h"
#include "ui/appfont.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <utility>

bool MainWindow::languageModelAvailable() const
{
    return m_services.languageModelAvailable && m_services.languageModelAvailable();
}

MainWindow::MainWindow(Session *session, Navigator *navigator, AppStores *stores, AppServices services, QWidget *parent)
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
    // The desktop's theme gives menu bars and menus palettes of their own, which a switch of the
    // app's side does not reach: they take the app's palette at once and at every switch.
    followThemeInMenus();
    connect(Theme::instance(), &Theme::sideChanged, this, &MainWindow::followThemeInMenus);
    connect(session, &Session::phaseChanged, this, &MainWindow::updateCommands);
    connect(m_root, &RootView::screenChanged, this, &MainWindow::screenChanged);
    screenChanged();

    // Once when the content appears: the first window starts the stores, every one sets the badge.
    if (stores) {
        stores->addWindow(this);
        connect(m_root, &RootView::painted, stores, &AppStores::windowPainted);
    }
    updateCommands();
}

MainWindow::~MainWindow()
{
    // A window that goes while shown hides first, while all of it stands: its views tell the
    // stores they leave (a chat's job cards), and what that brings back (a job floating again)
    // lands in a whole window, not in one half taken apart.
    hide();
}

MainSplit *MainWindow::mainSplit() const
{
    return qobject_cast<MainSplit *>(m_root->screen());
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();

    // File, as desktops lay it out: what makes something, the app's own windows, the session, Quit.
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    m_newChat = m_fileMenu->addAction(QStringLiteral("New Chat"));
    m_newChat->setShortcut(QKeySequence::New);
    connect(m_newChat, &QAction::triggered, this, [this] {
        MainSplit *split = mainSplit();
        if (auto *sidebar = split ? qobject_cast<SidebarView *>(split->sidebar()) : nullptr)
            sidebar->startNewChat();
    });
    m_fileMenu->addSeparator();
    m_settings = m_fileMenu->addAction(QStringLiteral("Settings\u2026"));
    m_settings->setShortcut(QKeySequence::Preferences);
    if (m_settings->shortcut().isEmpty())
        m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    m_checkForUpdates = m_fileMenu->addAction(QStringLiteral("Check for Updates\u2026"));
    connect(m_checkForUpdates, &QAction::triggered, this,
            [this] { UpdateChannel::checkForUpdates(m_services.checkForUpdates); });
    m_fileMenu->addSeparator();
    m_signOut = m_fileMenu->addAction(QStringLiteral("Sign Out\u2026"));
    // No confirmation: the session signs out and the window shows sign-in again.
    connect(m_signOut, &QAction::triggered, this, [this] { startSignOut(m_session); });
    m_fileMenu->addSeparator();
    m_quit = m_fileMenu->addAction(QStringLiteral("Quit"));
    m_quit->setShortcut(QKeySequence::Quit);
    if (m_quit->shortcut().isEmpty())
        m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // Edit: the text fields take these keys themselves; the menu names them and acts on the field
    // that has focus (its shortcuts do not fire window-wide, where they would take Ctrl+C from
    // views that copy their own selection).
    m_editMenu = bar->addMenu(QStringLiteral("&Edit"));
    m_undo = addEditCommand(QStringLiteral("Undo"), QKeySequence::Undo, "undo");
    m_redo = addEditCommand(QStringLiteral("Redo"), QKeySequence::Redo, "redo");
    m_editMenu->addSeparator();
    m_cut = addEditCommand(QStringLiteral("Cut"), QKeySequence::Cut, "cut");
    m_copy = addEditCommand(QStringLiteral("Copy"), QKeySequence::Copy, "copy");
    m_paste = addEditCommand(QStringLiteral("Paste"), QKeySequence::Paste, "paste");
    m_editMenu->addSeparator();
    m_selectAll = addEditCommand(QStringLiteral("Select All"), QKeySequence::SelectAll, "selectAll");
    connect(m_editMenu, &QMenu::aboutToShow, this, [this] { updateEditCommands(); });
    // The clipboard is asked only when the menu opens: on X11 that is a round trip to its owner.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateEditCommands(false); });

    m_viewMenu = bar->addMenu(QStringLiteral("&View"));
    m_botInfo = m_viewMenu->addAction(QStringLiteral("Bot Info"));
    // The chat view owns Ctrl+I; the menu shows it and acts the same.
    m_botInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    m_botInfo->setShortcutContext(Qt::WidgetShortcut);
    connect(m_botInfo, &QAction::triggered, this, [this] {
        if (MacChatView *chat = botInfoTarget())
            chat->setShowInfo(true);
    });
    connect(m_viewMenu, &QMenu::aboutToShow, this, &MainWindow::updateCommands);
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

    for (QAction *a : {m_newChat, m_settings, m_checkForUpdates, m_signOut, m_summarise, m_search, m_quit, m_botInfo})
        a->setStatusTip(a->text());
}

void MainWindow::followThemeInMenus()
{
    const QPalette palette = QGuiApplication::palette();
    menuBar()->setPalette(palette);
    for (QMenu *menu : {m_fileMenu, m_editMenu, m_viewMenu, m_goMenu})
        menu->setPalette(palette);
}

QAction *MainWindow::addEditCommand(const QString &title, QKeySequence::StandardKey key, const char *slot)
{
    QAction *action = m_editMenu->addAction(title);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setStatusTip(title);
    connect(action, &QAction::triggered, this, [this, slot] {
        QWidget *target = editTarget();
        if (auto *label = qobject_cast<QLabel *>(target)) {
            // A label selects but has no copy of its own.
            if (qstrcmp(slot, "copy") == 0 && label->hasSelectedText())
                QGuiApplication::clipboard()->setText(label->selectedText());
            return;
        }
        if (target)
            QMetaObject::invokeMethod(target, slot);
        updateEditCommands(false);
    });
    return action;
}

QWidget *MainWindow::editTarget() const
{
    // The window keeps its focus child while a menu of its bar is open.
    QWidget *focus = focusWidget();
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus))
        return focus;
    if (auto *label = qobject_cast<QLabel *>(focus);
        label && (label->textInteractionFlags() & Qt::TextSelectableByMouse))
        return focus;
    return nullptr;
}

void MainWindow::updateEditCommands(bool askClipboard)
{
    bool undo = false, redo = false, cut = false, copy = false, paste = false, all = false;
    QWidget *target = editTarget();
    if (auto *line = qobject_cast<QLineEdit *>(target)) {
        // A hidden text (a password) is never copied out.
        const bool shown = line->echoMode() == QLineEdit::Normal;
        const bool writable = !line->isReadOnly();
        undo = writable && line->isUndoAvailable();
        redo = writable && line->isRedoAvailable();
        copy = shown && line->hasSelectedText();
        cut = copy && writable;
        paste = writable && (!askClipboard || !QGuiApplication::clipboard()->text().isEmpty());
        all = !line->text().isEmpty();
    } else if (auto *text = qobject_cast<QTextEdit *>(target)) {
        const bool writable = !text->isReadOnly();
        undo = writable && text->document()->isUndoAvailable();
        redo = writable && text->document()->isRedoAvailable();
        copy = text->textCursor().hasSelection();
        cut = copy && writable;
        paste = writable && (!askClipboard || text->canPaste());
        all = !text->document()->isEmpty();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(target)) {
        const bool writable = !plain->isReadOnly();
        undo = writable && plain->document()->isUndoAvailable();
        redo = writable && plain->document()->isRedoAvailable();
        copy = plain->textCursor().hasSelection();
        cut = copy && writable;
        paste = writable && (!askClipboard || plain->canPaste());
        all = !plain->document()->isEmpty();
    } else if (auto *label = qobject_cast<QLabel *>(target)) {
        copy = label->hasSelectedText();
    }
    m_undo->setEnabled(undo);
    m_redo->setEnabled(redo);
    m_cut->setEnabled(cut);
    m_copy->setEnabled(copy);
    m_paste->setEnabled(paste);
    m_selectAll->setEnabled(all);
}

QObject *MainWindow::summariseTarget() const
{
    MainSplit *split = mainSplit();
    QWidget *detail = split ? split->detail() : nullptr;
    // A chat view publishes the flag as its "summarise" property.
    if (detail && detail->property("summarise").isValid())
        return detail;
    return nullptr;
}

MacChatView *MainWindow::botInfoTarget() const
{
    MainSplit *split = mainSplit();
    auto *chat = split ? qobject_cast<MacChatView *>(split->detail()) : nullptr;
    return chat && chat->conversation()->bot() ? chat : nullptr;
}

void MainWindow::updateCommands()
{
    // What acts for the signed-in user waits for the signed-in screen.
    const bool ready = m_session && m_session->phase() == Session::Phase::ready;
    m_signOut->setEnabled(ready);
    m_search->setEnabled(mainSplit() != nullptr);
    m_newChat->setEnabled(ready && mainSplit() != nullptr);
    m_botInfo->setEnabled(botInfoTarget() != nullptr);

    // Absent, not merely disabled, while no language model can summarise.
    const bool model = languageModelAvailable();
    const bool present = m_viewMenu->actions().contains(m_summarise);
    if (model && !present)
        m_viewMenu->addAction(m_summarise);
    else if (!model && present)
        m_viewMenu->removeAction(m_summarise);
    m_summarise->setEnabled(summariseTarget() != nullptr);
}

void MainWindow::screenChanged()
{
    if (MainSplit *split = mainSplit()) {
        connect(split, &MainSplit::detailChanged, this, &MainWindow::updateCommands, Qt::UniqueConnection);
        connect(split, &MainSplit::settingsRequested, this, &MainWindow::settingsRequested, Qt::UniqueConnection);
    }
    updateCommands();
}

void MainWindow::keepFrame()
{
    if (m_keepsFrame)
        return;
    m_keepsFrame = true;
    // Moves and resizes come in runs while the user drags; the frame is written once they settle.
    m_frameSave = new QTimer(this);
    m_frameSave->setSingleShot(true);
    m_frameSave->setInterval(apptiming::ms(0.5));
    connect(m_frameSave, &QTimer::timeout, this, &MainWindow::saveFrame);
    // Never larger than the screen: on a small one the minimum and the first frame give way.
    if (const QScreen *shown = screen()) {
        const QSize room = shown->availableGeometry().size();
        setMinimumSize(QSize(minimumWidth, minimumHeight).boundedTo(room));
        resize(size().boundedTo(room));
    }
    const std::optional<QString> saved = Preferences::instance()->stringValue(frameKey);
    // Qt fits a frame of another screen setup onto the screens of this one (shrunk to the
    // available area, moved onto it); a frame that does not read leaves the default one.
    if (saved && !saved->isEmpty())
        restoreGeometry(QByteArray::fromBase64(saved->toLatin1()));
    fitIntoScreen();
}

void MainWindow::fitIntoScreen()
{
    // Qt trusts a frame left on the same screens; it may still be off them or larger than them.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    QScreen *target = QGuiApplication::screenAt(frame.center());
    if (!target)
        target = QGuiApplication::primaryScreen();
    if (!target)
        return;
    const QRect room = target->availableGeometry().marginsRemoved(margins);
    QRect fitted = inner;
    fitted.setSize(fitted.size().boundedTo(room.size()).expandedTo(minimumSize()));
    fitted.moveLeft(std::clamp(fitted.left(), room.left(), std::max(room.left(), room.right() + 1 - fitted.width())));
    fitted.moveTop(std::clamp(fitted.top(), room.top(), std::max(room.top(), room.bottom() + 1 - fitted.height())));
    if (fitted != inner)
        setGeometry(fitted);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The window's frame is known once it is on screen: fitted again with it.
    if (m_keepsFrame && !m_shownOnce)
        fitIntoScreen();
    m_shownOnce = true;
}

void MainWindow::saveFrame()
{
    if (!m_keepsFrame || !isVisible())
        return;
    m_frameSave->stop();
    Preferences::instance()->setValue(frameKey, QString::fromLatin1(saveGeometry().toBase64()));
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (m_keepsFrame && isVisible())
        m_frameSave->start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_keepsFrame && isVisible())
        m_frameSave->start();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Maximised or back: the next launch opens the same way.
    if (event->type() == QEvent::WindowStateChange && m_keepsFrame && isVisible())
        m_frameSave->start();
    if (event->type() == QEvent::ActivationChange)
        updateCommands();
}
