// Helper program of the table engine tests: plays "another program" on a folder database (or on a
// schema of a PostgreSQL database: <folder> given as "pg:<schema>@<connection string>").
//   db_child lock <folder> <table> <rowid>            edits the row, prints LOCKED, waits to be killed
//   db_child open <folder> <table> shared|exclusive   opens, prints OPEN or the error category, waits
//   db_child append-and-die <folder> <table> <code>   appends a row, prints nothing, kills itself at once
//   db_child edit <folder> <table> <rowid> <f> <v>    edits one field and posts; prints OK or the category
//   db_child exec <folder> <sql>                      runs a plain statement (no record lock); prints OK
#include "platform/db/Database.h"
#include "platform/db/Table.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace db;

static void say(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

static void waitForever()
{
    for (;;)
        ::pause();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 4)
        return 2;
    const QString cmd = a.at(1);
    try {
        // "pg:<schema>@<connection string>" names a schema of a PostgreSQL database.
        const QString where = a.at(2);
        auto db = where.startsWith(QLatin1String("pg:"))
                      ? Database::openPostgres(where.section(QLatin1Char('@'), 1),
                                               where.mid(3).section(QLatin1Char('@'), 0, 0))
                      : Database::openFolder(where);
        if (cmd == QLatin1String("exec")) {
            db->exec(a.at(3));
            say("OK");
            return 0;
        }
        Table t(db, a.at(3));
        if (cmd == QLatin1String("lock") && a.size() >= 5) {
            t.open();
            if (!t.gotoRowId(a.at(4).toLongLong()))
                return 3;
            t.edit();
            say("LOCKED");
            waitForever();
        }
        if (cmd == QLatin1String("open") && a.size() >= 5) {
            t.open(a.at(4) == QLatin1String("exclusive") ? OpenMode::Exclusive : OpenMode::Shared);
            say("OPEN");
            waitForever();
        }
        if (cmd == QLatin1String("append-and-die") && a.size() >= 5) {
            t.open();
            t.append();
            t.setValue(QStringLiteral("Code"), a.at(4).toInt());
            t.setValue(QStringLiteral("Name"), QStringLiteral("после сбоя"));
            t.post();
            std::raise(SIGKILL);
        }
        if (cmd == QLatin1String("edit") && a.size() >= 7) {
            t.open();
            if (!t.gotoRowId(a.at(4).toLongLong()))
                return 3;
            t.edit();
            t.setValue(a.at(5), a.at(6));
            t.post();
            say("OK");
            return 0;
        }
    } catch (const DbError &e) {
        say(categoryName(e.category()));
        if (cmd == QLatin1String("open"))
            waitForever();
        return 1;
    }
    return 2;
}
