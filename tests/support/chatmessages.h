#pragma once
// A plain text message as the widget tests of a conversation build them.

#include "client/models.h"

#include <optional>

namespace chatmessages {

inline Message msg(const QString &id, const QString &content, std::optional<QString> role = QStringLiteral("assistant"),
                   const QString &status = QStringLiteral("completed"))
{
    Message m;
    m.id = id;
    m.role = std::move(role);
    m.content = content;
    m.status = status;
    m.kind = QStringLiteral("text");
    return m;
}

} // namespace chatmessages
