#pragma once
// The account panes the service backs: Devices, Memory, Members and Connectors. Each loads what it
// shows when built (the window builds a pane each time it is selected) and shows "Loading…" until
// then; each change is one request followed by a full reload, never a local edit.

#include "platform/boundtask.h"
#include "settings/accountrecords.h"
#include "settings/settingsenv.h"

#include <QDateTime>
#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
namespace settingsform {
class Form;
class Section;
} // namespace settingsform

// What the account panes share: the form, the red error line, the rows and "Loading…".
class AccountPane : public QWidget {
    Q_OBJECT
public:
    std::optional<QString> error() const { return m_error; }
    // The clock the rows' relative times are read against; tests pin it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

signals:
    // After every load, whatever its outcome.
    void loaded();

protected:
    AccountPane(SettingsEnv env, QWidget *parent);
    void setError(std::optional<QString> error);
    // Replaces the rows; `loading` shows "Loading…" instead.
    void clearRows();
    void addRow(QWidget *row);
    void showLoading(bool loading);
    void showEmpty(const QString &text); // a secondary line in place of rows; empty hides it
    // A trailing button in a section of its own under the list.
    QPushButton *addTrailingButton(const QString &text);

    SettingsEnv m_env;
    settingsform::Form *m_form = nullptr;
    settingsform::Section *m_list = nullptr;

private:
    std::optional<QString> m_error;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_loading = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};

class DevicesPane : public AccountPane {
    Q_OBJECT
public:
    explicit DevicesPane(SettingsEnv env, QWidget *parent = nullptr);
    const std::optional<QList<Device>> &devices() const { return m_devices; }

    // The writes, each one request then a reload.
    void rename(const Device &device, const QString &newName);
    void signOut(const Device &device);
    void signOutOthers();
    void setMacRun(const Device &device, const QString &value);
    // The dialogs the row menu and the button open (returned for tests).
    QWidget *openRename(const Device &device);
    QWidget *openSignOut(const Device &device);
    QWidget *openSignOutOthers();

private:
    BoundTask load();
    BoundTask send(QString path, QByteArray method, std::optional<QJsonObject> body);
    void showDevices();

    std::optional<QList<Device>> m_devices;
};

class MemoryPane : public AccountPane {
    Q_OBJECT
public:
    explicit MemoryPane(SettingsEnv env, QWidget *parent = nullptr);
    const std::optional<QList<MemoryRow>> &rows() const { return m_rows; }
    void forget(const MemoryRow &row);
    void forgetAll();
    QWidget *openForgetAll();

private:
    BoundTask load();
    BoundTask remove(QString path);
    void showRows();

    std::optional<QList<MemoryRow>> m_rows;
    QPushButton *m_forgetAll = nullptr;
};

class MembersPane : public AccountPane {
    Q_OBJECT
public:
    explicit MembersPane(SettingsEnv env, QWidget *parent = nullptr);
    const std::optional<QList<OrgMember>> &members() const { return m_members; }
    void setRole(const OrgMember &member, const QString &role);
    void remove(const OrgMember &member);
    QWidget *openRemove(const OrgMember &member);

private:
    BoundTask load();
    BoundTask send(QString memberId, QByteArray method, std::optional<QString> role);
    void showMembers();

    std::optional<QList<OrgMember>> m_members;
};

class ConnectorsPane : public AccountPane {
    Q_OBJECT
public:
    explicit ConnectorsPane(SettingsEnv env, QWidget *parent = nullptr);
    const std::optional<QList<Connector>> &connectors() const { return m_connectors; }

private:
    BoundTask load();
    void showConnectors();

    std::optional<QList<Connector>> m_connectors;
};

// The web app's pages: the service origin and a fixed path under "/app".
QUrl webAppUrl(const QString &path = QStringLiteral("/app"));
