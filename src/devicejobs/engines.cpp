#include "devicejobs/engines.h"

#include "devicejobs/jobtree.h"
#include "devicejobs/processgroup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <climits>
#include <csignal>

namespace {

// The most of a lookup's output that is read; a path is far shorter.
constexpr qsizetype lookupOutputCap = 64 * 1024;

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Ends what is left of a child's tree after it: SIGTERM, then SIGKILL once the grace is over.
void endTreeAndWait(qint64 pgid, const QByteArray &marker, int graceMs)
{
    const bool left = jobtree::alive(pgid, marker);
    jobtree::reapAdopted();
    if (!left)
        return;
    processgroup::signal(pgid, SIGTERM);
    jobtree::signalMarked(marker, SIGTERM);
    QDeadlineTimer grace(graceMs);
    while (jobtree::alive(pgid, marker) && !grace.hasExpired()) {
        QThread::msleep(5);
        jobtree::reapAdopted();
    }
    jobtree::killNow(pgid, marker, std::max(graceMs, 1000));
}

struct Outcome {
    bool exited = false; // ended by itself within the limit (normally or by a signal)
    bool normalExit = false;
    int code = -1;
    QByteArray out;
};

// Runs one child in its own group on the calling thread (never the GUI thread) and waits for it,
// at most limitMs in all; past that it is ended and counts as not exited. stdin and stderr are
// the null device; stdout is read (up to the cap) only when captureOutput is set.
Outcome runAndWait(const QString &program, const QStringList &args, const QProcessEnvironment &environment,
                   bool captureOutput, int limitMs, int graceMs)
{
    const QByteArray marker = jobtree::newMarker();
    QProcessEnvironment marked = environment;
    marked.insert(QString::fromLatin1(jobtree::markerVariable), QString::fromLatin1(marker));
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(marked);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setChildProcessModifier(processgroup::childSetUp());
    jobtree::startOwn(process);
    const qint64 own = process.processId();
    Outcome outcome;
    // One deadline for the whole run, from before the start: each wait takes only what is left.
    QDeadlineTimer deadline(std::max(limitMs, 0));
    const auto left = [&] { return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX)); };
    if (!process.waitForStarted(left())) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        jobtree::forgetOwn(own);
        return outcome;
    }
    const qint64 pgid = process.processId();
    jobtree::watchGroup(pgid);

    const auto take = [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        outcome.out += chunk.left(std::max<qsizetype>(0, lookupOutputCap - outcome.out.size()));
    };
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (captureOutput && process.waitForReadyRead(left())) {
            take();
            continue;
        }
        // Finished, timed out, or the child closed its output and runs on.
        process.waitForFinished(left());
    }

    if (process.state() != QProcess::NotRunning) {
        processgroup::signal(pgid, SIGTERM);
        if (!process.waitForFinished(graceMs)) {
            processgroup::signal(pgid, SIGKILL);
            process.waitForFinished(-1);
        }
    } else {
        if (captureOutput)
            take();
        outcome.exited = true;
        outcome.normalExit = process.exitStatus() == QProcess::NormalExit;
        outcome.code = process.exitCode();
    }
    jobtree::forgetOwn(own);
    endTreeAndWait(pgid, marker, graceMs);
    jobtree::unwatchGroup(pgid);
    return outcome;
}

} // namespace

const QStringList &engineNames()
{
    static const QStringList names = {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("grok")};
    return names;
}

bool isEngineName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z]+$"));
    return pattern.match(name).hasMatch();
}

std::optional<QString> findEngine(const QString &name, const EngineLimits &limits)
{
    if (!isEngineName(name))
        return std::nullopt;
    const QString home = QDir::homePath();
    const QStringList candidates = {
        QStringLiteral("/opt/homebrew/bin/") + name,
        QStringLiteral("/usr/local/bin/") + name,
        home + QStringLiteral("/.local/bin/") + name,
        home + QStringLiteral("/.") + name + QStringLiteral("/local/") + name,
        home + QStringLiteral("/.") + name + QStringLiteral("/bin/") + name,
    };
    for (const QString &path : candidates)
        if (isExecutableFile(path))
            return path;

    // The name is the script's $1: the shell never reads it as command text.
    const Outcome lookup = runAndWait(QString::fromLatin1(loginShell),
                                      {QStringLiteral("-lc"), QStringLiteral("command -v -- \"$1\""),
                                       QStringLiteral("zsh"), name},
                                      allowedEnvironment(), true, limits.lookupMs, limits.graceMs);
    if (!lookup.exited)
        return std::nullopt;
    const QString found = QString::fromUtf8(lookup.out).trimmed();
    if (found.startsWith(u'/') && isExecutableFile(found))
        return found;
    return std::nullopt;
}

bool engineReady(const QString &name, const QString &path, const EngineLimits &limits)
{
    if (name == u"codex") {
        const Outcome check = runAndWait(path, {QStringLiteral("login"), QStringLiteral("status")},
                                         childEnvironment(name), false, limits.checkMs, limits.graceMs);
        return check.exited && check.normalExit && check.code == 0;
    }
    if (name == u"grok")
        return QFileInfo::exists(QDir::homePath() + QStringLiteral("/.grok/auth.json"))
               || qEnvironmentVariableIsSet("XAI_API_KEY");
    return true;
}

QStringList installedEngines(const EngineLimits &limits)
{
    QStringList ready;
    for (const QString &name : engineNames()) {
        const std::optional<QString> path = findEngine(name, limits);
        if (path && engineReady(name, *path, limits))
            ready.append(name);
    }
    return ready;
}

QProcessEnvironment allowedEnvironment(const QProcessEnvironment &from)
{
    static const QStringList allowed = {QStringLiteral("HOME"),  QStringLiteral("USER"),  QStringLiteral("LOGNAME"),
                                        QStringLiteral("SHELL"), QStringLiteral("PATH"),  QStringLiteral("LANG"),
                                        QStringLiteral("TERM"),  QStringLiteral("TMPDIR")};
    QProcessEnvironment out;
    const QStringList keys = from.keys();
    for (const QString &key : keys)
        if (allowed.contains(key) || key.startsWith(QLatin1String("LC_")))
            out.insert(key, from.value(key));
    return out;
}

const QStringList &engineVariables(const QString &engine)
{
    // Each tool's own, as its documentation names them: a key, token or endpoint of one maker never
    // reaches another maker's tool.
    static const QStringList claude = {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("ANTHROPIC_AUTH_TOKEN"),
                                       QStringLiteral("ANTHROPIC_BASE_URL"), QStringLiteral("ANTHROPIC_MODEL"),
                                       QStringLiteral("ANTHROPIC_SMALL_FAST_MODEL"),
                                       QStringLiteral("CLAUDE_CONFIG_DIR"),
                                       // Through Amazon Bedrock or Google Vertex AI, with the credentials those need.
                                       QStringLiteral("CLAUDE_CODE_USE_BEDROCK"),
                                       QStringLiteral("CLAUDE_CODE_USE_VERTEX"), QStringLiteral("AWS_REGION"),
                                       QStringLiteral("AWS_PROFILE"), QStringLiteral("AWS_ACCESS_KEY_ID"),
                                       QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("AWS_SESSION_TOKEN"),
                                       QStringLiteral("AWS_BEARER_TOKEN_BEDROCK"),
                                       QStringLiteral("ANTHROPIC_VERTEX_PROJECT_ID"), QStringLiteral("CLOUD_ML_REGION"),
                                       QStringLiteral("GOOGLE_APPLICATION_CREDENTIALS")};
    static const QStringList codex = {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("OPENAI_BASE_URL"),
                                      QStringLiteral("CODEX_HOME")};
    // engineReady counts Grok as signed in by XAI_API_KEY, so its runs must see it.
    static const QStringList grok = {QStringLiteral("XAI_API_KEY"), QStringLiteral("GROK_API_KEY"),
                                     QStringLiteral("GROK_BASE_URL")};
    static const QStringList none;
    if (engine == u"claude")
        return claude;
    if (engine == u"codex")
        return codex;
    if (engine == u"grok")
        return grok;
    return none;
}

QProcessEnvironment childEnvironment(const QString &engine, const QProcessEnvironment &from)
{
    QProcessEnvironment out = allowedEnvironment(from);
    for (const QString &key : engineVariables(engine))
        if (from.contains(key))
            out.insert(key, from.value(key));
    const QString inherited = from.contains(QStringLiteral("PATH")) ? from.value(QStringLiteral("PATH"))
                                                                    : QStringLiteral("/usr/bin:/bin");
    out.insert(QStringLiteral("PATH"), QStringLiteral("/opt/homebrew/bin:/usr/local/bin:") + QDir::homePath()
                                           + QStringLiteral("/.local/bin:") + inherited);
    return out;
}

QString tomlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QList<uint> scalars = text.toUcs4();
    for (const uint c : scalars) {
        switch (c) {
        case 0x09:
            out += QLatin1String("\\t");
            break;
        case 0x0A:
            out += QLatin1String("\\n");
            break;
        case 0x0D:
            out += QLatin1String("\\r");
            break;
        case 0x22:
            out += QLatin1String("\\\"");
            break;
        case 0x5C:
            out += QLatin1String("\\\\");
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += QString::asprintf("\\u%04X", c);
            } else {
                const char32_t scalar = c;
                out += QString::fromUcs4(&scalar, 1);
            }
        }
    }
    return out;
}

QString truncatedUTF8(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    // Walk the code points until the next one no longer fits.
    qsizetype bytes = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const char16_t c = text.at(i).unicode();
        qsizetype width = 3; // the rest of the BMP, and a lone surrogate, which goes out as U+FFFD
        qsizetype units = 1;
        if (c < 0x80)
            width = 1;
        else if (c < 0x800)
            width = 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            width = 4;
            units = 2;
        }
        if (bytes + width > limit)
            break;
        bytes += width;
        i += units;
    }
    if (i == n)
        return text;
    // Back to the start of the character the cut falls in, so a letter never loses its accents.
    // Whether a position is a boundary depends on what comes before it and the one character at it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(i + 2));
    finder.setPosition(i);
    if (!finder.isAtBoundary())
        i = std::max<qsizetype>(0, finder.toPreviousBoundary());
    return text.left(i);
}
