#pragma once
// Two rows of HandlerList in a fresh table folder, and the helper program (db_child) that opens,
// locks and edits the same tables from another process.
#include "ChildPrograms.h"
#include "DbFixture.h"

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

    // Starts the helper program and waits for its first line.
    QProcess *start(const QStringList &args, QString *firstLine = nullptr)
    {
        return children.start(args, firstLine);
    }
    static void killHard(QProcess *p) { ChildPrograms::killHard(p); }
    static ErrorCategory editFails(Table &t) { return dbtest::editFails(t); }

    qint64 row1 = 0, row2 = 0;
    ChildPrograms children;
};

} // namespace dbtest
