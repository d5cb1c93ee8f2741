#pragma once
// Files only the user may read: written atomically (a temporary file renamed into place) with
// mode 0600, in folders of mode 0700.

#include <QByteArray>
#include <QString>

namespace privatefile {

// Creates the folder (and its parents) when missing and makes it 0700.
bool ensureFolder(const QString &path);
// Writes the whole file atomically with mode 0600; false on any failure.
bool write(const QString &path, const QByteArray &bytes);

} // namespace privatefile
