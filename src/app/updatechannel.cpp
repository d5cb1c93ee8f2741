#include "app/updatechannel.h"

#include "platform/preferences.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace UpdateChannel {

QSet<QString> allowedChannels(const Preferences &prefs)
{
    // Exact text only: "Beta" or " beta" fall back to the default channel.
    if (prefs.stringValue(QStringLiteral("updateChannel")) == QStringLiteral("beta"))
        return {QStringLiteral("beta")};
    return {};
}

QSet<QString> allowedChannels()
{
    return allowedChannels(*Preferences::instance());
}

void checkForUpdates(const std::function<void()> &check)
{
    if (check) {
        check();
        return;
    }
    // Without a feed there is nothing to check; say so rather than stay silent.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"),
                                QStringLiteral("This build of Vantrel has no update feed to check."), QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    ui::themeDialog(box);
    box->open();
}

} // namespace UpdateChannel
