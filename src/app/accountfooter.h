#pragma once
// The bar at the bottom of the sidebar: the signed-in user's initial and first name as a link to
// the Settings window, and the inbox button with the count of needs waiting for the user.

#include "inbox/inboxbutton.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class Navigator;
class Session;

// The capsule that opens Settings.
class AccountSettingsLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit AccountSettingsLink(QWidget *parent = nullptr);
    void setName(const QString &name);
    QString name() const { return m_name; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    FocusRing *m_ring;
};

class AccountFooter : public QWidget {
    Q_OBJECT
public:
    AccountFooter(const QString &name, qint64 inbox, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    qint64 inbox() const { return m_inbox; }
    void setInbox(qint64 count);
    AccountSettingsLink *settingsLink() const { return m_link; }
    InboxButton *inboxButton() const { return m_inboxButton; }
    // Where the inbox popover reads its rows and where choosing one leads.
    void connectInbox(Session *session, Navigator *navigator);
    static InboxButton::Navigation inboxNavigation(Navigator *navigator);

    // The first character of the name in upper case; empty for an empty name.
    static QString initial(const QString &name);
    // The first word of the name (split at spaces), or the whole name when it has none.
    static QString firstName(const QString &name);
    static QString accessibleLabel(const QString &name) { return name + QStringLiteral(", Settings"); }

signals:
    void settingsRequested();

private:
    QString m_name;
    qint64 m_inbox;
    AccountSettingsLink *m_link;
    InboxButton *m_inboxButton;
};
