#include "devicejobs/jobprocess.h"

#include "devicejobs/processgroup.h"

#include <csignal>

JobProcess::JobProcess(QObject *parent) : QObject(parent), m_process(new QProcess(this))
{
    m_limit.setSingleShot(true);
    m_kill.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        terminate();
    });
    connect(&m_kill, &QTimer::timeout, this, &JobProcess::graceOver);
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
    processgroup::signal(m_pgid, SIGKILL);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        // Quick after SIGKILL; the QProcess would otherwise wait for it in its own destructor.
        m_process->waitForFinished(1000);
    }
}

void JobProcess::start(const QString &program, const QStringList &args, const QString &folder,
                       const QProcessEnvironment &environment, int timeLimitMs, int graceMs)
{
    m_graceMs = graceMs;
    m_limit.setInterval(timeLimitMs);
    m_process->setProgram(program);
    m_process->setArguments(args);
    m_process->setWorkingDirectory(folder);
    m_process->setProcessEnvironment(environment);
    if (!m_input)
        m_process->setStandardInputFile(QProcess::nullDevice());
    if (!m_errorFile.isEmpty())
        m_process->setStandardErrorFile(m_errorFile, QIODevice::Append);
    m_process->setChildProcessModifier(&processgroup::setUpChild);
    m_process->start();
}

void JobProcess::setInput(const QByteArray &bytes)
{
    m_input = bytes;
}

void JobProcess::setErrorFile(const QString &path)
{
    m_errorFile = path;
}

void JobProcess::onStarted()
{
    m_pgid = m_process->processId();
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
    emit failedToStart(m_process->errorString());
    deleteWhenDone();
}

void JobProcess::terminate()
{
    if (m_process->state() == QProcess::Starting) {
        m_terminateOnStart = true;
        return;
    }
    if (!processgroup::alive(m_pgid))
        return;
    processgroup::signal(m_pgid, SIGTERM);
    if (!m_kill.isActive())
        m_kill.start(m_graceMs);
}

void JobProcess::graceOver()
{
    if (processgroup::alive(m_pgid))
        processgroup::signal(m_pgid, SIGKILL);
    if (m_ended) {
        m_pgid = 0;
        deleteLater();
    }
}

void JobProcess::readOutput()
{
    const QByteArray out = m_process->readAllStandardOutput();
    if (!out.isEmpty())
        emit output(out, false);
    const QByteArray err = m_process->readAllStandardError();
    if (!err.isEmpty())
        emit output(err, true);
}

void JobProcess::onFinished(int code, QProcess::ExitStatus status)
{
    m_limit.stop();
    m_crashed = status == QProcess::CrashExit;
    // What the pipes hold now is all of the run: a background process that keeps them open does
    // not hold the run up, it goes with the group.
    readOutput();
    m_ended = true;
    endGroup();
    // Qt gives the signal's number as the exit code of a child a signal ended.
    emit ended(code);
    deleteWhenDone();
}

void JobProcess::endGroup()
{
    if (!processgroup::alive(m_pgid)) {
        // Gone with its leader: the number is no longer ours to signal.
        m_pgid = 0;
        return;
    }
    processgroup::signal(m_pgid, SIGTERM);
    if (!m_kill.isActive())
        m_kill.start(m_graceMs);
}

void JobProcess::deleteWhenDone()
{
    if (!m_kill.isActive())
        deleteLater();
}
