#pragma once
// Two rows of HandlerList in a fresh table folder, and the helper program (db_child) that opens,
// locks and edits the same tables from another process.
#include "DbFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

namespace dbtest
{

using namespace db;

class LockTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db->createTable(dbtest::handlersDef());
        Table t(db, "HandlerList");
        t.open();
        row1 = add(t, {{"Code", 1}, {"Name", "Один"}});
        row2 = add(t, {{"Code", 2}, {"Name", "Два"}});
    }

    void TearDown() override
    {
        for (auto &p : children) {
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
        QString line;
        while (!p->canReadLine() && p->state() == QProcess::Running)
            p->waitForReadyRead(20000);
        line = QString::fromUtf8(p->readLine()).trimmed();
        if (firstLine)
            *firstLine = line;
        children.push_back(std::move(p));
        return children.back().get();
    }

    static void killHard(QProcess *p)
    {
        ::kill(pid_t(p->processId()), SIGKILL);
        p->waitForFinished(10000);
    }

    static ErrorCategory editFails(Table &t)
    {
        try {
            t.edit();
        } catch (const DbError &e) {
            return e.category();
        }
        t.cancel();
        return ErrorCategory::General;
    }

    qint64 row1 = 0, row2 = 0;
    std::vector<std::unique_ptr<QProcess>> children;
};

} // namespace dbtest
