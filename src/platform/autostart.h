#pragma once
// "Open at login" on a Linux desktop: an XDG autostart entry, "<config>/autostart/vantrel.desktop".
// The entry is written atomically; whether it is on is read back from the file, never remembered.

#include <QString>

#include <optional>

class Autostart {
public:
    // `folder` is the autostart folder and `program` the executable the entry starts; the defaults
    // are the user's "$XDG_CONFIG_HOME/autostart" and this process's own executable.
    explicit Autostart(QString folder = {}, QString program = {});

    QString entryPath() const;
    // Whether an entry of ours is there and not hidden.
    bool isEnabled() const;
    // Writes or removes the entry; the error's text on failure.
    std::optional<QString> setEnabled(bool on);

    // The entry's text for `program`, its Exec line quoted as desktop entry files require.
    static QByteArray entryText(const QString &program);
    // One argument of an Exec line: quoted when it needs to be, with `"`, `` ` ``, `$` and `\`
    // escaped inside the quotes, and "%" doubled (field codes are expanded before quoting is undone).
    static QString quoteExecArgument(const QString &argument);

private:
    QString m_folder;
    QString m_program;
};
