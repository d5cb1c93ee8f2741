#pragma once
// What a palette row leads to: a bot or a room by id. The app turns it into its own selection;
// the palette never navigates itself.

#include <QString>

struct PaletteTarget {
    enum class Kind { bot, room };
    Kind kind = Kind::bot;
    QString id;

    static PaletteTarget bot(const QString &id) { return {Kind::bot, id}; }
    static PaletteTarget room(const QString &id) { return {Kind::room, id}; }
    bool isBot() const { return kind == Kind::bot; }
    bool isRoom() const { return kind == Kind::room; }

    // Its key in the recent list: "b:" or "r:" followed by the id.
    QString key() const { return (isBot() ? QStringLiteral("b:") : QStringLiteral("r:")) + id; }

    friend bool operator==(const PaletteTarget &, const PaletteTarget &) = default;
};
