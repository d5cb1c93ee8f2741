#include "settings/notificationspane.h"

#include "client/endpoints.h"
#include "inbox/inboxstore.h"
#include "platform/preferences.h"
#include "session/directory.h"
#include "session/session.h"
#include "settings/settingsform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include <set>

using namespace settingsform;

namespace {

const QString quietKey = QStringLiteral("notify.quiet");
const QString fromKey = QStringLiteral("notify.quietFrom");
const QString toKey = QStringLiteral("notify.quietTo");
const QString mutedKey = QStringLiteral("notify.mutedBots");
const QString badgeKey = QStringLiteral("notify.badge");

struct SwitchRow {
    const char *key;
    const char *title;
};
constexpr SwitchRow switchRows[] = {
    {"notify.approvals", "Show notifications for approvals"},
    {"notify.mentions", "Show notifications for mentions"},
    {"notify.badge", "Badge app icon"},
    {"notify.sound", "Play sound"},
};

} // namespace

namespace notificationprefs {

QTime timeOfMinutes(int minutes)
{
    const int m = ((minutes % 1440) + 1440) % 1440;
    return QTime(m / 60, m % 60);
}

int minutesOfTime(const QTime &time)
{
    return time.isValid() ? time.hour() * 60 + time.minute() : 0;
}

QStringList mutedIds(const QString &stored)
{
    return stored.split(u',', Qt::SkipEmptyParts);
}

QString withMuted(const QString &stored, const QString &botId, bool muted)
{
    std::set<QString> ids;
    for (const QString &id : mutedIds(stored))
        ids.insert(id);
    if (muted)
        ids.insert(botId);
    else
        ids.erase(botId);
    QStringList sorted(ids.begin(), ids.end());
    return sorted.join(u',');
}

} // namespace notificationprefs

NotificationsPane::NotificationsPane(SettingsEnv env, QWidget *parent) : QWidget(parent), m_env(std::move(env))
{
    m_form = new Form;
    m_form->inScrollArea(this);
    Preferences &prefs = m_env.prefs();

    // ---- Banners, badge and sound
    Section *top = m_form->addSection();
    for (const SwitchRow &row : switchRows) {
        const QString key = QString::fromLatin1(row.key);
        Switch *sw = top->addSwitch(QString::fromLatin1(row.title));
        sw->setObjectName(key);
        connect(sw, &QAbstractButton::clicked, this, [this, key](bool on) {
            m_env.prefs().setValue(key, on);
            // The badge follows its switch at once.
            if (key == badgeKey && m_env.inbox)
                m_env.inbox->updateDockBadge();
        });
        m_switches.append({key, sw});
    }

    // ---- Email (shown once the service's settings are known)
    m_email = m_form->addSection(QStringLiteral("Email"));
    m_mailSwitch = new Switch(QStringLiteral("Email me when a teammate is waiting on me"));
    m_mailSwitch->setObjectName(QStringLiteral("email"));
    QWidget *mailRow = m_email->addRow(QStringLiteral("Email me when a teammate is waiting on me"), m_mailSwitch,
                                       QStringLiteral(" "));
    m_mailNote = mailRow->findChild<QLabel *>(QStringLiteral("note"));
    connect(m_mailSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        showMail(); // shows the service's value until its answer replaces it
        setMail(QStringLiteral("email"), on);
    });
    m_checkins = new Switch(QStringLiteral("Morning check-ins from Vantrel"));
    m_checkins->setObjectName(QStringLiteral("checkins"));
    m_email->addRow(QStringLiteral("Morning check-ins from Vantrel"), m_checkins,
                    QStringLiteral("On weekday mornings, Vantrel messages you only when something is waiting on you."));
    connect(m_checkins, &QAbstractButton::clicked, this, [this](bool on) {
        showMail();
        setMail(QStringLiteral("checkins"), on);
    });
    m_testRow = new QWidget;
    auto *testLayout = new QHBoxLayout(m_testRow);
    testLayout->setContentsMargins(0, 8, 0, 8);
    m_testButton = new QPushButton(QStringLiteral("Send Test Email"), m_testRow);
    m_testButton->setObjectName(QStringLiteral("sendTest"));
    m_testButton->setAutoDefault(false);
    connect(m_testButton, &QPushButton::clicked, this, &NotificationsPane::sendTest);
    testLayout->addWidget(m_testButton);
    m_testNoteLabel = plainLabel({}, m_testRow);
    m_testNoteLabel->setObjectName(QStringLiteral("testNote"));
    m_testNoteLabel->setForegroundRole(QPalette::PlaceholderText);
    testLayout->addWidget(m_testNoteLabel, 1);
    m_email->addWidget(m_testRow);
    m_form->setSectionVisible(m_email, false);

    // ---- Quiet hours
    Section *quiet = m_form->addSection(QStringLiteral("Quiet hours"));
    m_quiet = quiet->addSwitch(QStringLiteral("Quiet hours"),
                               QStringLiteral("This computer shows no banners and plays no sound in this window. "
                                              "The app icon's badge still updates."));
    m_quiet->setObjectName(quietKey);
    connect(m_quiet, &QAbstractButton::clicked, this, [this](bool on) { m_env.prefs().setValue(quietKey, on); });
    const auto timeEdit = [this](const QString &key) {
        auto *edit = new QTimeEdit;
        edit->setObjectName(key);
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        connect(edit, &QTimeEdit::timeChanged, this, [this, key, edit](const QTime &time) {
            if (edit->property("showing").toBool())
                return;
            m_env.prefs().setValue(key, notificationprefs::minutesOfTime(time));
        });
        return edit;
    };
    m_from = timeEdit(fromKey);
    m_to = timeEdit(toKey);
    quiet->addRow(QStringLiteral("From"), m_from);
    quiet->addRow(QStringLiteral("To"), m_to);

    // ---- Muted bots (shown once the bots are known)
    m_muted = m_form->addSection(QStringLiteral("Muted bots"));
    m_form->setSectionVisible(m_muted, false);
    // The bots are the session directory's; once the pane's own load was answered, it follows them.
    if (m_env.session) {
        connect(m_env.session->directory(), &Directory::botsChanged, this, [this] {
            if (m_botsAnswered && m_env.session)
                showBots(m_env.session->directory()->bots());
        });
    }

    for (const QString &key : {QStringLiteral("notify.approvals"), QStringLiteral("notify.mentions"), badgeKey,
                               QStringLiteral("notify.sound"), quietKey, fromKey, toKey, mutedKey})
        showStored(key);
    connect(&prefs, &Preferences::changed, this, &NotificationsPane::showStored);

    loadSettings();
}

bool NotificationsPane::isOn(const QString &key) const
{
    return m_env.prefs().boolValue(key).value_or(key != quietKey);
}

void NotificationsPane::showStored(const QString &key)
{
    for (const auto &[k, sw] : std::as_const(m_switches)) {
        if (k == key) {
            const QSignalBlocker block(sw);
            sw->setChecked(isOn(key));
        }
    }
    if (key == quietKey) {
        const bool on = isOn(quietKey);
        const QSignalBlocker block(m_quiet);
        m_quiet->setChecked(on);
        m_from->setEnabled(on);
        m_to->setEnabled(on);
    } else if (key == fromKey || key == toKey) {
        QTimeEdit *edit = key == fromKey ? m_from : m_to;
        const std::optional<double> stored = m_env.prefs().numberValue(key);
        const int fallback = key == fromKey ? 1320 : 480;
        const int minutes = stored && *stored >= 0 && *stored < 1440 ? int(*stored) : fallback;
        edit->setProperty("showing", true);
        edit->setTime(notificationprefs::timeOfMinutes(minutes));
        edit->setProperty("showing", false);
    } else if (key == mutedKey) {
        const QStringList muted = notificationprefs::mutedIds(m_env.prefs().stringValue(mutedKey).value_or(QString()));
        for (const auto &[id, sw] : std::as_const(m_mutedSwitches)) {
            const QSignalBlocker block(sw);
            sw->setChecked(muted.contains(id));
        }
    }
}

void NotificationsPane::showMail()
{
    m_form->setSectionVisible(m_email, m_mail.has_value());
    if (!m_mail)
        return;
    const NotificationMail &mail = *m_mail;
    {
        const QSignalBlocker block(m_mailSwitch);
        m_mailSwitch->setChecked(mail.email);
        m_mailSwitch->setEnabled(mail.configured);
    }
    const QString note = mail.configured
                             ? QStringLiteral(
                                   "Sent to %1 when an approval, question or key request is still open after two "
                                   "minutes.")
                                   .arg(mail.address.value_or(QStringLiteral("your address")))
                             : QStringLiteral("Email is not set up on this server yet.");
    if (m_mailNote) {
        m_mailNote->setText(note);
        m_mailNote->setAccessibleName(note);
    }
    m_mailSwitch->setAccessibleDescription(note);
    {
        const QSignalBlocker block(m_checkins);
        m_checkins->setChecked(mail.checkins.value_or(true));
    }
    m_email->setRowVisible(m_testRow, mail.configured);
}

void NotificationsPane::showBots(const QList<Bot> &bots)
{
    qDeleteAll(m_muted->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_mutedSwitches.clear();
    for (const Bot &bot : bots) {
        Switch *sw = m_muted->addSwitch(bot.name);
        sw->setAccessibleName(QStringLiteral("Muted"));
        sw->setAccessibleDescription(bot.name);
        sw->setObjectName(QStringLiteral("muted:") + bot.id);
        connect(sw, &QAbstractButton::clicked, this, [this, id = bot.id](bool on) {
            m_env.prefs().setValue(mutedKey,
                                   notificationprefs::withMuted(m_env.prefs().stringValue(mutedKey).value_or(QString()),
                                                                id, on));
        });
        m_mutedSwitches.append({bot.id, sw});
    }
    showStored(mutedKey);
    m_form->setSectionVisible(m_muted, !bots.isEmpty());
    emit botsLoaded();
}

BoundTask NotificationsPane::loadSettings()
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto settings = co_await session->request<std::optional<NotificationMail>>(endpoints::notificationSettings);
    m_mail = settings ? settings->value : std::nullopt;
    showMail();
    emit mailChanged();
    if (!session)
        co_return;
    // Asked through the directory, so the answer fills the list every view reads; a failed or
    // null answer shows no bots here.
    m_botsAnswered = co_await session->directory()->loadBots();
    showBots(m_botsAnswered && session ? session->directory()->bots() : QList<Bot>());
}

void NotificationsPane::setMail(const QString &key, bool value)
{
    putMail(key, value);
}

BoundTask NotificationsPane::putMail(QString key, bool value)
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    QJsonObject body;
    body.insert(key, value);
    const QByteArray method = "PUT"; // named before the co_await, for GCC 12
    auto reply = co_await session->request<std::optional<NotificationMail>>(endpoints::notificationSettings, method,
                                                                            body);
    if (reply && reply->value) {
        m_mail = reply->value;
    } else {
        if (!session)
            co_return;
        auto reload = co_await session->request<std::optional<NotificationMail>>(endpoints::notificationSettings);
        m_mail = reload ? reload->value : std::nullopt;
    }
    showMail();
    emit mailChanged();
}

void NotificationsPane::sendTest()
{
    m_testNote = QStringLiteral("Sending\u2026");
    m_testNoteLabel->setText(*m_testNote);
    emit testNoteChanged();
    postTest(++m_testPresses);
}

BoundTask NotificationsPane::postTest(quint64 press)
{
    Q_UNUSED(press)
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    const QByteArray method = "POST"; // named before the co_await, for GCC 12
    auto reply = co_await session->request<std::optional<NotificationSent>>(endpoints::notificationTest, method);
    // Of overlapping presses, the reply that arrives last sets the note.
    if (reply && reply->value)
        m_testNote = QStringLiteral("Sent to ") + reply->value->to.value_or(QStringLiteral("you"));
    else
        m_testNote = QStringLiteral("Couldn't send");
    m_testNoteLabel->setText(*m_testNote);
    m_testNoteLabel->setAccessibleName(*m_testNote);
    emit testNoteChanged();
}
