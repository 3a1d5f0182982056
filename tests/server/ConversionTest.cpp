// The schema conversion over a station of an older layout, built here from the current one: the
// listed tables end up as their reference copies with their rows, values are carried over, stale
// descriptions are offered for deletion, and a second start changes nothing.
#include "ConversionSupport.h"

#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Conversion.h"
#include "server/data/StartupCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace halvorne;
using namespace conversiontest;
using testsupport::ServerEnv;

namespace
{

// Joins the values of the chosen columns into one flat byte string, each followed by '|' and with
// no mark between rows: rows (1, a) and (2, b) give "1|a|2|b|". A NULL and an empty text both come
// out as nothing before the '|', so a comparison cannot tell them apart.
QByteArray rowsOf(db::Database &d, const QString &table, const QString &columns)
{
    // The table name is quoted but the column list goes in as it stands, so it can be several
    // names or "*". The order by rowid makes two readings comparable; without it SQLite promises
    // no row order. shared_from_this() needs the database to be held by a shared pointer.
    db::Query q(d.shared_from_this(),
                QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(columns, table));
    q.open();
    QByteArray out;
    for (q.first(); !q.eof(); q.next())
        for (int c = 0; c < q.fieldNames().size(); ++c)
            out += q.value(c).toString().toUtf8() + '|';
    return out;
}

// One SHA-256 over the table names, their rows and their field names with declared types, so a
// changed value, a lost row or a retyped field shows as a different digest. Indexes do not enter
// it. Tables are hashed in the order tableNames() gives them.
QByteArray fingerprint(db::Database &d)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString &t : d.tableNames()) {
        h.addData(t.toUtf8());
        h.addData(rowsOf(d, t, QStringLiteral("*")));
        const db::TableDef def = d.tableDef(t);
        for (const db::FieldDef &f : def.fields)
            h.addData((f.name + db::declaredType(f)).toUtf8());
    }
    return h.result();
}

} // namespace

TEST(Conversion, AnOlderLayoutBecomesTheReferenceWithItsRows)
{
    ServerEnv env;
    buildOldStation(env);
    auto v = env.station.vesk();
    // Read before the conversion, with the columns named rather than "*", so that the comparison
    // afterwards does not depend on fields the conversion adds, drops or moves.
    const QByteArray events =
        rowsOf(*v, QStringLiteral("Events"), QStringLiteral("Account, Event, RcvNumber"));

    ui::ScopedScriptedAnswerer answers;
    // The type replacement notice has no press of its own in the script below; the three presses
    // are for the three questions alone.
    answers->setAutoOk(true);
    // Hidden event descriptions: the empty pair (asked first) kept, (77, 9999) deleted; the panel of
    // object 555 kept.
    answers->press(ui::Button::No).press(ui::Button::Yes).press(ui::Button::No);
    ConversionRun run;
    run.programFolder = env.station.root();
    ConvertTables(run);
    // Nothing left over means that all three questions were really asked; a question that never
    // came would leave its press unused.
    EXPECT_EQ(answers->pendingAnswers(), 0);
    EXPECT_TRUE(answers->failures().isEmpty())
        << answers->failures().join(QStringLiteral(" / ")).toStdString();
    const QStringList texts = answers->texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Внимание! Тип ППК ППК GSM будет заменен на тип ППК GSM-2")))
        << texts.join(QStringLiteral(" / ")).toStdString();
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Найдены \"скрытые\" описания извещений (Объект - 77, ППК - 9999). "
                                      "Удалить?")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Найдены \"скрытые\" описания извещений (Объект - , ППК - ). Удалить?")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Найдены \"скрытые\" описания ППК (Объект - 555, ППК - 5555). Удалить?")));
    // Only rows with this text count as a failure here; other error rows may appear in the first
    // run, while the second must have none.
    EXPECT_FALSE(run.errorRows.filter(QStringLiteral("не выполнено")).size())
        << run.errorRows.join(QStringLiteral("\n")).toStdString();

    v = env.station.vesk();
    auto ref = env.station.veskReference();
    for (const QString &t : kListed)
        EXPECT_TRUE(db::sameStructure(v->tableDef(t), ref->tableDef(t))) << t.toStdString();
    // Sabot lives in the other database, so the loop over the listed tables of the first one does
    // not reach it.
    EXPECT_TRUE(db::sameStructure(env.station.localNet()->tableDef(QStringLiteral("Sabot")),
                                  env.station.localNetReference()->tableDef(QStringLiteral("Sabot"))));

    // Rows and carried values.
    EXPECT_EQ(rowsOf(*v, QStringLiteral("Events"), QStringLiteral("Account, Event, RcvNumber")), events);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT Comment FROM ObjList WHERE ID = 7")).toString(),
              QStringLiteral("ключ у охраны"));
    // toInt() gives 0 for a NULL too, so this check and the one for M1I accept either; where NULL
    // itself matters, as for ConvertA0, isNull() is asked.
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT CntM00 FROM ObjList WHERE ID = 7")).toInt(), 0);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT AccLevel FROM VeskUsers WHERE UserName = 'Иванов'")).toInt(),
              4);
    EXPECT_TRUE(v->scalar(QStringLiteral("SELECT ConvertA0 FROM Password")).isNull());
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT MI FROM CentralList WHERE ObjRef = 7")).toInt(), 501234567);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT M1I FROM CentralList WHERE ObjRef = 7")).toInt(), 0);
    // The three counts follow the three answers: Yes removed the pair of object 77, No kept the
    // empty pair and the panel of object 555. The empty pair is stored with a NULL ObjRef, which
    // only IS NULL can match.
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT count(*) FROM EventList WHERE ObjRef = 77")).toInt(), 0);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT count(*) FROM EventList WHERE ObjRef IS NULL")).toInt(), 1);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT count(*) FROM CentralList WHERE ObjRef = 555")).toInt(), 1);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT NameCentral FROM CentralType WHERE TypeID = 100")).toString(),
              QStringLiteral("ППК GSM-2"));
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT NameCentral FROM CentralType WHERE TypeID = 300")).toString(),
              QStringLiteral("ППК радио"));
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT NameCentral FROM CentralType WHERE TypeID = 1")).toString(),
              QStringLiteral("ППК проводной"));

    // The second start: the same list changes nothing; only the questions still open come again.
    const QByteArray before = fingerprint(*v) + fingerprint(*env.station.localNet());
    // The test gives up its own handle before the second start and fetches the database anew for
    // the final comparison.
    v.reset();
    answers->clear();
    // Two answers now instead of three: the empty pair and object 555 were kept and are asked
    // about again, while (77, 9999) is gone.
    answers->press(ui::Button::No).press(ui::Button::No);
    ConversionRun again;
    again.programFolder = env.station.root();
    ConvertTables(again);
    EXPECT_TRUE(again.restructured.isEmpty()) << again.restructured.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(again.errorRows.isEmpty()) << again.errorRows.join(QStringLiteral("\n")).toStdString();
    // Exactly the two questions, so the type replacement notice must not come a second time
    // either.
    EXPECT_EQ(answers->boxes().size(), 2) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    // The two digests are joined in the same order as in the earlier value; swapping them would
    // fail even with unchanged data.
    EXPECT_EQ(fingerprint(*env.station.vesk()) + fingerprint(*env.station.localNet()), before);
}

// Within the whole start-up check: a fresh station asks nothing and changes nothing; a difference
// the list does not cover is left as it is and becomes an error-log row.
TEST(Conversion, DifferencesOutsideTheListAreLoggedNotChanged)
{
    ServerEnv env;
    auto v = env.station.vesk();
    // Inserted before the layout is altered, so the last check can show that the row outlives the
    // whole start-up check.
    v->exec(QStringLiteral("INSERT INTO District (District) VALUES ('Центр')"));
    oldLayout(*v, QStringLiteral("District"), {}, {FieldDef{QStringLiteral("Old"), FieldType::Integer, 0}});
    v.reset();
    ui::ScopedScriptedAnswerer answers;
    StartupCheck check(env.station.root());
    // The conversion runs as a step of the check, with its own run object, so that its list of
    // rebuilt tables can be looked at here.
    check.convert = [&] {
        ConversionRun run;
        run.programFolder = env.station.root();
        ConvertTables(run);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a lambda returning bool.
        EXPECT_TRUE(run.restructured.isEmpty());
        return true;
    };
    ASSERT_TRUE(check.run());
    EXPECT_TRUE(answers->boxes().isEmpty()) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(check.errorRows().filter(QStringLiteral("Структура таблицы VeskDB:District")).size(), 1)
        << check.errorRows().join(QStringLiteral("\n")).toStdString();
    // The filter above finds District once, this wider one finds any table once; together they
    // show that District is the only table reported.
    EXPECT_EQ(check.errorRows().filter(QStringLiteral("Структура таблицы")).size(), 1);
    EXPECT_EQ(env.station.vesk()->scalar(QStringLiteral("SELECT District FROM District")).toString(),
              QStringLiteral("Центр"));
}

// An update table that is no table: an error-log row, and the panel types stay as they were.
TEST(Conversion, AnUpdateFileThatIsNoTableChangesNothing)
{
    ServerEnv env;
    {
        // The inner block closes the file when it ends, so the text is on disk before the
        // conversion opens it.
        QFile f(env.station.root() + QStringLiteral("/CentralTypeNew.db"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a database at all, just some text\n");
    }
    // All columns are taken, so a change to any field of a panel type would show, not just a new
    // name.
    const QByteArray types = rowsOf(*env.station.vesk(), QStringLiteral("CentralType"), QStringLiteral("*"));
    ui::ScopedScriptedAnswerer answers;
    ConversionRun run;
    run.programFolder = env.station.root();
    ConvertTables(run);
    EXPECT_TRUE(answers->boxes().isEmpty());
    EXPECT_EQ(run.errorRows.filter(QStringLiteral("Обновление CentralType")).size(), 1)
        << run.errorRows.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(rowsOf(*env.station.vesk(), QStringLiteral("CentralType"), QStringLiteral("*")), types);
}

// In the automatic start nobody answers: hidden descriptions are kept for a start with an operator,
// a renamed panel type is logged; no box waits.
TEST(Conversion, AutomaticStartAsksNothing)
{
    ServerEnv env;
    // This description would raise a question if an operator were there; the count at the end
    // shows it was neither asked about nor deleted.
    env.station.vesk()->exec(QStringLiteral("INSERT INTO CentralList (ObjRef, Account) VALUES (8, '5678')"));
    writeTypeUpdate(env, QStringLiteral("(100, 'ППК GSM-2')"));
    ui::ScopedScriptedAnswerer answers;
    ConversionRun run;
    run.programFolder = env.station.root();
    run.askOperator = false;
    ConvertTables(run);
    EXPECT_TRUE(answers->boxes().isEmpty()) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    // The whole list is compared, so the notice shown as a box in an attended start is the only
    // row, and keeping the hidden description adds none.
    EXPECT_EQ(run.errorRows,
              QStringList{QStringLiteral("Внимание! Тип ППК ППК GSM будет заменен на тип ППК GSM-2")});
    EXPECT_EQ(env.station.vesk()
                  ->scalar(QStringLiteral("SELECT count(*) FROM CentralList WHERE ObjRef = 8"))
                  .toInt(),
              1);
}
