// The engine's helpers of the start-up check and the schema conversion: reading a table whole,
// matching its indexes to a reference, restructuring it with its rows, copying a damaged file.
#include "DbFixture.h"

#include <QFile>

using db::FieldType;
using db::Table;
using dbtest::DbTest;

// Values follow their field's name into the new structure, so a field dropped from the middle and
// one added at the end shift nothing between columns.
TEST_F(DbTest, RestructureKeepsRowsByNameCutsTextAndDropsChangedKinds)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    const qint64 first = add(t, {{"ObjRef", 7}, {"Name", "абвгде"}, {"Handled", true}, {"Note", "заметка"}});
    add(t, {{"ObjRef", 8}, {"Name", "x"}});
    t.last();
    t.remove(); // number 2 is never given again
    t.close();

    db::TableDef next = dbtest::eventsDef();
    next.fields.erase(next.fields.begin() + next.fieldIndex("Level"));       // dropped
    next.fields.push_back({QStringLiteral("Extra"), FieldType::Integer, 0}); // added
    next.fields[size_t(next.fieldIndex("Name"))].size = 3;                   // cut
    // The stored true is not converted to 1, although an integer could hold it: this change of
    // kind leaves null.
    next.fields[size_t(next.fieldIndex("Handled"))] = {QStringLiteral("Handled"), FieldType::Integer,
                                                       0};                                         // lost
    next.fields[size_t(next.fieldIndex("Note"))] = {QStringLiteral("Note"), FieldType::Text, 100}; // kept
    db->restructure("Re", next);

    EXPECT_TRUE(db::sameStructure(db->tableDef("Re"), next));
    t.open();
    ASSERT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.rowId(), first);
    // The cut counts characters, not UTF-8 bytes: size 3 keeps three of the six Cyrillic letters,
    // which take two bytes each.
    EXPECT_EQ(t.text("Name"), "абв");
    EXPECT_TRUE(t.isNull("Handled"));
    EXPECT_EQ(t.text("Note"), "заметка");
    EXPECT_TRUE(t.isNull("Extra"));
    add(t, {{"ObjRef", 9}});
    // Numbers 1 and 2 were given before the change and only row 1 is left; a counter rebuilt from
    // the rows would give 2 here.
    EXPECT_EQ(t.lastAutoIncrement(), 3);
}

TEST_F(DbTest, MatchIndexesChangesOnlyTheDifferenceAndKeepsRows)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    for (int i = 0; i < 5; ++i)
        add(t, {{"ObjRef", i}, {"Name", QString::number(i)}, {"Priority", 1}});
    t.close();
    const db::TableDef ref = dbtest::eventsDef();
    EXPECT_EQ(db->matchIndexes("Re", ref), 0);

    db->exec("DROP INDEX Re_byName");
    db->exec("CREATE INDEX Re_extra ON Re (Priority)");
    // The result counts the changes made: one index created again and one surplus index dropped
    // make 2.
    EXPECT_EQ(db->matchIndexes("Re", ref), 2);
    EXPECT_TRUE(db::sameStructure(db->tableDef("Re"), ref));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM Re").toInt(), 5);
    EXPECT_EQ(db->matchIndexes("Re", ref), 0);

    // A unique index the rows cannot take: nothing changes.
    db::TableDef unique = ref;
    // The rows all have Priority 1, so they already break the uniqueness this index asks for.
    unique.indexes.push_back(
        {QStringLiteral("byPriority"), {QStringLiteral("Priority")}, true, false, false});
    EXPECT_THROW(db->matchIndexes("Re", unique), db::DbError);
    EXPECT_TRUE(db::sameStructure(db->tableDef("Re"), ref));

    // Refused while a data set has the table open.
    t.open();
    db->exec("DROP INDEX Re_byName");
    EXPECT_THROW(db->matchIndexes("Re", ref), db::DbError);
}

TEST_F(DbTest, CheckTableFindsADamagedPageAndThePageCopyKeepsIt)
{
    db->createTable(dbtest::handlersDef());
    db->createTable(dbtest::eventsDef());
    for (int i = 0; i < 50; ++i)
        db->exec("INSERT INTO HandlerList (Code, Name) VALUES (:PC, :PN)",
                 {{"PC", i}, {"PN", QStringLiteral("оператор %1").arg(i)}});
    EXPECT_TRUE(db->checkTable("HandlerList").isEmpty());
    // SQLite numbers pages from 1, so page n begins at (n - 1) * page size: root page 4 with
    // 4096-byte pages would start at byte 12288.
    const qint64 root =
        db->scalar("SELECT rootpage FROM sqlite_master WHERE name = 'HandlerList'").toLongLong();
    const qint64 pageSize = db->scalar("PRAGMA page_size").toLongLong();
    // Moves the log's pages into the main file; a copy left in the log would be read in place of
    // the page damaged below.
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const QString file = db->filePath();
    // Closed before the file is written directly, so no page cached by this connection can hide
    // the damage.
    db.reset();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((root - 1) * pageSize));
        f.write(QByteArray(int(pageSize), '\x33'));
    }
    db = db::Database::openFolder(folder);
    EXPECT_FALSE(db->checkTable("HandlerList").isEmpty());
    // The check works per table: Re passes although another table of the same file is damaged.
    EXPECT_TRUE(db->checkTable("Re").isEmpty());
    const QString copy = dir.filePath("copy.db");
    db->copyPagesTo(copy);
    // The copy is the file as it was: the same pages, the damage included.
    EXPECT_EQ(QFile(copy).size(), QFile(file).size());
    auto kept = db::Database::openFile(copy);
    EXPECT_FALSE(kept->checkTable("HandlerList").isEmpty());
    EXPECT_TRUE(kept->checkTable("Re").isEmpty());
}
