#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace {

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString desktopId()
{
    const QString name = QGuiApplication::desktopFileName();
    return name.isEmpty() ? QStringLiteral("vantrel") : name;
}

} // namespace

Autostart::Autostart(QString folder, QString program)
    : m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder)),
      m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
}

QString Autostart::entryPath() const
{
    return m_folder + u'/' + desktopId() + QStringLiteral(".desktop");
}

bool Autostart::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A desktop that turns an entry off writes Hidden=true or X-GNOME-Autostart-enabled=false.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return false;
    }
    return true;
}

std::optional<QString> Autostart::setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on) {
        if (QFile::exists(path) && !QFile::remove(path))
            return QStringLiteral("Couldn't remove %1.").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    if (!QDir().mkpath(m_folder))
        return QStringLiteral("Couldn't create the folder %1.").arg(QDir::toNativeSeparators(m_folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = entryText(m_program);
    if (file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

QString Autostart::quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        if (reserved.contains(c))
            needsQuotes = true;
    QString out;
    out.reserve(argument.size() + 8);
    for (QChar c : argument) {
        if (c == u'%') {
            out += QStringLiteral("%%");
            continue;
        }
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
    }
    return needsQuotes ? u'"' + out + u'"' : out;
}

QByteArray Autostart::entryText(const QString &program)
{
    // GLib's launcher looks the program up before it turns "%%" back into "%", so a program whose
    // path holds "%" is started through the shell, which takes the path as its argument.
    QStringList argv{program};
    if (program.contains(u'%'))
        argv = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec \"$0\""), program};
    QStringList quoted;
    for (const QString &arg : std::as_const(argv))
        quoted.append(quoteExecArgument(arg));
    // The file format escapes backslashes in every string value, on top of the Exec line's own
    // quoting; a newline would end the value, so it is written as its escape.
    QString exec = quoted.join(u' ');
    exec.replace(u'\\', QStringLiteral("\\\\"));
    exec.replace(u'\n', QStringLiteral("\\n"));
    const QString name = QGuiApplication::applicationDisplayName().isEmpty()
                             ? QStringLiteral("Vantrel")
                             : QGuiApplication::applicationDisplayName();
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + name + u'\n';
    text += QStringLiteral("Exec=") + exec + u'\n';
    text += QStringLiteral("Icon=vantrel\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}
