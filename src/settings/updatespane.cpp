#include "settings/updatespane.h"

#include "platform/preferences.h"
#include "platform/updater.h"
#include "settings/appversion.h"
#include "settings/copybutton.h"
#include "settings/settingsform.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QFontDatabase>
#include <QPushButton>

using namespace settingsform;

namespace {
const QString channelKey = QStringLiteral("updateChannel");
}

UpdatesPane::UpdatesPane(SettingsEnv env, QWidget *parent) : QWidget(parent), m_env(std::move(env))
{
    auto *form = new Form;
    form->inScrollArea(this);

    Section *first = form->addSection();
    m_channel = new QComboBox;
    m_channel->setObjectName(QStringLiteral("channel"));
    m_channel->addItem(QStringLiteral("Production"), QStringLiteral("production"));
    m_channel->addItem(QStringLiteral("Beta"), QStringLiteral("beta"));
    const QString stored = m_env.prefs().stringValue(channelKey).value_or(QStringLiteral("production"));
    m_channel->setCurrentIndex(std::max(0, m_channel->findData(stored)));
    connect(m_channel, &QComboBox::activated, this, [this](int index) {
        const QString value = m_channel->itemData(index).toString();
        const bool changed = m_env.prefs().stringValue(channelKey).value_or(QStringLiteral("production")) != value;
        m_env.prefs().setValue(channelKey, value);
        // A change to Beta looks for what that channel offers at once, without asking the user.
        if (changed && value == QLatin1String("beta") && m_env.updater)
            m_env.updater->checkInBackground();
    });
    first->addRow(QStringLiteral("Update channel"), m_channel,
                  QStringLiteral("Beta builds ship more often and may be rough."));

    m_automatic = first->addSwitch(QStringLiteral("Automatic updates"));
    m_automatic->setObjectName(QStringLiteral("automatic"));
    m_automatic->setChecked(m_env.updater && m_env.updater->automaticallyChecks());
    m_automatic->setEnabled(m_env.updater != nullptr);
    connect(m_automatic, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_env.updater)
            m_env.updater->setAutomaticallyChecks(on);
    });

    auto *version = new QWidget;
    auto *vh = new QHBoxLayout(version);
    vh->setContentsMargins(0, 0, 0, 0);
    vh->setSpacing(6);
    QLabel *text = plainLabel(appVersion(), version);
    text->setObjectName(QStringLiteral("version"));
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAccessibleName(appVersion());
    vh->addWidget(text);
    auto *copy = new CopyButton(appVersion(), version);
    copy->setObjectName(QStringLiteral("copyVersion"));
    vh->addWidget(copy);
    first->addRow(QStringLiteral("Version"), version);
    version->setAccessibleName(QStringLiteral("Version"));

    Section *second = form->addSection();
    auto *row = new QWidget;
    auto *rh = new QHBoxLayout(row);
    rh->setContentsMargins(0, 8, 0, 8);
    rh->addStretch(1);
    auto *check = new QPushButton(QStringLiteral("Check for Updates\u2026"), row);
    check->setObjectName(QStringLiteral("checkForUpdates"));
    check->setAutoDefault(false);
    check->setEnabled(m_env.updater != nullptr);
    connect(check, &QPushButton::clicked, this, [this] {
        if (m_env.updater)
            m_env.updater->checkForUpdates();
    });
    rh->addWidget(check);
    second->addWidget(row);
}

void connectUpdatePrompts(Updater *updater, std::function<void(const QUrl &)> openUrl)
{
    QObject::connect(updater, &Updater::checked, updater,
                     [updater, openUrl = std::move(openUrl)](const Updater::Result &result, bool userInitiated) {
        // A background check speaks only when it found something newer.
        if (!userInitiated && result.outcome != Updater::Outcome::newer)
            return;
        QWidget *parent = QApplication::activeWindow();
        auto *box = new QMessageBox(parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("Software Update"));
        box->setTextFormat(Qt::PlainText);
        box->setObjectName(QStringLiteral("updatePrompt"));
        switch (result.outcome) {
        case Updater::Outcome::newer: {
            const Updater::Release &r = *result.release;
            box->setIcon(QMessageBox::Information);
            box->setText(QStringLiteral("Vantrel %1 is available.").arg(r.version));
            box->setInformativeText(QStringLiteral("You have version %1.").arg(updater->runningVersion()));
            if (r.page.isValid()) {
                QPushButton *open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
                QObject::connect(open, &QPushButton::clicked, box, [openUrl, page = r.page] {
                    if (openUrl)
                        openUrl(page);
                    else
                        QDesktopServices::openUrl(page);
                });
            }
            box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
            break;
        }
        case Updater::Outcome::upToDate:
            box->setIcon(QMessageBox::Information);
            box->setText(QStringLiteral("Vantrel is up to date."));
            box->setInformativeText(
                QStringLiteral("Version %1 is the newest version available.").arg(updater->runningVersion()));
            box->addButton(QMessageBox::Ok);
            break;
        case Updater::Outcome::failed:
            box->setIcon(QMessageBox::Warning);
            box->setText(QStringLiteral("Couldn't check for updates."));
            box->setInformativeText(result.error);
            box->addButton(QMessageBox::Ok);
            break;
        }
        ui::themeDialog(box);
        box->open();
    });
}
