// Helper program of the server's tests: plays a workstation on the station's shared folder.
//   server_child lock <folder> <table> <field> <value>   edits the first row whose field has the value,
//                                                         prints LOCKED, waits to be killed
//   server_child open <folder> <table>                   opens the table (shared), prints OPEN, waits to
//                                                         be killed
//   server_child write <folder>                           keeps writing: each transaction adds one
//                                                         row to Events and one to Ce with the same
//                                                         number (Account); prints WRITING after the
//                                                         first, goes on until killed
//   server_child hold <folder> <seconds> [statement]      holds the database's write lock (BEGIN
//                                                         IMMEDIATE), prints HELD, lets it go after
//                                                         the seconds (or when killed), prints FREE;
//                                                         the statement is committed right before
//                                                         the lock is taken (within microseconds)
//   server_child hold-until <folder> <seconds> [statement]
//                                                         as hold, but keeps the lock until a line
//                                                         (or the end) comes on its input, then the
//                                                         seconds more
// The table password comes from the installation file of $STATION_CONFIG_DIR, as in the programs.
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

static void say(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const bool untilTold = a.size() >= 2 && a.at(1) == QLatin1String("hold-until");
    if ((a.size() == 4 || a.size() == 5) && (a.at(1) == QLatin1String("hold") || untilTold)) {
        try {
            if (const auto pw = station::tablePassword())
                db::Session::instance().setTablePassword(*pw);
            auto database = db::Database::openFolder(a.at(2));
            // Another writer may hold the lock for a moment: try until it is ours.
            const auto lock = [&] {
                for (int i = 0;; ++i) {
                    try {
                        database->exec(QStringLiteral("BEGIN IMMEDIATE"));
                        return;
                    } catch (const db::DbError &) {
                        if (i >= 20)
                            throw;
                    }
                }
            };
            lock();
            if (a.size() == 5) {
                database->exec(a.at(4));
                database->exec(QStringLiteral("COMMIT"));
                lock();
            }
            say("HELD");
            if (untilTold) {
                char line[64];
                (void)std::fgets(line, sizeof line, stdin);
            }
            ::sleep(unsigned(a.at(3).toInt()));
            database->exec(QStringLiteral("ROLLBACK"));
            say("FREE");
            return 0;
        } catch (const db::DbError &e) {
            say(db::categoryName(e.category()));
            return 1;
        }
    }
    if (a.size() == 3 && a.at(1) == QLatin1String("write")) {
        try {
            if (const auto pw = station::tablePassword())
                db::Session::instance().setTablePassword(*pw);
            auto database = db::Database::openFolder(a.at(2));
            database->setBusyTimeout(5000);
            for (int i = 1;; ++i) {
                db::Transaction tx(*database);
                const QVariantMap n{{QStringLiteral("PN"), QString::number(i)}};
                database->exec(QStringLiteral("insert into Events (Account, Event) values (:PN, 'W')"), n);
                database->exec(QStringLiteral("insert into Ce (Account, Event) values (:PN, 'W')"), n);
                tx.commit();
                if (i == 1)
                    say("WRITING");
                ::usleep(1000); // a busy workstation, not one that never lets go of the lock
            }
        } catch (const db::DbError &e) {
            say(db::categoryName(e.category()));
            return 1;
        }
    }
    const bool openOnly = a.size() == 4 && a.at(1) == QLatin1String("open");
    if (!openOnly && (a.size() < 6 || a.at(1) != QLatin1String("lock")))
        return 2;
    try {
        if (const auto pw = station::tablePassword())
            db::Session::instance().setTablePassword(*pw);
        db::Table t(db::Database::openFolder(a.at(2)), a.at(3));
        t.open();
        if (openOnly) {
            say("OPEN");
            for (;;)
                ::pause();
        }
        bool number = false;
        const qlonglong n = a.at(5).toLongLong(&number);
        if (!t.locate(a.at(4), number ? QVariant(n) : QVariant(a.at(5))))
            return 3;
        t.edit();
        say("LOCKED");
        for (;;)
            ::pause();
    } catch (const db::DbError &e) {
        say(db::categoryName(e.category()));
        return 1;
    }
}
