#pragma once
// What the chat window shows of subsystems above this folder: the need cards of a thread, the
// device-job cards above the composer and the device-job chips under the last message. The app
// hands each chat window its hooks; an empty hook shows nothing. The chat makes the cards and
// chips once per thread: they keep what the user does in them (a typed answer, its focus, open
// output) while the bot writes and the bot list reloads.

#include "client/models.h"

#include <QWidget>

#include <functional>
#include <optional>

struct ChatAccessories {
    // The need cards (tool approvals, questions) of one thread.
    using ThreadCards = std::function<QWidget *(const std::optional<QString> &thread, QWidget *parent)>;
    // The device-job cards of one thread and its bot (its id, and its record once the chat has one).
    using JobCards = std::function<QWidget *(const std::optional<QString> &thread, const QString &botId,
                                             const std::optional<Bot> &bot, QWidget *parent)>;
    // Hands a newer record of the bot to cards that jobCards made, in place.
    using JobCardsBot = std::function<void(QWidget *cards, const std::optional<Bot> &bot)>;
    // The device-job chips of one thread and its bot.
    using JobChips =
        std::function<QWidget *(const std::optional<QString> &thread, const QString &botId, QWidget *parent)>;

    ThreadCards threadCards;
    JobCards jobCards;
    JobCardsBot jobCardsBot;
    JobChips jobChips;
};
