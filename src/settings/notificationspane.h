#pragma once
// Notifications: the local switches the inbox and the device jobs read ("notify.*"), quiet hours,
// muted bots, and the signed-in user's e-mail alerts on the service with a test e-mail. A key is
// written only when its control changes.

#include "client/decode.h"
#include "platform/boundtask.h"
#include "settings/settingsenv.h"

#include <QList>
#include <QTime>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTimeEdit;
struct Bot;
namespace settingsform {
class Section;
class Switch;
class Form;
} // namespace settingsform

// GET and PUT "/api/notifications/settings".
struct NotificationMail {
    static constexpr const char *typeName = "NotificationsPane.Mail";
    bool email = false;
    std::optional<bool> checkins;
    bool configured = false;
    std::optional<QString> address;
    static constexpr auto fields()
    {
        return std::tuple{field("email", &NotificationMail::email), field("checkins", &NotificationMail::checkins),
                          field("configured", &NotificationMail::configured),
                          field("address", &NotificationMail::address)};
    }
};

// POST "/api/notifications/test".
struct NotificationSent {
    static constexpr const char *typeName = "NotificationsPane.Sent";
    std::optional<QString> to;
    static constexpr auto fields() { return std::tuple{field("to", &NotificationSent::to)}; }
};

namespace notificationprefs {
// Minutes after midnight and the time of day a picker shows; out-of-range counts are folded into
// a day.
QTime timeOfMinutes(int minutes);
int minutesOfTime(const QTime &time);
// The muted ids in "notify.mutedBots" (split at ",", empty pieces dropped).
QStringList mutedIds(const QString &stored);
// The stored text after muting or unmuting one bot: the set's ids sorted and joined with ",".
QString withMuted(const QString &stored, const QString &botId, bool muted);
} // namespace notificationprefs

class NotificationsPane : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsPane(SettingsEnv env, QWidget *parent = nullptr);

    const std::optional<NotificationMail> &mail() const { return m_mail; }
    const std::optional<QString> &testNote() const { return m_testNote; }

    void setMail(const QString &key, bool value);
    void sendTest();

signals:
    // After each load, change and test, for tests and the accessibility layer.
    void mailChanged();
    void testNoteChanged();
    void botsLoaded();

private:
    BoundTask loadSettings();
    BoundTask putMail(QString key, bool value);
    BoundTask postTest(quint64 press);
    void showMail();
    void showBots(const QList<Bot> &bots);
    void showStored(const QString &key);
    bool isOn(const QString &key) const;

    SettingsEnv m_env;
    std::optional<NotificationMail> m_mail;
    std::optional<QString> m_testNote;
    quint64 m_testPresses = 0;
    settingsform::Form *m_form = nullptr;
    QList<std::pair<QString, settingsform::Switch *>> m_switches;
    settingsform::Section *m_email = nullptr;
    settingsform::Switch *m_mailSwitch = nullptr;
    QLabel *m_mailNote = nullptr;
    settingsform::Switch *m_checkins = nullptr;
    QWidget *m_testRow = nullptr;
    QPushButton *m_testButton = nullptr;
    QLabel *m_testNoteLabel = nullptr;
    settingsform::Switch *m_quiet = nullptr;
    QTimeEdit *m_from = nullptr;
    QTimeEdit *m_to = nullptr;
    settingsform::Section *m_muted = nullptr;
    QList<std::pair<QString, settingsform::Switch *>> m_mutedSwitches;
    bool m_botsAnswered = false;
};
