// The start-up check on a real station folder, one case per damage: what the operator is asked,
// whether the start goes on, what is replaced, and that every other table keeps its rows.
#include "StartupCheckSupport.h"

#include "common/StationFolder.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/StartupCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>

using testsupport::ServerEnv;
using namespace startupcheck;

namespace
{

// Overwrites the first page of a table's tree with garbage (every connection closed first).
void corruptTable(const QString &file, const QString &table)
{
    qint64 root = 0, pageSize = 0;
    {
        // The connection lives only in this block, so it is closed before the file is written
        // directly below.
        auto d = db::Database::openFile(file);
        // rootpage is the number of the page where the table's tree begins, counted from 1. A name
        // that is not in sqlite_master is expected to come out as 0 and stops at the check below.
        root = d->scalar(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = :PN"),
                         {{QStringLiteral("PN"), table}})
                   .toLongLong();
        pageSize = d->scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
        // Pages still waiting in the write-ahead log go into the main file and the log is emptied.
        // Otherwise a later reader would take the intact page from the log and never meet the
        // garbage.
        d->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // Page 1 holds the file header and sqlite_master. Overwriting it would damage the whole
    // database instead of one table.
    ASSERT_GT(root, 1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Pages count from 1 and offsets from 0: with root 5 and a page size of 4096 the write starts
    // at byte 16384.
    ASSERT_TRUE(f.seek((root - 1) * pageSize));
    // The first byte of a tree page gives its type, and 0xA5 is none of the types SQLite knows, so
    // the table cannot be read from its root on.
    f.write(QByteArray(int(pageSize), '\xA5'));
}

// One row of the case table. The rows are filled by position, so a new field must go into each of
// them in the same order.
struct Damage {
    const char *name;
    // Damages the station (every connection of the test closed afterwards).
    std::function<void(ServerEnv &)> damage;
    // Pressed in this order. Plain OK boxes need no entry, because the test turns automatic OK on.
    std::vector<ui::Button> answers;
    // The expected result of run(), and also whether the conversion may be called.
    bool goesOn;
    QStringList boxStarts; // the texts of the boxes, by their beginnings
    QStringList replaced;  // "VeskDB:Groups"
    QStringList damaged;   // tables left out of the fingerprint
    bool keptBeforeRepair;
};

// The parameter is an index into damages(), so the order of that list decides which case a number
// means.
class StartupCheckCases : public ::testing::TestWithParam<int>
{
};

// Builds the whole list anew on each call. The test body, the range and the name generator call it
// separately and rely on getting the same order.
std::vector<Damage> damages()
{
    // The inner lambda keeps only the pointer, which is enough because the callers pass string
    // literals.
    auto drop = [](const char *table) {
        return [table](ServerEnv &env) { env.station.vesk()->dropTable(QString::fromLatin1(table)); };
    };
    const QString veskFile = QStringLiteral("/VeskDB/VeskDB.db");
    return {
        {"nothing wrong", [](ServerEnv &) {}, {}, true, {}, {}, {}, false},
        {"missing table, copied",
         drop("Groups"),
         {ui::Button::Yes},
         true,
         {QStringLiteral("Не открывается таблица Groups. Копировать из VeskDB\\Src ?")},
         {QStringLiteral("VeskDB:Groups")},
         {QStringLiteral("Groups")},
         true},
        {"missing table, refused",
         drop("Groups"),
         {ui::Button::No},
         false,
         {QStringLiteral("Не открывается таблица Groups. Копировать"),
          QStringLiteral("Не открывается таблица Groups. Завершение работы приложения.")},
         {},
         {QStringLiteral("Groups")},
         false},
        {"missing fatal table",
         drop("Events"),
         {},
         false,
         {QStringLiteral("Не открывается таблица Events. Необходимо перезагрузить")},
         {},
         {QStringLiteral("Events")},
         false},
        {"corrupt page, copied",
         [veskFile](ServerEnv &env) {
             // Groups can be copied from the reference, so this damage leads to a question and,
             // after Yes, to a replaced table, just as when the table is missing.
             corruptTable(env.station.root() + veskFile, QStringLiteral("Groups"));
         },
         {ui::Button::Yes},
         true,
         {QStringLiteral("Не открывается таблица Groups. Копировать из VeskDB\\Src ?")},
         {QStringLiteral("VeskDB:Groups")},
         {QStringLiteral("Groups")},
         true},
        {"corrupt page of a fatal table",
         [veskFile](ServerEnv &env) {
             // The same damage on a table that is not offered for copying: no question is
             // expected, only a message, and the start ends.
             corruptTable(env.station.root() + veskFile, QStringLiteral("EventList"));
         },
         {},
         false,
         {QStringLiteral("Разрушена таблица EventList. Необходимо перезагрузить")},
         {},
         {QStringLiteral("EventList")},
         false},
        {"missing reference",
         [](ServerEnv &env) { env.station.veskReference()->dropTable(QStringLiteral("Groups")); },
         {},
         false,
         {QStringLiteral("Отсутствует эталонная таблица Groups\n\rВыполнение приложения прекращено.")},
         {},
         {},
         false},
        {"missing table of the server's folder",
         [](ServerEnv &env) { env.station.localNet()->dropTable(QStringLiteral("ComDB")); },
         {ui::Button::Yes},
         true,
         {QStringLiteral("Отсутствует таблица ComDB. Копировать из LocalNetDB\\Src ?")},
         {QStringLiteral("LocalNetDB:ComDB")},
         {},
         false},
    };
}

} // namespace

TEST_P(StartupCheckCases, Case)
{
    // Copied, because the list is a temporary that is gone at the end of this statement.
    const Damage c = damages()[size_t(GetParam())];
    SCOPED_TRACE(c.name);
    ServerEnv env;
    addRows(env);
    // Taken before the damage and without the tables that the case spoils. The fingerprint
    // includes table names, so a dropped table would change it even if it had no rows.
    const QByteArray before = fingerprint(*env.station.vesk(), c.damaged);
    c.damage(env);

    ui::ScopedScriptedAnswerer answers;
    // The refused case shows why this is needed: it queues a single No but expects two boxes, the
    // second being the closing message.
    answers->setAutoOk(true);
    for (ui::Button b : c.answers)
        answers->press(b);
    bool converted = false;
    bool ok = false;
    QStringList replaced;
    {
        // The check is destroyed at the end of this block, before the test opens the databases
        // again to look at the result.
        halvorne::StartupCheck check(env.station.root());
        // Stands in for the real conversion: it notes the call and reports success, so the result
        // of run() depends on the damage alone.
        check.convert = [&] {
            converted = true;
            return true;
        };
        ok = check.run();
        replaced = check.replaced();
    }
    EXPECT_EQ(ok, c.goesOn);
    // The conversion has to run exactly when the start goes on. A run after a fatal failure and a
    // skipped run after a repair both fail here.
    EXPECT_EQ(converted, c.goesOn) << "the conversion ran after a fatal failure";
    // Stops the test on a mismatch, because the loop below uses the expected count to index the
    // actual boxes.
    ASSERT_EQ(answers->boxes().size(), c.boxStarts.size())
        << answers->texts().join(QStringLiteral(" / ")).toStdString();
    // Only beginnings are compared, so an expected text may stop early, as the first one of the
    // refused case does before the folder name.
    for (int i = 0; i < c.boxStarts.size(); ++i)
        EXPECT_TRUE(answers->boxes()[i].text.startsWith(c.boxStarts[i]))
            << answers->boxes()[i].text.toStdString();
    EXPECT_TRUE(answers->failures().isEmpty())
        << answers->failures().join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(QFileInfo::exists(env.station.veskFolder() + QStringLiteral("/VeskDB.db.before-repair")),
              c.keptBeforeRepair);

    auto vesk = env.station.vesk();
    // Leaves out the same tables as the first fingerprint, so a repair that replaced the whole
    // file instead of one table would show here.
    EXPECT_EQ(fingerprint(*vesk, c.damaged), before) << "rows of undamaged tables changed";
    for (const QString &r : c.replaced) {
        // "VeskDB:Groups" gives the table Groups. The part before the colon chooses the work
        // database and its reference.
        const QString table = r.section(QLatin1Char(':'), 1);
        auto work = r.startsWith(QLatin1String("VeskDB")) ? vesk : env.station.localNet();
        auto ref = r.startsWith(QLatin1String("VeskDB")) ? env.station.veskReference()
                                                         : env.station.localNetReference();
        EXPECT_TRUE(db::sameStructure(work->tableDef(table), ref->tableDef(table)));
        EXPECT_TRUE(work->checkTable(table).isEmpty());
        // A replaced table has the rows of the reference, not those it had before: the row that
        // addRows put into Groups is not expected back.
        EXPECT_EQ(work->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)),
                  ref->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)));
    }
    if (c.keptBeforeRepair) {
        // The file as it was: the damaged table is still damaged (or missing) there, the rest reads.
        auto kept =
            db::Database::openFile(env.station.veskFolder() + QStringLiteral("/VeskDB.db.before-repair"));
        // The copy must date from before the repair, yet hold the same rows in the undamaged
        // tables as the station did.
        EXPECT_EQ(fingerprint(*kept, c.damaged), before);
    }
}

// The end of the range is exclusive: eight cases give the parameters 0 to 7, and a new case is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Damages, StartupCheckCases, ::testing::Range(0, int(damages().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ. "missing table, copied" becomes "missing_table_copied".
                             QString n = QString::fromLatin1(damages()[size_t(i.param)].name);
                             n.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                       QStringLiteral("_"));
                             return n.toStdString();
                         });

// Indexes are compared with the reference: an extra one goes, a missing one comes back, the rows
// stay; a table that matches is not touched.
TEST(StartupCheck, IndexesFollowTheReference)
{
    ServerEnv env;
    addRows(env);
    auto vesk = env.station.vesk();
    // The definition is kept as a value for the comparison after the check.
    const db::TableDef ref = env.station.veskReference()->tableDef(QStringLiteral("Events"));
    ASSERT_FALSE(ref.indexes.empty());
    const QString dropped = ref.indexes.front().name;
    // The definition holds the index name without its table, while the database itself uses the
    // table name as a prefix.
    vesk->exec(QStringLiteral("DROP INDEX \"Events_%1\"").arg(dropped));
    vesk->exec(QStringLiteral("CREATE INDEX \"Events_extra\" ON Events (Account)"));
    // Nothing is left out here, since changing indexes must not change a single row, not even in
    // Events.
    const QByteArray before = fingerprint(*vesk, {});
    // The test lets go of its own connection before the check works on the same file.
    vesk.reset();

    ui::ScopedScriptedAnswerer answers;
    halvorne::StartupCheck check(env.station.root());
    ASSERT_TRUE(check.run());
    // No answers are queued: indexes are put right without asking the operator.
    EXPECT_TRUE(answers->boxes().isEmpty());
    vesk = env.station.vesk();
    EXPECT_TRUE(db::sameStructure(vesk->tableDef(QStringLiteral("Events")), ref));
    EXPECT_EQ(fingerprint(*vesk, {}), before);
    // One index too many and one missing still give a single row, because the report is made per
    // table.
    EXPECT_EQ(check.errorRows().filter(QStringLiteral("Индексы таблицы VeskDB:Events")).size(), 1)
        << check.errorRows().join(QStringLiteral("\n")).toStdString();

    // The second start finds nothing to change.
    halvorne::StartupCheck again(env.station.root());
    ASSERT_TRUE(again.run());
    EXPECT_TRUE(again.errorRows().filter(QStringLiteral("Индексы")).isEmpty());
}

// The reference databases become read-only; the station-folder tool still adds a table to them.
TEST(StartupCheck, ReferencesAreReadOnlyAndTheFolderToolLiftsThat)
{
    ServerEnv env;
    const QString refFile = env.station.veskFolder() + QStringLiteral("/Src/VeskDB.db");
    {
        halvorne::StartupCheck check(env.station.root());
        ui::ScopedScriptedAnswerer answers;
        ASSERT_TRUE(check.run());
        // An undamaged station leaves no error rows, so protecting the references is not reported
        // as a problem.
        EXPECT_TRUE(check.errorRows().isEmpty())
            << check.errorRows().join(QStringLiteral("\n")).toStdString();
    }
    // None of the three write bits may remain, not only the owner's.
    EXPECT_FALSE(QFileInfo(refFile).permissions() &
                 (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    EXPECT_FALSE(QFileInfo::exists(refFile + QStringLiteral("-wal")));
    // Protected even from a user whom the permissions would not stop.
    EXPECT_THROW(env.station.veskReference()->dropTable(QStringLiteral("Groups")), db::DbError);
    // Protection is lifted just long enough to drop the table and then set again, so that the
    // folder tool meets a protected file and has to lift that by itself.
    station::setReferenceReadOnly(refFile, false);
    env.station.veskReference()->dropTable(QStringLiteral("Groups"));
    station::setReferenceReadOnly(refFile, true);
    station::createReferenceDatabases(env.station.root(), env.station.tablePassword());
    EXPECT_TRUE(env.station.veskReference()->hasTable(QStringLiteral("Groups")));
    // The tool must also put the protection back once the table is added.
    EXPECT_FALSE(QFileInfo(refFile).permissions() & QFileDevice::WriteOwner);
}

// The work tables of the selections are emptied at every start; Save_CE keeps its rows.
TEST(StartupCheck, SelectionTablesAreEmptiedAndSavedEventsKept)
{
    ServerEnv env;
    auto vesk = env.station.vesk();
    for (const char *t : {"mEvents", "TmpEvents"})
        vesk->exec(
            QStringLiteral("INSERT INTO %1 (Account, Event) VALUES ('1234', '130')").arg(QLatin1String(t)));
    for (const char *t : {"mCE", "TmpCE", "Save_CE"})
        vesk->exec(
            QStringLiteral("INSERT INTO %1 (Account, Event) VALUES ('1234', '130')").arg(QLatin1String(t)));
    vesk.reset();
    ui::ScopedScriptedAnswerer answers;
    halvorne::StartupCheck check(env.station.root());
    ASSERT_TRUE(check.run());
    vesk = env.station.vesk();
    for (const char *t : {"mEvents", "TmpEvents", "mCE", "TmpCE"})
        EXPECT_EQ(vesk->scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(t))).toInt(), 0)
            << t;
    // Exactly the one row inserted above, so the saved events are neither emptied nor doubled.
    EXPECT_EQ(vesk->scalar(QStringLiteral("SELECT count(*) FROM Save_CE")).toInt(), 1);
}

// Table names are compared without regard to case or extension.
TEST(StartupCheck, TableSetsIgnoreCaseAndExtension)
{
    EXPECT_TRUE(halvorne::IsFatalTable(QStringLiteral("OBJLIST.DB")));
    EXPECT_TRUE(halvorne::IsFatalTable(QStringLiteral("ce")));
    // Events is fatal but Events_R is not: the whole name has to match, not its beginning.
    EXPECT_FALSE(halvorne::IsFatalTable(QStringLiteral("Events_R")));
    EXPECT_TRUE(halvorne::IsEmptiedTable(QStringLiteral("MEVENTS.db")));
    EXPECT_TRUE(halvorne::IsUntouchedTable(QStringLiteral("EcspObj")));
    EXPECT_TRUE(halvorne::IsUnpackedTable(QStringLiteral("save_ce.DB")));
}

// A table password that does not fit the database is no damage: nothing is replaced.
TEST(StartupCheck, WrongTablePasswordEndsWithoutReplacingAnything)
{
    ServerEnv env;
    addRows(env);
    // Taken while the right password is still set.
    const QByteArray before = fingerprint(*env.station.vesk(), {});
    // The session is shared by the whole test program, so the right password has to be set again
    // below.
    db::Session::instance().setTablePassword(QStringLiteral("не тот"));
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    // Starts as true, so that the false expected below can only come from run().
    bool ok = true;
    QStringList replaced;
    {
        halvorne::StartupCheck check(env.station.root());
        ok = check.run();
        replaced = check.replaced();
    }
    // Restored before the first assertion that could leave the test early, and before the database
    // is opened again for the last fingerprint.
    db::Session::instance().setTablePassword(env.station.tablePassword());
    EXPECT_FALSE(ok);
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_TRUE(answers->boxes()[0].text.contains(QStringLiteral("пароль таблиц установки не подходит")));
    EXPECT_TRUE(replaced.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(env.station.veskFolder() + QStringLiteral("/VeskDB.db.before-repair")));
    EXPECT_EQ(fingerprint(*env.station.vesk(), {}), before);
}
