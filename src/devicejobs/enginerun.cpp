#include "devicejobs/enginerun.h"

#include "devicejobs/engines.h"
#include "devicejobs/jobprocess.h"
#include "platform/timescale.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <QCoroFuture>

#include <cmath>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString claudeName = QStringLiteral("claude");
const QString codexName = QStringLiteral("codex");
const QString grokName = QStringLiteral("grok");

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// At most cap bytes of a file; empty when it cannot be read.
QByteArray readCapped(const QString &path, qsizetype cap)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(cap);
}

std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool isFalse(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    return v.isBool() && !v.toBool();
}

// Leading "~" as the home folder.
QString expandedTilde(const QString &path, const QString &home)
{
    if (path == u"~")
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

// Removes the folder `name` of the folder `parent` with all it holds, opening each folder without
// following a link (a link is removed, never entered). Deeper than a tool's own files go, it
// stops.
bool removeTree(int parent, const char *name, int depth)
{
    constexpr int maxDepth = 64;
    if (depth > maxDepth)
        return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view child(entry->d_name);
        if (child == "." || child == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            ok = false;
        else if (S_ISDIR(st.st_mode))
            ok = removeTree(fd, entry->d_name, depth + 1) && ok;
        else if (::unlinkat(fd, entry->d_name, 0) != 0)
            ok = false;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace

EngineRun::EngineRun(QObject *parent) : QObject(parent) {}

EngineRun::~EngineRun()
{
    // The child's tree goes with its JobProcess, a child of this object; its folder goes now.
    delete m_process.data();
    if (!m_runFolder.isEmpty())
        QDir(m_runFolder).removeRecursively();
}

EngineRun *EngineRun::once(const OnceRequest &request, QObject *parent)
{
    auto *run = new EngineRun(parent);
    run->m_once = request;
    run->runOnce(request);
    return run;
}

EngineRun *EngineRun::session(const SessionRequest &request, QObject *parent)
{
    auto *run = new EngineRun(parent);
    run->m_session = true;
    run->m_turn = request;
    run->runSession(request);
    return run;
}

bool EngineRun::isUuidText(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

QString EngineRun::runFolderIn(const QString &tmp, const QString &engine)
{
    return tmp + QStringLiteral("/vantrel-") + engine + u'-' + freshUuid();
}

int EngineRun::removeLeftovers(const QString &tmp, qint64 maxAgeMs)
{
    static const QRegularExpression runFolder(
        QStringLiteral("^vantrel-(claude|codex|grok)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    DIR *dir = ::opendir(QFile::encodeName(tmp).constData());
    if (!dir)
        return 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!runFolder.match(QFile::decodeName(entry->d_name)).hasMatch())
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        const qint64 changed = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        if (now - changed > maxAgeMs && removeTree(::dirfd(dir), entry->d_name, 0))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::optional<QStringList> EngineRun::onceArguments(const OnceRequest &r, const QString &runFolder,
                                                    const QString &answerFile)
{
    if (r.engine == claudeName) {
        return QStringList{QStringLiteral("-p"),
                           QStringLiteral("--model"),
                           r.model,
                           QStringLiteral("--output-format"),
                           QStringLiteral("json"),
                           QStringLiteral("--tools"),
                           QString(),
                           QStringLiteral("--strict-mcp-config"),
                           QStringLiteral("--safe-mode"),
                           QStringLiteral("--no-session-persistence"),
                           QStringLiteral("--system-prompt"),
                           r.system};
    }
    if (r.engine == codexName) {
        QStringList args{
            QStringLiteral("exec"),        QStringLiteral("--skip-git-repo-check"),
            QStringLiteral("--ephemeral"), QStringLiteral("--ignore-rules"),
            QStringLiteral("-s"),          QStringLiteral("read-only"),
            QStringLiteral("-c"),          QStringLiteral("approval_policy=\"never\""),
            QStringLiteral("-c"),          QStringLiteral("web_search=\"disabled\""),
            QStringLiteral("-c"),          QStringLiteral("developer_instructions=\"") + tomlEscaped(r.system) + u'"'};
        if (!r.model.isEmpty())
            args << QStringLiteral("-m") << r.model;
        args << QStringLiteral("-C") << runFolder << QStringLiteral("-o") << answerFile << QStringLiteral("-");
        return args;
    }
    if (r.engine == grokName) {
        // Values in the attached "--option=value" form: Grok's parser would take a bare value
        // that begins with "-" for an option of its own.
        QStringList args{QStringLiteral("--single=") + r.prompt,
                         QStringLiteral("--output-format"),
                         QStringLiteral("json"),
                         QStringLiteral("--cwd"),
                         runFolder,
                         QStringLiteral("--no-auto-update"),
                         QStringLiteral("--disable-web-search"),
                         QStringLiteral("--no-plan"),
                         QStringLiteral("--no-subagents"),
                         QStringLiteral("--no-memory"),
                         QStringLiteral("--system-prompt-override=") + r.system};
        if (r.model.startsWith(u'-'))
            args << QStringLiteral("--model=") + r.model;
        else if (!r.model.isEmpty())
            args << QStringLiteral("-m") << r.model;
        return args;
    }
    return std::nullopt;
}

QStringList EngineRun::sessionArguments(const SessionRequest &r)
{
    QStringList args{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("json")};
    if (r.permission == u"edits")
        args << QStringLiteral("--permission-mode") << QStringLiteral("acceptEdits")
             << QStringLiteral("--disallowedTools") << QStringLiteral("Bash");
    else if (r.permission == u"full")
        args << QStringLiteral("--dangerously-skip-permissions");
    if (r.resume)
        args << QStringLiteral("--resume") << r.sessionId;
    else
        args << QStringLiteral("--session-id") << r.sessionId;
    return args;
}

QCoro::Task<std::optional<QString>> EngineRun::lookUp(QString engine)
{
    const EngineLimits limits{timescale::ms(lookupLimitMs), timescale::ms(lookupLimitMs), timescale::ms(killGraceMs)};
    // The lookup may wait on a login shell: on a pool thread, finished even when the run goes.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> found = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, engine, limits] {
        promise->addResult(findEngine(engine, limits));
        promise->finish();
    });
    co_return co_await found;
}

BoundTask EngineRun::runOnce(OnceRequest request)
{
    const std::optional<QString> path = co_await lookUp(request.engine);
    if (!path) {
        end({QString(), request.engine + QStringLiteral(" isn't installed on this computer.")});
        co_return;
    }
    const QString folder = runFolderIn(QDir::tempPath(), request.engine);
    const QString answerFile = folder + QStringLiteral("/out.txt");
    const std::optional<QStringList> args = onceArguments(request, folder, answerFile);
    if (!args) {
        end({QString(), request.engine + QStringLiteral(" isn't supported by this version of Vantrel.")});
        co_return;
    }
    m_runFolder = folder;
    m_answerFile = answerFile;
    // Private to the user; a failure shows as a failed launch.
    QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const bool grok = request.engine == grokName;
    launch(request.engine, *path, *args, folder,
           grok ? std::nullopt : std::optional<QByteArray>(request.prompt.toUtf8()), timescale::ms(onceLimitMs));
}

BoundTask EngineRun::runSession(SessionRequest request)
{
    const std::optional<QString> path = co_await lookUp(claudeName);
    if (!path) {
        end({QString(), QStringLiteral("Claude Code isn't installed on this computer.")});
        co_return;
    }
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    // Links resolved, so a link inside home that points out of it is seen for what it is.
    const QFileInfo target(expandedTilde(request.cwd, QDir::homePath()));
    const QString folder = target.canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        end({QString(), request.cwd + QStringLiteral(" isn't a folder on this computer.")});
        co_return;
    }
    if (home.isEmpty() || (folder != home && !folder.startsWith(home + u'/'))) {
        end({QString(), QStringLiteral("Claude Code sessions run only in folders inside your home folder, and ")
                            + request.cwd + QStringLiteral(" isn't one.")});
        co_return;
    }
    if (!isUuidText(request.sessionId) || (request.permission != u"full" && request.permission != u"edits")) {
        end({QString(), QStringLiteral("This Claude Code session's settings are invalid.")});
        co_return;
    }
    launch(claudeName, *path, sessionArguments(request), folder, request.prompt.toUtf8(),
           timescale::ms(sessionLimitMs));
}

void EngineRun::launch(const QString &engine, const QString &program, const QStringList &args, const QString &folder,
                       const std::optional<QByteArray> &input, int limitMs)
{
    auto *process = new JobProcess(this);
    m_process = process;
    if (input)
        process->setInput(*input);
    // Past the caps both streams are still read, so the tool never blocks on a full pipe, and
    // what is dropped never reaches this object.
    process->setOutputCaps(outputCap, errorCap);
    connect(process, &JobProcess::output, this, [this](const QByteArray &chunk, bool isError) {
        QByteArray &kept = isError ? m_err : m_out;
        const qsizetype cap = isError ? errorCap : outputCap;
        if (kept.size() < cap)
            kept += chunk.left(cap - kept.size());
    });
    connect(process, &JobProcess::failedToStart, this, [this](const QString &message) {
        if (m_session)
            finishSession(0, false, message);
        else
            finishOnce(0, false, message);
    });
    connect(process, &JobProcess::ended, this, [this, process](int status) {
        m_crashed = process->crashed();
        m_timedOut = process->timedOut();
        if (m_session)
            finishSession(status, true, QString());
        else
            finishOnce(status, true, QString());
    });
    process->start(program, args, folder, childEnvironment(engine), limitMs, timescale::ms(killGraceMs));
}

QString EngineRun::errorText() const
{
    return QString::fromUtf8(m_err).trimmed();
}

void EngineRun::finishOnce(int status, bool launched, const QString &launchError)
{
    const QString &engine = m_once.engine;
    if (!launched) {
        end({QString(), launchError});
        return;
    }
    if (m_timedOut) {
        end({QString(), engine + QStringLiteral(" took longer than 120 s.")});
        return;
    }
    if (m_crashed) {
        end({QString(), engine + QStringLiteral(" was ended by signal ") + QString::number(status) + u'.'});
        return;
    }
    const std::optional<QJsonObject> json = jsonObject(m_out);
    const QString text = QString::fromUtf8(m_out);
    QString answer;
    bool ok = false;
    if (engine == claudeName) {
        if (json && json->value(QStringLiteral("result")).isString())
            answer = json->value(QStringLiteral("result")).toString();
        ok = json && isFalse(*json, QStringLiteral("is_error"));
    } else if (engine == codexName) {
        const QByteArray written = readCapped(m_answerFile, outputCap);
        answer = written.isEmpty() ? text : QString::fromUtf8(written);
        ok = status == 0;
    } else {
        answer = text;
        if (json)
            for (const char *key : {"result", "text", "content"}) {
                const QJsonValue v = json->value(QLatin1String(key));
                if (v.isString()) {
                    answer = v.toString();
                    break;
                }
            }
        const QJsonValue isError = json ? json->value(QStringLiteral("is_error")) : QJsonValue();
        ok = status == 0 && !(isError.isBool() && isError.toBool());
    }
    answer = answer.trimmed();
    if (ok && !answer.isEmpty()) {
        end({answer, QString()});
        return;
    }
    if (!answer.isEmpty()) {
        end({QString(), answer});
        return;
    }
    const QString errText = errorText();
    if (!errText.isEmpty()) {
        end({QString(), errText});
        return;
    }
    end({QString(), engine + QStringLiteral(" exited with ") + QString::number(status) + u'.'});
}

void EngineRun::finishSession(int status, bool launched, const QString &launchError)
{
    if (!launched) {
        end({QString(), launchError});
        return;
    }
    if (m_timedOut) {
        end({QString(), QStringLiteral("Claude Code took longer than 30 minutes.")});
        return;
    }
    if (m_crashed) {
        end({QString(), QStringLiteral("Claude Code was ended by signal ") + QString::number(status) + u'.'});
        return;
    }
    const QString errText = errorText();
    const QString exited = QStringLiteral("Claude Code exited with ") + QString::number(status) + u'.';
    const std::optional<QJsonObject> json = jsonObject(m_out);
    if (!json) {
        end({QString(), errText.isEmpty() ? exited : errText});
        return;
    }
    const QJsonValue resultValue = json->value(QStringLiteral("result"));
    const QString result = resultValue.isString() ? resultValue.toString().trimmed() : QString();
    const QJsonValue sessionId = json->value(QStringLiteral("session_id"));
    const QJsonValue turns = json->value(QStringLiteral("num_turns"));
    const double n = turns.toDouble();
    const bool integral = turns.isDouble() && std::isfinite(n) && std::floor(n) == n
                          && std::abs(n) <= 9007199254740991.0;
    const bool ok = isFalse(*json, QStringLiteral("is_error"));
    const QJsonObject reply{{QStringLiteral("result"), truncatedUTF8(result, sessionResultCap)},
                            {QStringLiteral("session_id"), sessionId.isString() ? sessionId.toString() : QString()},
                            {QStringLiteral("num_turns"), integral ? qint64(n) : qint64(0)},
                            {QStringLiteral("is_error"), !ok}};
    const QString output = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    if (ok)
        end({output, QString()});
    else
        end({output, !result.isEmpty() ? result : !errText.isEmpty() ? errText : exited});
}

void EngineRun::end(const EngineAnswer &answer)
{
    if (m_done)
        return;
    m_done = true;
    if (!m_runFolder.isEmpty())
        QDir(m_runFolder).removeRecursively();
    m_runFolder.clear();
    // Always after the call that started the run returned.
    QTimer::singleShot(0, this, [this, answer] { emit finished(answer); });
}
