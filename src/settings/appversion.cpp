#include "settings/appversion.h"

#ifndef VANTREL_VERSION_SHORT
#define VANTREL_VERSION_SHORT ""
#endif
#ifndef VANTREL_VERSION_BUILD
#define VANTREL_VERSION_BUILD ""
#endif

namespace {

std::optional<QString> present(const char *value)
{
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

QString formatAppVersion(const std::optional<QString> &shortVersion, const std::optional<QString> &build)
{
    return shortVersion.value_or(QStringLiteral("?")) + QStringLiteral(" (") + build.value_or(QStringLiteral("?"))
           + u')';
}

QString appVersion()
{
    static const QString version = formatAppVersion(present(VANTREL_VERSION_SHORT), present(VANTREL_VERSION_BUILD));
    return version;
}
