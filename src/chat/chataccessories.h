#pragma once
// What the chat window shows of subsystems above this folder: the need cards of a thread, the
// device-job cards above the composer and the device-job chips under the last message. The app
// hands each chat window its hooks; an empty hook shows nothing.

#include "client/models.h"

#include <QWidget>

#include <functional>
#include <optional>

struct ChatAccessories {
    // The need cards (tool approvals, questions) of one thread.
    using ThreadCards = std::function<QWidget *(const std::optional<QString> &thread, QWidget *parent)>;
    // The device-job cards of one thread and its bot.
    using JobCards =
        std::function<QWidget *(const std::optional<QString> &thread, const std::optional<Bot> &bot, QWidget *parent)>;
    // The device-job chips of one thread.
    using JobChips = std::function<QWidget *(const std::optional<QString> &thread, QWidget *parent)>;

    ThreadCards threadCards;
    JobCards jobCards;
    JobChips jobChips;
};
