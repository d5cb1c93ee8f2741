#include "platform/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace privatefile {

bool ensureFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool write(const QString &path, const QByteArray &bytes)
{
    if (!ensureFolder(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file gets the mode before any byte is written, so the secret is never
    // readable by others, not even for a moment.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

bool writeIfChanged(const QString &path, const QByteArray &bytes)
{
    QFile current(path);
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                        | QFile::ExeOther | QFile::ExeOwner;
    if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size()
        && (current.permissions() & (ownerOnly | others)) == ownerOnly && current.readAll() == bytes)
        return true;
    return write(path, bytes);
}

} // namespace privatefile
