#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// A transfer benchmark and its children measure loopback only: no proxy of
// the environment may stand in between (the children inherit this).
inline void measureLoopbackOnly()
{
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
}

// A measured program run as a child process of its own: its CPU time and its
// peak memory (getrusage through wait4) belong to it alone.

inline double timevalSeconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

struct ChildResult {
    int exitCode = -1;
    double wall = 0;
    double cpu = 0;
    qint64 maxRssKiB = 0;
};

// `whileRunning` (when set) is called every 10 ms until the child ends, from
// this process, so that the child's CPU time holds none of it.
inline ChildResult runChild(const QStringList& arguments, const std::function<void()>& whileRunning = {})
{
    ChildResult result;
    QList<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.append(a.toLocal8Bit());
    QVector<char*> argv;
    for (QByteArray& b : bytes)
        argv.append(b.data());
    argv.append(nullptr);

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    rusage usage{};
    if (whileRunning) {
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            whileRunning();
            usleep(10000);
        }
    } else {
        wait4(pid, &status, 0, &usage);
    }
    result.wall = double(clock.nsecsElapsed()) / 1e9;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.cpu = timevalSeconds(usage.ru_utime) + timevalSeconds(usage.ru_stime);
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

// The server side of a benchmark, run as a child of it: serves from the
// event loop until the parent closes the child's standard input.
inline int serveUntilStdinCloses(QObject* owner)
{
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            qApp->quit();
    });
    return qApp->exec();
}

// A child's result file: one "name value" pair a line.
inline QMap<QString, double> readResult(const QString& path)
{
    QMap<QString, double> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromLatin1(parts.at(0)), parts.at(1).toDouble());
    }
    return values;
}
