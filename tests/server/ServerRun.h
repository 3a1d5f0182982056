#pragma once
// The real server program started as a process of a test, its standard error kept; stopped by
// SIGTERM at the end (killed if that hangs).
#include "ServerFixture.h"
#include "support/Paths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

namespace testsupport
{

class ServerRun
{
public:
    ServerRun(const ServerEnv &env, const QProcessEnvironment &extra)
    {
        QProcessEnvironment e = env.processEnvironment();
        // Qt's own warning about a missing runtime folder would be a line of standard error too.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.runtimeDir());
        for (const QString &key : extra.keys())
            e.insert(key, extra.value(key));
        proc.setProcessEnvironment(e);
        proc.start(program(QStringLiteral("Halvorne")), {});
    }
    ~ServerRun()
    {
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGTERM);
            if (!proc.waitForFinished(30000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    ServerRun(const ServerRun &) = delete;
    ServerRun &operator=(const ServerRun &) = delete;
    QString errors() { return err += QString::fromUtf8(proc.readAllStandardError()); }
    QProcess proc;
    QString err;
};

} // namespace testsupport
