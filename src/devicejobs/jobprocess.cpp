#include "devicejobs/jobprocess.h"

#include "devicejobs/jobscope.h"
#include "devicejobs/jobtree.h"
#include "devicejobs/processgroup.h"

#include <QThread>

#include <csignal>

namespace {
// How often, and how many times, a killed tree is looked at until nothing of it is left.
constexpr int sweepMs = 20;
constexpr int maxSweeps = 500;
} // namespace

JobProcess::JobProcess(QObject *parent) : QObject(parent), m_process(new QProcess(this))
{
    m_limit.setSingleShot(true);
    m_kill.setSingleShot(true);
    m_sweep.setInterval(sweepMs);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        terminate();
    });
    connect(&m_kill, &QTimer::timeout, this, &JobProcess::graceOver);
    connect(&m_sweep, &QTimer::timeout, this, &JobProcess::sweep);
    connect(m_process, &QProcess::started, this, &JobProcess::onStarted);
    connect(m_process, &QProcess::errorOccurred, this, &JobProcess::onError);
    connect(m_process, &QProcess::finished, this, &JobProcess::onFinished);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &JobProcess::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &JobProcess::readOutput);
}

JobProcess::~JobProcess()
{
    // Nobody is left to hear about the run: end it and everything it started, now. m_pgid is set
    // only while the group is this run's.
    if (!m_gone)
        signalTree(SIGKILL);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        // Quick after SIGKILL; the QProcess would otherwise wait for it in its own destructor.
        m_process->waitForFinished(1000);
    }
    jobtree::forgetOwn(m_ownPid);
    if (!m_gone && !m_marker.isEmpty())
        jobtree::killNow(m_pgid, m_marker, 1000);
    jobtree::unwatchGroup(m_pgid);
    // What the scope holds beyond the group and the marker, a few rounds (SIGKILL is quick).
    for (int round = 0; !m_gone && m_scope && round < 100 && m_scope->signal(SIGKILL) > 0; ++round)
        QThread::msleep(2);
}

void JobProcess::start(const QString &program, const QStringList &args, const QString &folder,
                       const QProcessEnvironment &environment, int timeLimitMs, int graceMs)
{
    m_graceMs = graceMs;
    m_limit.setInterval(timeLimitMs);
    m_marker = jobtree::newMarker();
    QProcessEnvironment marked = environment;
    marked.insert(QString::fromLatin1(jobtree::markerVariable), QString::fromLatin1(m_marker));
    m_process->setProgram(program);
    m_process->setArguments(args);
    m_process->setWorkingDirectory(folder);
    m_process->setProcessEnvironment(marked);
    if (!m_input)
        m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setChildProcessModifier(processgroup::childSetUp());
    jobtree::startOwn(*m_process);
    m_ownPid = m_process->processId();
}

void JobProcess::setInput(const QByteArray &bytes)
{
    m_input = bytes;
}

void JobProcess::setOutputCaps(qsizetype outCap, qsizetype errCap)
{
    m_outCap = outCap;
    m_errCap = errCap;
}

void JobProcess::onStarted()
{
    m_pgid = m_process->processId();
    // Should the client die, the watchdog ends the group too: what dropped the marker is in it.
    jobtree::watchGroup(m_pgid);
    m_scope = new JobScope(m_jobId, m_pgid, m_graceMs, this);
    m_limit.start();
    if (m_input) {
        // Buffered: written as the pipe takes it, while the output is read, so neither side waits
        // on the other.
        m_process->write(*m_input);
        m_process->closeWriteChannel();
    }
    emit started();
    if (m_terminateOnStart)
        terminate();
}

void JobProcess::onError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || m_ended)
        return;
    m_ended = true;
    m_gone = true;
    jobtree::forgetOwn(m_ownPid);
    emit failedToStart(m_process->errorString());
    deleteWhenDone();
}

void JobProcess::signalTree(int sig)
{
    processgroup::signal(m_pgid, sig);
    if (!m_marker.isEmpty())
        jobtree::signalMarked(m_marker, sig);
    if (m_scope)
        m_scope->signal(sig);
}

void JobProcess::terminate()
{
    if (m_process->state() == QProcess::Starting) {
        m_terminateOnStart = true;
        return;
    }
    if (m_gone || (m_ended && !treeLeft()))
        return;
    signalTree(SIGTERM);
    if (!m_kill.isActive() && !m_sweep.isActive())
        m_kill.start(m_graceMs);
}

void JobProcess::graceOver()
{
    m_killed = true;
    signalTree(SIGKILL);
    if (m_ended)
        m_sweep.start();
}

bool JobProcess::treeLeft()
{
    const bool left = jobtree::alive(m_pgid, m_marker) || (m_scope && m_scope->alive());
    // What a job orphaned comes back to the subreaper; once ended it is reaped here. After the
    // look, so nothing that ended before it stays a zombie.
    jobtree::reapAdopted();
    return left;
}

void JobProcess::sweep()
{
    if (!treeLeft() || ++m_sweeps > maxSweeps) {
        m_sweep.stop();
        treeGone();
        deleteLater();
        return;
    }
    signalTree(SIGKILL);
}

void JobProcess::readOutput()
{
    deliver(m_process->readAllStandardOutput(), false);
    deliver(m_process->readAllStandardError(), true);
}

void JobProcess::deliver(const QByteArray &chunk, bool isError)
{
    if (chunk.isEmpty())
        return;
    qsizetype &seen = isError ? m_errSeen : m_outSeen;
    const qsizetype cap = isError ? m_errCap : m_outCap;
    if (cap >= 0 && seen > cap)
        return;
    seen += chunk.size();
    emit output(chunk, isError);
}

void JobProcess::onFinished(int code, QProcess::ExitStatus status)
{
    m_limit.stop();
    m_crashed = status == QProcess::CrashExit;
    // What the pipes hold now is all of the run: a background process that keeps them open does
    // not hold the run up, it goes with the tree.
    readOutput();
    m_ended = true;
    jobtree::forgetOwn(m_ownPid);
    endTree();
    // Qt gives the signal's number as the exit code of a child a signal ended.
    emit ended(code);
    deleteWhenDone();
}

void JobProcess::endTree()
{
    if (!treeLeft()) {
        // Gone with its leader: the number is no longer ours to signal.
        treeGone();
        return;
    }
    if (m_killed) {
        signalTree(SIGKILL);
        if (!m_sweep.isActive())
            m_sweep.start();
        return;
    }
    signalTree(SIGTERM);
    if (!m_kill.isActive())
        m_kill.start(m_graceMs);
}

void JobProcess::treeGone()
{
    m_gone = true;
    jobtree::unwatchGroup(m_pgid);
    m_pgid = 0;
    // Empty now: stopping it only tidies the user manager's units.
    delete m_scope;
    m_scope = nullptr;
}

void JobProcess::deleteWhenDone()
{
    if (!m_kill.isActive() && !m_sweep.isActive())
        deleteLater();
}
