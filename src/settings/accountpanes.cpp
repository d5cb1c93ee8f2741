#include "settings/accountpanes.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "session/session.h"
#include "settings/settingsform.h"
#include "ui/buttontext.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/plaintext.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace settingsform;

namespace {

QLabel *secondary(const QString &text, QWidget *parent, ui::TextStyle style = ui::TextStyle::callout)
{
    QLabel *label = plainLabel(text, parent);
    label->setFont(ui::font(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAccessibleName(text);
    return label;
}

// A filled dot of the given colour.
class Dot : public QWidget {
public:
    Dot(int size, QColor color, QWidget *parent) : QWidget(parent), m_color(std::move(color))
    {
        setFixedSize(size, size);
    }
    void setColor(QColor color)
    {
        m_color = std::move(color);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color.isValid() ? m_color : Theme::muted());
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// The symbol of a kind of device: a computer, a phone or a globe.
class DeviceGlyph : public QWidget {
public:
    DeviceGlyph(QString symbol, QWidget *parent) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(24, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::muted(), 1.5));
        p.setBrush(Qt::NoBrush);
        if (m_symbol == QLatin1String("desktopcomputer")) {
            p.drawRoundedRect(QRectF(3, 2, 18, 12), 2, 2);
            p.drawLine(QPointF(12, 14), QPointF(12, 17));
            p.drawLine(QPointF(8, 17.5), QPointF(16, 17.5));
        } else if (m_symbol == QLatin1String("iphone")) {
            p.drawRoundedRect(QRectF(7.5, 1.5, 9, 17), 2, 2);
            p.drawLine(QPointF(10.5, 16), QPointF(13.5, 16));
        } else {
            p.drawEllipse(QRectF(4, 2, 16, 16));
            p.drawEllipse(QRectF(8.5, 2, 7, 16));
            p.drawLine(QPointF(4, 10), QPointF(20, 10));
        }
    }

private:
    QString m_symbol;
};

// A round tile with a letter in it (avatars, connector initials).
QLabel *initialTile(const QString &letter, int size, qreal radius, QWidget *parent)
{
    QLabel *tile = plainLabel(letter, parent);
    tile->setFixedSize(size, size);
    tile->setAlignment(Qt::AlignCenter);
    tile->setFont(ui::font(size < 25 ? ui::TextStyle::caption : ui::TextStyle::body, QFont::DemiBold));
    tile->setObjectName(QStringLiteral("tile"));
    tile->setStyleSheet(
        QStringLiteral("QLabel#tile { border-radius: %1px; background: palette(midlight); }").arg(radius));
    return tile;
}

QWidget *rowWidget(QWidget *parent, QHBoxLayout **layout, int spacing)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(spacing);
    *layout = h;
    return row;
}

// A message box that confirms a destructive step; `act` runs on its destructive button only,
// which Return never presses: Cancel is the default.
QMessageBox *confirm(QWidget *parent, const QString &title, const QString &message, const QString &button,
                     std::function<void()> act)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    if (!message.isEmpty())
        box->setInformativeText(message);
    auto *yes = new QPushButton(box);
    ui::setLiteralText(yes, button);
    yes->setAutoDefault(false);
    yes->setObjectName(QStringLiteral("confirm"));
    box->addButton(yes, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(yes, &QPushButton::clicked, parent, std::move(act));
    ui::themeDialog(box);
    box->open();
    return box;
}

QColor policyless()
{
    return {};
}

} // namespace

QUrl webAppUrl(const QString &path)
{
    return serviceUrl(path);
}

// ---- AccountPane

AccountPane::AccountPane(SettingsEnv env, QWidget *parent) : QWidget(parent), m_env(std::move(env))
{
    m_form = new Form;
    m_form->inScrollArea(this);
    m_list = m_form->addSection();
    m_errorLabel = errorLabel();
    m_list->addWidget(m_errorLabel);
    m_loading = secondaryLabel(QStringLiteral("Loading\u2026"));
    m_loading->setObjectName(QStringLiteral("loading"));
    m_list->addWidget(m_loading);
    m_empty = secondaryLabel({});
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->hide();
    m_list->addWidget(m_empty);
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_list->addWidget(m_rows);
}

void AccountPane::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    showError(m_errorLabel, m_error);
    m_list->update();
}

void AccountPane::clearRows()
{
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void AccountPane::addRow(QWidget *row)
{
    if (m_rowsLayout->count() > 0) {
        auto *line = new QFrame(m_rows);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("color: palette(midlight);"));
        m_rowsLayout->addWidget(line);
    }
    row->setParent(m_rows);
    m_rowsLayout->addWidget(row);
}

void AccountPane::showLoading(bool loading)
{
    m_loading->setVisible(loading);
    m_list->update();
}

void AccountPane::showEmpty(const QString &text)
{
    m_empty->setText(text);
    m_empty->setAccessibleName(text);
    m_empty->setVisible(!text.isEmpty());
}

QPushButton *AccountPane::addTrailingButton(const QString &text)
{
    Section *section = m_form->addSection();
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    h->addStretch(1);
    auto *button = new QPushButton(row);
    ui::setLiteralText(button, text);
    button->setAutoDefault(false);
    h->addWidget(button);
    section->addWidget(row);
    return button;
}

// ---- Devices

DevicesPane::DevicesPane(SettingsEnv env, QWidget *parent) : AccountPane(std::move(env), parent)
{
    QPushButton *all = addTrailingButton(QStringLiteral("Sign Out of All Other Devices\u2026"));
    all->setObjectName(QStringLiteral("signOutOthers"));
    connect(all, &QPushButton::clicked, this, [this] { openSignOutOthers(); });
    load();
}

BoundTask DevicesPane::load()
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto reply = co_await session->request<DeviceSessions>(endpoints::sessions);
    if (reply) {
        m_devices = devicerules::ordered(reply->value);
        setError(std::nullopt);
    } else {
        setError(reply.error().description());
        if (!m_devices)
            m_devices = QList<Device>();
    }
    showDevices();
    emit loaded();
}

BoundTask DevicesPane::send(QString path, QByteArray method, std::optional<QJsonObject> body)
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto reply = co_await session->request<JSON>(path, method, body);
    setError(reply ? std::nullopt : std::optional<QString>(reply.error().description()));
    co_await load();
}

void DevicesPane::rename(const Device &device, const QString &newName)
{
    send(endpoints::session(device.id), "PATCH", QJsonObject{{QStringLiteral("name"), newName}});
}

void DevicesPane::signOut(const Device &device)
{
    send(endpoints::session(device.id), "DELETE", std::nullopt);
}

void DevicesPane::signOutOthers()
{
    send(endpoints::sessions, "DELETE", std::nullopt);
}

void DevicesPane::setMacRun(const Device &device, const QString &value)
{
    send(endpoints::session(device.id), "PATCH", QJsonObject{{QStringLiteral("mac_run"), value}});
}

QWidget *DevicesPane::openRename(const Device &device)
{
    auto *dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("renameDevice"));
    dialog->setWindowTitle(QStringLiteral("Rename Device"));
    dialog->setLabelText(QStringLiteral("Name"));
    dialog->setTextValue(device.deviceName.value_or(QString()));
    dialog->setOkButtonText(QStringLiteral("Rename"));
    ui::themeDialog(dialog);
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this, device](const QString &name) { rename(device, name); });
    dialog->open();
    return dialog;
}

QWidget *DevicesPane::openSignOut(const Device &device)
{
    return confirm(this, QStringLiteral("Sign out %1?").arg(devicerules::displayName(device)), {},
                   QStringLiteral("Sign Out"), [this, device] { signOut(device); });
}

QWidget *DevicesPane::openSignOutOthers()
{
    return confirm(this, QStringLiteral("Sign out of all other devices?"),
                   QStringLiteral("Only this computer stays signed in."), QStringLiteral("Sign Out"),
                   [this] { signOutOthers(); });
}

void DevicesPane::showDevices()
{
    clearRows();
    showLoading(!m_devices);
    if (!m_devices)
        return;
    const QDateTime now = this->now();
    for (const Device &device : std::as_const(*m_devices)) {
        QHBoxLayout *h = nullptr;
        QWidget *row = rowWidget(nullptr, &h, 10);
        row->setObjectName(QStringLiteral("device:") + device.id);
        const devicerules::Kind kind = devicerules::kind(device.client);
        h->addWidget(new DeviceGlyph(kind.symbol, row));
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        QLabel *title = plainLabel(devicerules::title(device), row);
        title->setObjectName(QStringLiteral("title"));
        text->addWidget(title);
        auto *statusRow = new QHBoxLayout;
        statusRow->setSpacing(6);
        const bool online = devicerules::isOnline(device, now);
        statusRow->addWidget(new Dot(7, online ? QColor(52, 199, 89) : Theme::muted(), row));
        QLabel *status = secondary(devicerules::status(device, now), row);
        status->setObjectName(QStringLiteral("status"));
        statusRow->addWidget(status, 1);
        text->addLayout(statusRow);
        h->addLayout(text, 1);
        if (device.client == QStringLiteral("Mac")) {
            auto *policy = new QComboBox(row);
            policy->setObjectName(QStringLiteral("commands"));
            policy->setAccessibleName(QStringLiteral("Commands"));
            policy->setToolTip(QStringLiteral("Bots running commands on this computer"));
            for (const RunPolicy &p : runPolicies)
                policy->addItem(QString::fromLatin1(p.label), QString::fromLatin1(p.value));
            policy->setCurrentIndex(policy->findData(device.macRun.value_or(QStringLiteral("ask"))));
            connect(policy, &QComboBox::activated, this, [this, policy, device](int index) {
                const QString value = policy->itemData(index).toString();
                if (value == device.macRun.value_or(QStringLiteral("ask")))
                    return; // the value shown again: nothing to send
                // The picker shows the service's value until the reload brings the new one.
                const QSignalBlocker block(policy);
                policy->setCurrentIndex(policy->findData(device.macRun.value_or(QStringLiteral("ask"))));
                setMacRun(device, value);
            });
            h->addWidget(policy);
        }
        auto *more = new QToolButton(row);
        more->setObjectName(QStringLiteral("more"));
        more->setAccessibleName(QStringLiteral("More"));
        more->setIcon(ui::glyphIcon(ui::Glyph::more, Theme::muted()));
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(more);
        menu->addAction(QStringLiteral("Rename\u2026"), this, [this, device] { openRename(device); });
        if (!device.current.value_or(false)) {
            menu->addSeparator();
            menu->addAction(QStringLiteral("Sign Out\u2026"), this, [this, device] { openSignOut(device); });
        }
        more->setMenu(menu);
        h->addWidget(more);
        addRow(row);
    }
}

// ---- Memory

MemoryPane::MemoryPane(SettingsEnv env, QWidget *parent) : AccountPane(std::move(env), parent)
{
    m_forgetAll = addTrailingButton(QStringLiteral("Forget Everything\u2026"));
    m_forgetAll->setObjectName(QStringLiteral("forgetAll"));
    m_forgetAll->setEnabled(false);
    connect(m_forgetAll, &QPushButton::clicked, this, [this] { openForgetAll(); });
    load();
}

BoundTask MemoryPane::load()
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto reply = co_await session->request<std::optional<QList<MemoryRow>>>(endpoints::myMemory);
    if (reply) {
        m_rows = reply->value;
        setError(std::nullopt);
    } else {
        setError(reply.error().description());
        if (!m_rows)
            m_rows = QList<MemoryRow>();
    }
    showRows();
    emit loaded();
}

BoundTask MemoryPane::remove(QString path)
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    const QByteArray method = "DELETE"; // named before the co_await, for GCC 12
    auto reply = co_await session->request<JSON>(path, method);
    // An empty or unreadable reply to a deletion still means it was done.
    const bool done = reply || reply.error().kind() == Error::Kind::Decode;
    setError(done ? std::nullopt : std::optional<QString>(reply.error().description()));
    co_await load();
}

void MemoryPane::forget(const MemoryRow &row)
{
    remove(endpoints::memory(row.id));
}

void MemoryPane::forgetAll()
{
    remove(endpoints::myMemory);
}

QWidget *MemoryPane::openForgetAll()
{
    return confirm(this, QStringLiteral("Forget everything Vantrel remembers about you?"), {},
                   QStringLiteral("Forget Everything"), [this] { forgetAll(); });
}

void MemoryPane::showRows()
{
    clearRows();
    showLoading(!m_rows);
    showEmpty(m_rows && m_rows->isEmpty() ? QStringLiteral("Vantrel hasn't remembered anything yet.") : QString());
    m_forgetAll->setEnabled(m_rows && !m_rows->isEmpty());
    if (!m_rows)
        return;
    for (const MemoryRow &item : std::as_const(*m_rows)) {
        QHBoxLayout *h = nullptr;
        QWidget *row = rowWidget(nullptr, &h, 8);
        row->setObjectName(QStringLiteral("memory:") + item.id);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        QLabel *content = plainLabel(item.content, row);
        content->setObjectName(QStringLiteral("content"));
        content->setWordWrap(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->addWidget(content);
        const QString detail = memoryrules::detail(item);
        if (!detail.isEmpty()) {
            QLabel *line = secondary(detail, row, ui::TextStyle::caption);
            line->setObjectName(QStringLiteral("detail"));
            text->addWidget(line);
        }
        h->addLayout(text, 1);
        auto *trash = new ui::GlyphButton(ui::Glyph::close, QStringLiteral("Forget"), row);
        trash->setObjectName(QStringLiteral("forget"));
        trash->setToolTip(QStringLiteral("Forget"));
        trash->setAccessibleDescription(item.content.left(200));
        connect(trash, &QAbstractButton::clicked, this, [this, item] { forget(item); });
        h->addWidget(trash, 0, Qt::AlignVCenter);
        addRow(row);
    }
}

// ---- Members

MembersPane::MembersPane(SettingsEnv env, QWidget *parent) : AccountPane(std::move(env), parent)
{
    // The header: what the pane is about, and Invite, which only the web app does.
    Section *about = m_form->addSection({}, true);
    auto *header = new QWidget;
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(0, 8, 0, 4);
    h->addWidget(plainLabel(QStringLiteral("People in your company and their roles."), header), 1);
    auto *invite = new QPushButton(QStringLiteral("Invite\u2026"), header);
    invite->setObjectName(QStringLiteral("invite"));
    invite->setAutoDefault(false);
    connect(invite, &QPushButton::clicked, this,
            [this] { m_env.open(webAppUrl(QStringLiteral("/app/settings/members"))); });
    h->addWidget(invite);
    about->addWidget(header);
    const std::pair<const char *, const char *> legend[] = {
        {"Owner", "everything"},
        {"Admin", "members, connectors, approve any request, edit any bot or room"},
        {"Member", "own bots and rooms, request access"},
    };
    // The legend is one block: its lines sit together, without the rows' hairlines between them.
    auto *legendBox = new QWidget;
    auto *lv = new QVBoxLayout(legendBox);
    lv->setContentsMargins(0, 0, 0, 8);
    lv->setSpacing(2);
    for (const auto &[role, what] : legend) {
        auto *line = new QLabel(QStringLiteral("<b>%1</b> \u00b7 %2").arg(QLatin1String(role), QLatin1String(what)),
                                legendBox);
        line->setTextFormat(Qt::RichText); // our own fixed text
        line->setFont(ui::font(ui::TextStyle::callout));
        line->setForegroundRole(QPalette::PlaceholderText);
        line->setWordWrap(true);
        line->setAccessibleName(QStringLiteral("%1 · %2").arg(QLatin1String(role), QLatin1String(what)));
        lv->addWidget(line);
    }
    about->addWidget(legendBox);
    if (m_env.session)
        connect(m_env.session->account(), &Account::meChanged, this, &MembersPane::showMembers);
    load();
}

BoundTask MembersPane::load()
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto reply = co_await session->request<std::optional<QList<OrgMember>>>(endpoints::members);
    if (reply) {
        m_members = reply->value;
    } else {
        setError(reply.error().description());
        if (!m_members)
            m_members = QList<OrgMember>();
    }
    showMembers();
    emit loaded();
}

BoundTask MembersPane::send(QString memberId, QByteArray method, std::optional<QString> role)
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    std::optional<QJsonObject> body;
    if (role)
        body = QJsonObject{{QStringLiteral("role"), *role}};
    auto reply = co_await session->request<JSON>(endpoints::member(memberId), method, body);
    setError(reply ? std::nullopt : std::optional<QString>(reply.error().description()));
    co_await load();
}

void MembersPane::setRole(const OrgMember &member, const QString &role)
{
    send(member.id, "PUT", role);
}

void MembersPane::remove(const OrgMember &member)
{
    send(member.id, "DELETE", std::nullopt);
}

QWidget *MembersPane::openRemove(const OrgMember &member)
{
    return confirm(this, QStringLiteral("Remove %1?").arg(member.name.value_or(member.email)),
                   QStringLiteral("They lose access to this company."), QStringLiteral("Remove"),
                   [this, member] { remove(member); });
}

void MembersPane::showMembers()
{
    clearRows();
    showLoading(!m_members);
    if (!m_members)
        return;
    const std::optional<Me> me = m_env.session ? m_env.session->account()->me() : std::nullopt;
    for (const OrgMember &member : std::as_const(*m_members)) {
        const memberrules::Controls c = memberrules::controls(member, me);
        QHBoxLayout *h = nullptr;
        QWidget *row = rowWidget(nullptr, &h, 8);
        row->setObjectName(QStringLiteral("member:") + member.id);
        auto *nameBox = new QWidget(row);
        nameBox->setFixedWidth(140);
        auto *nh = new QHBoxLayout(nameBox);
        nh->setContentsMargins(0, 0, 0, 0);
        nh->setSpacing(8);
        nh->addWidget(initialTile(memberrules::initial(member), 24, 12, nameBox));
        QLabel *name = plainLabel(memberrules::label(member, me), nameBox);
        name->setObjectName(QStringLiteral("name"));
        nh->addWidget(name, 1);
        h->addWidget(nameBox);
        QLabel *email = secondary(member.email, row, ui::TextStyle::body);
        email->setObjectName(QStringLiteral("email"));
        email->setMinimumWidth(60);
        email->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(email, 1);
        QWidget *roleBox = nullptr;
        if (c.picker) {
            auto *picker = new QComboBox(row);
            picker->setObjectName(QStringLiteral("role"));
            picker->setAccessibleName(QStringLiteral("Role"));
            picker->addItem(QStringLiteral("Member"), QStringLiteral("member"));
            picker->addItem(QStringLiteral("Admin"), QStringLiteral("admin"));
            picker->setCurrentIndex(picker->findData(member.role));
            connect(picker, &QComboBox::activated, this, [this, picker, member](int index) {
                const QString role = picker->itemData(index).toString();
                if (role == member.role)
                    return; // the role shown again: nothing to send
                const QSignalBlocker block(picker);
                picker->setCurrentIndex(picker->findData(member.role));
                setRole(member, role);
            });
            roleBox = picker;
        } else {
            QLabel *role = plainLabel(memberrules::capitalized(member.role), row);
            role->setObjectName(QStringLiteral("roleText"));
            roleBox = role;
        }
        roleBox->setFixedWidth(110);
        h->addWidget(roleBox);
        auto *trash = new ui::GlyphButton(ui::Glyph::close, QStringLiteral("Remove"), row);
        trash->setObjectName(QStringLiteral("remove"));
        trash->setToolTip(QStringLiteral("Remove"));
        trash->setCellSize({24, 24});
        trash->setEnabled(c.remove);
        // A locked row keeps the button's place, but nobody sees or reaches it.
        if (!c.remove) {
            trash->setGlyphColor(Qt::transparent);
            trash->setFocusPolicy(Qt::NoFocus);
        }
        connect(trash, &QAbstractButton::clicked, this, [this, member] { openRemove(member); });
        h->addWidget(trash);
        addRow(row);
    }
}

// ---- Connectors

ConnectorsPane::ConnectorsPane(SettingsEnv env, QWidget *parent) : AccountPane(std::move(env), parent)
{
    QPushButton *add = addTrailingButton(QStringLiteral("Add a Connector\u2026"));
    add->setObjectName(QStringLiteral("addConnector"));
    connect(add, &QPushButton::clicked, this,
            [this] { m_env.open(webAppUrl(QStringLiteral("/app/settings/connectors"))); });
    load();
}

BoundTask ConnectorsPane::load()
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto reply = co_await session->request<std::optional<QList<Connector>>>(endpoints::connectors);
    m_connectors = reply && reply->value ? *reply->value : QList<Connector>();
    showConnectors();
    emit loaded();
}

void ConnectorsPane::showConnectors()
{
    clearRows();
    showLoading(!m_connectors);
    showEmpty(m_connectors && m_connectors->isEmpty() ? QStringLiteral("No connectors yet") : QString());
    if (!m_connectors)
        return;
    const QDateTime now = this->now();
    for (const Connector &connector : std::as_const(*m_connectors)) {
        QHBoxLayout *h = nullptr;
        QWidget *row = rowWidget(nullptr, &h, 10);
        row->setObjectName(QStringLiteral("connector:") + connector.id);
        h->addWidget(initialTile(initialOf(connector.name), 26, 6, row));
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        QLabel *name = plainLabel(connector.name, row);
        name->setObjectName(QStringLiteral("name"));
        text->addWidget(name);
        if (const std::optional<QDateTime> checked = accounttime::parseStamp(connector.lastCheckedAt)) {
            QLabel *synced = secondary(QStringLiteral("Last synced ") + accounttime::relative(*checked, now), row);
            synced->setObjectName(QStringLiteral("synced"));
            text->addWidget(synced);
        }
        h->addLayout(text, 1);
        const connectorrules::Pill pill = connectorrules::pill(connector.status, connector.lastError);
        auto *pillBox = new QWidget(row);
        pillBox->setObjectName(QStringLiteral("pill"));
        pillBox->setMaximumWidth(180);
        ui::setPlainToolTip(pillBox, pill.help);
        auto *ph = new QHBoxLayout(pillBox);
        ph->setContentsMargins(0, 0, 0, 0);
        ph->setSpacing(6);
        QColor tone;
        switch (pill.tone) {
        case connectorrules::Tone::green:
            tone = QColor(52, 199, 89);
            break;
        case connectorrules::Tone::red:
            tone = Theme::danger();
            break;
        case connectorrules::Tone::orange:
            tone = QColor(255, 149, 0);
            break;
        case connectorrules::Tone::secondary:
            tone = policyless();
            break;
        }
        ph->addWidget(new Dot(7, tone, pillBox));
        auto *label = new ui::LinesLabel(1, pillBox);
        label->setObjectName(QStringLiteral("pillLabel"));
        label->setText(pill.label);
        label->setAccessibleName(pill.label);
        label->setFont(ui::font(ui::TextStyle::callout));
        label->setColor(pill.tone == connectorrules::Tone::red ? Theme::danger() : Theme::muted());
        ph->addWidget(label, 1);
        h->addWidget(pillBox);
        auto *manage = new QPushButton(QStringLiteral("Manage\u2026"), row);
        manage->setObjectName(QStringLiteral("manage"));
        manage->setAutoDefault(false);
        connect(manage, &QPushButton::clicked, this, [this] { m_env.open(webAppUrl()); });
        h->addWidget(manage);
        addRow(row);
    }
}
