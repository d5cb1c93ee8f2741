#include "app/mainsplit.h"

#include "app/apptiming.h"
#include "app/connectionbanner.h"
#include "app/palettehooks.h"
#include "app/sidebarview.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "palette/commandpalette.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"
#include "session/directory.h"
#include "ui/glass.h"
#include "ui/theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>


namespace {

// Lays the detail content over the whole column and the banner along its top.
class DetailColumn : public QWidget {
public:
    explicit DetailColumn(QWidget *parent) : QWidget(parent) {}
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

} // namespace

// ---- EmptyDetail --------------------------------------------------------------------------------

EmptyDetail::EmptyDetail(const QString &identity, QWidget *parent) : QWidget(parent), m_identity(identity)
{
    setProperty("identity", identity);
    setAccessibleName(QStringLiteral("Detail"));
}

void EmptyDetail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::background());
}

// ---- PalettePanel -------------------------------------------------------------------------------

PalettePanel::PalettePanel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Command palette"));
    setAccessibleDescription(QStringLiteral("Press Escape to close"));
}

void PalettePanel::setPalette(CommandPalette *palette)
{
    if (m_palette == palette)
        return;
    // One that is still fading out goes with everything it started.
    delete m_palette.data();
    m_palette = palette;
    if (palette) {
        palette->setGeometry(rect());
        palette->show();
    }
}

void PalettePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_palette)
        m_palette->setGeometry(rect());
}

void PalettePanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- MainSplit ----------------------------------------------------------------------------------

MainSplit::MainSplit(Session *session, Navigator *navigator, AppServices services, QWidget *parent)
    : QWidget(parent), m_session(session), m_services(std::move(services)), m_nav(navigator)
{
    // Made for a signed-in session, the sidebar asks for the rooms beside the bots once it is
    // shown; asked now, the answer comes back while this screen is built rather than after its
    // first picture.
    if (session && session->phase() == Session::Phase::ready)
        session->directory()->ensureRooms();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    layout->addWidget(m_splitter);

    auto *sidebar = new SidebarView(session, navigator, m_splitter);
    m_sidebar = sidebar;
    connect(sidebar, &SidebarView::paletteRequested, this, [this] { setPalette(true); });
    connect(sidebar, &SidebarView::newThreadRequested, this, [this](const QUuid &request) { setNewThread(request); });
    connect(sidebar, &SidebarView::newThreadCleared, this, [this] { setNewThread(std::nullopt); });
    connect(sidebar, &SidebarView::settingsRequested, this, &MainSplit::settingsRequested);
    m_sidebar->setMinimumWidth(sidebarMinWidth);
    m_sidebar->setMaximumWidth(sidebarMaxWidth);

    auto *column = new DetailColumn(m_splitter);
    m_detailColumn = column;
    m_detailColumn->setMinimumWidth(320);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detailColumn);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({sidebarIdealWidth, 10000});

    m_banner = new ConnectionBanner(session, session->connection(), m_detailColumn);
    connect(session, &Session::connectionChanged, m_banner, &ConnectionBanner::setConnection);
    column->onResize = [this] { layoutOverlays(); };

    m_palettePanel = new PalettePanel(this);
    auto *fade = new QGraphicsOpacityEffect(m_palettePanel);
    fade->setOpacity(0);
    m_palettePanel->setGraphicsEffect(fade);
    m_palettePanel->hide();
    connect(m_palettePanel, &PalettePanel::closeRequested, this, [this] { setPalette(false); });
    m_paletteFade = new QVariantAnimation(this);
    m_paletteFade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_paletteFade, &QVariantAnimation::valueChanged, this,
            [fade](const QVariant &v) { fade->setOpacity(v.toReal()); });
    connect(m_paletteFade, &QVariantAnimation::finished, this, [this] {
        if (!m_palette) {
            m_palettePanel->hide();
            m_palettePanel->setPalette(nullptr);
        }
    });

    // Writers set the pending thread and then the selection in one go; the handlers run once the
    // turn is over, so they see both new values together.
    m_seenSelection = navigator->selection();
    m_seenPending = navigator->pendingThreadID();
    m_seenToken = navigator->newThreadToken();
    connect(navigator, &Navigator::selectionChanged, this, &MainSplit::navigatorChanged);
    connect(navigator, &Navigator::pendingThreadIDChanged, this, &MainSplit::navigatorChanged);
    connect(navigator, &Navigator::newThreadTokenChanged, this, &MainSplit::navigatorChanged);

    // The device jobs no chat on screen shows float over the top right corner; a card opens its chat.
    if (m_services.floatingJobs) {
        QPointer<MainSplit> self(this);
        m_floating = m_services.floatingJobs(
            [self](const QString &bot, const std::optional<QString> &thread) {
            if (self)
                self->open(bot, thread);
            },
            this);
        if (m_floating)
            m_floating->installEventFilter(this);
    }

    updateDetail();
}

QString MainSplit::pickText()
{
    return QStringLiteral("Pick a bot");
}

void MainSplit::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        // A thread asked for before the window existed (the Quick Ask panel opening it) is
        // taken up now.
        pendingThreadChanged();
        m_seenPending = m_nav->pendingThreadID();
    }
    layoutOverlays();
}

void MainSplit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void MainSplit::layoutOverlays()
{
    if (m_detail)
        m_detail->setGeometry(m_detailColumn->rect());
    m_banner->setGeometry(0, 0, m_detailColumn->width(), m_banner->sizeHint().height());
    m_banner->raise();
    placeFloating();
    // Sheets and popovers of the window lie above what floats.
    m_palettePanel->setGeometry(rect());
    m_palettePanel->raise();
}

QList<QWidget *> MainSplit::headerBar() const
{
    QList<QWidget *> parts;
    if (auto *chat = qobject_cast<MacChatView *>(m_detail.data()))
        parts << chat->chatLayout()->header() << chat->chatLayout()->toolbar();
    else if (auto *room = qobject_cast<MacRoomView *>(m_detail.data()))
        parts << room->roomLayout()->header();
    parts << m_banner;
    parts.removeAll(nullptr);
    return parts;
}

int MainSplit::floatingTop() const
{
    // Below the detail's header bar (its title and trailing buttons) and the banner, so that what
    // floats never covers them.
    int top = floatingInset;
    for (QWidget *part : headerBar())
        if (part->isVisibleTo(this))
            top = std::max(top, part->mapTo(this, QPoint(0, part->height())).y() + floatingGap);
    return top;
}

void MainSplit::placeFloating()
{
    if (!m_floating)
        return;
    // As wide as it asks where there is room, as tall as what it shows.
    const int w = std::min(m_floating->sizeHint().width(), std::max(0, width() - 2 * floatingInset));
    const int h = m_floating->hasHeightForWidth() ? m_floating->heightForWidth(w) : m_floating->sizeHint().height();
    m_floating->setGeometry(width() - w - floatingInset, floatingTop(), w, h);
    m_floating->raise();
}

void MainSplit::watchDetail()
{
    // The header bar moves with the detail's layout; the stack follows it.
    for (QWidget *part : headerBar())
        part->installEventFilter(this);
    if (auto *room = qobject_cast<MacRoomView *>(m_detail.data()))
        connect(room->roomLayout(), &MacRoomLayout::detailsShownChanged, this, &MainSplit::coverFloating);
    coverFloating();
}

void MainSplit::coverFloating()
{
    if (!m_floating)
        return;
    // An in-window popover of the detail lies over the whole detail: the stack goes beneath it.
    // The sheets and popovers that are windows of their own are above this window anyway.
    auto *room = qobject_cast<MacRoomView *>(m_detail.data());
    m_floating->setProperty("covered", room && room->roomLayout()->detailsShown());
}

bool MainSplit::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_floating && (type == QEvent::LayoutRequest || type == QEvent::Show))
        layoutOverlays();
    else if (m_floating && watched->isWidgetType() && headerBar().contains(static_cast<QWidget *>(watched))
             && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide))
        placeFloating();
    return QWidget::eventFilter(watched, event);
}

void MainSplit::setPalette(bool shown)
{
    if (m_palette == shown)
        return;
    m_palette = shown;
    animatePalette(shown);
    emit paletteChanged(shown);
}

void MainSplit::animatePalette(bool shown)
{
    m_paletteFade->stop();
    auto *fade = static_cast<QGraphicsOpacityEffect *>(m_palettePanel->graphicsEffect());
    m_paletteFade->setStartValue(fade->opacity());
    m_paletteFade->setEndValue(shown ? 1.0 : 0.0);
    m_paletteFade->setDuration(std::max(1, apptiming::ms(shown ? paletteInSeconds : paletteOutSeconds)));
    if (shown) {
        m_palettePanel->setGeometry(rect());
        m_palettePanel->setPalette(
            new CommandPalette(m_session, palettehooks::make(this, m_session, m_services), m_palettePanel));
        m_palettePanel->show();
        m_palettePanel->raise();
    } else if (CommandPalette *palette = m_palettePanel->palette()) {
        palette->dismissed();
    }
    m_paletteFade->start();
}

void MainSplit::setNewThread(std::optional<QUuid> request)
{
    if (m_newThread == request)
        return;
    m_newThread = request;
    newThreadChanged();
}

void MainSplit::setOpened(std::optional<Opened> opened)
{
    if (m_opened == opened)
        return;
    m_opened = std::move(opened);
    updateDetail();
}

void MainSplit::navigatorChanged()
{
    if (m_navigatorScheduled)
        return;
    m_navigatorScheduled = true;
    QMetaObject::invokeMethod(this, &MainSplit::processNavigator, Qt::QueuedConnection);
}

void MainSplit::processNavigator()
{
    m_navigatorScheduled = false;
    if (!m_nav)
        return;
    // In this order: selection, pending thread, new-thread token.
    if (m_nav->selection() != m_seenSelection) {
        m_seenSelection = m_nav->selection();
        selectionChanged();
    }
    if (m_nav->pendingThreadID() != m_seenPending) {
        pendingThreadChanged();
        m_seenPending = m_nav->pendingThreadID();
    }
    if (m_nav->newThreadToken() != m_seenToken) {
        m_seenToken = m_nav->newThreadToken();
        newThreadTokenChanged();
    }
}

void MainSplit::selectionChanged()
{
    const std::optional<MacSelection> &s = m_nav->selection();
    // A thread opened for one bot means nothing once something else is shown.
    if (m_opened && !(s && s->isBot() && s->id == m_opened->bot))
        m_opened.reset();
    CommandPalette::remember(palettehooks::target(s));
    updateDetail();
}

void MainSplit::newThreadChanged()
{
    if (m_newThread)
        m_opened.reset();
    updateDetail();
}

void MainSplit::pendingThreadChanged()
{
    const std::optional<QString> pending = m_nav->pendingThreadID();
    const std::optional<MacSelection> &s = m_nav->selection();
    // Only a shown bot takes a pending thread; otherwise it waits in the navigator.
    if (!pending || !s || !s->isBot())
        return;
    m_newThread.reset();
    m_opened = Opened{s->id, *pending};
    m_nav->setPendingThreadID(std::nullopt);
    updateDetail();
}

void MainSplit::newThreadTokenChanged()
{
    if (!m_nav->selection())
        return;
    setNewThread(QUuid::createUuid());
}

void MainSplit::open(const QString &bot, const std::optional<QString> &thread)
{
    const std::optional<MacSelection> &shown = m_nav->selection();
    const bool newChatOfBot = m_newThread && shown && shown->isBot() && shown->id == bot;
    if (thread)
        m_newThread.reset();
    else if (!newChatOfBot)
        m_newThread = QUuid::createUuid();
    m_opened = thread ? std::optional<Opened>(Opened{bot, *thread}) : std::nullopt;
    m_nav->setSelection(MacSelection::bot(bot));
    updateDetail();
}

void MainSplit::selectFromPalette(const MacSelection &selection)
{
    m_nav->setSelection(selection);
    m_newThread.reset();
    m_opened.reset();
    updateDetail();
}

std::optional<ChatViewArgs> MainSplit::chatArgs() const
{
    const std::optional<MacSelection> &s = m_nav->selection();
    if (!s || !s->isBot())
        return std::nullopt;
    ChatViewArgs args;
    args.botID = s->id;
    if (m_opened && m_opened->bot == s->id)
        args.threadID = m_opened->thread;
    args.newThread = m_newThread.has_value();
    args.identity = s->id;
    if (m_newThread)
        args.identity += m_newThread->toString(QUuid::WithoutBraces).toUpper();
    if (args.threadID)
        args.identity += *args.threadID;
    return args;
}

void MainSplit::updateDetail()
{
    const std::optional<MacSelection> &s = m_nav->selection();
    QString key;
    if (s && s->isRoom())
        key = QStringLiteral("room:") + s->id;
    else if (s)
        key = QStringLiteral("bot:") + chatArgs()->identity;
    if (m_detail && key == m_detailKey)
        return;

    // A new identity is a new view: the old one goes with everything it loaded.
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detailKey = key;
    QWidget *detail = nullptr;
    if (!s) {
        auto *label = new QLabel(pickText(), m_detailColumn);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setAccessibleName(pickText());
        label->setAutoFillBackground(true);
        auto colour = [label] {
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, Theme::muted());
            pal.setColor(QPalette::Window, Theme::background());
            label->setPalette(pal);
        };
        colour();
        connect(Theme::instance(), &Theme::sideChanged, label, colour);
        detail = label;
    } else if (s->isRoom()) {
        detail = new MacRoomView(m_session, s->id, m_services.images, m_detailColumn);
        detail->setProperty("roomID", s->id);
    } else {
        const ChatViewArgs args = *chatArgs();
        auto *chat = new MacChatView(m_session, args.botID, m_services.images, m_services.chatAccessories,
                                     m_detailColumn);
        chat->conversation()->setThreadID(args.threadID);
        chat->conversation()->setNewThread(args.newThread);
        chat->setLanguageModel(m_services.languageModel);
        detail = chat;
        detail->setProperty("botID", args.botID);
        detail->setProperty("threadID", args.threadID.value_or(QString()));
        detail->setProperty("newThread", args.newThread);
    }
    m_detail = detail;
    detail->setGeometry(m_detailColumn->rect());
    detail->show();
    m_banner->raise();
    watchDetail();
    placeFloating();
    emit detailChanged();
}
