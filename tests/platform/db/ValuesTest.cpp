/*
 * Checks how field values change on their way between Qt types and the stored form. The fixture
 * cases create a table from a shared definition, write rows through a Table's buffer, then read
 * them back through the Table and by plain SQL, so that a conversion on one side can't hide an
 * error on the other. The plain cases call toStorage, fromStorage and isoDateTime directly,
 * without a database. The last case checks which error a duplicate key raises and that the pending
 * row survives it.
 */
#include "DbFixture.h"

#include "platform/db/Query.h"

using namespace db;
using dbtest::DbTest;

TEST_F(DbTest, TextIsCutToItsSizeMemoIsNot)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    t.append();
    // The cut counts characters, not bytes: this 16-character text keeps its first six letters,
    // which would take 12 bytes in UTF-8.
    t.setValue("Name", "Пожарная тревога");
    EXPECT_EQ(t.text("Name"), "Пожарн"); // already in the buffer
    const QString longNote(1000, QChar(u'ж'));
    t.setValue("Note", longNote);
    t.post();
    EXPECT_EQ(t.text("Name"), "Пожарн");
    EXPECT_EQ(t.text("Note"), longNote);
    // Plain SQL goes round the Table's buffer and shows that the cut text is what was stored.
    EXPECT_EQ(db->scalar("SELECT Name FROM Re").toString(), "Пожарн");
}

TEST_F(DbTest, BlankIsNullInEveryTypeAndZeroStaysZero)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    // A row with every field blank, another with zeros and "0012".
    t.append();
    // Apart from DateEvent, the fields get a null string whatever their type, so number, flag,
    // date and time fields must all take empty text as blank. The QString in the comparison
    // matters: two const char pointers would compare addresses, not text.
    for (const char *f : {"ObjRef", "TypeEventRef", "DateEvent", "Priority", "Name", "Note", "Handled", "Day",
                          "At", "Sum", "Level"})
        t.setValue(f, f == QString("DateEvent") ? QVariant(QDateTime()) : QVariant(QString()));
    t.post();
    const qint64 blank = t.rowId();
    const qint64 zero = add(t, {{"ObjRef", 0},
                                {"TypeEventRef", 0},
                                {"Priority", 0},
                                {"Name", "0012"},
                                {"Note", "0012"},
                                {"Handled", false},
                                {"Sum", 0.0},
                                {"Level", 0}});
    ASSERT_TRUE(t.gotoRowId(blank));
    // The loop goes by the table definition, not by the list above, so a field added to the
    // definition is checked too. The AutoInc field is left out because it gets a number of its
    // own.
    for (const FieldDef &f : t.def().fields) {
        if (f.type != FieldType::AutoInc) {
            EXPECT_TRUE(t.isNull(f.name)) << f.name.toStdString();
        }
    }
    // A count of exactly 1 shows that blanks are stored as real NULLs and that the row of zeros is
    // not taken for blank.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM Re WHERE ObjRef IS NULL AND Name IS NULL AND Note IS NULL AND "
                         "Handled IS NULL AND DateEvent IS NULL AND Sum IS NULL")
                  .toInt(),
              1);
    ASSERT_TRUE(t.gotoRowId(zero));
    EXPECT_FALSE(t.isNull("ObjRef"));
    EXPECT_EQ(t.value("ObjRef"), QVariant(0));
    EXPECT_FALSE(t.isNull("Handled"));
    EXPECT_EQ(t.boolean("Handled"), false);
    EXPECT_FALSE(t.isNull("Sum"));
    EXPECT_EQ(t.text("Name"), "0012");
    EXPECT_EQ(t.text("Note"), "0012");
    // SQLite's typeof names the storage class of the value itself; stored as a number, "0012"
    // would lose its leading zeros.
    EXPECT_EQ(db->scalar("SELECT typeof(Note) FROM Re WHERE rowid=:r", {{"r", zero}}).toString(), "text");
}

TEST_F(DbTest, DatesTimesMoneyAndAutoIncReadBack)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    const QDateTime when(QDate(2026, 12, 17), QTime(23, 59, 58, 125));
    add(t, {{"ObjRef", 1},
            {"DateEvent", when},
            {"Day", QDate(2026, 2, 28)},
            {"At", QTime(7, 5, 3, 9)},
            {"Sum", 1234.56},
            {"Level", -0.5},
            {"Handled", true}});
    EXPECT_EQ(t.lastAutoIncrement(), 1);
    EXPECT_EQ(t.integer("Id"), 1);
    add(t, {{"ObjRef", 1}});
    EXPECT_EQ(t.lastAutoIncrement(), 2);
    EXPECT_EQ(t.integer("Id"), 2);

    // A second Table reads the row from the database, so the checks don't rest on what t still
    // holds in its buffer.
    Table r(db, "Re");
    r.open();
    ASSERT_TRUE(r.locate("Id", 1));
    EXPECT_EQ(r.dateTime("DateEvent"), when);
    EXPECT_EQ(r.value("DateEvent").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(r.date("Day"), QDate(2026, 2, 28));
    EXPECT_EQ(r.time("At"), QTime(7, 5, 3, 9));
    EXPECT_DOUBLE_EQ(r.number("Sum"), 1234.56);
    EXPECT_DOUBLE_EQ(r.number("Level"), -0.5);
    EXPECT_TRUE(r.boolean("Handled"));
    EXPECT_EQ(db->scalar("SELECT DateEvent FROM Re WHERE Id=1").toDateTime(), when);
    {
        Query q(db, "SELECT DateEvent, Day, At FROM Re WHERE Id=1");
        q.open();
        EXPECT_EQ(q.dateTime("DateEvent"), when);
        EXPECT_EQ(q.value("Day").toDate(), QDate(2026, 2, 28));
        EXPECT_EQ(q.value(0).typeId(), QMetaType::QDateTime);
    }
    // A non-null result means that the row matched the literal, so the stored text has this very
    // form, down to the milliseconds.
    EXPECT_EQ(
        db->scalar("SELECT DateEvent FROM Re WHERE Id=1 AND DateEvent='2026-12-17 23:59:58.125'").isNull(),
        false);
}

TEST(Values, ConversionTable)
{
    const FieldDef small{"S", FieldType::Small, 0}, integer{"I", FieldType::Integer, 0},
        text{"T", FieldType::Text, 3}, dt{"D", FieldType::DateTime, 0}, boolean{"B", FieldType::Boolean, 0};
    EXPECT_EQ(toStorage(text, "abcdef"), QVariant("abc"));
    EXPECT_TRUE(toStorage(text, "").isNull());
    EXPECT_EQ(toStorage(integer, "42"), QVariant(qlonglong(42)));
    EXPECT_TRUE(toStorage(integer, "").isNull());
    EXPECT_EQ(toStorage(boolean, true), QVariant(qlonglong(1)));
    // A date without a time becomes midnight, and a text without milliseconds gets ".000", so
    // stored values keep one length and sort as text in time order.
    EXPECT_EQ(toStorage(dt, QDate(2026, 1, 2)), QVariant("2026-01-02 00:00:00.000"));
    EXPECT_EQ(toStorage(dt, "2026-01-02 03:04:05"), QVariant("2026-01-02 03:04:05.000"));
    // Input that doesn't fit is refused, not bent: 40000 is not wrapped into a Small field,
    // "12abc" is not read as 12, and a word that is no date does not turn into NULL.
    EXPECT_THROW(toStorage(small, 40000), DbError);
    EXPECT_THROW(toStorage(integer, "12abc"), DbError);
    EXPECT_THROW(toStorage(dt, "yesterday"), DbError);
    EXPECT_EQ(fromStorage(FieldType::DateTime, "2026-01-02 03:04:05.006"),
              QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6))));
    EXPECT_TRUE(fromStorage(FieldType::Integer, QVariant()).isNull());
}

TEST(Values, DateTimeTextsAreTheEnginesIsoForm)
{
    // The years 1 and 9999 are the ends of the four-digit range. The UTC entry keeps its own clock
    // time, with no shift to local time and no zone mark, and an invalid value gives empty text.
    const struct {
        QDateTime value;
        const char *text;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 17), QTime(23, 59, 58, 125)), "2026-12-17 23:59:58.125"},
        {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)), "2026-01-02 03:04:05.006"},
        {QDateTime(QDate(1, 1, 1), QTime(0, 0)), "0001-01-01 00:00:00.000"},
        {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)), "9999-12-31 23:59:59.999"},
        {QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC), "2026-06-01 12:00:00.000"},
        {QDateTime(), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isoDateTime(c.value), QString::fromLatin1(c.text)) << c.text;
        if (c.value.isValid()) {
            EXPECT_EQ(isoDateTime(c.value), c.value.toString("yyyy-MM-dd HH:mm:ss.zzz"));
        }
    }
    // Outside four digits the general formatter speaks.
    const QDateTime far(QDate(12026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(isoDateTime(far), far.toString("yyyy-MM-dd HH:mm:ss.zzz"));
}

TEST_F(DbTest, KeyViolationCarriesItsCategoryAndNativeCode)
{
    db->createTable(dbtest::handlersDef());
    Table t(db, "HandlerList");
    t.open();
    add(t, {{"Code", 1}, {"Name", "Один"}});
    t.append();
    t.setValue("Code", 1);
    try {
        t.post();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::KeyViolation);
        EXPECT_STREQ(categoryName(e.category()), "key violation");
        // SQLite's extended code holds the primary code in its low byte: 19 (constraint) + 8 * 256
        // = 2067.
        EXPECT_EQ(e.nativeCode(), 2067); // SQLITE_CONSTRAINT_UNIQUE
    }
    EXPECT_EQ(t.state(), State::Insert); // the caller may correct the key
    // Changing the code is enough, as the refused row is still being inserted. The final count of
    // 2 shows that the failed post stored nothing.
    t.setValue("Code", 2);
    t.post();
    EXPECT_EQ(t.recordCount(), 2);
}
