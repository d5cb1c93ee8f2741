#pragma once
// The bots and users the pin-rule tests write their cases with.

#include "client/models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <string>

namespace pinbots {

// "a,b*,c": bots a, b and c in that order, b the primary one.
inline QList<Bot> botsFrom(const QString &list)
{
    QList<Bot> bots;
    for (QString id : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        Bot b;
        if (id.endsWith(QLatin1Char('*'))) {
            id.chop(1);
            b.isPrimary = true;
        }
        b.id = id;
        b.name = id.toUpper();
        b.role = QStringLiteral("Helper");
        b.color = QStringLiteral("bleu");
        b.shape = QStringLiteral("idle");
        bots << b;
    }
    return bots;
}

inline std::string botsJson(const QList<Bot> &bots)
{
    QJsonArray array;
    for (const Bot &b : bots) {
        QJsonObject o{{"id", b.id},      {"name", b.name},   {"role", b.role},
                      {"pinned", false}, {"color", b.color}, {"shape", b.shape}};
        if (b.isPrimary)
            o.insert(QStringLiteral("is_primary"), *b.isPrimary);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

inline Me user(const QString &id)
{
    Me me;
    me.user = Me::User{id, id + QStringLiteral("@example.test"), id};
    return me;
}

} // namespace pinbots
