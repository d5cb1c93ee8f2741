#include "platform/appearance.h"

#include "platform/sessionbus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");

// The portal sends these settings as unsigned integers; other kinds count as absent.
std::optional<qint64> integerValue(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::ULongLong:
        return qint64(qMin(v.toULongLong(), quint64(1) << 62));
    default:
        return std::nullopt;
    }
}

} // namespace

Appearance *Appearance::create(QObject *parent)
{
    return new PortalAppearance(parent);
}

PortalAppearance::PortalAppearance(QObject *parent) : Appearance(parent) {}

PortalAppearance::PortalAppearance(const QDBusConnection &bus, QObject *parent) : Appearance(parent), m_bus(bus) {}

bool PortalAppearance::reduceMotion() const
{
    return m_reducedMotion.value_or(false) || m_animationsOff.value_or(false) || m_zeroDuration.value_or(false);
}

void PortalAppearance::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_bus) {
        listen(*m_bus);
        return;
    }
    sessionbus::whenReady(this, [this](const QDBusConnection &bus) { listen(bus); });
}

void PortalAppearance::listen(QDBusConnection bus)
{
    if (!bus.isConnected())
        return;
    bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("ReadAll"));
    call << QStringList{appearanceGroup, gnomeGroup, kdeGroup};
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalAppearance::onReadAll);
}

void PortalAppearance::onReadAll(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    m_read = true;
    const QDBusMessage reply = watcher->reply();
    // No portal, an old one, or a reply of another shape: keep the defaults.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return;
    const QVariant first = reply.arguments().constFirst();
    if (!first.canConvert<QDBusArgument>())
        return;
    const QDBusArgument arg = first.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a{sa{sv}}"))
        return;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString group;
        QVariantMap values;
        arg.beginMapEntry();
        arg >> group >> values;
        arg.endMapEntry();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            applySetting(group, it.key(), it.value());
    }
    arg.endMap();
}

void PortalAppearance::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    applySetting(group, key, value.variant());
}

QVariant PortalAppearance::unwrap(const QVariant &value)
{
    QVariant v = value;
    for (int depth = 0;
         depth < 4 && v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    return v;
}

Appearance::ColorScheme PortalAppearance::colorSchemeFrom(const QVariant &value)
{
    switch (integerValue(unwrap(value)).value_or(0)) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::NoPreference;
    }
}

void PortalAppearance::applySetting(const QString &group, const QString &key, const QVariant &value)
{
    const QVariant v = unwrap(value);
    const bool before = reduceMotion();
    if (group == appearanceGroup && key == QLatin1String("color-scheme")) {
        setScheme(colorSchemeFrom(v));
    } else if (group == appearanceGroup && key == QLatin1String("reduced-motion")) {
        m_reducedMotion = integerValue(v) == 1;
    } else if (group == gnomeGroup && key == QLatin1String("enable-animations")) {
        if (v.metaType().id() == QMetaType::Bool)
            m_animationsOff = !v.toBool();
    } else if (group == kdeGroup && key == QLatin1String("AnimationDurationFactor")) {
        // KDE keeps the value as text in its configuration; the portal may pass either form.
        bool ok = false;
        double factor = 1.0;
        if (v.metaType().id() == QMetaType::Double)
            factor = v.toDouble(&ok);
        else if (v.metaType().id() == QMetaType::QString)
            factor = v.toString().trimmed().toDouble(&ok);
        else if (const auto n = integerValue(v))
            factor = double(*n), ok = true;
        if (ok)
            m_zeroDuration = factor <= 0.0;
    }
    updateMotion(before);
}

void PortalAppearance::setScheme(ColorScheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
}

void PortalAppearance::updateMotion(bool before)
{
    const bool now = reduceMotion();
    if (now != before)
        emit reduceMotionChanged(now);
}
