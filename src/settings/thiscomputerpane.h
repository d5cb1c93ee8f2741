#pragma once
// This Computer: whether bots may run commands here (this session's run policy on the service),
// which coding-agent tools are installed and signed in, and the last commands bots ran here.

#include "platform/boundtask.h"
#include "settings/accountrecords.h"
#include "settings/settingsenv.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
namespace settingsform {
class Form;
class Section;
} // namespace settingsform

class ThisComputerPane : public QWidget {
    Q_OBJECT
public:
    struct RunSetting {
        QString id;
        QString value;
    };
    explicit ThisComputerPane(SettingsEnv env, QWidget *parent = nullptr);

    const std::optional<RunSetting> &macRun() const { return m_macRun; }
    const std::optional<QList<EngineState>> &engines() const { return m_engines; }
    const std::optional<QList<RecentRun>> &runs() const { return m_runs; }
    std::optional<QString> error() const { return m_error; }

    void setMacRun(const QString &value);
    void checkEngines();
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // The default look-up: the device jobs' own, tool by tool, in the order claude, codex, grok.
    static QList<EngineState> lookUpEngines();

signals:
    void macRunChanged();
    void enginesChecked();
    void runsLoaded();

private:
    BoundTask loadMacRun();
    BoundTask sendMacRun(QString id, QString value);
    BoundTask loadRuns();
    void showMacRun();
    void showEngines();
    void showRuns();

    SettingsEnv m_env;
    std::optional<RunSetting> m_macRun;
    std::optional<QList<EngineState>> m_engines;
    std::optional<QList<RecentRun>> m_runs;
    std::optional<QString> m_error;
    quint64 m_policyWrites = 0;
    settingsform::Form *m_form = nullptr;
    settingsform::Section *m_commands = nullptr;
    QComboBox *m_policy = nullptr;
    QLabel *m_errorLabel = nullptr;
    settingsform::Section *m_engineSection = nullptr;
    QWidget *m_engineRows = nullptr;
    QPushButton *m_checkAgain = nullptr;
    settingsform::Section *m_runSection = nullptr;
    QWidget *m_runRows = nullptr;
};
