#pragma once
// The summary the home-screen widget reads from "widget-snapshot.json" in the app-group folder:
// the needs count, the first needs, the pinned bots and every bot with its last message.

#include "client/models.h"
#include "session/needs.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct WidgetSnapshot {
    struct Item {
        QString name;
        QString color;
        QString shape;
        QString summary;
        std::optional<QString> bot;
        std::optional<QString> thread;
        std::optional<QString> room;
        std::optional<QString> kind;
        std::optional<QString> id;
        friend bool operator==(const Item &, const Item &) = default;
    };
    struct Pin {
        QString id;
        QString name;
        QString color;
        QString shape;
        std::optional<bool> primary;
        std::optional<QString> line;
        std::optional<QDateTime> at;
        friend bool operator==(const Pin &, const Pin &) = default;
    };

    qint64 count = 0;
    QList<Item> items;
    QList<Pin> bots;
    std::optional<QList<Pin>> all;

    friend bool operator==(const WidgetSnapshot &, const WidgetSnapshot &) = default;

    // What the snapshot is built from.
    struct Inputs {
        const SessionNeeds &needs;
        const QList<Bot> &bots;
        const std::optional<QStringList> &pinnedBots;
        std::optional<QString> userId;
        bool canApprove = false;
    };
    static WidgetSnapshot build(const Inputs &in);

    // UTF-8 JSON, no line breaks; absent optional fields are left out; "at" is whole seconds
    // since 2001-01-01T00:00:00Z.
    QByteArray toJson() const;
    static std::optional<WidgetSnapshot> fromJson(const QByteArray &json);

    // Whitespace runs folded to single blanks, cut to `limit` user-perceived characters.
    static QString collapse(const QString &text, int limit);
    // The time of a last message: the date and time of a stamp such as
    // "2025-03-04T05:06:07.891+02:00", read with its zone (UTC when it has none) and without
    // its fraction of a second.
    static std::optional<QDateTime> parseAt(const QString &createdAt);

    // "<app group>/widget-snapshot.json"; empty when the folder is unavailable.
    static QString fileURL();
    static void removeFile();
    // Stores the widget's copy of the session cookie under "cookie", or removes it.
    static void shareCookie(const std::optional<QString> &cookie);
};
