#include "settings/generalpane.h"

#include "platform/globalshortcut.h"
#include "platform/preferences.h"
#include "platform/quickaskhotkey.h"
#include "session/session.h"
#include "settings/accountrecords.h"
#include "settings/copybutton.h"
#include "settings/settingsform.h"
#include "ui/buttontext.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace settingsform;

namespace {

const QString themeKey = QStringLiteral("theme");
const QString trayKey = QStringLiteral("showMenuBarIcon");

struct ThemeChoice {
    const char *value;
    const char *label;
};
constexpr ThemeChoice themeChoices[] = {{"light", "Light"}, {"dark", "Dark"}, {"system", "Auto"}};

QColor grey(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

void paintMiniWindow(QPainter &p, const QRectF &area, bool dark)
{
    p.fillRect(area, dark ? grey(0.15) : grey(0.97));
    p.fillRect(QRectF(area.left(), area.top(), 20, area.height()), dark ? grey(0.22) : grey(0.88));
    const QColor dots[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(dots[i]);
        p.drawEllipse(QRectF(area.left() + 5 + i * 6, area.top() + 5, 4, 4));
    }
    p.setBrush(Theme::accent());
    p.drawRoundedRect(QRectF(area.left() + 26, area.top() + 16, 32, 5), 2.5, 2.5);
    p.setBrush(dark ? grey(0.35) : grey(0.8));
    p.drawRoundedRect(QRectF(area.left() + 26, area.top() + 25, 24, 4), 2, 2);
}

// A theme choice: the thumbnail with its selection ring, and its label under it.
class ThemeButton : public QAbstractButton {
public:
    ThemeButton(const QString &value, const QString &label, QWidget *parent)
        : QAbstractButton(parent), m_value(value), m_thumb(new ThemeThumb(value, this))
    {
        ui::setLiteralText(this, label);
        setAccessibleName(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        m_thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_thumb->move(2, 2);
        setProperty("themeValue", value);
    }
    QSize sizeHint() const override { return {72, 50 + 6 + QFontMetrics(labelFont()).height()}; }

protected:
    QFont labelFont() const { return ui::font(ui::TextStyle::callout, isChecked() ? QFont::DemiBold : QFont::Normal); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(m_thumb->geometry()).adjusted(0, 0, 0, 0);
        QPainterPath path;
        path.addRoundedRect(ring, 8, 8);
        if (isChecked()) {
            p.setPen(QPen(Theme::accent(), 3));
            p.drawPath(path);
        } else {
            p.setPen(QPen(Theme::withAlpha(Theme::muted(), 0.3), 1));
            p.drawPath(path);
        }
        p.setFont(labelFont());
        p.setPen(isChecked() ? Theme::ink() : Theme::muted());
        p.drawText(QRectF(0, ring.bottom() + 6, width(), height() - ring.bottom() - 6), Qt::AlignHCenter | Qt::AlignTop,
                   accessibleName());
        if (hasFocus()) {
            p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.5), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    }

private:
    QString m_value;
    ThemeThumb *m_thumb;
};

} // namespace

ThemeThumb::ThemeThumb(const QString &mode, QWidget *parent) : QWidget(parent), m_mode(mode)
{
    setFixedSize(68, 46);
}

void ThemeThumb::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    paintMiniWindow(p, QRectF(rect()), m_mode == QLatin1String("dark"));
    if (m_mode == QLatin1String("system")) {
        // The dark window over the right half only.
        p.setClipRect(QRectF(width() / 2.0, 0, width() / 2.0, height()), Qt::IntersectClip);
        paintMiniWindow(p, QRectF(rect()), true);
    }
}

QString avatarInitial(const QString &displayName)
{
    return initialOf(displayName);
}

GeneralPane::GeneralPane(SettingsEnv env, QWidget *parent) : QWidget(parent), m_env(std::move(env))
{
    auto *form = new Form;
    form->inScrollArea(this);

    // ---- Account
    Section *account = form->addSection(QStringLiteral("Account"));
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    h->setSpacing(12);
    m_avatar = plainLabel({}, row);
    m_avatar->setObjectName(QStringLiteral("avatar"));
    m_avatar->setFixedSize(36, 36);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setFont(ui::font(ui::TextStyle::headline, QFont::DemiBold, QFont()));
    m_avatar->setStyleSheet(QStringLiteral("QLabel#avatar { border-radius: 18px; background: palette(midlight); }"));
    h->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = plainLabel({}, row);
    m_name->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
    m_name->setObjectName(QStringLiteral("name"));
    names->addWidget(m_name);
    auto *mailRow = new QHBoxLayout;
    mailRow->setSpacing(4);
    m_email = plainLabel({}, row);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setForegroundRole(QPalette::PlaceholderText);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mailRow->addWidget(m_email);
    auto *copy = new CopyButton(std::function<QString()>([s = m_env.session] {
                                    return s && s->account()->me() && s->account()->me()->user
                                               ? s->account()->me()->user->email
                                               : QString();
                                }),
                                row);
    copy->setObjectName(QStringLiteral("copyEmail"));
    mailRow->addWidget(copy);
    mailRow->addStretch(1);
    names->addLayout(mailRow);
    h->addLayout(names, 1);
    auto *signOut = new QPushButton(QStringLiteral("Sign Out"), row);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOut->setAutoDefault(false);
    connect(signOut, &QPushButton::clicked, this, [this] { m_env.runSignOut(); });
    h->addWidget(signOut);
    account->addWidget(row);
    if (m_env.session)
        connect(m_env.session->account(), &Account::meChanged, this, &GeneralPane::updateAccount);
    updateAccount();

    // ---- Appearance
    Section *appearance = form->addSection(QStringLiteral("Appearance"));
    auto *choices = new QWidget;
    auto *ch = new QHBoxLayout(choices);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->setSpacing(14);
    for (const ThemeChoice &c : themeChoices) {
        auto *button = new ThemeButton(QString::fromLatin1(c.value), QString::fromLatin1(c.label), choices);
        connect(button, &QAbstractButton::clicked, this, [this, value = QString::fromLatin1(c.value)] {
            m_env.prefs().setValue(themeKey, value);
            updateThemeChoices(); // a click on the chosen one changes nothing but its check
        });
        m_themeButtons.append(button);
        ch->addWidget(button);
    }
    appearance->addRow(QStringLiteral("Theme"), choices);
    choices->setAccessibleName(QStringLiteral("Theme"));
    updateThemeChoices();

    // ---- Startup
    Section *startup = form->addSection(QStringLiteral("Startup"));
    m_login = startup->addSwitch(QStringLiteral("Open at login"));
    m_login->setObjectName(QStringLiteral("openAtLogin"));
    connect(m_login, &QAbstractButton::clicked, this, [this](bool on) { setOpenAtLogin(on); });
    m_loginErrorLabel = plainLabel({});
    m_loginErrorLabel->setObjectName(QStringLiteral("loginError"));
    m_loginErrorLabel->setFont(ui::font(ui::TextStyle::caption));
    m_loginErrorLabel->setWordWrap(true);
    QPalette red = m_loginErrorLabel->palette();
    red.setColor(QPalette::WindowText, Theme::danger());
    m_loginErrorLabel->setPalette(red);
    startup->addWidget(m_loginErrorLabel);
    m_tray = startup->addSwitch(QStringLiteral("Show in system tray"),
                                QStringLiteral("Quick Ask's shortcut works either way."));
    m_tray->setObjectName(QStringLiteral("showInTray"));
    connect(m_tray, &QAbstractButton::clicked, this, [this](bool on) { m_env.prefs().setValue(trayKey, on); });
    // Shown: what the entry on disk says now.
    m_openAtLogin = m_env.autostart.isEnabled();
    updateStartup();

    // ---- Quick Ask
    Section *quickAsk = form->addSection(QStringLiteral("Quick Ask"));
    m_shortcut = new QComboBox;
    m_shortcut->setObjectName(QStringLiteral("shortcut"));
    for (const QuickAskHotkey::Choice &c : QuickAskHotkey::choices())
        m_shortcut->addItem(c.label, c.id);
    m_shortcut->addItem(QStringLiteral("Off"), QuickAskHotkey::off);
    connect(m_shortcut, &QComboBox::activated, this, [this](int index) {
        m_env.prefs().setValue(QuickAskHotkey::preferenceKey, m_shortcut->itemData(index).toString());
    });
    quickAsk->addRow(QStringLiteral("Shortcut"), m_shortcut);
    m_shortcutInUse = plainLabel({});
    m_shortcutInUse->setObjectName(QStringLiteral("shortcutInUse"));
    m_shortcutInUse->setFont(ui::font(ui::TextStyle::caption));
    m_shortcutInUse->setWordWrap(true);
    m_shortcutInUse->setPalette(red);
    quickAsk->addWidget(m_shortcutInUse);
    if (m_env.shortcut)
        connect(m_env.shortcut, &GlobalShortcut::stateChanged, this, &GeneralPane::updateShortcut);
    updateShortcut();

    // ---- Bot
    Section *bot = form->addSection(QStringLiteral("Bot"));
    QLabel *zone = plainLabel(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    zone->setObjectName(QStringLiteral("timezone"));
    zone->setForegroundRole(QPalette::PlaceholderText);
    zone->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bot->addRow(QStringLiteral("Timezone"), zone);

    connect(&m_env.prefs(), &Preferences::changed, this, [this](const QString &key) {
        if (key == themeKey) {
            updateThemeChoices();
            Theme::applyAppearance(m_env.prefs().stringValue(themeKey).value_or(QStringLiteral("system")));
        } else if (key == trayKey) {
            updateStartup();
        } else if (key == QuickAskHotkey::preferenceKey) {
            updateShortcut();
        }
    });
}

void GeneralPane::setOpenAtLogin(bool on)
{
    m_loginError = m_env.autostart.setEnabled(on);
    m_openAtLogin = m_env.autostart.isEnabled();
    updateStartup();
}

void GeneralPane::updateAccount()
{
    const std::optional<Me> me = m_env.session ? m_env.session->account()->me() : std::nullopt;
    const std::optional<Me::User> user = me ? me->user : std::nullopt;
    const QString email = user ? user->email : QString();
    const QString name = user ? user->name.value_or(email) : QString();
    m_avatar->setText(avatarInitial(name));
    m_avatar->setAccessibleName(name);
    m_name->setText(name);
    m_email->setText(email);
}

void GeneralPane::updateThemeChoices()
{
    const std::optional<QString> stored = m_env.prefs().stringValue(themeKey);
    const QString theme = m_env.prefs().contains(themeKey) ? stored.value_or(QString()) : QStringLiteral("system");
    for (QAbstractButton *b : std::as_const(m_themeButtons)) {
        b->setChecked(b->property("themeValue").toString() == theme);
        b->update();
    }
}

void GeneralPane::updateStartup()
{
    const QSignalBlocker block(m_login);
    m_login->setChecked(m_openAtLogin);
    m_loginErrorLabel->setText(m_loginError.value_or(QString()));
    m_loginErrorLabel->setVisible(m_loginError.has_value());
    m_loginErrorLabel->setAccessibleName(m_loginError.value_or(QString()));
    const QSignalBlocker blockTray(m_tray);
    m_tray->setChecked(m_env.prefs().boolValue(trayKey).value_or(true));
}

void GeneralPane::updateShortcut()
{
    const QString stored = m_env.prefs()
                               .stringValue(QuickAskHotkey::preferenceKey)
                               .value_or(m_env.prefs().contains(QuickAskHotkey::preferenceKey)
                                             ? QString()
                                             : QuickAskHotkey::defaultChoice);
    const QSignalBlocker block(m_shortcut);
    m_shortcut->setCurrentIndex(m_shortcut->findData(stored));
    // While the desktop will not give us the chord, it only looks chosen: say why.
    const std::optional<QuickAskHotkey::Choice> choice = QuickAskHotkey::choiceFor(stored);
    QString text;
    if (choice && m_env.shortcut) {
        switch (m_env.shortcut->refusal()) {
        case GlobalShortcut::Refusal::none:
            break;
        case GlobalShortcut::Refusal::taken:
            text = choice->label + QStringLiteral(" is in use by another program");
            break;
        case GlobalShortcut::Refusal::notAllowed:
            text = QStringLiteral("The desktop did not allow ") + choice->label;
            break;
        }
    }
    m_shortcutInUse->setText(text);
    m_shortcutInUse->setAccessibleName(text);
    m_shortcutInUse->setVisible(!text.isEmpty());
}
