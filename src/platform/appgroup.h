#pragma once
// The folder this app shares with its home-screen widget: "<data home>/group.com.zorvane.vantrel/"
// (mode 0700), holding the widget snapshot and a small shared settings file (mode 0600).

#include <QJsonValue>
#include <QString>

namespace appgroup {

inline constexpr const char identifier[] = "group.com.zorvane.vantrel";

// The folder, created private on first use; empty when it cannot be made.
QString folder();
// A file directly in the folder; empty when the folder is unavailable.
QString filePath(const QString &name);

// The shared settings ("shared defaults") the widget reads.
QJsonValue value(const QString &key);
bool setValue(const QString &key, const QJsonValue &value);
bool remove(const QString &key);

} // namespace appgroup
