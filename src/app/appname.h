#pragma once
// The application's display name: set once at start-up by the application; empty until then
// (the notices then read without a name).

#include <QString>

QString appName();
void setAppName(const QString &name);
