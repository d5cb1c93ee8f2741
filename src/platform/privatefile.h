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
// As write(), but leaves a file that already holds these bytes with mode 0600 untouched, so an
// unchanged value costs no write to disk.
bool writeIfChanged(const QString &path, const QByteArray &bytes);

} // namespace privatefile
