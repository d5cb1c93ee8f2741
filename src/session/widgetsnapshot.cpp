#include "session/widgetsnapshot.h"

#include "platform/appgroup.h"
#include "platform/privatefile.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <cmath>

namespace {

const QDateTime &reference()
{
    static const QDateTime r(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return r;
}

std::optional<QString> str(const JSON &v, const char *key)
{
    const auto f = v.subscript(QLatin1String(key));
    return f && f->isString() ? std::optional<QString>(f->toString()) : std::nullopt;
}

std::optional<QString> nestedStr(const JSON &v, const char *object, const char *key)
{
    const auto o = v.subscript(QLatin1String(object));
    return o ? str(*o, key) : std::nullopt;
}

struct Context {
    QHash<QString, const Bot *> botsById;
    std::optional<QString> userId;
    bool canApprove = false;
};

WidgetSnapshot::Item baseItem(const Context &ctx, const JSON &e)
{
    WidgetSnapshot::Item item{
        QStringLiteral("A bot"), QStringLiteral("gris"), QStringLiteral("idle"), {}, {}, {}, {}, {}, {}};
    if (!e.isObject())
        return item;
    item.bot = str(e, "bot_id");
    if (!item.bot)
        item.bot = nestedStr(e, "bot", "id");
    const Bot *bot = item.bot ? ctx.botsById.value(*item.bot) : nullptr;
    if (auto n = str(e, "bot_name"))
        item.name = *n;
    else if (auto bn = nestedStr(e, "bot", "name"))
        item.name = *bn;
    else if (bot)
        item.name = bot->name;
    if (bot) {
        item.color = bot->color;
        item.shape = bot->shape;
    }
    item.thread = str(e, "thread_id");
    item.room = str(e, "room_id");
    return item;
}

QList<JSON> inboxArray(const JSON &inbox, const char *key)
{
    QList<JSON> out;
    if (auto a = inbox.subscript(QLatin1String(key)); a && a->isArray())
        for (const QJsonValue &v : a->toArray())
            out << JSON(v);
    return out;
}

QJsonObject pinJson(const WidgetSnapshot::Pin &p)
{
    QJsonObject o{{QStringLiteral("id"), p.id},
                  {QStringLiteral("name"), p.name},
                  {QStringLiteral("color"), p.color},
                  {QStringLiteral("shape"), p.shape}};
    if (p.primary)
        o.insert(QStringLiteral("primary"), *p.primary);
    if (p.line)
        o.insert(QStringLiteral("line"), *p.line);
    if (p.at)
        o.insert(QStringLiteral("at"), double(reference().secsTo(*p.at)));
    return o;
}

QJsonObject itemJson(const WidgetSnapshot::Item &i)
{
    QJsonObject o{{QStringLiteral("name"), i.name},
                  {QStringLiteral("color"), i.color},
                  {QStringLiteral("shape"), i.shape},
                  {QStringLiteral("summary"), i.summary}};
    const std::pair<const char *, const std::optional<QString> *> optional[] = {
        {"bot", &i.bot}, {"thread", &i.thread}, {"room", &i.room}, {"kind", &i.kind}, {"id", &i.id}};
    for (const auto &[key, value] : optional)
        if (*value)
            o.insert(QLatin1String(key), **value);
    return o;
}

} // namespace

QString WidgetSnapshot::collapse(const QString &text, int limit)
{
    QString folded;
    folded.reserve(text.size());
    bool space = false;
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            space = !folded.isEmpty();
            continue;
        }
        if (space)
            folded.append(u' ');
        space = false;
        folded.append(ch);
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, folded);
    int graphemes = 0;
    qsizetype pos = 0;
    while (graphemes < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return folded;
        pos = next;
        ++graphemes;
    }
    return folded.left(pos);
}

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Whether `text` has ASCII digits at every '9' of `form` and the same character elsewhere.
bool fits(QStringView text, QStringView form)
{
    if (text.size() < form.size())
        return false;
    for (qsizetype i = 0; i < form.size(); ++i) {
        if (form[i] == u'9' ? !isDigit(text[i]) : text[i] != form[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<QDateTime> WidgetSnapshot::parseAt(const QString &createdAt)
{
    // "yyyy-MM-ddTHH:mm:ss", then a fraction and a zone ("Z", "+hh:mm" or "+hhmm") that may be
    // missing; what follows is not read. Read by hand: a snapshot is built before the first
    // window has painted.
    const QStringView text(createdAt);
    if (!fits(text, u"9999-99-99T99:99:99"))
        return std::nullopt;
    qsizetype at = 19;
    if (at + 1 < text.size() && text[at] == u'.' && isDigit(text[at + 1])) {
        at += 2;
        while (at < text.size() && isDigit(text[at]))
            ++at;
    }
    QStringView zone;
    const QStringView rest = text.sliced(at);
    if (rest.startsWith(u'Z'))
        zone = rest.first(1);
    else if (fits(rest, u"+99:99") || fits(rest, u"-99:99"))
        zone = rest.first(6);
    else if (fits(rest, u"+9999") || fits(rest, u"-9999"))
        zone = rest.first(5);
    // Read as UTC from the start: as local time, a stamp in the local spring-forward gap
    // would not exist.
    const QDate date(text.first(4).toInt(), text.sliced(5, 2).toInt(), text.sliced(8, 2).toInt());
    const QTime time(text.sliced(11, 2).toInt(), text.sliced(14, 2).toInt(), text.sliced(17, 2).toInt());
    const QDateTime t(date, time, QTimeZone::utc());
    if (!date.isValid() || !time.isValid() || !t.isValid())
        return std::nullopt;
    int offset = 0;
    if (!zone.isEmpty() && zone != u"Z") {
        const int hours = zone.sliced(1, 2).toInt();
        const int minutes = zone.last(2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    return t.addSecs(-offset);
}

WidgetSnapshot WidgetSnapshot::build(const Inputs &in)
{
    Context ctx;
    ctx.userId = in.userId;
    ctx.canApprove = in.canApprove;
    for (const Bot &b : in.bots)
        if (!ctx.botsById.contains(b.id))
            ctx.botsById.insert(b.id, &b);

    WidgetSnapshot s;
    QList<Item> items;
    const auto summary = [](const QString &text) { return collapse(text, 140); };

    for (const JSON &e : in.needs.approvals) {
        Item item = baseItem(ctx, e);
        item.summary = summary(QStringLiteral("Wants to use ") + str(e, "tool").value_or(QStringLiteral("a tool")));
        bool mayDecide = false;
        if (auto forUser = str(e, "requested_for"))
            mayDecide = ctx.userId && *ctx.userId == *forUser;
        else
            mayDecide = ctx.canApprove;
        if (mayDecide) {
            item.kind = QStringLiteral("tool_approval");
            const QString id = e.itemID();
            if (!id.isEmpty())
                item.id = id;
        }
        items << item;
    }
    for (const JSON &e : inboxArray(in.needs.inbox, "approvals")) {
        Item item = baseItem(ctx, e);
        std::optional<QString> connector = str(e, "connector_name");
        if (!connector)
            connector = str(e, "connector");
        if (!connector)
            connector = nestedStr(e, "connector", "name");
        item.summary = summary(QStringLiteral("Wants to use ") + connector.value_or(QStringLiteral("a connector")));
        const auto canDecide = e.subscript(QStringLiteral("can_decide"));
        const bool mayDecide = canDecide && canDecide->isBool() ? canDecide->toBool() : ctx.canApprove;
        if (mayDecide) {
            item.kind = QStringLiteral("access_request");
            const QString id = e.itemID();
            if (!id.isEmpty())
                item.id = id;
        }
        items << item;
    }
    for (const JSON &e : in.needs.secrets) {
        Item item = baseItem(ctx, e);
        item.summary = summary(QStringLiteral("Needs a key: ") + str(e, "name").value_or(QString()));
        items << item;
    }
    for (const JSON &e : in.needs.questions) {
        Item item = baseItem(ctx, e);
        item.summary = summary(str(e, "question").value_or(QString()));
        items << item;
    }
    for (const JSON &e : inboxArray(in.needs.inbox, "questions")) {
        Item item = baseItem(ctx, e);
        const auto content = e.subscript(QStringLiteral("content"));
        item.summary = summary(content ? content->text() : QString());
        items << item;
    }
    for (const JSON &e : inboxArray(in.needs.inbox, "failures")) {
        Item item = baseItem(ctx, e);
        item.summary = summary(str(e, "error").value_or(QStringLiteral("Reply failed")));
        items << item;
    }
    for (const JSON &e : mentionsIn(in.needs.inbox)) {
        Item item = baseItem(ctx, e);
        if (e.isObject()) {
            if (auto speaker = e.subscript(QStringLiteral("speaker")))
                item.name = speaker->text();
            if (auto t = nestedStr(e, "thread", "id"))
                item.thread = t;
            if (auto r = nestedStr(e, "room", "id"))
                item.room = r;
        }
        const auto content = e.subscript(QStringLiteral("content"));
        item.summary = summary(content ? content->text() : QString());
        items << item;
    }
    s.items = items.mid(0, 4);
    s.count = needsCount(in.needs);

    const auto isPinned = [&](const Bot &b) { return in.pinnedBots ? in.pinnedBots->contains(b.id) : b.pinned; };
    QList<const Bot *> chosen;
    for (const Bot &b : in.bots)
        if (isPinned(b) && chosen.size() < 4)
            chosen << &b;
    if (chosen.isEmpty())
        for (qsizetype i = 0; i < in.bots.size() && i < 4; ++i)
            chosen << &in.bots[i];
    for (const Bot *b : chosen)
        s.bots << Pin{b->id, b->name, b->color, b->shape, {}, {}, {}};

    QList<Pin> all;
    all.reserve(in.bots.size());
    for (const Bot &b : in.bots) {
        Pin p{b.id, b.name, b.color, b.shape, b.isPrimary, {}, {}};
        if (b.lastMessage) {
            p.line = collapse(b.lastMessage->content, 140);
            if (b.lastMessage->createdAt)
                p.at = parseAt(*b.lastMessage->createdAt);
        }
        all << p;
    }
    s.all = all;
    return s;
}

QByteArray WidgetSnapshot::toJson() const
{
    QJsonArray itemArray, botArray;
    for (const Item &i : items)
        itemArray << itemJson(i);
    for (const Pin &p : bots)
        botArray << pinJson(p);
    QJsonObject o{{QStringLiteral("count"), double(count)},
                  {QStringLiteral("items"), itemArray},
                  {QStringLiteral("bots"), botArray}};
    if (all) {
        QJsonArray allArray;
        for (const Pin &p : *all)
            allArray << pinJson(p);
        o.insert(QStringLiteral("all"), allArray);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

WidgetSnapshot::Item readItem(const ObjectReader &r)
{
    return {r.req<QString>("name"),    r.req<QString>("color"), r.req<QString>("shape"),
            r.req<QString>("summary"), r.opt<QString>("bot"),   r.opt<QString>("thread"),
            r.opt<QString>("room"),    r.opt<QString>("kind"),  r.opt<QString>("id")};
}

WidgetSnapshot::Pin readPin(const ObjectReader &r)
{
    WidgetSnapshot::Pin p{r.req<QString>("id"),
                          r.req<QString>("name"),
                          r.req<QString>("color"),
                          r.req<QString>("shape"),
                          r.opt<bool>("primary"),
                          r.opt<QString>("line"),
                          {}};
    if (auto at = r.opt<double>("at"))
        p.at = reference().addSecs(qint64(std::llround(*at)));
    return p;
}

template <class T, class F>
QList<T> readList(const QJsonValue &v, F read)
{
    if (!v.isArray())
        throw DecodeFailure{QStringLiteral("expected an array")};
    QList<T> out;
    for (const QJsonValue &e : v.toArray())
        out << read(ObjectReader(e, KeyStyle::Literal, "WidgetSnapshot"));
    return out;
}

} // namespace

std::optional<WidgetSnapshot> WidgetSnapshot::fromJson(const QByteArray &json)
{
    const auto value = JSON::parseValue(json);
    if (!value)
        return std::nullopt;
    try {
        ObjectReader r(*value, KeyStyle::Literal, "WidgetSnapshot");
        WidgetSnapshot s;
        s.count = r.req<qint64>("count");
        s.items = readList<Item>(r.raw("items"), readItem);
        s.bots = readList<Pin>(r.raw("bots"), readPin);
        const QJsonValue all = r.raw("all");
        if (!all.isUndefined() && !all.isNull())
            s.all = readList<Pin>(all, readPin);
        return s;
    } catch (const DecodeFailure &) {
        return std::nullopt;
    }
}

QString WidgetSnapshot::fileURL()
{
    return appgroup::filePath(QStringLiteral("widget-snapshot.json"));
}

void WidgetSnapshot::removeFile()
{
    const QString path = fileURL();
    if (!path.isEmpty())
        QFile::remove(path);
}

void WidgetSnapshot::shareCookie(const std::optional<QString> &cookie)
{
    if (cookie)
        appgroup::setValue(QStringLiteral("cookie"), *cookie);
    else
        appgroup::remove(QStringLiteral("cookie"));
}
