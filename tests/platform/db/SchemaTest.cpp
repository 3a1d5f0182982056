/*
 * Takes table definitions through the engine and back: createTable writes a TableDef, tableDef
 * reads the structure from the database, and sameStructure compares the two. The same comparison
 * judges the database after fields are added, resized or dropped, which needs every data set on
 * that table closed first. The rest covers how names and folders lead to files, the journal
 * settings, and stand-alone files, whose header bytes and neighbouring files are inspected
 * directly on disk. Most tests share the fixture's open database and its temporary folder.
 */
#include "DbFixture.h"

#include "platform/db/Query.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <sqlite3.h>

using namespace db;
using dbtest::DbTest;

// Each pair is checked in both directions, so two kinds that shared one declaration would fail on
// the way back. In these cases only text and memo fields carry a size, written in the parentheses.
TEST(Schema, DeclaredTypesMapBackExactly)
{
    const std::vector<std::pair<FieldDef, QString>> cases = {
        {{"A", FieldType::Text, 6}, "CHAR(6)"},
        {{"A", FieldType::Integer, 0}, "INTEGER"},
        {{"A", FieldType::Small, 0}, "SMALLINT"},
        {{"A", FieldType::Boolean, 0}, "BOOLEAN"},
        {{"A", FieldType::DateTime, 0}, "TIMESTAMP"},
        {{"A", FieldType::Date, 0}, "DATE"},
        {{"A", FieldType::Time, 0}, "TIME"},
        {{"A", FieldType::Memo, 240}, "MEMO TEXT(240)"},
        {{"A", FieldType::Money, 0}, "MONEY"},
        {{"A", FieldType::Float, 0}, "NUMBER"},
        {{"A", FieldType::AutoInc, 0}, "INTEGER PRIMARY KEY AUTOINCREMENT"},
    };
    for (const auto &[f, decl] : cases) {
        EXPECT_EQ(declaredType(f), decl);
        EXPECT_EQ(fieldFromDeclaration("A", decl), f) << decl.toStdString();
    }
}

TEST(Schema, TableNamesLoseTheirExtension)
{
    EXPECT_EQ(tableBaseName("HandlerList.DB"), "HandlerList");
    EXPECT_EQ(tableBaseName("Re.DB"), "Re");
    EXPECT_EQ(tableBaseName("Events"), "Events");
    // The folder part goes as well as the extension, while the dashes of the date stay.
    EXPECT_EQ(tableBaseName("logs/2026-12-17.jq"), "2026-12-17");
}

TEST(Schema, FolderFileIsNamedAfterTheFolderAndSrcAfterItsParent)
{
    EXPECT_EQ(Database::folderDatabaseFile("/st/VeskDB"), "/st/VeskDB/VeskDB.db");
    EXPECT_EQ(Database::folderDatabaseFile("/st/VeskDB/"), "/st/VeskDB/VeskDB.db");
    // A last part named Src, in any case of letters tried here, gives only the place: the file
    // lies inside it but takes the parent's name.
    EXPECT_EQ(Database::folderDatabaseFile("/st/VeskDB/Src"), "/st/VeskDB/Src/VeskDB.db");
    EXPECT_EQ(Database::folderDatabaseFile("/st/LocalNetDB/SRC"), "/st/LocalNetDB/SRC/LocalNetDB.db");
}

TEST_F(DbTest, StructureReadBackEqualsTheDefinition)
{
    for (const TableDef &def : {dbtest::eventsDef(), dbtest::handlersDef()}) {
        db->createTable(def);
        EXPECT_TRUE(sameStructure(db->tableDef(def.name), def)) << def.name.toStdString();
    }
    // Names match without case and extension; bookkeeping tables stay hidden.
    EXPECT_EQ(db->resolveTable("handlerlist.db"), "HandlerList");
    EXPECT_EQ(db->resolveTable("RE.DB"), "Re");
    // Whatever the engine stores for the password must not show up in the list of tables that
    // follows.
    db->setPassword("x");
    EXPECT_EQ(db->tableNames(), (QStringList{"HandlerList", "Re"}));
    // Written with try and FAIL instead of EXPECT_THROW because the error's category matters here,
    // not just its type.
    try {
        db->resolveTable("Missing.db");
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::NotFound);
    }
}

TEST_F(DbTest, MissingFolderDatabaseIsNotFound)
{
    try {
        Database::openFolder(dir.filePath("Nowhere"));
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::NotFound);
        EXPECT_STREQ(categoryName(e.category()), "not found");
    }
}

TEST_F(DbTest, FieldChangesKeepRowsAndStructure)
{
    db->createTable(dbtest::handlersDef());
    {
        // The inner scope ends this data set before the fields change; an open one would make
        // addField fail with TableBusy.
        Table t(db, "HandlerList.DB");
        t.open();
        add(t, {{"Code", 1}, {"Name", "Иванов Иван Иванович"}, {"Phone", "123"}});
        add(t, {{"Code", 2}, {"Name", "Петров"}});
    }
    db->addField("HandlerList", {"Rank", FieldType::Small, 0});
    db->resizeField("HandlerList", "Name", 6);
    db->resizeField("HandlerList", "Phone", 30);

    TableDef expected = dbtest::handlersDef();
    expected.fields.push_back({"Rank", FieldType::Small, 0});
    // Positions 1 and 2 are Name and Phone in the handlers definition, and the new Rank stands
    // last, so neither moves until Name is dropped.
    expected.fields[1].size = 6;
    expected.fields[2].size = 30;
    EXPECT_TRUE(sameStructure(db->tableDef("HandlerList"), expected));

    db->dropField("HandlerList", "Name"); // its index goes with it
    expected.fields.erase(expected.fields.begin() + 1);
    // An empty list is right only while each index of the handlers definition uses Name; an index
    // on another field would have to stay.
    expected.indexes.clear();
    EXPECT_TRUE(sameStructure(db->tableDef("HandlerList"), expected));

    Table t(db, "HandlerList");
    t.open();
    ASSERT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.integer("Code"), 1);
    EXPECT_EQ(t.text("Phone"), "123");
    // A field added to existing rows is null there, not zero.
    EXPECT_TRUE(t.isNull("Rank"));
    t.next();
    EXPECT_EQ(t.integer("Code"), 2);
}

TEST_F(DbTest, ResizeCutsTextAndAutoIncContinues)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    for (int i = 0; i < 3; ++i)
        add(t, {{"ObjRef", 7}, {"Name", "абвгде"}});
    t.last();
    t.remove(); // number 3 is never given again
    t.close();
    db->resizeField("Re", "Name", 2);
    t.open();
    EXPECT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.text("Name"), "аб");
    add(t, {{"ObjRef", 7}});
    // Rows 1 and 2 are left after the removal, so a counter restarted from the highest row would
    // give 3; 4 shows that it outlives the resize.
    EXPECT_EQ(t.lastAutoIncrement(), 4);
}

TEST_F(DbTest, StructureChangeRefusedWhileTheTableIsOpen)
{
    db->createTable(dbtest::handlersDef());
    Table t(db, "HandlerList");
    // Being open is enough for the refusal: no edit is pending and the table has no rows.
    t.open();
    try {
        db->addField("HandlerList", {"Rank", FieldType::Small, 0});
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::TableBusy);
    }
}

TEST_F(DbTest, StandaloneFileHoldsOneTableOpenedByAnyName)
{
    const QString path = dir.filePath("logs/2026-12-17.jq");
    auto f = Database::openFile(path, true);
    f->createTable(dbtest::handlersDef());
    TableDef other = dbtest::eventsDef();
    // The limit of one table is enforced when the second is created, even though its name and
    // structure differ from the first.
    EXPECT_THROW(f->createTable(other), DbError);
    auto again = Database::openFile(path);
    EXPECT_TRUE(again->isStandalone());
    Table t(again, "");
    t.open();
    add(t, {{"Code", 5}});
    // With a single table in the file the name selects nothing, so both data sets reach the same
    // rows and def() reports the real name.
    Table u(again, "whatever");
    u.open();
    EXPECT_EQ(u.recordCount(), 1);
    EXPECT_EQ(u.def().name, "HandlerList");
}

TEST_F(DbTest, LocalDatabaseUsesWalWithFullSync)
{
    // WAL needs memory shared by the processes of one computer, so the journal mode below is
    // expected only because the folder is local.
    EXPECT_FALSE(db->onNetworkFileSystem());
    EXPECT_EQ(db->scalar("PRAGMA journal_mode").toString(), "wal");
    // In WAL mode this level syncs the log at each commit, so a committed change survives a power
    // failure; a lower level could lose the latest ones.
    EXPECT_EQ(db->scalar("PRAGMA synchronous").toInt(), 2); // FULL
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys").toInt(), 0);
}

TEST_F(DbTest, StructureComparisonSeesEveryDifference)
{
    const TableDef base = dbtest::eventsDef();
    db->createTable(base);
    const TableDef stored = db->tableDef("Re");
    EXPECT_TRUE(sameStructure(stored, base));
    // Each entry changes one property of a fresh copy, so a failure names the property the
    // comparison overlooks. The positions depend on the events definition: index 0 must be
    // case-insensitive, index 1 descending and index 2 not unique, or the change would alter
    // nothing and the test would fail.
    std::vector<std::function<void(TableDef &)>> changes = {
        [](TableDef &d) { d.fields[5].size = 7; },
        [](TableDef &d) { d.fields[0].type = FieldType::Small; },
        [](TableDef &d) { d.fields.pop_back(); },
        [](TableDef &d) { d.primaryKey.removeLast(); },
        [](TableDef &d) { d.indexes[0].caseInsensitive = false; },
        [](TableDef &d) { d.indexes[1].descending = false; },
        [](TableDef &d) { d.indexes[2].unique = true; },
        [](TableDef &d) { d.indexes.pop_back(); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        TableDef other = base;
        changes[i](other);
        EXPECT_FALSE(sameStructure(stored, other)) << "change " << i;
    }
}

namespace
{

// Bytes 18 and 19 of a database file's header: 1 for a rollback journal, 2 for WAL.
QByteArray journalBytes(const QString &path)
{
    QFile f(path);
    // The empty result equals neither expected pair, so an unreadable file fails the comparison.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(20).mid(18, 2);
}

QStringList sideFiles(const QString &folder, const QString &file)
{
    // The dash in the pattern leaves out the file itself and matches SQLite's companions, such as
    // made.jq-wal, made.jq-shm and made.jq-journal.
    return QDir(folder).entryList({file + QStringLiteral("-*")}, QDir::Files | QDir::Hidden);
}

// Makes a folder read-only for the time of one scope.
struct ReadOnlyFolder {
    QString path;
    explicit ReadOnlyFolder(const QString &p) : path(p)
    {
        // The execute right stays, because without it files inside could not be reached by path at
        // all; only creating and removing entries is blocked.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~ReadOnlyFolder()
    {
        // Sets a fixed set of owner rights instead of the earlier ones; the next case has to write
        // into the same folder.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

} // namespace

// Stand-alone files are written with a rollback journal and closed whole: the file alone is the
// table, and a reader in a folder it cannot write opens it without leaving anything beside it.
TEST_F(DbTest, StandaloneFilesAreWholeAndReadWithoutSideFiles)
{
    db->createTable(dbtest::handlersDef());
    db->exec("insert into HandlerList (Code, Name) values (1, 'один'), (2, 'два')");
    const QString folder = dir.filePath("out");
    QDir().mkpath(folder);
    struct Case {
        const char *name;
        std::function<void(const QString &)> write;
    } cases[] = {
        {"made.jq",
         [](const QString &p) {
             // The handle dies with the lambda, which closes the file before its header and
             // neighbours are examined.
             auto f = Database::openFile(p, true);
             f->createTable(dbtest::handlersDef());
             f->exec("insert into HandlerList (Code, Name) values (1, 'один'), (2, 'два')");
         }},
        {"export.db", [this](const QString &p) { db->exportTable("HandlerList", p); }},
        {"snapshot.db", [this](const QString &p) { db->snapshotTo(p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + c.name;
        c.write(path);
        EXPECT_EQ(journalBytes(path), QByteArray("\x01\x01", 2)) << "rollback-journal mode";
        EXPECT_TRUE(sideFiles(folder, c.name).isEmpty()) << sideFiles(folder, c.name).join(' ').toStdString();
        {
            // Declared before the reader, so it is destroyed after it: the connection also closes
            // while the folder is still read-only.
            ReadOnlyFolder locked(folder);
            auto reader = Database::openFileReadOnly(path);
            EXPECT_TRUE(reader->isReadOnly());
            Table t(reader, "HandlerList");
            t.open();
            EXPECT_EQ(t.recordCount(), 2);
            EXPECT_EQ(t.text("Name"), "один");
            EXPECT_THROW(reader->exec("delete from HandlerList"), DbError);
            t.close();
        }
        EXPECT_TRUE(sideFiles(folder, c.name).isEmpty()) << sideFiles(folder, c.name).join(' ').toStdString();
        EXPECT_EQ(journalBytes(path), QByteArray("\x01\x01", 2));
    }
}

// A file written in WAL format and closed clean (as earlier versions wrote archives) is read as
// it is, without a WAL index or log made beside it; a file that is no database fails to open.
TEST_F(DbTest, ReadOnlyOpenReadsAnOlderWalFileAndRefusesANonDatabase)
{
    const QString folder = dir.filePath("old");
    QDir().mkpath(folder);
    const QString path = folder + "/E0201202790503.jq";
    {
        // Plain SQLite makes this file, since the engine's own stand-alone files are in
        // rollback-journal mode.
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_exec(raw,
                     "PRAGMA journal_mode=WAL; CREATE TABLE Events (Account CHAR(6)); "
                     "INSERT INTO Events VALUES ('1234')",
                     nullptr, nullptr, nullptr);
        // Closing the last connection folds the log into the file and removes it, leaving WAL
        // format with nothing beside it.
        sqlite3_close(raw);
    }
    ASSERT_EQ(journalBytes(path), QByteArray("\x02\x02", 2));
    ASSERT_TRUE(sideFiles(folder, "E0201202790503.jq").isEmpty());
    {
        ReadOnlyFolder locked(folder);
        auto reader = Database::openFileReadOnly(path);
        // An ordinary read of a WAL file would need an index file created beside it, which this
        // folder forbids.
        EXPECT_EQ(reader->scalar("select Account from Events").toString(), "1234");
    }
    EXPECT_TRUE(sideFiles(folder, "E0201202790503.jq").isEmpty())
        << sideFiles(folder, "E0201202790503.jq").join(' ').toStdString();

    QFile bogus(folder + "/C01012026000000.jq");
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("not a table");
    bogus.close();
    // SQLite itself notices a wrong header only at the first read, so the opening has to read
    // something before it returns.
    EXPECT_THROW(Database::openFileReadOnly(bogus.fileName()), DbError);
    EXPECT_THROW(Database::openFileReadOnly(folder + "/missing.jq"), DbError);
}
