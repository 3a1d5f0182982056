// Two workstations printing on the same shared folder at once (ws_report_child plays each).
#include "WsFixture.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// The final "-" sends the text to standard output, where it is read once the process has ended,
// and -layout keeps a table row on one text line. A tool that cannot start or runs past 60 seconds
// yields the marker text instead.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return QStringLiteral("<pdftotext did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::unique_ptr<QProcess> child(const wstest::WsEnv &env, const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(e);
    // start() returns without waiting for the child, so a test can launch two and have them run
    // side by side.
    p->start(QStringLiteral(REPORT_CHILD_PATH), args);
    return p;
}

// Waits (bounded) for a line that starts with `word`; returns what was read.
QString waitFor(QProcess &p, const char *word)
{
    // A silent child is given about 600 rounds of 100 ms, one minute. The text comes back even
    // when the word never arrived, so the caller has to check it.
    QString seen;
    for (int i = 0; i < 600 && !seen.contains(QLatin1String(word)); ++i) {
        // A round without data is no reason to stop while the child still runs; only silence from
        // a process that has ended breaks the loop.
        if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning)
            break;
        // readAll() takes whatever is there, also text after the word, so a later call sees only
        // newer output.
        seen += QString::fromUtf8(p.readAll());
    }
    return seen;
}

void insertCe(db::Database &d, const QString &table, int object, const QDateTime &t, const QString &report)
{
    // A table name cannot be a bound parameter in SQL, so it goes in through arg() while the
    // values are bound.
    d.exec(QStringLiteral("insert into \"%1\" (TypeEventRef, DateEvent, ObjRef, Account, Report) "
                          "values (1, :PD, :PO, '0012', :PR)")
               .arg(table),
           {{QStringLiteral("PD"), db::isoDateTime(t)},
            {QStringLiteral("PO"), object},
            {QStringLiteral("PR"), report}});
}

TEST(ReportsProcess, TwoWorkstationsPrintProtocolsAtOnceWithoutMixingRows)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    wstest::WsEnv env;
    QTemporaryDir out;
    const QString logs = env.station.root() + QStringLiteral("/ws-logs");
    QDir().mkpath(logs);
    {
        // This is a copy, so dropping the password and the initial rows leaves the shared schema
        // definition alone. Without initial rows the archive holds just what the loop inserts.
        db::TableDef def = *schema::findTable(QStringLiteral("Ce"));
        def.passwordProtected = false;
        def.initialRows.clear();
        auto a = db::Database::openFile(logs + QStringLiteral("/C05122026080000.jq"), true);
        a->createTable(def, false);
        // Rows of the two objects alternate in the file, 101 at 08:00 to 08:49 and 102 at 09:00 to
        // 09:49, so a run has to pick its own out of a mixed archive.
        for (int i = 0; i < 50; ++i) {
            insertCe(*a, def.name, 101, QDateTime(QDate(2026, 12, 5), QTime(8, i)),
                     QStringLiteral("Объект101 %1").arg(i));
            insertCe(*a, def.name, 102, QDateTime(QDate(2026, 12, 5), QTime(9, i)),
                     QStringLiteral("Объект102 %1").arg(i));
        }
    }
    auto vesk = env.station.vesk();
    insertCe(*vesk, QStringLiteral("Ce"), 101, QDateTime(QDate(2026, 12, 6), QTime(8, 0)),
             QStringLiteral("Объект101 живой"));
    insertCe(*vesk, QStringLiteral("Ce"), 102, QDateTime(QDate(2026, 12, 6), QTime(8, 0)),
             QStringLiteral("Объект102 живой"));
    auto a = child(env, {"protocol", env.station.veskFolder(), logs, "101", out.filePath("a.pdf")});
    auto b = child(env, {"protocol", env.station.veskFolder(), logs, "102", out.filePath("b.pdf")});
    // Both have gathered their rows before either prints.
    ASSERT_TRUE(waitFor(*a, "COLLECTED").contains("COLLECTED"));
    ASSERT_TRUE(waitFor(*b, "COLLECTED").contains("COLLECTED"));
    // The children wait for this line, so the printing phases start together and overlap.
    a->write("go\n");
    b->write("go\n");
    EXPECT_TRUE(waitFor(*a, "DONE").contains("DONE"));
    EXPECT_TRUE(waitFor(*b, "DONE").contains("DONE"));
    a->waitForFinished(30000);
    b->waitForFinished(30000);
    const QString ta = pdfText(out.filePath("a.pdf")), tb = pdfText(out.filePath("b.pdf"));
    // 50 archive rows plus the one live row in Ce make 51, and the object's word stands once in a
    // row's report text.
    EXPECT_EQ(ta.count(QStringLiteral("Объект101")), 51) << ta.toStdString();
    EXPECT_EQ(tb.count(QStringLiteral("Объект102")), 51) << tb.toStdString();
    EXPECT_FALSE(ta.contains(QStringLiteral("Объект102")));
    EXPECT_FALSE(tb.contains(QStringLiteral("Объект101")));
    // Neither child may leave rows in the shared RepCE table.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from RepCE")).toInt(), 0);
}

TEST(ReportsProcess, TwoWorkstationsRunTheArmingTableAtOnceWithoutDuplicates)
{
    wstest::WsEnv env;
    auto vesk = env.station.vesk();
    // Enough panels that the run behind catches up with the one ahead (it finds the rows there and
    // goes faster): without one transaction per run both would then check the same panel at once.
    constexpr int kPanels = 600;
    vesk->exec(
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) "
                       "insert into ObjList (ID, Name, Enabled, Prior) select i, 'Объект', 1, 1 from n"),
        {{QStringLiteral("PN"), kPanels}});
    // One panel for each object, with the accounts '0001' to '0600'.
    vesk->exec(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) "
                              "insert into CentralList (ObjRef, Account, Enabled, IncludeArmed) "
                              "select i, printf('%04d', i), 1, 1 from n"),
               {{QStringLiteral("PN"), kPanels}});
    auto a = child(env, {"arming", env.station.veskFolder(), "2026-12-16", "2"});
    auto b = child(env, {"arming", env.station.veskFolder(), "2026-12-16", "2"});
    ASSERT_TRUE(waitFor(*a, "READY").contains("READY"));
    ASSERT_TRUE(waitFor(*b, "READY").contains("READY"));
    a->write("go\n");
    b->write("go\n");
    // Waiting for the first child does not lose the second one's output, which stays buffered
    // until it is read.
    const QString ra = waitFor(*a, "DONE"), rb = waitFor(*b, "DONE");
    EXPECT_TRUE(ra.contains("DONE")) << ra.toStdString()
                                     << QString::fromUtf8(a->readAllStandardError()).toStdString();
    EXPECT_TRUE(rb.contains("DONE")) << rb.toStdString();
    a->waitForFinished(30000);
    b->waitForFinished(30000);
    // Two runs over 600 panels must still give 600 rows, not 1200.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from RepCO")).toInt(), kPanels);
    // The total alone could hide one panel missing and another doubled, so repeated pairs are
    // looked for separately.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from (select ObjRef, Account from RepCO "
                                          "group by ObjRef, Account having count(*) > 1)"))
                  .toInt(),
              0);
    // Both runs share one row for the week's dates.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from RepCOD")).toInt(), 1);
}

} // namespace
