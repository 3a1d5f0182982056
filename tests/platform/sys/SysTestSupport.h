#pragma once
// Test helpers of the platform/sys tests: a private environment per test and helper processes.
//
// Helper processes are this very test program started again with STATION_SYS_TEST_HELPER set: it
// then runs one small role (hold a lock, listen for quit, print its arguments...) before main() and
// never reaches the tests. Roles print one line per event on standard output.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

namespace systest
{

// Sets an environment variable for the life of the object and restores the old state afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// A temporary folder with private runtime and configuration folders set in the environment.
class PrivateFolders
{
public:
    PrivateFolders();
    QString root() const { return m_dir.path(); }
    QString runtime() const { return m_dir.path() + "/run"; }
    QString config() const { return m_dir.path() + "/config"; }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

// One helper process in a role.
class Helper
{
public:
    // Roles:
    //   lock NAME            take SingleInstance NAME; print HELD (then sleep) or BUSY (exit 3)
    //   listen CLASS [ID]    QuitListener; print LISTENING, then QUIT when asked and exit 0
    //   args ...             print each argument as "A" + hex on its own line, then END; exit 0
    //   exit N               exit with code N
    //   sleep MS             sleep MS milliseconds, exit 0
    //   pwd                  print the current folder
    //   stdin                read standard input to its end, print EOF <bytes read>
    //   touch-later MS PATH  sleep MS, create PATH, exit 0
    //   regwrite FILE KEY NAME TEXT   write a text value through sys::Registry, print DONE
    static QString program();
    static QStringList roleArguments(const QStringList &role);

    explicit Helper(const QStringList &role);
    ~Helper();

    // Waits for the next output line (without the newline); empty when none came in time.
    QString nextLine(int timeoutMs = 20000);
    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    int waitExit(int timeoutMs = 20000);
    void killHard();
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_buffer;
};

} // namespace systest
