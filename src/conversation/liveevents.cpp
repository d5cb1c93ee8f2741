#include "conversation/liveevents.h"

#include <QJsonObject>

#include <algorithm>

namespace {

// Kinds whose events mean something changed that the list cannot show by patching.
bool isRefetchKind(const QString &kind)
{
    return kind == QLatin1String("reset") || kind.startsWith(QLatin1String("approval."))
           || kind.startsWith(QLatin1String("question.")) || kind.startsWith(QLatin1String("secret."));
}

// Run kinds whose unknown message means the list is behind the server.
bool reloadsWhenMissing(const QString &kind)
{
    return kind == QLatin1String("run.start") || kind == QLatin1String("text.delta") || kind == QLatin1String("run.end")
           || kind == QLatin1String("run.error");
}

qsizetype indexOf(const QList<Message> &messages, const QString &id)
{
    const auto it = std::find_if(messages.cbegin(), messages.cend(), [&](const Message &m) { return m.id == id; });
    return it == messages.cend() ? -1 : qsizetype(it - messages.cbegin());
}

} // namespace

std::optional<RunPayload> RunPayload::read(const QByteArray &data)
{
    const auto value = JSON::parseValue(data);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    bool readable = true;
    const auto member = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString()) {
            readable = false;
            return std::nullopt;
        }
        return v.toString();
    };
    RunPayload p;
    p.message_id = member("message_id");
    p.text = member("text");
    p.error = member("error");
    p.status = member("status");
    p.connector = member("connector");
    p.tool = member("tool");
    if (!readable)
        return std::nullopt;
    return p;
}

std::optional<QString> liveStatusText(const std::optional<QString> &tool, const std::optional<QString> &connector)
{
    if (!tool)
        return std::nullopt;
    if (*tool == QLatin1String("web_search"))
        return QStringLiteral("Searching the web\u2026");
    if (*tool == QLatin1String("mac.run"))
        return QStringLiteral("Running on this computer\u2026");
    QString text = QStringLiteral("Working \u00B7 ");
    if (connector)
        text += *connector + QStringLiteral(" \u203A ");
    text += *tool + QChar(0x2026);
    return text;
}

bool applyEvent(QList<Message> &messages, const QString &kind, const QString &data, KeyStyle messageKeys)
{
    if (isRefetchKind(kind))
        return true;

    const QByteArray bytes = data.toUtf8();
    if (kind == QLatin1String("changed") && bytes.contains(R"("what":"inbox")"))
        return true;

    if (kind == QLatin1String("message.new")) {
        auto incoming = decodeJsonText<Message>(bytes, messageKeys);
        if (!incoming)
            return false;
        const qsizetype at = indexOf(messages, incoming->id);
        if (at < 0) {
            messages.append(std::move(*incoming));
        } else {
            // The event carries the message as stored; the quote shown with it may only be local.
            if (!incoming->replyToPreview)
                incoming->replyToPreview = messages.at(at).replyToPreview;
            messages[at] = std::move(*incoming);
        }
        return false;
    }

    const auto payload = RunPayload::read(bytes);
    if (!payload || !payload->message_id)
        return false;
    const qsizetype at = indexOf(messages, *payload->message_id);
    if (at < 0)
        return reloadsWhenMissing(kind);

    Message &m = messages[at];
    if (kind == QLatin1String("run.start")) {
        m.status = QStringLiteral("processing");
    } else if (kind == QLatin1String("tool.start")) {
        m.liveTool = liveStatusText(payload->tool, payload->connector);
    } else if (kind == QLatin1String("tool.end") || kind == QLatin1String("tool.blocked")) {
        m.liveTool.reset();
    } else if (kind == QLatin1String("text.delta")) {
        // Each delta carries the whole reply so far.
        m.content = payload->text.value_or(QString());
        m.status = QStringLiteral("processing");
    } else if (kind == QLatin1String("run.error")) {
        m.liveTool.reset();
        m.status = QStringLiteral("failed");
        m.error = payload->error;
        return true;
    } else if (kind == QLatin1String("run.end")) {
        m.status = payload->status.value_or(QStringLiteral("completed"));
        m.liveTool.reset();
        return true;
    }
    return false;
}
