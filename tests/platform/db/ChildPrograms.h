#pragma once
// The helper program (db_child) that opens, locks and edits tables from another process, and the
// check of an edit that is refused: shared by the lock tests of both backends.
#include "platform/db/Error.h"
#include "platform/db/Table.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <csignal>
#include <memory>
#include <vector>

namespace dbtest
{

// The helper programs a test started; the ones still running are killed at its end.
class ChildPrograms
{
public:
    ChildPrograms() = default;
    ChildPrograms(const ChildPrograms &) = delete;
    ChildPrograms &operator=(const ChildPrograms &) = delete;
    ~ChildPrograms()
    {
        for (auto &p : list_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Starts the helper program and waits for its first line.
    QProcess *start(const QStringList &args, QString *firstLine = nullptr)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(DB_CHILD_PATH), args);
        EXPECT_TRUE(p->waitForStarted(10000));
        while (!p->canReadLine() && p->state() == QProcess::Running)
            p->waitForReadyRead(20000);
        const QString line = QString::fromUtf8(p->readLine()).trimmed();
        if (firstLine)
            *firstLine = line;
        list_.push_back(std::move(p));
        return list_.back().get();
    }

    QProcess *last() const { return list_.back().get(); }

    // Kills a helper as a crash would (no clean-up of its own).
    static void killHard(QProcess *p)
    {
        ::kill(pid_t(p->processId()), SIGKILL);
        p->waitForFinished(10000);
    }

private:
    std::vector<std::unique_ptr<QProcess>> list_;
};

// The category of the error an edit of the current row meets; General when the edit is allowed
// (and cancelled again).
inline db::ErrorCategory editFails(db::Table &t)
{
    try {
        t.edit();
    } catch (const db::DbError &e) {
        return e.category();
    }
    t.cancel();
    return db::ErrorCategory::General;
}

} // namespace dbtest
