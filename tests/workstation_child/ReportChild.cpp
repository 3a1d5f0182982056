// Helper program of the workstation's tests: a second workstation printing on the same shared folder.
//   ws_report_child protocol <folder> <logs> <object> <pdf>   gathers the object's alarm protocol of
//                                                              December 2026, prints COLLECTED, waits
//                                                              for a line on its input, then writes the
//                                                              PDF and prints DONE
//   ws_report_child arming <folder> <yyyy-MM-dd> <runs>        prints READY, waits for a line, runs the
//                                                              arming table <runs> times, prints DONE
// The table password comes from the installation file of $STATION_CONFIG_DIR, as in the programs.
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "workstation/data/ArmingTable.h"
#include "workstation/data/SpyProtocol.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>

static void say(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

static void waitForLine()
{
    std::string line;
    std::getline(std::cin, line);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    try {
        if (const auto pw = station::tablePassword())
            db::Session::instance().setTablePassword(*pw);
        if (a.size() == 6 && a.at(1) == QLatin1String("protocol")) {
            auto database = db::Database::openFolder(a.at(2));
            ws::SpyQuery q;
            q.kind = 0;
            q.start = QDateTime(QDate(2026, 12, 1), QTime(0, 0));
            q.end = QDateTime(QDate(2026, 12, 31), QTime(23, 59));
            q.object = a.at(4).toInt();
            ws::SpyCollection run(database);
            run.collect(q, a.at(3));
            say("COLLECTED");
            waitForLine();
            const bool ok = ws::SpyReport(q, run.rows(), QDateTime::currentDateTime()).savePdf(a.at(5));
            say(ok ? "DONE" : "FAILED");
            return ok ? 0 : 1;
        }
        if (a.size() == 5 && a.at(1) == QLatin1String("arming")) {
            auto database = db::Database::openFolder(a.at(2));
            const QDate day = QDate::fromString(a.at(3), Qt::ISODate);
            say("READY");
            waitForLine();
            for (int i = 0; i < a.at(4).toInt(); ++i)
                ws::UpdateArmingTables(*database, day);
            say("DONE");
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stdout, "ERROR %s\n", e.what());
        return 1;
    }
    std::fputs("usage: ws_report_child protocol|arming ...\n", stderr);
    return 2;
}
