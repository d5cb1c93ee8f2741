#pragma once
// The coding-agent command-line tools this machine has ("claude", "codex", "grok", always in that
// order), whether each can run without signing in first, and the small helpers every child and
// result post of device jobs share. Stateless; findEngine, engineReady and installedEngines wait
// on child processes and run off the GUI thread only.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The login shell of shell jobs and the last way to find a tool.
inline constexpr char loginShell[] = "/bin/zsh";

// The engines, in the order they are listed wherever they are.
const QStringList &engineNames();

// Limits of the children the lookups start, in milliseconds; callers pass them scaled.
struct EngineLimits {
    int lookupMs = 10'000; // the login shell's "command -v"
    int checkMs = 10'000;  // codex's "login status"
    int graceMs = 5'000;   // from SIGTERM to SIGKILL
};

// An engine's name as it may go into a path or a command: lower-case letters only.
bool isEngineName(const QString &name);

// The absolute path of the tool's executable, or none: the usual folders first, then the login
// shell's "command -v", which gets the name as a positional parameter, never as command text.
// Names that are not isEngineName() are refused.
std::optional<QString> findEngine(const QString &name, const EngineLimits &limits = {});

// Whether the located tool can run without the user signing in first.
bool engineReady(const QString &name, const QString &path, const EngineLimits &limits = {});

// The names of the ready tools, in engine order.
QStringList installedEngines(const EngineLimits &limits = {});

// What children may see of the app's environment: HOME, USER, LOGNAME, SHELL, PATH, LANG, LC_*,
// TERM and TMPDIR. Never the rest (tokens, the session bus address).
QProcessEnvironment allowedEnvironment(const QProcessEnvironment &from = QProcessEnvironment::systemEnvironment());

// The variables a tool documents for its own configuration and sign-in (its home-folder
// override, API keys, endpoints); none for a name that is not an engine's.
const QStringList &engineVariables(const QString &engine);

// The environment of a coding-agent child: the allowed one with PATH led by the usual tool
// folders, and the engine's own variables (engineVariables), which no other child sees.
QProcessEnvironment childEnvironment(const QString &engine,
                                     const QProcessEnvironment &from = QProcessEnvironment::systemEnvironment());

// The escapes of a TOML basic string.
QString tomlEscaped(const QString &text);

// The text cut to at most `limit` bytes of UTF-8, ending on a whole character (grapheme cluster).
QString truncatedUTF8(const QString &text, qsizetype limit);
