#pragma once
// Fake coding-agent tools for the engine tests. Each fake is a shell script in HOME/.local/bin
// (where the tools are looked for first) that records what it was started with under
// HOME/rec/<tool>/ (argv as NUL-separated values, what it read on stdin, where stdin came from,
// its working folder and that folder's mode), then runs HOME/act/<tool> if there is one: the
// test's script for the answer, with $out set to the file named after "-o".

#include "devicejobs/enginerun.h"

#include "jobfixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace enginefakes {

inline const QByteArray fakeTool = R"(#!/bin/sh
tool=$(basename "$0")
rec="$HOME/rec/$tool"
mkdir -p "$rec"
: > "$rec/argv"
out=
prev=
for a in "$@"; do
  printf '%s\0' "$a" >> "$rec/argv"
  [ "$prev" = "-o" ] && out="$a"
  prev="$a"
done
pwd -P > "$rec/cwd"
stat -c %a . > "$rec/mode"
readlink /proc/$$/fd/0 > "$rec/stdin-from"
if [ -f "$HOME/act/$tool.before" ]; then . "$HOME/act/$tool.before"; fi
cat > "$rec/stdin"
if [ -f "$HOME/act/$tool" ]; then . "$HOME/act/$tool"; fi
)";

// Installs the fake of a tool, with the script that gives its answer (sourced after stdin is
// read); `before` runs before stdin is read.
inline bool install(const jobfixture::Environment &env, const QString &tool, const QByteArray &act = {},
                    const QByteArray &before = {})
{
    if (!jobfixture::writeScript(env.home() + QStringLiteral("/.local/bin/") + tool, fakeTool))
        return false;
    QDir().mkpath(env.home() + QStringLiteral("/act"));
    const auto put = [&](const QString &name, const QByteArray &text) {
        if (text.isEmpty())
            return true;
        QFile f(env.home() + QStringLiteral("/act/") + name);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    return put(tool, act) && put(tool + QStringLiteral(".before"), before);
}

inline QByteArray recorded(const jobfixture::Environment &env, const QString &tool, const QString &what)
{
    QFile f(env.home() + QStringLiteral("/rec/") + tool + u'/' + what);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The argv the tool was started with (without its own name).
inline QStringList recordedArgs(const jobfixture::Environment &env, const QString &tool)
{
    QStringList out;
    const QByteArray all = recorded(env, tool, QStringLiteral("argv"));
    qsizetype from = 0;
    while (from < all.size()) {
        const qsizetype end = all.indexOf('\0', from);
        out << QString::fromUtf8(all.mid(from, end - from));
        from = end + 1;
    }
    return out;
}

// Waits for the run's answer; deletes the run.
inline std::optional<EngineAnswer> await(EngineRun *run, int timeoutMs = 30000)
{
    std::optional<EngineAnswer> got;
    QObject::connect(run, &EngineRun::finished, run, [&](const EngineAnswer &answer) { got = answer; });
    const bool done = QTest::qWaitFor([&] { return got.has_value(); }, timeoutMs);
    delete run;
    if (!done)
        return std::nullopt;
    return got;
}

} // namespace enginefakes
