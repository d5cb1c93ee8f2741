#include "app/appname.h"

namespace {
QString &stored()
{
    static QString name;
    return name;
}
} // namespace

QString appName()
{
    return stored();
}

void setAppName(const QString &name)
{
    stored() = name;
}
