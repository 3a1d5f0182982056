// The schema lists themselves: names, protection, and consistency of keys, indexes and rows.
#include "common/Schema.h"

#include <QSet>
#include <gtest/gtest.h>

namespace
{

// Gathers pointers into the two schema lists, not copies, so it relies on those lists living
// longer than the result.
std::vector<const db::TableDef *> allTables()
{
    std::vector<const db::TableDef *> out;
    for (const auto &t : schema::veskTables())
        out.push_back(&t);
    for (const auto &t : schema::localNetTables())
        out.push_back(&t);
    return out;
}

TEST(Schema, EveryTableTheProgramsNameIsThere)
{
    // Written out by hand, apart from the schema, and compared both ways: the loops find a name
    // missing from the schema, and the size checks at the end a table that this list lacks.
    const QStringList vesk = {
        "Events",      "Events_R",  "TmpEvents",   "Unknown",    "Re",          "Ce",         "Save_CE",
        "TmpCE",       "ObjCombo",  "HandlerList", "QueryList",  "InZone",      "ObjMode",    "ViolatMode",
        "ObjMonitor",  "Pending",   "SMS",         "RemoteData", "TestsGSM",    "StationSP",  "StationWS1",
        "UserLogin",   "ErrorLog",  "ErrorLogWS",  "ObjList",    "CentralList", "EventList",  "TmpEventList",
        "CentralType", "EventType", "Customer",    "PhoneList",  "NotifiAlarm", "NotifiFire", "NotifiTrouble",
        "Schedule",    "Teary",     "District",    "Service",    "WorkList",    "Personal",   "ObjType",
        "Men",         "Groups",    "Messages",    "MesViolat",  "PhoneType",   "Rglmnts",    "VeskUsers",
        "Transivers",  "TrnType",   "TrnObj",      "SetupCId",   "xLat",        "xLatOC",     "LogoOf",
        "Password",    "RepCE",     "mEvents",     "RepCO",      "RepCOD",      "mCE"};
    const QStringList localNet = {"ComDB", "Baud",    "DataBits", "StopBits", "Parity",  "GPRS_MSP",
                                  "Sabot", "Receive", "LevelGSM", "RepGSM",   "DiagGSM", "Devices"};
    for (const QString &n : vesk) {
        // findTable ignores letter case, so finding a table does not prove its spelling; the
        // stored name is compared separately, and that for the shared list, not for the local one.
        const auto *t = schema::findTable(n);
        ASSERT_NE(t, nullptr) << n.toStdString();
        EXPECT_EQ(t->name, n); // the stored name is spelt as the programs spell it
    }
    for (const QString &n : localNet)
        ASSERT_NE(schema::findTable(n), nullptr) << n.toStdString();
    EXPECT_EQ(schema::veskTables().size(), size_t(vesk.size()));
    EXPECT_EQ(schema::localNetTables().size(), size_t(localNet.size()));
}

TEST(Schema, FindTableIgnoresCaseAndExtension)
{
    for (const char *n : {"Events.db", "EVENTS.DB", "events", "Events"})
        ASSERT_NE(schema::findTable(QString::fromLatin1(n)), nullptr) << n;
    EXPECT_EQ(schema::findTable("Re.DB")->name, QStringLiteral("Re"));
    EXPECT_EQ(schema::findTable("RE")->name, QStringLiteral("Re"));
    // The name begins with that of a real table, CentralType, so a lookup by prefix would wrongly
    // find one.
    EXPECT_EQ(schema::findTable("CentralTypeNew"), nullptr);
    EXPECT_EQ(schema::findTable(""), nullptr);
}

TEST(Schema, NamesAreUniqueAcrossBothFolders)
{
    // Lower case matches the way findTable looks names up: it gets a bare name and no folder, so
    // two tables differing just in case or folder could not be told apart.
    QSet<QString> seen;
    for (const auto *t : allTables()) {
        EXPECT_FALSE(seen.contains(t->name.toLower())) << t->name.toStdString();
        seen.insert(t->name.toLower());
        QSet<QString> fields;
        for (const auto &f : t->fields) {
            EXPECT_FALSE(fields.contains(f.name.toLower()))
                << t->name.toStdString() << "." << f.name.toStdString();
            fields.insert(f.name.toLower());
        }
    }
}

TEST(Schema, KeysIndexesAndRowsNameRealFields)
{
    for (const auto *t : allTables()) {
        const std::string tn = t->name.toStdString();
        for (const auto &f : t->fields) {
            // Works in both directions: Text and Memo fields need a positive size, and a field of
            // another type must not have one.
            const bool sized = f.type == db::FieldType::Text || f.type == db::FieldType::Memo;
            EXPECT_EQ(sized, f.size > 0) << tn << "." << f.name.toStdString();
            EXPECT_LE(f.size, 255) << tn << "." << f.name.toStdString();
        }
        for (const QString &k : t->primaryKey)
            EXPECT_NE(t->field(k), nullptr) << tn << " key " << k.toStdString();
        // Index names have to be unique within their table, letter case aside, because an index is
        // looked up by name, as idx() below does, and the first match wins.
        QSet<QString> indexNames;
        for (const auto &i : t->indexes) {
            EXPECT_FALSE(i.fields.isEmpty()) << tn << " " << i.name.toStdString();
            EXPECT_FALSE(indexNames.contains(i.name.toLower())) << tn << " " << i.name.toStdString();
            indexNames.insert(i.name.toLower());
            for (const QString &k : i.fields)
                EXPECT_NE(t->field(k), nullptr)
                    << tn << " index " << i.name.toStdString() << " " << k.toStdString();
        }
        for (const auto &row : t->initialRows) {
            // A row holds its values by position, without names. The ASSERT stops before the loop
            // below would index the field list past its end.
            ASSERT_EQ(row.size(), t->fields.size()) << tn;
            for (size_t c = 0; c < row.size(); ++c) {
                const auto &f = t->fields[c];
                if (f.type == db::FieldType::Text && row[c].isValid()) {
                    EXPECT_LE(row[c].toString().size(), f.size) << tn << "." << f.name.toStdString();
                }
            }
        }
    }
}

TEST(Schema, KeysTheProgramsRelyOn)
{
    // Finds an index by its exact name and gives null when the table has none of that name. The
    // table itself must exist, because findTable's result is used unchecked.
    const auto idx = [](const char *table, const char *name) -> const db::IndexDef * {
        for (const auto &i : schema::findTable(table)->indexes)
            if (i.name == QString::fromLatin1(name))
                return &i;
        return nullptr;
    };
    // The comparison covers the order of the key fields as well as their names; with ObjRef first,
    // the rows of one object lie together.
    EXPECT_EQ(schema::findTable("Re")->primaryKey,
              QStringList({"ObjRef", "TypeEventRef", "DateEvent", "Priority", "Id"}));
    EXPECT_EQ(schema::findTable("EventList")->primaryKey, QStringList({"ObjRef", "Account", "Event"}));
    ASSERT_NE(idx("EventList", "byAccntEvnt"), nullptr);
    EXPECT_EQ(idx("EventList", "byAccntEvnt")->fields, QStringList({"Account", "Event"}));
    ASSERT_NE(idx("Events", "byEventTime"), nullptr);
    ASSERT_NE(idx("Re", "byPrior"), nullptr);
    EXPECT_EQ(idx("Re", "byPrior")->fields, QStringList({"ObjRef", "Priority"}));
    EXPECT_EQ(idx("Re", "byDate")->fields, QStringList({"ObjRef", "DateEvent"}));
    ASSERT_NE(idx("TestsGSM", "byEventTimeDesc"), nullptr);
    EXPECT_TRUE(idx("TestsGSM", "byEventTimeDesc")->descending);
    EXPECT_FALSE(idx("TestsGSM", "byEventTime")->descending);
    for (const char *n : {"byId", "byName", "byAdres"})
        EXPECT_NE(idx("ObjList", n), nullptr) << n;
    for (const char *n : {"byNumber", "byDelay"})
        EXPECT_NE(idx("RepGSM", n), nullptr) << n;
}

TEST(Schema, OnlyTheTablesOpenedBeforeThePasswordAreUnprotected)
{
    const QSet<QString> open = {"Password", "ObjList", "CentralList", "CentralType", "TrnObj"};
    // Both directions at once: a table in the set must be open, and one outside it must be
    // protected, so a table added to the schema without the mark fails here.
    for (const auto &t : schema::veskTables())
        EXPECT_EQ(t.passwordProtected, !open.contains(t.name)) << t.name.toStdString();
    for (const auto &t : schema::localNetTables())
        EXPECT_FALSE(t.passwordProtected) << t.name.toStdString();
}

TEST(Schema, JournalCopiesKeepTheFieldOrderOfTheirSource)
{
    // Rows are copied field by field by position between these tables.
    const auto &events = schema::findTable("Events")->fields;
    // Equality of the field lists takes in length, order and the definition of the fields, as a
    // copy by position needs.
    for (const char *n : {"Events_R", "TmpEvents", "mEvents"})
        EXPECT_EQ(schema::findTable(n)->fields, events) << n;
    const auto &ce = schema::findTable("Ce")->fields;
    for (const char *n : {"Save_CE", "TmpCE", "RepCE"})
        EXPECT_EQ(schema::findTable(n)->fields, ce) << n;
    // The workstation's selection: 17 fields with the types and sizes they have in CE.
    const auto *mce = schema::findTable("mCE");
    // mCE is a selection of the fields of Ce, so its fields are looked up by name; their
    // definitions must be equal, but their order is not compared.
    ASSERT_EQ(mce->fields.size(), 17u);
    for (const auto &f : mce->fields) {
        const auto *source = schema::findTable("Ce")->field(f.name);
        ASSERT_NE(source, nullptr) << f.name.toStdString();
        EXPECT_EQ(f, *source);
    }
}

TEST(Schema, SettingsStoreRowHoldsTheDefaults)
{
    const auto *t = schema::findTable("Password");
    ASSERT_EQ(t->initialRows.size(), 1u);
    const auto &row = t->initialRows.front();
    // Turns a field name into its position in the row. The name must exist: its index goes into
    // the row unchecked.
    const auto v = [&](const char *f) { return row[size_t(t->fieldIndex(QString::fromLatin1(f)))]; };
    // SettingsStoreTest.cpp expects the same numbers from fillEmptyDefaults and from the port and
    // wait rules: 16000, 2, 143, 600000, 7777 and 10. A default changed in one place has to be
    // changed in the other.
    EXPECT_EQ(v("MaxRE").toInt(), 16000);
    EXPECT_EQ(v("AutoSave").toInt(), 2);
    EXPECT_EQ(v("X_TestGSM").toInt(), 143);
    EXPECT_EQ(v("MaxEvnts").toInt(), 600000);
    EXPECT_EQ(v("C1_Port").toInt(), 7777);
    EXPECT_EQ(v("C2_Port").toInt(), 7777);
    EXPECT_EQ(v("C1_WaitAck").toInt(), 10);
    EXPECT_EQ(v("NetTest").toInt(), 10);
    EXPECT_EQ(v("ConvertA0").toInt(), 2);
    // No password comes with the database.
    for (const char *f : {"UserPassword", "SysPassword", "AdminPassword", "Pass"})
        EXPECT_FALSE(v(f).isValid()) << f;
    EXPECT_TRUE(schema::findTable("VeskUsers")->initialRows.empty());
}

} // namespace
