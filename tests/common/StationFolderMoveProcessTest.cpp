// station-folder lays a station out on PostgreSQL and moves one there and back, run as a process
// against a throwaway server: every row keeps its row id and every table its row-id sequence, and a
// refused or failed move leaves the station's files, the engine configuration and the server as
// they were.
#include "common/Schema.h"
#include "platform/db/Backend.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "support/PgStation.h"
#include "support/TempStation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::PgCluster;
using testsupport::PgStation;
using testsupport::ProgramRun;
using testsupport::TempStation;

namespace
{

// Every table of a database, row by row with its row id, and its row-id sequence (SQLite).
QStringList dump(db::Database &d)
{
    QStringList out;
    QStringList tables = d.tableNames();
    // Sorted without regard to case, so that two dumps can be compared line by line whatever order
    // the database lists its tables in.
    tables.sort(Qt::CaseInsensitive);
    for (const QString &t : tables) {
        // rowid is asked for by name because SELECT * in SQLite leaves it out unless a column
        // stands for it; ordering by it makes the row order of the dump fixed.
        db::StatementPtr st = d.connection().prepare(
            QStringLiteral("SELECT rowid, * FROM \"%1\" ORDER BY rowid").arg(t), false);
        while (st->step()) {
            QStringList row{t};
            for (int i = 0; i < st->columnCount(); ++i) {
                const QVariant v = st->column(i);
                // A marker of its own keeps NULL apart from an empty string, which toString would
                // merge.
                row << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            }
            out << row.join(QLatin1Char('|'));
        }
        // SQLite creates sqlite_sequence with the first AUTOINCREMENT table. In a database without
        // one the query for seq would fail, so the table is looked for first.
        const bool sequences =
            d.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"))
                .toInt() > 0;
        const QVariant seq = sequences
                                 ? d.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = :n"),
                                            {{QStringLiteral("n"), t}})
                                 : QVariant();
        // This line is written for a table without rows too, so a lost table changes the dump. A
        // sequence of 3 on table T gives 'T sequence 3'; no entry gives a dash.
        out << QStringLiteral("%1 sequence %2").arg(t, seq.isNull() ? QStringLiteral("-") : seq.toString());
    }
    return out;
}

// The row ids of every table (either backend).
QStringList rowIds(db::Database &d)
{
    QStringList out;
    QStringList tables = d.tableNames();
    tables.sort(Qt::CaseInsensitive);
    for (const QString &t : tables) {
        db::StatementPtr st =
            d.connection().prepare(QStringLiteral("SELECT rowid FROM \"%1\" ORDER BY rowid").arg(t), false);
        QStringList ids;
        while (st->step())
            ids << QString::number(st->columnInt64(0));
        // Lower case evens out the spelling of table names between the two backends. A table T
        // with rows 1 and 2 gives 't:1,2', an empty one 't:'.
        out << t.toLower() + QLatin1Char(':') + ids.join(QLatin1Char(','));
    }
    return out;
}

// Rows added to the first table with an auto-increment field and a text field, the last one deleted
// again: the sequence stands past the highest row id, which a move must keep. False when the database
// has no such table.
bool addRowsWithGap(db::Database &d)
{
    for (const QString &t : d.tableNames()) {
        const db::TableDef def = d.tableDef(t);
        if (def.fields.empty() || def.fields.front().type != db::FieldType::AutoInc)
            continue;
        for (const auto &f : def.fields) {
            if (f.type != db::FieldType::Text)
                continue;
            for (const char *v : {"Ёлкин", "Иванов", "zeta"})
                d.exec(QStringLiteral("INSERT INTO \"%1\" (\"%2\") VALUES (:v)").arg(t, f.name),
                       {{QStringLiteral("v"), QString::fromUtf8(v)}});
            // If the table was empty, its rows are now 1, 2 and 3 and this removes 3: the highest
            // id is then 2 while the sequence still says 3, so the next row gets 4.
            d.exec(QStringLiteral("DELETE FROM \"%1\" WHERE rowid = (SELECT max(rowid) FROM \"%1\")").arg(t));
            return true;
        }
    }
    return false;
}

class StationFolderMove : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests need not check
    // the server again.
    void SetUp() override { ASSERT_TRUE(pg.ok()) << pg.error().toStdString(); }

    // The table password lives in the process-wide Session, where the tests below set it; cleared
    // here, it does not reach the next test.
    void TearDown() override { db::Session::instance().clearTablePassword(); }

    ProgramRun run(const QStringList &args) const { return pg.runStationFolder(args); }

    // A schema of the station opened by the superuser.
    std::shared_ptr<db::Database> schemaDb(const QString &schema) const
    {
        return db::Database::openPostgres(QString::fromUtf8(pg.superConnection()), schema);
    }

    QString schemas(const QString &dbname = QString()) const
    {
        return QString::number(pg.stationSchemas(dbname));
    }

    QString engineIni() const { return pg.engineIni(); }

    QString iniText() const
    {
        // A missing or unreadable file gives an empty string, the same as an empty file; the test
        // that needs it to be absent asks QFileInfo.
        QFile f(engineIni());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    PgStation pg{QStringLiteral("move"), PgStation::Login::PasswordRoleAnyDatabase};
};

} // namespace

TEST_F(StationFolderMove, LaidOutOnPostgresEveryTableOpensWithItsInitialRows)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    // A name in the temporary folder and nothing more: the station folder is not there yet, and
    // the tool has to create it.
    const QString root = parent.filePath(QStringLiteral("station"));
    const ProgramRun r = run({QStringLiteral("--postgres"), pg.connection(), root});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The shared folders are schemas; the reference copies stay SQLite files.
    for (const char *folder : {schema::VeskFolder, schema::LocalNetFolder}) {
        const QString dir = QDir(root).filePath(QString::fromLatin1(folder));
        EXPECT_FALSE(QFileInfo::exists(db::Database::folderDatabaseFile(dir))) << folder;
        EXPECT_TRUE(
            QFileInfo::exists(db::Database::folderDatabaseFile(QDir(dir).filePath(QStringLiteral("Src")))))
            << folder;
    }
    QSettings ini(engineIni(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("PostgreSQL/dbname")).toString(), pg.dbname());
    EXPECT_EQ(ini.value(QStringLiteral("PostgreSQL/user")).toString(), pg.role());
    // The configuration names the database and the role, but the connection's password must not be
    // written to it.
    EXPECT_FALSE(iniText().contains(QStringLiteral("pw-"))) << iniText().toStdString();

    struct Folder {
        const char *schema;
        const std::vector<db::TableDef> &tables;
    } const folders[] = {{"veskdb", schema::veskTables()}, {"localnetdb", schema::localNetTables()}};
    // Set once a protected table was seen. Without it the refusals below would prove nothing if
    // the schema lost its protection marks.
    bool anyProtected = false;
    for (const Folder &f : folders) {
        auto d = schemaDb(QString::fromLatin1(f.schema));
        ASSERT_EQ(d->tableNames().size(), qsizetype(f.tables.size())) << f.schema;
        for (const db::TableDef &def : f.tables) {
            SCOPED_TRACE(def.name.toStdString());
            // The previous round left the right password set; without clearing it the attempt on a
            // protected table would succeed and the expected throw would not come.
            db::Session::instance().clearTablePassword();
            if (def.passwordProtected) {
                anyProtected = true;
                db::Table locked(d, def.name);
                EXPECT_THROW(locked.open(), db::DbError);
            }
            db::Session::instance().setTablePassword(QString::fromUtf8(TempStation::DefaultPassword));
            db::Table t(d, def.name);
            ASSERT_NO_THROW(t.open());
            EXPECT_EQ(t.recordCount(), int(def.initialRows.size()));
        }
    }
    EXPECT_TRUE(anyProtected);
}

TEST_F(StationFolderMove, MovedToPostgresAndBackIsEqualRowForRowAndMovesAgain)
{
    TempStation station;
    QStringList before;
    QStringList idsBefore;
    {
        // The handles live in a block of their own and are closed before the tool runs, as a table
        // held open elsewhere makes it refuse the move.
        auto vesk = station.vesk();
        auto local = station.localNet();
        // The shared database must have a suitable table or the sequence check means nothing; for
        // the local one the result is ignored, since it may have none.
        ASSERT_TRUE(addRowsWithGap(*vesk));
        addRowsWithGap(*local);
        before = dump(*vesk) + dump(*local);
        idsBefore = rowIds(*vesk) + rowIds(*local);
    }
    {
        // An alias of the server's naming the shared folder, as the server writes it.
        QSettings ini(engineIni(), QSettings::IniFormat);
        // QSettings writes the file out when it is destroyed at the end of the block, so the tool
        // finds the alias there.
        ini.setValue(QStringLiteral("Aliases/TraficDB"), station.veskFolder());
    }

    const ProgramRun there = run({QStringLiteral("--move-to-postgres"), pg.connection(), station.root()});
    ASSERT_EQ(there.exitCode, 0) << there.err.toStdString();
    for (const QString &folder : {station.veskFolder(), station.localNetFolder()}) {
        const QString file = db::Database::folderDatabaseFile(folder);
        EXPECT_FALSE(QFileInfo::exists(file));
        // The old file is renamed, not deleted: the station's rows stay on disk under the new
        // name.
        EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".moved-to-postgres")));
    }
    {
        QSettings ini(engineIni(), QSettings::IniFormat);
        EXPECT_EQ(ini.value(QStringLiteral("PostgreSQL/dbname")).toString(), pg.dbname());
        // The alias set above named the folder and is turned to the schema. LocalNetDB was not set
        // by this test and is added.
        EXPECT_EQ(ini.value(QStringLiteral("Aliases/TraficDB")).toString(),
                  QStringLiteral("postgres:veskdb"));
        EXPECT_EQ(ini.value(QStringLiteral("Aliases/LocalNetDB")).toString(),
                  QStringLiteral("postgres:localnetdb"));
        EXPECT_FALSE(iniText().contains(QStringLiteral("pw-")));
    }
    // dump() reads SQLite's own catalogue, so the copy on the server is compared by row ids; the
    // full comparison follows after the move back.
    EXPECT_EQ(rowIds(*schemaDb(QStringLiteral("veskdb"))) + rowIds(*schemaDb(QStringLiteral("localnetdb"))),
              idsBefore);
    // The server's copy is the station now: the table password is the station's.
    db::Session::instance().setTablePassword(QStringLiteral("не тот"));
    // Every protected table keeps its mark; a wrong password is refused (each refusal costs a full
    // key derivation, so one table shows it).
    QString firstProtected;
    auto veskPg = schemaDb(QStringLiteral("veskdb"));
    for (const db::TableDef &def : schema::veskTables()) {
        if (!def.passwordProtected)
            continue;
        EXPECT_TRUE(veskPg->isProtected(def.name)) << def.name.toStdString();
        if (firstProtected.isEmpty())
            firstProtected = def.name;
    }
    ASSERT_FALSE(firstProtected.isEmpty());
    EXPECT_THROW(veskPg->checkAccess(firstProtected), db::DbError);
    veskPg.reset();

    const ProgramRun back = run({QStringLiteral("--move-to-sqlite"), station.root()});
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    auto vesk = db::Database::openFolder(station.veskFolder());
    auto local = db::Database::openFolder(station.localNetFolder());
    // Text, NULLs, row ids and sequences are compared in one step, the gap made by addRowsWithGap
    // included.
    EXPECT_EQ(dump(*vesk) + dump(*local), before);
    db::Session::instance().setTablePassword(QString::fromUtf8(TempStation::DefaultPassword));
    for (const db::TableDef &def : schema::veskTables()) {
        if (def.passwordProtected) {
            EXPECT_TRUE(vesk->isProtected(def.name)) << def.name.toStdString();
            EXPECT_NO_THROW(vesk->checkAccess(def.name));
        }
    }
    {
        QSettings ini(engineIni(), QSettings::IniFormat);
        // With the PostgreSQL group gone and the aliases naming folders again, the configuration
        // is that of a station on files. cleanPath evens out the way the paths are written.
        EXPECT_FALSE(ini.childGroups().contains(QStringLiteral("PostgreSQL")));
        EXPECT_EQ(QDir::cleanPath(ini.value(QStringLiteral("Aliases/TraficDB")).toString()),
                  QDir::cleanPath(station.veskFolder()));
        EXPECT_EQ(QDir::cleanPath(ini.value(QStringLiteral("Aliases/LocalNetDB")).toString()),
                  QDir::cleanPath(station.localNetFolder()));
    }
    // Closed so that the second move does not find the files in use.
    vesk.reset();
    local.reset();

    // The schemas stepped aside with their rows: a program still configured for them finds no
    // tables to write into, and the station's schema names are free for the next move.
    EXPECT_EQ(schemas(), QStringLiteral("0"));
    EXPECT_EQ(rowIds(*schemaDb(QStringLiteral("veskdb_moved_to_sqlite"))) +
                  rowIds(*schemaDb(QStringLiteral("localnetdb_moved_to_sqlite"))),
              idsBefore);
    // The first move left its renamed files under the very names the second would give, so they
    // are removed to make way.
    for (const QString &folder : {station.veskFolder(), station.localNetFolder()})
        ASSERT_TRUE(
            QFile::remove(db::Database::folderDatabaseFile(folder) + QStringLiteral(".moved-to-postgres")));
    const ProgramRun again = run({QStringLiteral("--move-to-postgres"), pg.connection(), station.root()});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(rowIds(*schemaDb(QStringLiteral("veskdb"))) + rowIds(*schemaDb(QStringLiteral("localnetdb"))),
              idsBefore);
    // Moving back once more would need those names again: refused, nothing written.
    const QString iniBefore = iniText();
    const ProgramRun moveBack = run({QStringLiteral("--move-to-sqlite"), station.root()});
    EXPECT_EQ(moveBack.exitCode, 1);
    EXPECT_TRUE(moveBack.err.contains(QLatin1String("veskdb_moved_to_sqlite"))) << moveBack.err.toStdString();
    EXPECT_EQ(moveBack.err.trimmed().count(QLatin1Char('\n')), 0) << moveBack.err.toStdString();
    EXPECT_EQ(iniText(), iniBefore);
    // The refusal comes before a database file is made, and both schemas are still in place.
    EXPECT_FALSE(QFileInfo::exists(db::Database::folderDatabaseFile(station.veskFolder())));
    EXPECT_EQ(schemas(), QStringLiteral("2"));
}

TEST_F(StationFolderMove, RefusedOrFailedMoveLeavesEverythingAsItWas)
{
    TempStation station;
    QStringList before;
    {
        auto vesk = station.vesk();
        auto local = station.localNet();
        before = dump(*vesk) + dump(*local);
    }
    // PostgreSQL takes a host that begins with a slash as the directory of its Unix socket. An
    // empty directory has none, so the connection fails.
    QTemporaryDir noServer;
    ASSERT_TRUE(noServer.isValid());
    QString why;
    // A database whose veskdb schema holds a table, and one whose localnetdb schema holds a view
    // named like a station table: that move fails half-way, after veskdb was filled.
    const PgCluster::Database full = pg.cluster()->createDatabase(QStringLiteral("full"), &why);
    const PgCluster::Database clash = pg.cluster()->createDatabase(QStringLiteral("clash"), &why);
    ASSERT_FALSE(clash.name.isEmpty()) << why.toStdString();
    // Lower case because PostgreSQL folds unquoted names that way: the name goes into the SQL
    // unquoted and later into the expected message.
    const QString localTable = station.localNet()->tableNames().first().toLower();
    // The role owns the schema and may create in the database, so the refusal comes from the table
    // found there and not from missing rights.
    ASSERT_TRUE(pg.cluster()->execute(
        full.name,
        QStringLiteral("GRANT CREATE ON DATABASE %2 TO %1; CREATE SCHEMA veskdb AUTHORIZATION %1; "
                       "CREATE TABLE veskdb.objects(x integer)")
            .arg(pg.role(), full.name),
        &why))
        << why.toStdString();
    ASSERT_TRUE(pg.cluster()->execute(
        clash.name,
        QStringLiteral("GRANT CREATE ON DATABASE %2 TO %1; CREATE SCHEMA localnetdb AUTHORIZATION "
                       "%1; CREATE VIEW localnetdb.%3 AS SELECT 1 AS x; ALTER VIEW "
                       "localnetdb.%3 OWNER TO %1")
            .arg(pg.role(), clash.name, localTable),
        &why))
        << why.toStdString();

    struct Case {
        const char *what;
        QString connection;
        bool holdTable;
        QString fragment;
        QString dbname; // whose schemas to count afterwards
        // 1 for the two prepared databases, whose own schema stays; in clash that means the veskdb
        // filled before the failure is gone again.
        QString schemasAfter;
    };
    const Case cases[] = {
        {"server down",
         QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
             .arg(noServer.path())
             .arg(pg.cluster()->port())
             .arg(pg.dbname(), pg.role()),
         false, QStringLiteral("не отвечает"), pg.dbname(), QStringLiteral("0")},
        {"role refused",
         QString::fromUtf8(pg.cluster()->connection(pg.dbname(), QStringLiteral("nosuchrole"))), false,
         QStringLiteral("nosuchrole"), pg.dbname(), QStringLiteral("0")},
        {"target schema not empty", pg.connection(full.name), false, QStringLiteral("veskdb"), full.name,
         QStringLiteral("1")},
        {"a table open in another program", pg.connection(), true, QStringLiteral("занята"), pg.dbname(),
         QStringLiteral("0")},
        {"failure half-way", pg.connection(clash.name), false, localTable, clash.name, QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun r;
        {
            // The password lets the held table open if it is protected.
            db::Session::instance().setTablePassword(station.tablePassword());
            auto vesk = station.vesk();
            // The table object exists in each case but is opened in one. An open database alone
            // does not make the tool refuse, as the other cases expect errors of their own.
            db::Table held(vesk, schema::veskTables().front().name);
            if (c.holdTable)
                held.open();
            r = run({QStringLiteral("--move-to-postgres"), c.connection, station.root()});
        }
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.fragment)) << r.err.toStdString();
        EXPECT_EQ(r.err.trimmed().count(QLatin1Char('\n')), 0) << r.err.toStdString();
        // The fixture is new for this test, so no engine configuration was there before and a
        // failed move must not leave one.
        EXPECT_FALSE(QFileInfo::exists(engineIni()));
        for (const QString &folder : {station.veskFolder(), station.localNetFolder()}) {
            const QString file = db::Database::folderDatabaseFile(folder);
            EXPECT_TRUE(QFileInfo::exists(file));
            EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".moved-to-postgres")));
        }
        auto vesk = station.vesk();
        auto local = station.localNet();
        // The cases run one after another on the same station, so a change left by one would show
        // in those after it too.
        EXPECT_EQ(dump(*vesk) + dump(*local), before);
        EXPECT_EQ(schemas(c.dbname), c.schemasAfter);
    }
    // The half-way failure took back what it had made: no station tables left in the schema it found.
    EXPECT_EQ(pg.cluster()->queryValue(clash.name,
                                       QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = "
                                                      "'localnetdb' AND tablename NOT LIKE '\\_engine%'")),
              QStringLiteral("0"));
}
