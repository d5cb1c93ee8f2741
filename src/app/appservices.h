#pragma once
// What the application builds once and hands to every main window it opens, and each window on to
// the screens inside it: the process's image service, the cards of subsystems above the chat,
// whether the on-device language model can summarise, and the updater. An empty one shows or does
// nothing.

#include "chat/chataccessories.h"
#include "composer/languagemodel.h"
#include "images/imageservice.h"

#include <QPointer>

#include <functional>
#include <optional>

struct AppServices {
    QPointer<ImageService> images;
    ChatAccessories chatAccessories;
    // The device jobs that float over a main window; `open` shows a bot's chat, on a thread when given.
    std::function<QWidget *(std::function<void(const QString &bot, const std::optional<QString> &thread)> open,
                            QWidget *parent)>
        floatingJobs;
    // The local language model of drafts and summaries; none: neither is offered.
    QPointer<LanguageModel> languageModel;
    // Asked every time a window's commands are re-evaluated; none: no model can summarise.
    std::function<bool()> languageModelAvailable;
    // What "Check for Updates…" does; none: it says this build has no feed to check.
    std::function<void()> checkForUpdates;
};
