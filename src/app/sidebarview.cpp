#include "app/sidebarview.h"

#include "app/accountfooter.h"
#include "app/pinnedtiles.h"
#include "app/sidebarrows.h"
#include "app/sidebarstyles.h"
#include "chat/chatlist.h"
#include "client/endpoints.h"
#include "platform/preferences.h"
#include "session/session.h"
#include "ui/sidebaritem.h"
#include "ui/spring.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

bool s_hasCascaded = false;

constexpr int barHeight = 48;

// A round glass button of the bar above the list, with a drawn symbol.
class SidebarBarButton : public QAbstractButton {
public:
    enum class Symbol { search, plus };

    SidebarBarButton(Symbol symbol, QWidget *parent)
        : QAbstractButton(parent), m_symbol(symbol), m_ring(FocusRing::attach(this))
    {
        setFixedSize(36, 36);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    bool hitButton(const QPoint &pos) const override
    {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return std::hypot(d.x(), d.y()) <= width() / 2.0;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        QPainterPath circle;
        circle.addEllipse(r);
        paintSidebarGlass(p, circle);
        if (isDown())
            p.fillPath(circle, Theme::hairline());
        if (m_ring->isShown()) {
            p.setPen(QPen(Theme::accent(), 1.5));
            p.drawPath(circle);
        }
        // The symbol sits in a 22 × 22 frame in the middle.
        p.translate(r.center() - QPointF(11, 11));
        p.setPen(QPen(Theme::ink(), 1.7, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        if (m_symbol == Symbol::search) {
            p.drawEllipse(QPointF(9.8, 9.8), 5.6, 5.6);
            p.drawLine(QPointF(14, 14), QPointF(17.6, 17.6));
        } else {
            p.drawLine(QPointF(11, 4.5), QPointF(11, 17.5));
            p.drawLine(QPointF(4.5, 11), QPointF(17.5, 11));
        }
    }

private:
    Symbol m_symbol;
    FocusRing *m_ring;
};

// A mascot on its way between the grid and the list after a pin or unpin.
class MascotFlight : public QWidget {
public:
    MascotFlight(const QPixmap &pixmap, QWidget *parent) : QWidget(parent), m_pixmap(pixmap)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawPixmap(rect(), m_pixmap);
    }

private:
    QPixmap m_pixmap;
};

QRect lerpRect(const QRect &a, const QRect &b, double t)
{
    auto lerp = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return {QPoint(lerp(a.x(), b.x()), lerp(a.y(), b.y())),
            QSize(std::max(1, lerp(a.width(), b.width())), std::max(1, lerp(a.height(), b.height())))};
}

Session *orShared(Session *session)
{
    return session ? session : Session::instance();
}

// The local list counts only for the user who made it: another account signing in on this
// machine must neither see it nor send it to the service as its own.
std::optional<QStringList> localPins(Session *session)
{
    Preferences *prefs = Preferences::instance();
    const std::optional<QString> list = prefs->stringValue(SidebarView::pinnedBotsKey);
    const std::optional<QString> owner = prefs->stringValue(SidebarView::pinnedBotsUserKey);
    const std::optional<Me> &me = session->me();
    const QString user = me && me->user ? me->user->id : QString();
    if (!list || !owner || user.isEmpty() || *owner != user)
        return std::nullopt;
    return list->split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

// ---- Pins ----------------------------------------------------------------------------------

QStringList SidebarView::pinnedIDs(const QList<Bot> &bots, Session *session)
{
    session = orShared(session);
    if (session->pinnedBots())
        return *session->pinnedBots();
    if (std::optional<QStringList> local = localPins(session))
        return *local;
    QStringList ids;
    for (const Bot &b : bots) {
        if (b.isPrimary.value_or(false)) {
            ids << b.id;
            break;
        }
    }
    int others = 0;
    for (const Bot &b : bots) {
        if (others == 5)
            break;
        if (!b.isPrimary.value_or(false)) {
            ids << b.id;
            ++others;
        }
    }
    return ids;
}

void SidebarView::togglePin(const QString &id, const QList<Bot> &bots, Session *session)
{
    session = orShared(session);
    QStringList ids = pinnedIDs(bots, session);
    if (ids.contains(id))
        ids.removeAll(id);
    else
        ids.append(id);
    const std::optional<Me> &me = session->me();
    Preferences *prefs = Preferences::instance();
    prefs->setValue(pinnedBotsKey, ids.join(QLatin1Char(',')));
    prefs->setValue(pinnedBotsUserKey, me && me->user ? me->user->id : QString());
    session->setPinnedBotsField(ids);
    // Saved in the background; a failure leaves the local list as it is.
    session->setPinnedBots(ids);
}

QString SidebarView::accountName(const std::optional<Me> &me)
{
    if (me && me->user)
        return me->user->name ? *me->user->name : me->user->email;
    return QStringLiteral("Account");
}

bool SidebarView::hasCascaded()
{
    return s_hasCascaded;
}

// ---- Construction --------------------------------------------------------------------------

SidebarView::SidebarView(Session *session, Navigator *navigator, QWidget *parent)
    : QWidget(parent), m_session(session), m_navigator(navigator), m_shown(s_hasCascaded)
{
    setMinimumWidth(280);
    m_lastWorking = session ? session->workingBots() : QSet<QString>();

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    // A slim bar in the list's own colours rather than the desktop's full scroll bar (painted,
    // not styled by a sheet, which would put a style-sheet style on the window's first frame).
    auto *scrollBar = new MacScrollBar;
    scrollBar->setObjectName(QStringLiteral("sidebarScrollBar"));
    m_scroll->setVerticalScrollBar(scrollBar);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_content);
    column->setSpacing(0);

    m_marker = new SidebarSelectionMarker(m_content);

    m_gridHost = new QWidget(m_content);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(6);
    for (int c = 0; c < 3; ++c) {
        m_grid->setColumnStretch(c, 1);
        m_grid->setColumnMinimumWidth(c, 10);
    }
    m_gridHost->installEventFilter(this);
    column->addWidget(m_gridHost);

    m_botsSection = new QWidget(m_content);
    m_botsLayout = new QVBoxLayout(m_botsSection);
    m_botsLayout->setContentsMargins(0, 0, 0, 0);
    m_botsLayout->setSpacing(2);
    m_botsHeader = new SectionHeader(QStringLiteral("Bots"), m_botsSection);
    m_botsLayout->addWidget(m_botsHeader);
    m_botsSection->installEventFilter(this);
    column->addWidget(m_botsSection);

    m_roomsSection = new QWidget(m_content);
    m_roomsLayout = new QVBoxLayout(m_roomsSection);
    m_roomsLayout->setContentsMargins(0, 0, 0, 0);
    m_roomsLayout->setSpacing(2);
    m_roomsHeader = new SectionHeader(QStringLiteral("Rooms"), m_roomsSection);
    m_roomsLayout->addWidget(m_roomsHeader);
    m_roomsSection->installEventFilter(this);
    column->addWidget(m_roomsSection);
    column->addStretch(1);
    m_marker->lower();
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false); // setWidget turned it on; the sidebar paints its own

    // The fixed bar above the list, with the list fading out under it.
    m_topFade = new EdgeFade(EdgeFade::Edge::top, this);
    m_bar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(12, 0, 12, 0);
    bar->setSpacing(8);
    bar->addStretch(1);
    auto *search = new SidebarBarButton(SidebarBarButton::Symbol::search, m_bar);
    search->setAccessibleName(QStringLiteral("Search"));
    search->setToolTip(QStringLiteral("Search ") + QKeySequence(Qt::CTRL | Qt::Key_K).toString(QKeySequence::NativeText));
    HoverBrighten::apply(search);
    bar->addWidget(search, 0, Qt::AlignVCenter);
    auto *newChat = new SidebarBarButton(SidebarBarButton::Symbol::plus, m_bar);
    newChat->setAccessibleName(QStringLiteral("New chat"));
    newChat->setToolTip(QStringLiteral("New chat"));
    HoverBrighten::apply(newChat);
    bar->addWidget(newChat, 0, Qt::AlignVCenter);
    m_search = search;
    m_newChat = newChat;
    connect(search, &QAbstractButton::clicked, this, &SidebarView::paletteRequested);
    connect(newChat, &QAbstractButton::clicked, this, &SidebarView::startNewChat);

    m_bottomFade = new EdgeFade(EdgeFade::Edge::bottom, this);
    m_footer = new AccountFooter(accountName(session ? session->me() : std::nullopt),
                                 session ? session->needsCount() : 0, this);
    connect(m_footer, &AccountFooter::settingsRequested, this, &SidebarView::settingsRequested);
    m_footer->connectInbox(session, navigator);

    // The list scrolls under the bar and the footer.
    column->setContentsMargins(12, barHeight, 12, m_footer->sizeHint().height() + EdgeFade::band);

    if (session) {
        connect(session, &Session::workingBotsChanged, this, &SidebarView::workingBotsChanged);
        connect(session, &Session::pinnedBotsChanged, this, &SidebarView::scheduleRebuild);
        connect(session, &Session::meChanged, this, [this] {
            updateFooter();
            scheduleRebuild(); // whose local pins count depends on who is signed in
        });
        connect(session, &Session::needsChanged, this, &SidebarView::updateFooter);
    }
    connect(Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key == pinnedBotsKey || key == pinnedBotsUserKey)
            scheduleRebuild();
    });
    if (navigator)
        connect(navigator, &Navigator::selectionChanged, this, [this] { updateSelection(true); });

    rebuild();
}

SidebarView::~SidebarView() = default;

// ---- Lists ---------------------------------------------------------------------------------

void SidebarView::setBots(QList<Bot> bots)
{
    m_bots = std::move(bots);
    rebuild();
    markShown();
}

void SidebarView::setRooms(QList<Room> rooms)
{
    m_rooms = std::move(rooms);
    rebuild();
    markShown();
}

QList<Bot> SidebarView::pinnedBots() const
{
    const QStringList ids = pinnedIDs(m_bots, m_session);
    const QSet<QString> pinned(ids.begin(), ids.end());
    QList<Bot> out;
    QSet<QString> seen;
    for (const Bot &b : m_bots) {
        if (pinned.contains(b.id) && !seen.contains(b.id)) {
            seen.insert(b.id);
            out << b;
        }
    }
    return out;
}

QList<Bot> SidebarView::otherBots() const
{
    const QStringList ids = pinnedIDs(m_bots, m_session);
    const QSet<QString> pinned(ids.begin(), ids.end());
    QList<Bot> out;
    QSet<QString> seen;
    for (const Bot &b : m_bots) {
        if (!pinned.contains(b.id) && !seen.contains(b.id)) {
            seen.insert(b.id);
            out << b;
        }
    }
    return out;
}

QList<BotTile *> SidebarView::tiles() const
{
    return m_tileOrder;
}

QList<BotRow *> SidebarView::botRows() const
{
    return m_rowOrder;
}

QList<RoomRow *> SidebarView::roomRows() const
{
    return m_roomOrder;
}

bool SidebarView::showsBotsSection() const
{
    return !m_botsSection->isHidden();
}

bool SidebarView::showsRoomsSection() const
{
    return !m_roomsSection->isHidden();
}

// ---- Loading -------------------------------------------------------------------------------

QCoro::Task<> SidebarView::load()
{
    QPointer<SidebarView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    const quint64 generation = m_loadGeneration;
    auto current = [&] { return self && session && self->m_loadGeneration == generation; };

    auto bots = co_await session->request<std::optional<QList<Bot>>>(endpoints::bots);
    if (!current())
        co_return;
    if (bots && bots->value)
        setBots(*bots->value);

    auto rooms = co_await session->request<std::optional<QList<Room>>>(endpoints::rooms);
    if (!current())
        co_return;
    if (rooms && rooms->value)
        setRooms(*rooms->value);

    const std::optional<Session::Prefs> prefs = co_await session->loadPrefs();
    if (!current())
        co_return;
    // The service has no list yet: give it ours (this user's local list, else the default).
    if (prefs && !prefs->pinnedBots && !m_bots.isEmpty())
        co_await session->setPinnedBots(pinnedIDs(m_bots, session));
}

QCoro::Task<> SidebarView::reloadBots()
{
    QPointer<SidebarView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    auto bots = co_await session->request<std::optional<QList<Bot>>>(endpoints::bots);
    if (self && bots && bots->value)
        setBots(*bots->value);
}

void SidebarView::workingBotsChanged()
{
    if (!m_session)
        return;
    const QSet<QString> now = m_session->workingBots();
    const QSet<QString> before = std::exchange(m_lastWorking, now);
    // A bot that stopped working has a new last message to show.
    for (const QString &id : before) {
        if (!now.contains(id)) {
            queueReload();
            return;
        }
    }
}

void SidebarView::queueReload()
{
    // A flood of presence events asks for many reloads; one answer after the last of them covers
    // them all. So one reload runs at a time, and whatever asks meanwhile waits for one more.
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    runReloads();
}

QCoro::Task<> SidebarView::runReloads()
{
    QPointer<SidebarView> self(this);
    do {
        self->m_reloadAgain = false;
        co_await self->reloadBots();
    } while (self && self->m_reloadAgain);
    if (self)
        self->m_reloading = false;
}

void SidebarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeOverlays();
    if (!event->spontaneous())
        load();
}

void SidebarView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        ++m_loadGeneration;
}

// ---- Actions -------------------------------------------------------------------------------

void SidebarView::select(const MacSelection &selection)
{
    if (m_navigator)
        m_navigator->setSelection(selection);
    emit newThreadCleared();
}

void SidebarView::startNewChat()
{
    std::optional<QString> target;
    const std::optional<MacSelection> selection = m_navigator ? m_navigator->selection() : std::nullopt;
    if (selection && selection->isBot()) {
        target = selection->id;
    } else {
        for (const Bot &b : m_bots) {
            if (b.isPrimary.value_or(false)) {
                target = b.id;
                break;
            }
        }
        if (!target && !m_bots.isEmpty())
            target = m_bots.first().id;
    }
    if (!target)
        return;
    if (m_navigator)
        m_navigator->setSelection(MacSelection::bot(*target));
    emit newThreadRequested(QUuid::createUuid());
}

void SidebarView::setInfoBot(std::optional<Bot> bot)
{
    m_infoBot = std::move(bot);
    emit infoBotChanged();
}

QMenu *SidebarView::contextMenu(const QString &botId)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool pinned = m_tiles.contains(botId);
    QAction *pin = menu->addAction(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to top"));
    connect(pin, &QAction::triggered, this, [this, botId] { togglePin(botId, m_bots, m_session); });
    QAction *info = menu->addAction(QStringLiteral("Bot Info"));
    connect(info, &QAction::triggered, this, [this, botId] {
        for (const Bot &b : m_bots) {
            if (b.id == botId) {
                setInfoBot(b);
                return;
            }
        }
    });
    return menu;
}

void SidebarView::showMenuFor(SidebarItem *item, const QString &botId, const QPoint &pos)
{
    contextMenu(botId)->popup(item->mapToGlobal(pos));
}

// ---- Building the list ------------------------------------------------------------------------

void SidebarView::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(this, &SidebarView::rebuild, Qt::QueuedConnection);
}

void SidebarView::prepareItem(SidebarItem *item)
{
    item->installEventFilter(this);
}

void SidebarView::setCascade(SidebarItem *item, int index)
{
    auto *cascade = item->findChild<Cascade *>(QString(), Qt::FindDirectChildrenOnly);
    if (cascade)
        cascade->setIndex(index);
    else if (!m_shown)
        new Cascade(item, index, false);
}

bool SidebarView::isCascading() const
{
    for (const Cascade *c : m_content->findChildren<Cascade *>()) {
        if (c->isAnimating())
            return true;
    }
    return false;
}

void SidebarView::markShown()
{
    // Rooms count too: an organisation without bots still gets to see its rooms.
    if (m_shown || (m_bots.isEmpty() && m_rooms.isEmpty()))
        return;
    m_shown = true;
    s_hasCascaded = true;
    for (Cascade *c : m_content->findChildren<Cascade *>())
        c->setShown(true);
}

void SidebarView::rebuild()
{
    m_rebuildQueued = false;
    if (!m_session)
        return;
    Session *session = m_session;

    QList<Bot> pinned, others;
    {
        const QStringList ids = pinnedIDs(m_bots, session);
        const QSet<QString> pinnedSet(ids.begin(), ids.end());
        QSet<QString> seen;
        for (const Bot &b : m_bots) {
            if (seen.contains(b.id))
                continue;
            seen.insert(b.id);
            (pinnedSet.contains(b.id) ? pinned : others) << b;
        }
    }
    QSet<QString> newPinned;
    for (const Bot &b : pinned)
        newPinned.insert(b.id);
    QList<Flight> flights;
    if (m_built && isVisible() && !sidebaranim::reduceMotion() && newPinned != m_shownPinned)
        flights = takeOff(m_shownPinned, newPinned);

    const std::optional<MacSelection> selection = m_navigator ? m_navigator->selection() : std::nullopt;
    auto selected = [&](MacSelection::Kind kind, const QString &id) {
        return selection && selection->kind == kind && selection->id == id;
    };
    auto retire = [](QWidget *w) {
        w->hide();
        w->deleteLater();
    };

    // Pinned tiles, three to a row.
    while (QLayoutItem *item = m_grid->takeAt(0))
        delete item;
    QHash<QString, BotTile *> tiles;
    m_tileOrder.clear();
    for (int k = 0; k < pinned.size(); ++k) {
        const Bot &bot = pinned.at(k);
        BotTile *tile = m_tiles.take(bot.id);
        if (!tile) {
            tile = new BotTile(bot, false, session, m_gridHost);
            prepareItem(tile);
            const QString id = bot.id;
            connect(tile, &QAbstractButton::clicked, this, [this, id] { select(MacSelection::bot(id)); });
            tile->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(tile, &QWidget::customContextMenuRequested, this,
                    [this, tile, id](const QPoint &pos) { showMenuFor(tile, id, pos); });
        } else {
            tile->setBot(bot);
        }
        tile->setSelected(selected(MacSelection::Kind::bot, bot.id));
        setCascade(tile, k);
        m_grid->addWidget(tile, k / 3, k % 3);
        tiles.insert(bot.id, tile);
        m_tileOrder << tile;
    }
    for (BotTile *old : std::as_const(m_tiles))
        retire(old);
    m_tiles = tiles;

    // The other bots.
    for (BotRow *row : std::as_const(m_rowOrder))
        m_botsLayout->removeWidget(row);
    QHash<QString, BotRow *> rows;
    m_rowOrder.clear();
    for (int k = 0; k < others.size(); ++k) {
        const Bot &bot = others.at(k);
        BotRow *row = m_botRows.take(bot.id);
        if (!row) {
            row = new BotRow(bot, false, session, m_botsSection);
            prepareItem(row);
            const QString id = bot.id;
            connect(row, &QAbstractButton::clicked, this, [this, id] { select(MacSelection::bot(id)); });
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(row, &QWidget::customContextMenuRequested, this,
                    [this, row, id](const QPoint &pos) { showMenuFor(row, id, pos); });
        } else {
            row->setBot(bot);
        }
        row->setSelected(selected(MacSelection::Kind::bot, bot.id));
        setCascade(row, int(pinned.size()) + k);
        m_botsLayout->addWidget(row);
        rows.insert(bot.id, row);
        m_rowOrder << row;
    }
    for (BotRow *old : std::as_const(m_botRows))
        retire(old);
    m_botRows = rows;
    m_botsSection->setVisible(!others.isEmpty());

    // The rooms.
    for (RoomRow *row : std::as_const(m_roomOrder))
        m_roomsLayout->removeWidget(row);
    QHash<QString, RoomRow *> roomRows;
    m_roomOrder.clear();
    for (int k = 0; k < m_rooms.size(); ++k) {
        const Room &room = m_rooms.at(k);
        if (roomRows.contains(room.id))
            continue;
        RoomRow *row = m_roomRows.take(room.id);
        if (!row) {
            row = new RoomRow(room, m_bots, false, session, m_roomsSection);
            prepareItem(row);
            const QString id = room.id;
            connect(row, &QAbstractButton::clicked, this, [this, id] { select(MacSelection::room(id)); });
        } else {
            row->setRoom(room, m_bots);
        }
        row->setSelected(selected(MacSelection::Kind::room, room.id));
        setCascade(row, int(m_bots.size()) + k);
        m_roomsLayout->addWidget(row);
        roomRows.insert(room.id, row);
        m_roomOrder << row;
    }
    for (RoomRow *old : std::as_const(m_roomRows))
        retire(old);
    m_roomRows = roomRows;
    m_roomsSection->setVisible(!m_rooms.isEmpty());

    m_shownPinned = newPinned;
    m_built = true;
    if (!flights.isEmpty())
        land(flights);
    syncMarker(false);
}

// ---- Selection -----------------------------------------------------------------------------

SidebarItem *SidebarView::selectedItem() const
{
    for (BotTile *t : m_tileOrder) {
        if (t->isSelected())
            return t;
    }
    for (BotRow *r : m_rowOrder) {
        if (r->isSelected())
            return r;
    }
    for (RoomRow *r : m_roomOrder) {
        if (r->isSelected())
            return r;
    }
    return nullptr;
}

void SidebarView::updateSelection(bool animated)
{
    const std::optional<MacSelection> selection = m_navigator ? m_navigator->selection() : std::nullopt;
    auto selected = [&](MacSelection::Kind kind, const QString &id) {
        return selection && selection->kind == kind && selection->id == id;
    };
    for (BotTile *t : std::as_const(m_tileOrder))
        t->setSelected(selected(MacSelection::Kind::bot, t->bot().id));
    for (BotRow *r : std::as_const(m_rowOrder))
        r->setSelected(selected(MacSelection::Kind::bot, r->bot().id));
    for (RoomRow *r : std::as_const(m_roomOrder))
        r->setSelected(selected(MacSelection::Kind::room, r->room().id));
    syncMarker(animated && isVisible());
}

void SidebarView::syncMarker(bool animated)
{
    SidebarItem *item = selectedItem();
    if (!item) {
        m_marker->hide();
        return;
    }
    const QRect target(item->mapTo(m_content, QPoint(0, 0)), item->size());
    if (m_marker->isGliding() && !animated && m_marker->target() == target)
        return;
    m_marker->moveTo(target, item->radius(), animated);
    m_marker->lower();
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_scroll->viewport()) {
        if (type == QEvent::Resize)
            placeOverlays();
    } else if (type == QEvent::Move || type == QEvent::Resize) {
        // The layout moved things: the marker follows its item at once.
        if (SidebarItem *item = selectedItem()) {
            if (watched == item || watched == m_gridHost || watched == m_botsSection || watched == m_roomsSection)
                syncMarker(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Mascots travelling between grid and list -------------------------------------------------

QList<SidebarView::Flight> SidebarView::takeOff(const QSet<QString> &oldPinned, const QSet<QString> &newPinned)
{
    QList<Flight> flights;
    auto depart = [&](const QString &id, SidebarBloub *mascot) {
        if (!mascot || !mascot->isVisible())
            return;
        const QRect from(mascot->mapTo(this, QPoint(0, 0)), mascot->size());
        if (!rect().intersects(from))
            return;
        // Only the mascot itself travels, not the background behind it.
        const qreal dpr = mascot->devicePixelRatioF();
        QPixmap pixmap(mascot->size() * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        mascot->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        flights << Flight{id, from, pixmap};
    };
    for (const QString &id : oldPinned) {
        if (!newPinned.contains(id) && m_tiles.contains(id))
            depart(id, m_tiles.value(id)->mascot());
    }
    for (const QString &id : newPinned) {
        if (!oldPinned.contains(id) && m_botRows.contains(id))
            depart(id, m_botRows.value(id)->mascot());
    }
    return flights;
}

void SidebarView::land(const QList<Flight> &flights)
{
    m_content->layout()->activate();
    for (const Flight &flight : flights) {
        SidebarBloub *target = nullptr;
        if (BotTile *tile = m_tiles.value(flight.botId))
            target = tile->mascot();
        else if (BotRow *row = m_botRows.value(flight.botId))
            target = row->mascot();
        if (!target)
            continue;
        const QRect to(target->mapTo(this, QPoint(0, 0)), target->size());
        auto *plane = new MascotFlight(flight.pixmap, this);
        plane->setGeometry(flight.from);
        plane->stackUnder(m_topFade);
        plane->show();
        target->setConcealed(true);
        QPointer<SidebarBloub> landing(target);
        QPointer<MascotFlight> self(plane);
        const QRect from = flight.from;
        sidebaranim::spring(
            plane, Spring(0.5, 0.85),
            [self, from, to](double p) {
                if (self)
                    self->setGeometry(lerpRect(from, to, p));
            },
            [self, landing] {
                if (landing)
                    landing->setConcealed(false);
                if (self)
                    self->deleteLater();
            });
    }
}

// ---- Frame -----------------------------------------------------------------------------------

void SidebarView::updateFooter()
{
    if (!m_session)
        return;
    m_footer->setName(accountName(m_session->me()));
    m_footer->setInbox(m_session->needsCount());
}

void SidebarView::placeOverlays()
{
    m_scroll->setGeometry(rect());
    const QWidget *viewport = m_scroll->viewport();
    const int w = viewport->width() > 0 ? viewport->width() : width();
    m_bar->setGeometry(0, 0, w, barHeight);
    m_topFade->setGeometry(0, 0, w, barHeight + EdgeFade::band);
    const int footerHeight = m_footer->sizeHint().height();
    m_footer->setGeometry(0, height() - footerHeight, w, footerHeight);
    m_bottomFade->setGeometry(0, height() - footerHeight - EdgeFade::band, w, footerHeight + EdgeFade::band);
}

void SidebarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::sidebar());
}
