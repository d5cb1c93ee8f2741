#pragma once
// Applying the run events of a thread's or room's event stream to the message list a window shows.
// Pure logic: the window owns the list, hands it in, stores it back and reloads when told to.

#include "client/decode.h"
#include "client/models.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The data of a run event, read under its literal wire keys. Absent and null members are absent;
// a member of any other non-string kind makes the whole payload unreadable.
struct RunPayload {
    std::optional<QString> message_id;
    std::optional<QString> text;
    std::optional<QString> error;
    std::optional<QString> status;
    std::optional<QString> connector;
    std::optional<QString> tool;

    // Absent when the data is not a JSON object of that form.
    static std::optional<RunPayload> read(const QByteArray &data);
    friend bool operator==(const RunPayload &, const RunPayload &) = default;
};

// Applies one event (its kind and data text) to `messages`, in place. `messageKeys` is how a
// "message.new" message is decoded (rooms convert snake_case, chats read keys literally).
// Returns true when the list can no longer be patched and the caller must reload from the
// server. Never fails: unreadable data leaves the list as it was.
bool applyEvent(QList<Message> &messages, const QString &kind, const QString &data,
                KeyStyle messageKeys = KeyStyle::Literal);

// The one-line text shown while a tool runs, absent without a tool.
std::optional<QString> liveStatusText(const std::optional<QString> &tool, const std::optional<QString> &connector);
