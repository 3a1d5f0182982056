#pragma once
// A station of an older layout for the schema conversion, built from the current one: rows first,
// then the layouts of the listed tables taken back, and a panel-type update table in the program
// folder.
#include "ServerFixture.h"

#include "platform/db/Database.h"

namespace conversiontest
{

using testsupport::ServerEnv;

// Rewrites a table of the current layout to an older one: `drop` fields removed, `add` fields added
// (with their declarations), `declare` fields given another declaration.
inline void oldLayout(db::Database &d, const QString &table, const QStringList &drop,
                      const std::vector<db::FieldDef> &add = {},
                      const std::vector<db::FieldDef> &declare = {})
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

using db::FieldDef;
using db::FieldType;

// CentralTypeNew.db in the program folder with the rows `values` ("(TypeID, 'Name'), ...").
inline void writeTypeUpdate(ServerEnv &env, const QString &values)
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
inline void buildOldStation(ServerEnv &env)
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

inline const QStringList kListed = {QStringLiteral("ObjList"),   QStringLiteral("Password"),
                                    QStringLiteral("VeskUsers"), QStringLiteral("CE"),
                                    QStringLiteral("Events"),    QStringLiteral("CentralList"),
                                    QStringLiteral("Customer")};

} // namespace conversiontest
