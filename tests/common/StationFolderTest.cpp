// A station folder built from the schema: structure, reference rows, keys, table password and a
// second run over a live folder.
#include "common/StationFolder.h"
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "support/TempStation.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using testsupport::TempStation;

std::vector<db::IndexDef> sortedIndexes(std::vector<db::IndexDef> v)
{
    std::sort(v.begin(), v.end(),
              [](const auto &a, const auto &b) { return a.name.toLower() < b.name.toLower(); });
    return v;
}

void expectSameStructure(const db::TableDef &stored, const db::TableDef &def, const std::string &where)
{
    EXPECT_EQ(stored.name, def.name) << where;
    EXPECT_EQ(stored.fields, def.fields) << where;
    EXPECT_EQ(stored.primaryKey, def.primaryKey) << where;
    EXPECT_EQ(sortedIndexes(stored.indexes), sortedIndexes(def.indexes)) << where;
    EXPECT_EQ(stored.passwordProtected, def.passwordProtected) << where;
}

class StationFolder : public ::testing::Test
{
protected:
    TempStation station;
};

TEST_F(StationFolder, FoldersAreMade)
{
    for (const char *f : {"VeskDB", "VeskDB/Src", "LocalNetDB", "LocalNetDB/Src", "logs"})
        EXPECT_TRUE(QFileInfo(QDir(station.root()).filePath(QString::fromLatin1(f))).isDir()) << f;
}

TEST_F(StationFolder, EveryTableIsCreatedWithItsStructureAndOpens)
{
    struct Folder {
        std::shared_ptr<db::Database> work, ref;
        const std::vector<db::TableDef> &tables;
    };
    const Folder folders[] = {{station.vesk(), station.veskReference(), schema::veskTables()},
                              {station.localNet(), station.localNetReference(), schema::localNetTables()}};
    for (const auto &f : folders) {
        EXPECT_EQ(f.work->tableNames().size(), qsizetype(f.tables.size()));
        EXPECT_EQ(f.ref->tableNames().size(), qsizetype(f.tables.size()));
        for (const auto &def : f.tables) {
            const std::string name = def.name.toStdString();
            expectSameStructure(f.ref->tableDef(def.name), def, "Src " + name);
            expectSameStructure(f.work->tableDef(def.name), def, name);
            EXPECT_EQ(f.work->isProtected(def.name), def.passwordProtected) << name;

            db::Table t(f.work, def.name);
            ASSERT_NO_THROW(t.open()) << name;
            EXPECT_EQ(t.recordCount(), int(def.initialRows.size())) << name;
        }
    }
}

TEST_F(StationFolder, ReferenceRowsArriveInTheWorkTables)
{
    db::Table password(station.vesk(), "Password");
    password.open();
    ASSERT_EQ(password.recordCount(), 1);
    EXPECT_EQ(password.integer("MaxRE"), 16000);
    EXPECT_EQ(password.integer("C1_Port"), 7777);
    EXPECT_TRUE(password.isNull("SysPassword"));

    db::Table com(station.localNet(), "ComDB");
    com.open();
    QStringList names;
    for (com.first(); !com.eof(); com.next()) {
        names << com.text("NetName");
        EXPECT_FALSE(com.boolean("Enabled"));
        EXPECT_EQ(com.integer("Baud"), 9600);
        EXPECT_EQ(com.integer("DataBits"), 8);
        EXPECT_EQ(com.integer("StopBits"), 1);
        EXPECT_EQ(com.integer("Parity"), 0);
    }
    EXPECT_EQ(names, QStringList({"SG", "SG2", "SG3", "SG4", "USP1", "USP2"}));

    db::Table types(station.vesk(), "EventType");
    types.open();
    ASSERT_TRUE(types.locate("TypeEventID", 2048));
    EXPECT_EQ(types.text("Name"), QString::fromUtf8("Восстановление ОИП"));

    // A new panel type continues after the delivered identifiers.
    db::Table central(station.vesk(), "CentralType");
    central.open();
    central.append();
    central.setValue("NameCentral", "Новый");
    central.post();
    EXPECT_GT(central.lastAutoIncrement(), 200);
}

TEST_F(StationFolder, RegistrationRowFitsEveryJournalUnchanged)
{
    const QString account = "A1B2C3"; // 6 characters
    const QString event = "130E001";  // 7 characters
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 30, 15, 250));
    struct Target {
        const char *table, *timeField;
    };
    for (const Target &tg : {Target{"Events", "EventTime"}, Target{"Events_R", "EventTime"},
                             Target{"Unknown", "DateEvent"}, Target{"Ce", "DateEvent"}}) {
        db::Table t(station.vesk(), tg.table);
        t.open();
        t.append();
        t.setValue(tg.timeField, when);
        t.setValue("Account", account);
        t.setValue("Event", event);
        t.post();
        t.refresh();
        ASSERT_TRUE(t.locate("Event", event)) << tg.table;
        EXPECT_EQ(t.text("Account"), account) << tg.table;
        EXPECT_EQ(t.text("Event"), event) << tg.table;
        EXPECT_EQ(t.dateTime(tg.timeField), when) << tg.table;
    }
}

TEST_F(StationFolder, SameObjectTypeTimeAndPriorityAreTwoUnhandledEvents)
{
    db::Table re(station.vesk(), "Re");
    re.open();
    const QDateTime when(QDate(2026, 3, 1), QTime(8, 0));
    qint64 ids[2] = {0, 0};
    for (qint64 &id : ids) {
        re.append();
        re.setValue("ObjRef", 15);
        re.setValue("TypeEventRef", 1);
        re.setValue("DateEvent", when);
        re.setValue("Priority", 100);
        re.setValue("Event", "130E001");
        re.setValue("Phase", -1);
        ASSERT_NO_THROW(re.post());
        id = re.lastAutoIncrement();
    }
    EXPECT_NE(ids[0], ids[1]);
    re.refresh();
    EXPECT_EQ(re.recordCount(), 2);
}

TEST_F(StationFolder, EventListRefusesASecondRowOfTheSameZone)
{
    db::Table list(station.vesk(), "EventList");
    list.open();
    const auto add = [&](const QString &name) {
        list.append();
        list.setValue("ObjRef", 7);
        list.setValue("Account", "123456");
        list.setValue("Event", "E130");
        list.setValue("Name", name);
        list.post();
    };
    add("Зона 1");
    try {
        add("Зона 1 повтор");
        FAIL() << "the second row of one zone was accepted";
    } catch (const db::DbError &e) {
        EXPECT_EQ(e.category(), db::ErrorCategory::KeyViolation);
    }
    if (list.state() != db::State::Browse)
        list.cancel();
    list.refresh();
    EXPECT_EQ(list.recordCount(), 1);
    // Another object may describe the same panel account and zone.
    list.append();
    list.setValue("ObjRef", 8);
    list.setValue("Account", "123456");
    list.setValue("Event", "E130");
    EXPECT_NO_THROW(list.post());
}

TEST_F(StationFolder, SixCharacterAccountIsOneKeyAcrossPanelsZonesAndJournals)
{
    auto vesk = station.vesk();
    const QString account = "12AB34";
    {
        db::Table c(vesk, "CentralList");
        c.open();
        c.append();
        c.setValue("ObjRef", 42);
        c.setValue("Account", account);
        c.setValue("Enabled", true);
        c.post();
        db::Table l(vesk, "EventList");
        l.open();
        l.append();
        l.setValue("ObjRef", 42);
        l.setValue("Account", account);
        l.setValue("Event", "E130");
        l.setValue("Enabled", true);
        l.post();
    }
    for (const char *journal : {"Events", "Ce", "Re", "InZone", "TestsGSM", "RemoteData", "QueryList"}) {
        db::Table j(vesk, journal);
        j.open();
        j.append();
        j.setValue("Account", account);
        j.post();
        db::Query q(vesk, QStringLiteral("select count(*) as N from \"%1\" J, CentralList C, EventList L"
                                         " where C.Account = J.Account and L.Account = J.Account"
                                         " and L.ObjRef = C.ObjRef and C.Enabled and L.Enabled")
                              .arg(QString::fromLatin1(journal)));
        q.open();
        EXPECT_EQ(q.value("N").toInt(), 1) << journal;
    }
}

TEST_F(StationFolder, ProtectedTablesNeedTheTablePassword)
{
    db::Session::instance().clearTablePassword();
    auto vesk = station.vesk();
    for (const char *open : {"Password", "ObjList", "CentralList", "CentralType", "TrnObj"}) {
        db::Table t(vesk, open);
        EXPECT_NO_THROW(t.open()) << open;
    }
    for (const auto &def : schema::localNetTables()) {
        db::Table t(station.localNet(), def.name);
        EXPECT_NO_THROW(t.open()) << def.name.toStdString();
    }
    const auto expectRefused = [&](const char *table) {
        db::Table t(vesk, table);
        try {
            t.open();
            ADD_FAILURE() << table << " opened without the right password";
        } catch (const db::DbError &e) {
            EXPECT_EQ(e.category(), db::ErrorCategory::Password) << table;
        }
    };
    for (const char *table : {"Events", "Re", "Ce", "EventList", "VeskUsers", "HandlerList", "mCE"})
        expectRefused(table);
    db::Session::instance().setTablePassword("не тот");
    expectRefused("Events");
    db::Session::instance().setTablePassword(station.tablePassword());
    db::Table t(vesk, "Events");
    EXPECT_NO_THROW(t.open());
}

TEST_F(StationFolder, SecondRunKeepsRowsAndRestoresMissingTables)
{
    auto vesk = station.vesk();
    {
        db::Table obj(vesk, "ObjList");
        obj.open();
        obj.append();
        obj.setValue("Name", "Склад №3");
        obj.post();
        db::Table pass(vesk, "Password");
        pass.open();
        pass.edit();
        pass.setValue("MaxRE", 4096);
        pass.post();
        db::Table ev(vesk, "Events");
        ev.open();
        ev.append();
        ev.setValue("Account", "0001");
        ev.post();
    }
    vesk->dropTable("Groups");
    vesk.reset();

    const station::FolderReport r = station::createStationFolder(station.root(), station.tablePassword());
    EXPECT_TRUE(r.referenceTablesCreated.isEmpty());
    EXPECT_EQ(r.workTablesCopied, QStringList({"VeskDB:Groups"}));

    vesk = station.vesk();
    db::Table obj(vesk, "ObjList");
    obj.open();
    ASSERT_EQ(obj.recordCount(), 1);
    EXPECT_EQ(obj.text("Name"), QString::fromUtf8("Склад №3"));
    db::Table pass(vesk, "Password");
    pass.open();
    EXPECT_EQ(pass.recordCount(), 1);
    EXPECT_EQ(pass.integer("MaxRE"), 4096);
    db::Table ev(vesk, "Events");
    ev.open();
    EXPECT_EQ(ev.recordCount(), 1);
    EXPECT_TRUE(vesk->hasTable("Groups"));
    EXPECT_TRUE(vesk->isProtected("Groups"));
}

TEST_F(StationFolder, AnotherPasswordIsRefusedAndChangesNothing)
{
    try {
        station::createStationFolder(station.root(), "другой");
        FAIL() << "a second password was accepted";
    } catch (const db::DbError &e) {
        EXPECT_EQ(e.category(), db::ErrorCategory::Password);
    }
    db::Session::instance().setTablePassword(station.tablePassword());
    db::Table t(station.vesk(), "Events");
    EXPECT_NO_THROW(t.open());
}

TEST_F(StationFolder, AnotherPasswordIsRefusedBeforeTheMissingReferencesAreMade)
{
    ASSERT_TRUE(QDir(QDir(station.veskFolder()).filePath("Src")).removeRecursively());
    EXPECT_THROW(station::createStationFolder(station.root(), "другой"), db::DbError);
    EXPECT_FALSE(
        QFileInfo::exists(db::Database::folderDatabaseFile(QDir(station.veskFolder()).filePath("Src"))));
    // With the station's own password the reference folder is made again.
    station::createStationFolder(station.root(), station.tablePassword());
    EXPECT_EQ(station.veskReference()->tableNames().size(), qsizetype(schema::veskTables().size()));
    EXPECT_TRUE(station.veskReference()->isProtected("Events"));
}

TEST_F(StationFolder, LocalNetDatabasesCarryNoPassword)
{
    EXPECT_FALSE(station.localNet()->hasPassword());
    EXPECT_FALSE(station.localNetReference()->hasPassword());
    EXPECT_TRUE(station.vesk()->hasPassword());
    EXPECT_TRUE(station.veskReference()->hasPassword());
}

TEST(StationFolderWithoutPassword, TablesOpenWithoutOne)
{
    TempStation station{QString()};
    db::Session::instance().clearTablePassword();
    db::Table t(station.vesk(), "Events");
    EXPECT_NO_THROW(t.open());
    EXPECT_FALSE(station.vesk()->hasPassword());
}

} // namespace
