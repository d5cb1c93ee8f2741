#include "palette/palettemodel.h"

#include "client/endpoints.h"
#include "palette/paletterecent.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/session.h"

#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QString recentSection = QStringLiteral("Recent");
const QString botsSection = QStringLiteral("Bots");
const QString roomsSection = QStringLiteral("Rooms");
const QString actionsSection = QStringLiteral("Actions");
const QString messagesSection = QStringLiteral("Messages");

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Text whose characters are single code units: plain ASCII, where only CR LF would join two.
bool isPlainAscii(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80 || c == u'\r')
            return false;
    return true;
}

char16_t lowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

QList<QStringView> clusters(const QString &s)
{
    QList<QStringView> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype to = finder.position();
        if (to > from)
            out << QStringView(s).mid(from, to - from);
        from = to;
    }
    return out;
}

// The three tests of the score over any sequence of whole characters.
template <class Seq, class Eq>
std::optional<int> scoreOf(const Seq &q, const Seq &name, qsizetype qn, qsizetype nn, Eq eq)
{
    if (qn == 0)
        return 0;
    if (nn < qn)
        return std::nullopt;
    const auto matchesAt = [&](qsizetype at) {
        for (qsizetype i = 0; i < qn; ++i)
            if (!eq(name, at + i, q, i))
                return false;
        return true;
    };
    if (matchesAt(0))
        return 0;
    for (qsizetype at = 1; at + qn <= nn; ++at)
        if (matchesAt(at))
            return 1;
    qsizetype next = 0;
    for (qsizetype i = 0; i < nn && next < qn; ++i)
        if (eq(name, i, q, next))
            ++next;
    if (next == qn)
        return 2;
    return std::nullopt;
}

} // namespace

CommandPaletteModel::CommandPaletteModel(Session *session, Hooks hooks, QObject *parent)
    : QObject(parent), m_session(session), m_hooks(std::move(hooks))
{
    // Once loaded, the bot rows are the session directory's list as it is now.
    if (session)
        connect(session->directory(), &Directory::botsChanged, this, &CommandPaletteModel::directoryBotsChanged);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    connect(m_debounce, &QTimer::timeout, this, [this] { search(m_searchGeneration); });
    // The recent list is the stored one: a visit recorded while the palette is open shows.
    connect(Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String("paletteRecent"))
            emit changed();
    });
}

CommandPaletteModel::~CommandPaletteModel()
{
    end();
}

// ---- Rules --------------------------------------------------------------------------------------

QString CommandPaletteModel::normalise(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isHorizontalSpace(text.at(from)))
        ++from;
    while (to > from && isHorizontalSpace(text.at(to - 1)))
        --to;
    const QString trimmed = text.mid(from, to - from).toLower();
    if (isPlainAscii(trimmed))
        return trimmed;
    return trimmed.normalized(QString::NormalizationForm_C);
}

int CommandPaletteModel::length(const QString &text)
{
    if (isPlainAscii(text))
        return int(text.size());
    return int(clusters(text).size());
}

std::optional<int> CommandPaletteModel::score(const QString &q, const QString &name)
{
    if (q.isEmpty())
        return 0;
    if (isPlainAscii(name)) {
        // Every character is one code unit here, and a character of the query outside ASCII
        // simply never matches.
        const QChar *n = name.constData();
        const QChar *qd = q.constData();
        return scoreOf(qd, n, q.size(), name.size(), [](const QChar *nn, qsizetype a, const QChar *qq, qsizetype b) {
            return lowerAscii(nn[a].unicode()) == qq[b].unicode();
        });
    }
    const QString lowered = name.toLower().normalized(QString::NormalizationForm_C);
    const QList<QStringView> n = clusters(lowered);
    const QList<QStringView> qc = clusters(q);
    return scoreOf(qc, n, qc.size(), n.size(),
                   [](const QList<QStringView> &nn, qsizetype a, const QList<QStringView> &qq, qsizetype b) {
        return nn.at(a) == qq.at(b);
    });
}

QList<CommandPaletteModel::Item> CommandPaletteModel::rank(const QList<Item> &items, const QString &q)
{
    if (q.isEmpty())
        return items; // every name scores 0
    // Three buckets in input order: a stable sort by score without comparing.
    QList<const Item *> buckets[3];
    for (const Item &item : items)
        if (const std::optional<int> s = score(q, item.name))
            buckets[*s] << &item;
    QList<Item> out;
    out.reserve(buckets[0].size() + buckets[1].size() + buckets[2].size());
    for (const auto &bucket : buckets)
        for (const Item *item : bucket)
            out << *item;
    return out;
}

CommandPaletteModel::Item CommandPaletteModel::botItem(const Bot &bot)
{
    Item item;
    item.id = QStringLiteral("b") + bot.id;
    item.section = botsSection;
    item.name = bot.name;
    item.hint = bot.role;
    item.shape = bot.shape;
    item.color = bot.color;
    item.target = PaletteTarget::bot(bot.id);
    return item;
}

CommandPaletteModel::Item CommandPaletteModel::roomItem(const Room &room)
{
    Item item;
    item.id = QStringLiteral("r") + room.id;
    item.section = roomsSection;
    item.name = room.name;
    QStringList names;
    for (const Member &m : room.bots.value_or(QList<Member>()))
        names << m.name;
    item.hint = names.join(QStringLiteral(", "));
    item.symbol = QStringLiteral("person.3.fill");
    item.target = PaletteTarget::room(room.id);
    return item;
}

std::optional<CommandPaletteModel::Item> CommandPaletteModel::messageItem(const Hit &hit)
{
    Item item;
    if (hit.roomId)
        item.target = PaletteTarget::room(*hit.roomId);
    else if (hit.botId)
        item.target = PaletteTarget::bot(*hit.botId);
    else
        return std::nullopt;
    const std::optional<QString> place = hit.botName ? hit.botName : hit.roomName;
    std::optional<QString> who = hit.speaker;
    if (who && place && *who == *place)
        who.reset();
    QStringList hint;
    if (place)
        hint << *place;
    if (who)
        hint << *who;
    item.id = QStringLiteral("m") + hit.id;
    item.section = messagesSection;
    item.name = hit.snippet;
    item.hint = hint.join(QStringLiteral(" \u00B7 "));
    return item;
}

void CommandPaletteModel::remember(const std::optional<PaletteTarget> &target)
{
    paletterecent::remember(target);
}

// ---- State --------------------------------------------------------------------------------------

void CommandPaletteModel::setLoaded(QList<Bot> bots, QList<Item> items)
{
    m_bots = std::move(bots);
    m_items = std::move(items);
    emit changed();
}

void CommandPaletteModel::setMessages(QList<Item> messages)
{
    m_messages = std::move(messages);
    emit changed();
}

void CommandPaletteModel::setQuery(const QString &text)
{
    if (text == m_query)
        return;
    m_query = text;
    setSel(0);
    emit changed();
    restartSearch();
}

void CommandPaletteModel::setSel(int sel)
{
    if (sel == m_sel)
        return;
    m_sel = sel;
    emit selChanged(sel);
}

QList<CommandPaletteModel::Item> CommandPaletteModel::sections() const
{
    const QString q = normalise(m_query);

    QList<Item> recent;
    if (q.isEmpty()) {
        for (const QString &key : paletterecent::keys()) {
            PaletteTarget::Kind kind;
            if (key.startsWith(QLatin1String("b:")))
                kind = PaletteTarget::Kind::bot;
            else if (key.startsWith(QLatin1String("r:")))
                kind = PaletteTarget::Kind::room;
            else
                continue;
            const QStringView id = QStringView(key).mid(2);
            for (const Item &item : m_items) {
                if (!item.target || item.target->kind != kind || item.target->id != id)
                    continue;
                Item copy = item;
                copy.id = QStringLiteral("rc") + item.id;
                copy.section = recentSection;
                copy.action.reset();
                recent << std::move(copy);
                break;
            }
        }
    }

    // Bots and rooms ranked in one pass: a bucket per score in each, rows copied once, at the end.
    QList<const Item *> bots[3];
    QList<const Item *> rooms[3];
    for (const Item &item : m_items) {
        QList<const Item *> *buckets = item.section == botsSection    ? bots
                                       : item.section == roomsSection ? rooms
                                                                      : nullptr;
        if (!buckets)
            continue;
        if (const std::optional<int> s = score(q, item.name))
            buckets[*s] << &item;
    }
    const QList<Item> actionRows = rank(actions(), q);

    const bool actionsFirst = !q.isEmpty() && !actionRows.isEmpty()
                              && score(q, actionRows.first().name).value_or(3) <= 1;
    qsizetype size = recent.size() + actionRows.size() + m_messages.size();
    for (int s = 0; s < 3; ++s)
        size += bots[s].size() + rooms[s].size();
    QList<Item> out;
    out.reserve(size);
    if (actionsFirst)
        out << actionRows;
    out << recent;
    for (const auto *section : {bots, rooms})
        for (int s = 0; s < 3; ++s)
            for (const Item *item : section[s])
                out << *item;
    if (!actionsFirst)
        out << actionRows;
    // The service has chosen and ordered these already.
    if (length(q) >= 2)
        out << m_messages;
    return out;
}

QList<CommandPaletteModel::Item> CommandPaletteModel::actions() const
{
    QList<Item> out;
    const auto row = [&](const char *id, const QString &name, const QString &hint, const char *symbol, Action action) {
        Item item;
        item.id = QLatin1String(id);
        item.section = actionsSection;
        item.name = name;
        item.hint = hint;
        item.symbol = QLatin1String(symbol);
        item.action = action;
        out << item;
    };

    const std::optional<PaletteTarget> selected = m_hooks.selection ? m_hooks.selection() : std::nullopt;
    if (selected && selected->isBot()) {
        const auto bot = std::find_if(m_bots.cbegin(), m_bots.cend(),
                                      [&](const Bot &b) { return b.id == selected->id; });
        if (bot != m_bots.cend()) {
            const bool pinned = m_session && m_session->account()->pinnedIDs(m_bots).contains(bot->id);
            row("a-new", QStringLiteral("New chat"), bot->name, "plus", Action::newChat);
            row("a-pin", pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to top"), bot->name,
                pinned ? "pin.slash" : "pin", Action::pin);
        }
    }
    row("a-settings", QStringLiteral("Settings"), QString(), "gearshape", Action::settings);
    row("a-updates", QStringLiteral("Check for Updates"), QString(), "arrow.down.circle", Action::updates);
    row("a-logout", QStringLiteral("Log out"), QString(), "rectangle.portrait.and.arrow.right", Action::logOut);
    return out;
}

void CommandPaletteModel::perform(const QList<Item> &results)
{
    // Closed already (a second Return while it fades out): it picked once.
    if (m_ended || m_sel < 0 || m_sel >= results.size())
        return;
    // Closing may take this model with it: what follows runs on copies.
    const Item row = results.at(m_sel);
    const Hooks hooks = m_hooks;
    const QList<Bot> bots = m_bots;
    Session *const session = m_session;
    close();

    if (row.target) {
        if (hooks.onSelect)
            hooks.onSelect(*row.target);
        return;
    }
    if (!row.action)
        return;
    switch (*row.action) {
    case Action::newChat:
        if (hooks.newChat)
            hooks.newChat();
        break;
    case Action::pin:
        if (const std::optional<PaletteTarget> s = hooks.selection ? hooks.selection() : std::nullopt;
            s && s->isBot() && session)
            session->account()->togglePin(s->id, bots);
        break;
    case Action::settings:
        if (hooks.openSettings)
            hooks.openSettings();
        break;
    case Action::updates:
        if (hooks.checkForUpdates)
            hooks.checkForUpdates();
        break;
    case Action::logOut:
        if (hooks.signOut)
            hooks.signOut();
        break;
    }
}

void CommandPaletteModel::move(int step, int count)
{
    if (count <= 0)
        return;
    setSel(int(((qint64(m_sel) + step) % count + count) % count));
}

void CommandPaletteModel::jumpSection(int direction, const QList<Item> &rows)
{
    QList<int> starts;
    for (int i = 0; i < rows.size(); ++i)
        if (i == 0 || rows.at(i).section != rows.at(i - 1).section)
            starts << i;
    if (starts.isEmpty())
        return;
    int current = 0;
    for (int k = 0; k < starts.size(); ++k)
        if (starts.at(k) <= m_sel)
            current = k;
    const int n = int(starts.size());
    setSel(starts.at(((current + direction) % n + n) % n));
}

void CommandPaletteModel::close()
{
    if (m_ended)
        return; // closed already, or the caller cleared its flag itself
    const std::function<void(bool)> setPresented = m_hooks.setPresented;
    end();
    if (setPresented)
        setPresented(false);
}

void CommandPaletteModel::end()
{
    if (m_ended)
        return;
    m_ended = true;
    ++m_searchGeneration;
    m_debounce->stop();
    // Aborting resumes their tasks at once; they see the end and write nothing.
    delete m_searchInFlight.data();
    delete m_loadInFlight.data();
}

// ---- Jobs ---------------------------------------------------------------------------------------

BoundTask CommandPaletteModel::load()
{
    Session *const session = m_session;
    if (!session || m_ended || m_loading)
        co_return;
    m_loading = true;
    // Destroying it aborts the rooms. The bots are the directory's load, which may serve other
    // views too: the palette's end only stops it from writing here.
    auto *roomsGuard = new QObject(this);
    m_loadInFlight = roomsGuard;
    QPointer<QObject> rooms(roomsGuard);
    const QString roomsPath = endpoints::rooms;
    // Both go out now; the bots are awaited first.
    auto botsTask = session->directory()->loadBots();
    auto roomsTask = session->request<QList<Room>>(roomsPath, "GET", std::nullopt, roomsGuard);
    const bool botsAnswered = co_await botsTask;
    if (!botsAnswered) {
        // Cancel the rooms and wait them out: nothing changes.
        delete rooms.data();
        co_await roomsTask;
        emit loadFinished();
        co_return;
    }
    auto roomsReply = co_await roomsTask;
    delete rooms.data();
    if (!roomsReply || m_ended) {
        emit loadFinished();
        co_return;
    }

    const QList<Bot> &bots = session->directory()->bots();
    QList<Item> items;
    items.reserve(bots.size() + roomsReply->value.size());
    for (const Bot &bot : bots)
        items << botItem(bot);
    for (const Room &room : roomsReply->value)
        items << roomItem(room);
    m_followsDirectory = true;
    setLoaded(bots, std::move(items));
    emit loadFinished();
}

void CommandPaletteModel::directoryBotsChanged()
{
    if (!m_followsDirectory || m_ended)
        return;
    const QList<Bot> &bots = m_session->directory()->bots();
    QList<Item> items;
    for (const Bot &bot : bots)
        items << botItem(bot);
    for (const Item &item : std::as_const(m_items)) {
        if (item.section != botsSection)
            items << item;
    }
    setLoaded(bots, std::move(items));
}

void CommandPaletteModel::restartSearch()
{
    if (m_ended)
        return;
    ++m_searchGeneration;
    delete m_searchInFlight.data();
    m_debounce->stop();
    // Too short: the rows of the last search stay, hidden while the query is this short.
    if (length(normalise(m_query)) < 2)
        return;
    m_debounce->start(timescale::ms(debounceMs));
}

BoundTask CommandPaletteModel::search(quint64 generation)
{
    Session *const session = m_session;
    if (!session || m_ended || generation != m_searchGeneration)
        co_return;
    const QString path = endpoints::search(normalise(m_query));
    auto *guard = new QObject(this);
    m_searchInFlight = guard;
    QPointer<QObject> inFlight(guard);
    auto reply = co_await session->request<std::optional<QList<Hit>>>(path, "GET", std::nullopt, guard);
    delete inFlight.data();
    // A newer query, or the palette closed: this answer is for nobody.
    if (generation != m_searchGeneration || m_ended)
        co_return;
    // A failure or a null keeps the rows of the last search.
    if (!reply || !reply->value) {
        emit searchAnswered();
        co_return;
    }
    QList<Item> rows;
    for (const Hit &hit : *reply->value)
        if (std::optional<Item> row = messageItem(hit))
            rows << std::move(*row);
    setMessages(std::move(rows));
    emit searchAnswered();
}
