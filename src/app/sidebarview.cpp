#include "app/sidebarview.h"

#include "app/accountfooter.h"
#include "app/pinnedtiles.h"
#include "app/sidebarmodel.h"
#include "app/sidebarrows.h"
#include "app/sidebarstyles.h"
#include "chat/macbotinfo.h"
#include "platform/preferences.h"
#include "session/session.h"
#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/scrollbar.h"
#include "ui/sidebaritem.h"
#include "ui/spring.h"
#include "ui/tween.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool g_hasCascaded = false;

constexpr int barHeight = 48;
// Items built beyond the visible part on each side, so a scroll finds them ready.
constexpr int overscan = 240;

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
        ui::paintGlassKept(p, circle, ui::GlassLook::lifted());
        if (isDown())
            p.fillPath(circle, Theme::hairline());
        ui::paintFocusRing(p, this, circle);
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

// The item the last pass built for `id`, moved over to what this pass keeps and brought up to date
// when asked; none when it was not built.
template <class Item, class Update>
Item *keepBuilt(QHash<QString, Item *> &old, QHash<QString, Item *> &kept, const QString &id, bool refresh,
                Update update)
{
    Item *item = old.take(id);
    if (!item)
        return nullptr;
    if (refresh)
        update(item);
    kept.insert(id, item);
    return item;
}

// What the last pass built and this one does not keep goes.
template <class Item>
void retire(const QHash<QString, Item *> &left)
{
    for (Item *item : left) {
        item->hide();
        item->deleteLater();
    }
}

} // namespace

QString SidebarView::accountName(const std::optional<Me> &me)
{
    if (me && me->user)
        return me->user->name ? *me->user->name : me->user->email;
    return QStringLiteral("Account");
}

bool SidebarView::hasCascaded()
{
    return g_hasCascaded;
}

// ---- Construction --------------------------------------------------------------------------

SidebarView::SidebarView(Session *session, Navigator *navigator, QWidget *parent)
    : QWidget(parent), m_session(session), m_navigator(navigator), m_shown(g_hasCascaded)
{
    setMinimumWidth(280);
    m_model = new SidebarModel(session, this);
    connect(m_model, &SidebarModel::botsChanged, this, [this] {
        m_botsDirty = true;
        rebuild();
        markShown();
    });
    connect(m_model, &SidebarModel::roomsChanged, this, [this] {
        m_roomsDirty = true;
        rebuild();
        markShown();
    });

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list is as tall as all its items, but builds only those in view.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    // A slim bar in the list's own colours rather than the desktop's full scroll bar (painted,
    // not styled by a sheet, which would put a style-sheet style on the window's first frame).
    auto *scrollBar = new ScrollBar;
    scrollBar->setObjectName(QStringLiteral("sidebarScrollBar"));
    m_scroll->setVerticalScrollBar(scrollBar);

    m_content = new SidebarListContent(this);
    m_marker = new SidebarSelectionMarker(m_content);
    m_botsHeader = new SectionHeader(QStringLiteral("Bots"), m_content);
    m_roomsHeader = new SectionHeader(QStringLiteral("Rooms"), m_content);
    m_botsHeader->hide();
    m_roomsHeader->hide();
    m_marker->lower();
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false); // setWidget turned it on; the sidebar paints its own
    connect(m_scroll->verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this] { materialise(); });

    // The fixed bar above the list, with the list fading out under it.
    m_topFade = new EdgeFade(EdgeFade::Edge::top, this);
    m_bar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(12, 0, 12, 0);
    bar->setSpacing(8);
    bar->addStretch(1);
    auto *search = new SidebarBarButton(SidebarBarButton::Symbol::search, m_bar);
    search->setAccessibleName(QStringLiteral("Search"));
    search->setToolTip(QStringLiteral("Search ")
                       + QKeySequence(Qt::CTRL | Qt::Key_K).toString(QKeySequence::NativeText));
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
    m_footer = new AccountFooter(accountName(session ? session->account()->me() : std::nullopt),
                                 session ? session->needsCount() : 0, this);
    connect(m_footer, &AccountFooter::settingsRequested, this, &SidebarView::settingsRequested);
    m_footer->connectInbox(session, navigator);

    // The list scrolls under the bar and the footer.
    m_layout.top = barHeight;
    m_layout.bottom = m_footer->sizeHint().height() + EdgeFade::band;

    if (session) {
        connect(session->account(), &Account::pinnedBotsChanged, this, &SidebarView::scheduleRebuild);
        connect(session->account(), &Account::meChanged, this, [this] {
            updateFooter();
            scheduleRebuild(); // whose local pins count depends on who is signed in
        });
        connect(session, &Session::needsChanged, this, &SidebarView::updateFooter);
    }
    connect(Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key == Account::pinnedBotsKey || key == Account::pinnedBotsUserKey)
            scheduleRebuild();
    });
    if (navigator)
        connect(navigator, &Navigator::selectionChanged, this, [this] { updateSelection(true); });

    // Laid out at the sidebar's own size until it is shown, so that it holds its first items.
    placeOverlays();
    rebuild();
}

SidebarView::~SidebarView()
{
    // The list goes first, while what its items ask about is still here; moving focus and
    // scrolling while it goes build nothing.
    m_closing = true;
    delete m_scroll;
}

// ---- Lists ---------------------------------------------------------------------------------

namespace {
QString idOf(const BotTile *tile)
{
    return tile->bot().id;
}
QString idOf(const BotRow *row)
{
    return row->bot().id;
}
QString idOf(const RoomRow *row)
{
    return row->room().id;
}

template <class Item, class Index>
QList<Item *> inOrder(const QHash<QString, Item *> &built, const Index &index)
{
    QList<Item *> out = built.values();
    std::sort(out.begin(), out.end(), [&index](Item *a, Item *b) { return index.at(idOf(a)) < index.at(idOf(b)); });
    return out;
}
} // namespace

QList<BotTile *> SidebarView::tiles() const
{
    return inOrder(m_tiles, m_pinnedIndex);
}

QList<BotRow *> SidebarView::botRows() const
{
    return inOrder(m_botRows, m_otherIndex);
}

QList<RoomRow *> SidebarView::roomRows() const
{
    return inOrder(m_roomRows, m_roomIndex);
}

BotTile *SidebarView::tile(const QString &botId)
{
    const int position = itemPosition(QStringLiteral("t:") + botId);
    return position < 0 ? nullptr : qobject_cast<BotTile *>(bringIntoView(position));
}

BotRow *SidebarView::botRow(const QString &botId)
{
    const int position = itemPosition(QStringLiteral("b:") + botId);
    return position < 0 ? nullptr : qobject_cast<BotRow *>(bringIntoView(position));
}

RoomRow *SidebarView::roomRow(const QString &roomId)
{
    const int position = itemPosition(QStringLiteral("r:") + roomId);
    return position < 0 ? nullptr : qobject_cast<RoomRow *>(bringIntoView(position));
}

bool SidebarView::showsBotsSection() const
{
    return !m_otherAt.empty();
}

bool SidebarView::showsRoomsSection() const
{
    return !m_roomAt.empty();
}

// ---- Items by position -------------------------------------------------------------------------

QString SidebarView::keyOf(const Entry &e) const
{
    switch (e.kind) {
    case Kind::tile:
        return QStringLiteral("t:") + pinnedBot(e.index).id;
    case Kind::botsHeader:
        return QStringLiteral("h:bots");
    case Kind::botRow:
        return QStringLiteral("b:") + otherBot(e.index).id;
    case Kind::roomsHeader:
        return QStringLiteral("h:rooms");
    case Kind::roomRow:
        return QStringLiteral("r:") + listedRoom(e.index).id;
    }
    return {};
}

std::optional<SidebarView::Entry> SidebarView::entryOf(const QString &key) const
{
    const QString id = key.mid(2);
    int i = -1;
    if (key.startsWith(QLatin1String("t:")) && (i = m_pinnedIndex.at(id)) >= 0)
        return Entry{Kind::tile, i};
    if (key.startsWith(QLatin1String("b:")) && (i = m_otherIndex.at(id)) >= 0)
        return Entry{Kind::botRow, i};
    if (key.startsWith(QLatin1String("r:")) && (i = m_roomIndex.at(id)) >= 0)
        return Entry{Kind::roomRow, i};
    if (key == QLatin1String("h:bots") && !m_otherAt.empty())
        return Entry{Kind::botsHeader, 0};
    if (key == QLatin1String("h:rooms") && !m_roomAt.empty())
        return Entry{Kind::roomsHeader, 0};
    return std::nullopt;
}

QString SidebarView::itemKey(int position) const
{
    if (position < 0 || position >= m_layout.count())
        return {};
    return keyOf(m_layout.entry(position));
}

int SidebarView::itemPosition(const QString &key) const
{
    const std::optional<Entry> e = entryOf(key);
    return e ? m_layout.position(*e) : -1;
}

QString SidebarView::itemLabel(int position) const
{
    if (position < 0 || position >= m_layout.count())
        return {};
    const Entry e = m_layout.entry(position);
    switch (e.kind) {
    case Kind::tile:
        return BotRow::accessibleLabel(pinnedBot(e.index));
    case Kind::botsHeader:
        return m_botsHeader->displayText();
    case Kind::botRow:
        return BotRow::accessibleLabel(otherBot(e.index));
    case Kind::roomsHeader:
        return m_roomsHeader->displayText();
    case Kind::roomRow:
        return RoomRow::accessibleLabel(listedRoom(e.index));
    }
    return {};
}

bool SidebarView::isItemHeader(int position) const
{
    return position >= 0 && position < m_layout.count() && SidebarListLayout::isHeader(m_layout.entry(position).kind);
}

bool SidebarView::isItemSelected(int position) const
{
    return position >= 0 && position < m_layout.count() && isSelected(m_layout.entry(position));
}

QRect SidebarView::itemRect(int position) const
{
    if (position < 0 || position >= m_layout.count())
        return {};
    return m_layout.rect(m_layout.entry(position));
}

QWidget *SidebarView::builtItem(int position) const
{
    if (position < 0 || position >= m_layout.count())
        return nullptr;
    const Entry e = m_layout.entry(position);
    if (e.kind == Kind::botsHeader)
        return m_botsHeader;
    if (e.kind == Kind::roomsHeader)
        return m_roomsHeader;
    return itemWidget(e);
}

int SidebarView::builtItemPosition(const QWidget *item) const
{
    if (!item || item->parentWidget() != m_content)
        return -1;
    if (item == m_botsHeader)
        return m_layout.position({Kind::botsHeader, 0});
    if (item == m_roomsHeader)
        return m_layout.position({Kind::roomsHeader, 0});
    if (const auto *tile = qobject_cast<const BotTile *>(item)) {
        const QString id = idOf(tile);
        return m_tiles.value(id) == tile ? m_layout.position({Kind::tile, m_pinnedIndex.at(id)}) : -1;
    }
    if (const auto *row = qobject_cast<const BotRow *>(item)) {
        const QString id = idOf(row);
        return m_botRows.value(id) == row ? m_layout.position({Kind::botRow, m_otherIndex.at(id)}) : -1;
    }
    if (const auto *row = qobject_cast<const RoomRow *>(item)) {
        const QString id = idOf(row);
        return m_roomRows.value(id) == row ? m_layout.position({Kind::roomRow, m_roomIndex.at(id)}) : -1;
    }
    return -1;
}

QWidget *SidebarView::bringIntoView(int position)
{
    if (position < 0 || position >= m_layout.count())
        return nullptr;
    m_kept = itemKey(position);
    ensureVisible(itemRect(position));
    materialise();
    return builtItem(position);
}

void SidebarView::activateItem(int position)
{
    if (position < 0 || position >= m_layout.count())
        return;
    const Entry e = m_layout.entry(position);
    if (e.kind == Kind::tile)
        select(MacSelection::bot(pinnedBot(e.index).id));
    else if (e.kind == Kind::botRow)
        select(MacSelection::bot(otherBot(e.index).id));
    else if (e.kind == Kind::roomRow)
        select(MacSelection::room(listedRoom(e.index).id));
}

bool SidebarView::focusNeighbour(bool next)
{
    if (m_closing)
        return false;
    int position = builtItemPosition(m_content->focusWidget());
    if (position < 0 || !m_content->focusWidget()->hasFocus())
        return false;
    // The headers are not stops.
    do
        position += next ? 1 : -1;
    while (position >= 0 && position < m_layout.count() && isItemHeader(position));
    if (position < 0 || position >= m_layout.count())
        return false;
    QWidget *item = bringIntoView(position);
    if (!item)
        return false;
    item->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void SidebarView::ensureVisible(const QRect &rect)
{
    // The list runs under the bar and the footer: what they cover does not count as in view.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int value = bar->value();
    const int shown = viewportHeight() - m_layout.top - m_layout.bottom;
    int target = value;
    if (rect.top() < value + m_layout.top || shown <= 0)
        target = rect.top() - m_layout.top;
    else if (rect.bottom() >= value + m_layout.top + shown)
        target = rect.bottom() + 1 - m_layout.top - shown;
    if (target != value)
        bar->setValue(target);
}

// ---- Loading -------------------------------------------------------------------------------

void SidebarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeOverlays();
    if (!event->spontaneous())
        m_model->load();
}

void SidebarView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_model->dropLoads();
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
        for (const Bot &b : m_model->bots()) {
            if (b.isPrimary.value_or(false)) {
                target = b.id;
                break;
            }
        }
        if (!target && !m_model->bots().isEmpty())
            target = m_model->bots().first().id;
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
    if (m_infoSheet) {
        m_infoSheet->disconnect(this);
        m_infoSheet->close();
    }
    if (m_infoBot) {
        // Opened from here, a reset has nothing of the sidebar's to bring up to date.
        auto *sheet = new MacBotInfo(m_session, *m_infoBot, {}, window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet, &QDialog::finished, this, [this] {
            m_infoSheet = nullptr;
            setInfoBot(std::nullopt);
        });
        m_infoSheet = sheet;
        sheet->open();
    }
    emit infoBotChanged();
}

MacBotInfo *SidebarView::infoSheet() const
{
    return m_infoSheet.data();
}

QMenu *SidebarView::contextMenu(const QString &botId)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool pinned = m_pinnedIndex.contains(botId);
    QAction *pin = menu->addAction(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to top"));
    connect(pin, &QAction::triggered, this, [this, botId] { m_model->togglePin(botId); });
    QAction *info = menu->addAction(QStringLiteral("Bot Info"));
    connect(info, &QAction::triggered, this, [this, botId] {
        for (const Bot &b : m_model->bots()) {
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
    // The pins or whose they are changed.
    m_botsDirty = true;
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
    if (m_shown || (m_model->bots().isEmpty() && m_model->rooms().isEmpty()))
        return;
    m_shown = true;
    g_hasCascaded = true;
    // Only the items built now play the entrance; those further down are simply there when the
    // list gets to them.
    for (Cascade *c : m_content->findChildren<Cascade *>())
        c->setShown(true);
}

void SidebarView::measure()
{
    if (m_measured)
        return;
    m_measured = true;
    // Every row of a kind is as tall as any other: one of each tells.
    auto heightOf = [](const QWidget &w) {
        return std::max({w.sizeHint().height(), w.minimumSizeHint().height(), w.minimumHeight()});
    };
    Bot bot;
    bot.name = bot.role = QStringLiteral("M");
    m_layout.botRowHeight = heightOf(BotRow(bot, false, nullptr));
    Room room;
    room.name = QStringLiteral("M");
    m_layout.roomRowHeight = heightOf(RoomRow(room, {}, false, nullptr));
    m_layout.headerHeight = m_botsHeader->sizeHint().height();
    m_layout.tileHeight = BotTile::tileHeight;
}

void SidebarView::rebuild()
{
    m_rebuildQueued = false;
    if (!m_session)
        return;

    // Only what changed is sorted again: rooms arriving leave the bots as they were.
    QList<Flight> flights;
    if (m_botsDirty) {
        m_botsDirty = false;
        const QStringList ids = m_model->pinnedIDs();
        const QSet<QString> pinnedSet(ids.begin(), ids.end());
        QSet<QString> newPinned;
        m_pinnedAt.clear();
        m_otherAt.clear();
        m_pinnedIndex.clear();
        m_otherIndex.clear();
        m_otherIndex.reserve(m_model->bots().size());
        for (int i = 0; i < m_model->bots().size(); ++i) {
            const QString &id = m_model->bots().at(i).id;
            // A bot listed twice shows once, where it first comes.
            if (pinnedSet.contains(id)) {
                if (m_pinnedIndex.add(id, int(m_pinnedAt.size()))) {
                    m_pinnedAt.push_back(i);
                    newPinned.insert(id);
                }
            } else if (m_otherIndex.add(id, int(m_otherAt.size()))) {
                m_otherAt.push_back(i);
            }
        }
        if (m_built && isVisible() && !tween::reduceMotion() && newPinned != m_shownPinned)
            flights = takeOff(m_shownPinned, newPinned);
        m_shownPinned = newPinned;
    }
    if (m_roomsDirty) {
        m_roomsDirty = false;
        m_roomAt.clear();
        m_roomIndex.clear();
        m_roomIndex.reserve(m_model->rooms().size());
        for (int i = 0; i < m_model->rooms().size(); ++i) {
            if (m_roomIndex.add(m_model->rooms().at(i).id, int(m_roomAt.size())))
                m_roomAt.push_back(i);
        }
    }

    measure();
    m_layout.tiles = int(m_pinnedAt.size());
    m_layout.bots = int(m_otherAt.size());
    m_layout.rooms = int(m_roomAt.size());
    relayout();
    materialise(true);

    m_built = true;
    if (!flights.isEmpty())
        land(flights);
    syncMarker(false);
    m_content->forgetAccessibles();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(m_content, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

int SidebarView::viewportTop() const
{
    return m_scroll->verticalScrollBar()->value();
}

int SidebarView::viewportHeight() const
{
    // Before the sidebar is first shown its scroll area is not laid out yet: its own height says
    // how much will show.
    return m_scroll->isVisible() ? m_scroll->viewport()->height() : height();
}

void SidebarView::relayout()
{
    const int width = m_scroll->isVisible() ? m_scroll->viewport()->width() : this->width();
    m_layout.width = width;
    // Resizing may show or hide the scroll bar, which resizes the viewport and comes back here.
    m_content->resize(width, m_layout.height());
    materialise();
    syncMarker(false);
}

SidebarItem *SidebarView::itemWidget(const Entry &e) const
{
    switch (e.kind) {
    case Kind::tile:
        return m_tiles.value(pinnedBot(e.index).id);
    case Kind::botRow:
        return m_botRows.value(otherBot(e.index).id);
    case Kind::roomRow:
        return m_roomRows.value(listedRoom(e.index).id);
    default:
        return nullptr;
    }
}

bool SidebarView::isSelected(const Entry &e) const
{
    const std::optional<MacSelection> selection = m_navigator ? m_navigator->selection() : std::nullopt;
    if (!selection)
        return false;
    switch (e.kind) {
    case Kind::tile:
        return selection->kind == MacSelection::Kind::bot && selection->id == pinnedBot(e.index).id;
    case Kind::botRow:
        return selection->kind == MacSelection::Kind::bot && selection->id == otherBot(e.index).id;
    case Kind::roomRow:
        return selection->kind == MacSelection::Kind::room && selection->id == listedRoom(e.index).id;
    default:
        return false;
    }
}

template <class Item>
Item *SidebarView::buildBotItem(const Bot &bot, QHash<QString, Item *> &built)
{
    auto *item = new Item(bot, false, m_session.data(), m_content);
    const QString id = bot.id;
    connect(item, &QAbstractButton::clicked, this, [this, id] { select(MacSelection::bot(id)); });
    item->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(item, &QWidget::customContextMenuRequested, this,
            [this, item, id](const QPoint &pos) { showMenuFor(item, id, pos); });
    built.insert(id, item);
    return item;
}

SidebarItem *SidebarView::build(const Entry &e)
{
    Session *session = m_session;
    switch (e.kind) {
    case Kind::tile:
        return buildBotItem(pinnedBot(e.index), m_tiles);
    case Kind::botRow:
        return buildBotItem(otherBot(e.index), m_botRows);
    case Kind::roomRow: {
        const Room &room = listedRoom(e.index);
        auto *row = new RoomRow(room, m_model->bots(), false, session, m_content);
        const QString id = room.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { select(MacSelection::room(id)); });
        m_roomRows.insert(id, row);
        return row;
    }
    default:
        return nullptr;
    }
}

void SidebarView::materialise(bool refresh)
{
    if (!m_session || m_closing)
        return;
    // Taking an item away can move the focus and scroll the list, which asks for this again:
    // that request is answered once this pass is done.
    if (m_materialising) {
        m_materialiseAgain = true;
        m_refreshAgain = m_refreshAgain || refresh;
        return;
    }
    m_materialising = true;
    materialisePass(refresh);
    while (m_materialiseAgain && !m_closing) {
        m_materialiseAgain = false;
        materialisePass(std::exchange(m_refreshAgain, false));
    }
    m_materialising = false;
}

void SidebarView::materialisePass(bool refresh)
{
    // What to build: the items in and near view, the one last asked for, the one with the focus.
    const int top = viewportTop();
    const auto [first, last] = m_layout.span(top - overscan, top + viewportHeight() + overscan);
    std::vector<int> wanted;
    wanted.reserve(size_t(std::max(0, last - first + 1)) + 2);
    for (int p = first; p <= last; ++p)
        wanted.push_back(p);
    const int kept = itemPosition(m_kept);
    if (kept < 0)
        m_kept.clear();
    const int focused = builtItemPosition(m_content->focusWidget());
    for (int extra : {kept, focused}) {
        if (extra >= 0 && (extra < first || extra > last))
            wanted.push_back(extra);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    // The built items that stay are taken out of these; what is left at the end goes.
    QHash<QString, BotTile *> oldTiles = std::exchange(m_tiles, {});
    QHash<QString, BotRow *> oldRows = std::exchange(m_botRows, {});
    QHash<QString, RoomRow *> oldRooms = std::exchange(m_roomRows, {});
    bool created = false;
    QList<QWidget *> order;
    order.reserve(qsizetype(wanted.size()));
    for (int position : wanted) {
        const Entry e = m_layout.entry(position);
        if (SidebarListLayout::isHeader(e.kind))
            continue;
        SidebarItem *item = nullptr;
        bool fresh = false;
        int cascadeIndex = 0;
        if (e.kind == Kind::tile) {
            const Bot &bot = pinnedBot(e.index);
            item = keepBuilt(oldTiles, m_tiles, bot.id, refresh, [&](BotTile *tile) { tile->setBot(bot); });
            cascadeIndex = e.index;
        } else if (e.kind == Kind::botRow) {
            const Bot &bot = otherBot(e.index);
            item = keepBuilt(oldRows, m_botRows, bot.id, refresh, [&](BotRow *row) { row->setBot(bot); });
            cascadeIndex = int(m_pinnedAt.size()) + e.index;
        } else {
            const Room &room = listedRoom(e.index);
            item = keepBuilt(oldRooms, m_roomRows, room.id, refresh,
                             [&](RoomRow *row) { row->setRoom(room, m_model->bots()); });
            cascadeIndex = int(m_model->bots().size()) + e.index;
        }
        if (!item) {
            item = build(e);
            prepareItem(item);
            fresh = true;
            created = true;
        }
        if (fresh || refresh)
            setCascade(item, cascadeIndex);
        item->setSelected(isSelected(e));
        item->setGeometry(m_layout.rect(e));
        if (item->isHidden())
            item->show();
        order << item;
    }
    retire(oldTiles);
    retire(oldRows);
    retire(oldRooms);

    m_botsHeader->setVisible(!m_otherAt.empty());
    if (!m_otherAt.empty())
        m_botsHeader->setGeometry(m_layout.rect({Kind::botsHeader, 0}));
    m_roomsHeader->setVisible(!m_roomAt.empty());
    if (!m_roomAt.empty())
        m_roomsHeader->setGeometry(m_layout.rect({Kind::roomsHeader, 0}));

    // Tab walks the items in the list's order, between the bar's buttons and the footer.
    if (created && m_newChat) {
        QWidget *previous = m_newChat;
        for (QWidget *item : std::as_const(order)) {
            QWidget::setTabOrder(previous, item);
            previous = item;
        }
    }
}

// ---- Selection -----------------------------------------------------------------------------

std::optional<SidebarView::Entry> SidebarView::selectedEntry() const
{
    const std::optional<MacSelection> selection = m_navigator ? m_navigator->selection() : std::nullopt;
    if (!selection)
        return std::nullopt;
    if (selection->kind == MacSelection::Kind::room) {
        const int i = m_roomIndex.at(selection->id);
        return i >= 0 ? std::optional(Entry{Kind::roomRow, i}) : std::nullopt;
    }
    if (const int i = m_pinnedIndex.at(selection->id); i >= 0)
        return Entry{Kind::tile, i};
    if (const int i = m_otherIndex.at(selection->id); i >= 0)
        return Entry{Kind::botRow, i};
    return std::nullopt;
}

void SidebarView::updateSelection(bool animated)
{
    for (BotTile *t : std::as_const(m_tiles))
        t->setSelected(isSelected({Kind::tile, m_pinnedIndex.at(t->bot().id)}));
    for (BotRow *r : std::as_const(m_botRows))
        r->setSelected(isSelected({Kind::botRow, m_otherIndex.at(r->bot().id)}));
    for (RoomRow *r : std::as_const(m_roomRows))
        r->setSelected(isSelected({Kind::roomRow, m_roomIndex.at(r->room().id)}));
    syncMarker(animated && isVisible());
}

void SidebarView::syncMarker(bool animated)
{
    const std::optional<Entry> e = selectedEntry();
    if (!e) {
        m_marker->hide();
        return;
    }
    const QRect target = m_layout.rect(*e);
    if (m_marker->isGliding() && !animated && m_marker->target() == target)
        return;
    m_marker->moveTo(target, e->kind == Kind::tile ? 12 : 10, animated);
    m_marker->lower();
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_closing)
        return false;
    const QEvent::Type type = event->type();
    if (watched == m_scroll->viewport()) {
        if (type == QEvent::Resize)
            placeOverlays();
    } else if (type == QEvent::FocusIn && watched->isWidgetType()) {
        // An item the keyboard reached stays built and comes into view.
        const int position = builtItemPosition(static_cast<QWidget *>(watched));
        if (position >= 0 && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason) {
            m_kept = itemKey(position);
            ensureVisible(itemRect(position));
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
    for (const Flight &flight : flights) {
        SidebarBloub *target = nullptr;
        if (BotTile *tile = m_tiles.value(flight.botId)) {
            target = tile->mascot();
        } else if (BotRow *row = m_botRows.value(flight.botId)) {
            // Where its mascot goes is known once the row has placed it.
            row->layout()->activate();
            target = row->mascot();
        }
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
        tween::spring(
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
    m_footer->setName(accountName(m_session->account()->me()));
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
    relayout();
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
