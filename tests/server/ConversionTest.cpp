// The schema conversion over a station of an older layout, built here from the current one: the
// listed tables end up as their reference copies with their rows, values are carried over, stale
// descriptions are offered for deletion, and a second start changes nothing.
#include "ServerFixture.h"

#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Conversion.h"
#include "server/data/StartupCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// Rewrites a table of the current layout to an older one: `drop` fields removed, `add` fields added
// (with their declarations), `declare` fields given another declaration.
void oldLayout(db::Database &d, const QString &table, const QStringList &drop,
               const std::vector<db::FieldDef> &add = {}, const std::vector<db::FieldDef> &declare = {})
{
    db::TableDef def = d.tableDef(table);
    for (const QString &f : drop) {
        const int at = def.fieldIndex(f);
        ASSERT_GE(at, 0) << f.toStdString();
        def.fields.erase(def.fields.begin() + at);
        std::erase_if(def.indexes,
                      [&](const db::IndexDef &ix) { return ix.fields.contains(f, Qt::CaseInsensitive); });
        def.primaryKey.removeIf([&](const QString &k) { return k.compare(f, Qt::CaseInsensitive) == 0; });
    }
    for (const db::FieldDef &f : declare) {
        const int at = def.fieldIndex(f.name);
        ASSERT_GE(at, 0);
        def.fields[size_t(at)] = f;
    }
    for (const db::FieldDef &f : add)
        def.fields.push_back(f);
    d.restructure(table, def);
}

QByteArray rowsOf(db::Database &d, const QString &table, const QString &columns)
{
    db::Query q(d.shared_from_this(),
                QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(columns, table));
    q.open();
    QByteArray out;
    for (q.first(); !q.eof(); q.next())
        for (int c = 0; c < q.fieldNames().size(); ++c)
            out += q.value(c).toString().toUtf8() + '|';
    return out;
}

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

using db::FieldDef;
using db::FieldType;

// CentralTypeNew.db in the program folder with the rows `values` ("(TypeID, 'Name'), ...").
void writeTypeUpdate(ServerEnv &env, const QString &values)
{
    auto update = db::Database::openFile(env.station.root() + QStringLiteral("/CentralTypeNew.db"), true);
    update->createTable(db::TableDef{QStringLiteral("CentralTypeNew"),
                                     {FieldDef{QStringLiteral("TypeID"), FieldType::Integer, 0},
                                      FieldDef{QStringLiteral("NameCentral"), FieldType::Text, 20}},
                                     {},
                                     {},
                                     false,
                                     {}},
                        false);
    update->exec(QStringLiteral("INSERT INTO CentralTypeNew VALUES ") + values);
}

// An older station: rows first, then the layouts of the tables taken back.
void buildOldStation(ServerEnv &env)
{
    auto v = env.station.vesk();
    v->exec(
        QStringLiteral("INSERT INTO ObjList (ID, Name, Adres, Comment) VALUES (7, 'Склад', 'ул. Лесная, 1', "
                       "'ключ у охраны')"));
    v->exec(QStringLiteral("INSERT INTO CentralList (ObjRef, Account, PhoneM, PhoneM1) VALUES (7, '1234', "
                           "'80501234567', 'нет')"));
    v->exec(
        QStringLiteral("INSERT INTO CentralList (ObjRef, Account) VALUES (555, '5555')")); // no object 555
    v->exec(QStringLiteral("INSERT INTO EventList (ObjRef, Account, Event) VALUES (7, '1234', '130')"));
    v->exec(QStringLiteral("INSERT INTO EventList (ObjRef, Account, Event) VALUES (77, '9999', '130')"));
    v->exec(QStringLiteral("INSERT INTO EventList (ObjRef, Account, Event) VALUES (NULL, NULL, '131')"));
    for (int i = 0; i < 5; ++i)
        v->exec(QStringLiteral("INSERT INTO Events (Account, Event, RcvNumber) VALUES (:PA, '1301', '1')"),
                {{QStringLiteral("PA"), QString::number(2000 + i)}});
    v->exec(QStringLiteral("INSERT INTO VeskUsers (UserName, AccLevel) VALUES ('Иванов', 1)"));
    v->exec(QStringLiteral("INSERT INTO Customer (ObjRef, Name1, CodeU) VALUES (7, 'Петров', '42')"));

    oldLayout(*v, QStringLiteral("ObjList"), {QStringLiteral("WS"), QStringLiteral("CntM00")}, {},
              {FieldDef{QStringLiteral("Comment"), FieldType::Text, 100},
               FieldDef{QStringLiteral("Name"), FieldType::Text, 50}});
    oldLayout(*v, QStringLiteral("Password"), {QStringLiteral("Lang")}, {},
              {FieldDef{QStringLiteral("ConvertA0"), FieldType::Boolean, 0}});
    v->exec(QStringLiteral("UPDATE Password SET ConvertA0 = 1"));
    oldLayout(*v, QStringLiteral("VeskUsers"), {QStringLiteral("AccLevel")});
    oldLayout(*v, QStringLiteral("CE"), {}, {FieldDef{QStringLiteral("FireBrigRef"), FieldType::Integer, 0}},
              {FieldDef{QStringLiteral("Event"), FieldType::Text, 4}});
    oldLayout(*v, QStringLiteral("Events"), {QStringLiteral("LnType")},
              {FieldDef{QStringLiteral("EvenId"), FieldType::Integer, 0}},
              {FieldDef{QStringLiteral("Event"), FieldType::Text, 4}});
    oldLayout(*v, QStringLiteral("CentralList"), {QStringLiteral("MI"), QStringLiteral("M1I")});
    oldLayout(*v, QStringLiteral("Customer"), {QStringLiteral("CodeU")});
    oldLayout(*env.station.localNet(), QStringLiteral("Sabot"), {QStringLiteral("USP")});

    // The panel-type update table of the program folder.
    writeTypeUpdate(env, QStringLiteral("(100, 'ППК GSM-2'), (300, 'ППК радио'), (1, 'Польский ППК')"));
}

const QStringList kListed = {QStringLiteral("ObjList"),   QStringLiteral("Password"),
                             QStringLiteral("VeskUsers"), QStringLiteral("CE"),
                             QStringLiteral("Events"),    QStringLiteral("CentralList"),
                             QStringLiteral("Customer")};

} // namespace

TEST(Conversion, AnOlderLayoutBecomesTheReferenceWithItsRows)
{
    ServerEnv env;
    buildOldStation(env);
    auto v = env.station.vesk();
    const QByteArray events =
        rowsOf(*v, QStringLiteral("Events"), QStringLiteral("Account, Event, RcvNumber"));

    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    // Hidden event descriptions: the empty pair (asked first) kept, (77, 9999) deleted; the panel of
    // object 555 kept.
    answers->press(ui::Button::No).press(ui::Button::Yes).press(ui::Button::No);
    ConversionRun run;
    run.programFolder = env.station.root();
    ConvertTables(run);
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
    EXPECT_FALSE(run.errorRows.filter(QStringLiteral("не выполнено")).size())
        << run.errorRows.join(QStringLiteral("\n")).toStdString();

    v = env.station.vesk();
    auto ref = env.station.veskReference();
    for (const QString &t : kListed)
        EXPECT_TRUE(db::sameStructure(v->tableDef(t), ref->tableDef(t))) << t.toStdString();
    EXPECT_TRUE(db::sameStructure(env.station.localNet()->tableDef(QStringLiteral("Sabot")),
                                  env.station.localNetReference()->tableDef(QStringLiteral("Sabot"))));

    // Rows and carried values.
    EXPECT_EQ(rowsOf(*v, QStringLiteral("Events"), QStringLiteral("Account, Event, RcvNumber")), events);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT Comment FROM ObjList WHERE ID = 7")).toString(),
              QStringLiteral("ключ у охраны"));
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT CntM00 FROM ObjList WHERE ID = 7")).toInt(), 0);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT AccLevel FROM VeskUsers WHERE UserName = 'Иванов'")).toInt(),
              4);
    EXPECT_TRUE(v->scalar(QStringLiteral("SELECT ConvertA0 FROM Password")).isNull());
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT MI FROM CentralList WHERE ObjRef = 7")).toInt(), 501234567);
    EXPECT_EQ(v->scalar(QStringLiteral("SELECT M1I FROM CentralList WHERE ObjRef = 7")).toInt(), 0);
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
    v.reset();
    answers->clear();
    answers->press(ui::Button::No).press(ui::Button::No);
    ConversionRun again;
    again.programFolder = env.station.root();
    ConvertTables(again);
    EXPECT_TRUE(again.restructured.isEmpty()) << again.restructured.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(again.errorRows.isEmpty()) << again.errorRows.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(answers->boxes().size(), 2) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(fingerprint(*env.station.vesk()) + fingerprint(*env.station.localNet()), before);
}

// Within the whole start-up check: a fresh station asks nothing and changes nothing; a difference
// the list does not cover is left as it is and becomes an error-log row.
TEST(Conversion, DifferencesOutsideTheListAreLoggedNotChanged)
{
    ServerEnv env;
    auto v = env.station.vesk();
    v->exec(QStringLiteral("INSERT INTO District (District) VALUES ('Центр')"));
    oldLayout(*v, QStringLiteral("District"), {}, {FieldDef{QStringLiteral("Old"), FieldType::Integer, 0}});
    v.reset();
    ui::ScopedScriptedAnswerer answers;
    StartupCheck check(env.station.root());
    check.convert = [&] {
        ConversionRun run;
        run.programFolder = env.station.root();
        ConvertTables(run);
        EXPECT_TRUE(run.restructured.isEmpty());
        return true;
    };
    ASSERT_TRUE(check.run());
    EXPECT_TRUE(answers->boxes().isEmpty()) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(check.errorRows().filter(QStringLiteral("Структура таблицы VeskDB:District")).size(), 1)
        << check.errorRows().join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(check.errorRows().filter(QStringLiteral("Структура таблицы")).size(), 1);
    EXPECT_EQ(env.station.vesk()->scalar(QStringLiteral("SELECT District FROM District")).toString(),
              QStringLiteral("Центр"));
}

// An update table that is no table: an error-log row, and the panel types stay as they were.
TEST(Conversion, AnUpdateFileThatIsNoTableChangesNothing)
{
    ServerEnv env;
    {
        QFile f(env.station.root() + QStringLiteral("/CentralTypeNew.db"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a database at all, just some text\n");
    }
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
    env.station.vesk()->exec(QStringLiteral("INSERT INTO CentralList (ObjRef, Account) VALUES (8, '5678')"));
    writeTypeUpdate(env, QStringLiteral("(100, 'ППК GSM-2')"));
    ui::ScopedScriptedAnswerer answers;
    ConversionRun run;
    run.programFolder = env.station.root();
    run.askOperator = false;
    ConvertTables(run);
    EXPECT_TRUE(answers->boxes().isEmpty()) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(run.errorRows,
              QStringList{QStringLiteral("Внимание! Тип ППК ППК GSM будет заменен на тип ППК GSM-2")});
    EXPECT_EQ(env.station.vesk()
                  ->scalar(QStringLiteral("SELECT count(*) FROM CentralList WHERE ObjRef = 8"))
                  .toInt(),
              1);
}
