#include "client/plainpreview.h"

#include <QStringList>

#include <md4c.h>

namespace {

struct Collector {
    QByteArray text;
};

QByteArray decodeEntity(const char *s, unsigned size)
{
    const QByteArray entity(s, int(size));
    if (entity.startsWith("&#")) {
        bool ok = false;
        const bool hex = entity.size() > 3 && (entity.at(2) == 'x' || entity.at(2) == 'X');
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QStringLiteral("\uFFFD").toUtf8();
        const char32_t c = code;
        return QString::fromUcs4(&c, 1).toUtf8();
    }
    static const struct {
        const char *name;
        const char *text;
    } named[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"&nbsp;", "\xC2\xA0"},
        {"&copy;", "\xC2\xA9"},
        {"&reg;", "\xC2\xAE"},
        {"&hellip;", "\xE2\x80\xA6"},
        {"&mdash;", "\xE2\x80\x94"},
        {"&ndash;", "\xE2\x80\x93"},
    };
    for (const auto &e : named)
        if (entity == e.name)
            return e.text;
    return entity; // unknown names stay as written
}

int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    switch (type) {
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
        c->text.append(' ');
        break;
    case MD_TEXT_NULLCHAR:
        c->text.append("\xEF\xBF\xBD");
        break;
    case MD_TEXT_ENTITY:
        c->text.append(decodeEntity(text, size));
        break;
    default:
        c->text.append(text, int(size));
        break;
    }
    return 0;
}

int onBlock(MD_BLOCKTYPE, void *, void *)
{
    return 0;
}
int onSpan(MD_SPANTYPE, void *, void *)
{
    return 0;
}

std::optional<QString> visibleText(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    Collector collector;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = onBlock;
    parser.leave_block = onBlock;
    parser.enter_span = onSpan;
    parser.leave_span = onSpan;
    parser.text = onText;
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &collector) != 0)
        return std::nullopt;
    return QString::fromUtf8(collector.text);
}

} // namespace

QString plainPreview(const QString &markdown)
{
    // Split at line feeds only where they stand alone: a CR LF pair is one character to a
    // reader, so CR LF text stays one line.
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        if (markdown.at(i) == u'\n' && !(i > 0 && markdown.at(i - 1) == u'\r')) {
            if (i > start)
                lines << markdown.mid(start, i - start);
            start = i + 1;
        }
    }
    if (start < markdown.size())
        lines << markdown.mid(start);

    QStringList reduced;
    for (const QString &line : std::as_const(lines)) {
        if (line.startsWith(QLatin1String("```")))
            continue;
        reduced << visibleText(line).value_or(line);
    }

    const QString joined = reduced.join(u' ');
    QString out;
    out.reserve(joined.size());
    bool pendingSpace = false;
    for (const QChar ch : joined) {
        if (ch.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(u' ');
        pendingSpace = false;
        out.append(ch);
    }
    return out;
}
