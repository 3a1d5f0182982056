/*
 * Builds the table descriptions of two databases in memory and finds one by its name. Small
 * helpers make field, index and table records; the functions after them combine these and give
 * some tables their starting rows through addRow(). buildVesk() and buildLocalNet() gather the
 * finished tables into two lists, which the accessors build on first use and keep in
 * function-local statics. The lists are const from then on, so the references and the pointers
 * from findTable() stay valid while the program runs. Field order matters: a starting row holds
 * its values by field position.
 */
#include "common/Schema.h"
#include "common/Password.h"

#include <QtGlobal>
#include <initializer_list>
#include <utility>

namespace schema
{
namespace
{

using db::FieldDef;
using db::FieldType;
using db::IndexDef;
using db::TableDef;

// A text field without a declared size has 20 characters, as in the register tables.
constexpr int DefaultTextSize = 20;

// With no size given the field gets DefaultTextSize, so text("Phone") is 20 characters wide and
// text("Phone", 15) is 15. Where a width differs from 20 it has to be written out in the table.
FieldDef text(const QString &name, int size = DefaultTextSize)
{
    return {name, FieldType::Text, size};
}
// This helper and the others for fixed-width types pass 0 as the size, because only text and memo
// fields carry a length of their own.
FieldDef integer(const QString &name)
{
    return {name, FieldType::Integer, 0};
}
FieldDef small(const QString &name)
{
    return {name, FieldType::Small, 0};
}
FieldDef boolean(const QString &name)
{
    return {name, FieldType::Boolean, 0};
}
FieldDef dateTime(const QString &name)
{
    return {name, FieldType::DateTime, 0};
}
FieldDef date(const QString &name)
{
    return {name, FieldType::Date, 0};
}
FieldDef timeOfDay(const QString &name)
{
    return {name, FieldType::Time, 0};
}
// Unlike text(), this has no default size, so each memo field states its own.
FieldDef memo(const QString &name, int size)
{
    return {name, FieldType::Memo, size};
}
FieldDef money(const QString &name)
{
    return {name, FieldType::Money, 0};
}
FieldDef number(const QString &name)
{
    return {name, FieldType::Float, 0};
}
FieldDef autoInc(const QString &name)
{
    return {name, FieldType::AutoInc, 0};
}

// Callers name the options they want, as in {.descending = true}. Designated initializers must
// follow the order of declaration, so reordering these members can break calls that set more than
// one.
struct IndexOptions {
    bool unique = false;
    bool descending = false;
    bool caseInsensitive = false;
};

// The members are assigned by name, so a change in the order of IndexDef's members does no harm
// here. The field helpers above rely on the order name, type, size.
IndexDef index(const QString &name, const QStringList &fields, IndexOptions o = {})
{
    IndexDef d;
    d.name = name;
    d.fields = fields;
    d.unique = o.unique;
    d.descending = o.descending;
    d.caseInsensitive = o.caseInsensitive;
    return d;
}

// A single-field secondary index named after its field, as such indexes are named in this database.
IndexDef fieldIndex(const QString &field)
{
    // fieldIndex("ObjRef") gives an index called ObjRef over the one field ObjRef. It sets no
    // options, so it is ascending, case-sensitive and allows duplicates.
    return index(field, {field});
}

// An enum instead of a bool, so that a call shows in words when a table is left open. Leaving the
// argument out means protected.
enum class Protection { Protected, Open };

// The optional arguments are positional: an open table without key or indexes still has to pass {}
// for both to reach the last parameter, as ComDB does. The lists are taken by value and moved on,
// so a caller can hand over a local vector without a copy.
TableDef table(const QString &name, std::vector<FieldDef> fields, QStringList primaryKey = {},
               std::vector<IndexDef> indexes = {}, Protection protection = Protection::Protected)
{
    TableDef t;
    t.name = name;
    t.fields = std::move(fields);
    t.primaryKey = std::move(primaryKey);
    t.indexes = std::move(indexes);
    t.passwordProtected = protection == Protection::Protected;
    return t;
}

// Appends a row to the reference copy; fields not named stay empty (NULL).
void addRow(TableDef &t, std::initializer_list<std::pair<const char *, QVariant>> values)
{
    // One empty QVariant for each field, so the row has the full width of the table even if only a
    // few values are named. The fields must therefore be complete before the first row is added.
    std::vector<QVariant> row(t.fields.size());
    for (const auto &[name, value] : values) {
        // Values are placed by looking up the name, so a row may list them in any order and
        // survives a reordering of the fields.
        const int i = t.fieldIndex(QString::fromLatin1(name));
        // A misspelt or renamed field ends the program when the list is first built, instead of
        // leaving a value silently out of the starting rows.
        if (i < 0)
            qFatal("schema: table %s has no field %s", qPrintable(t.name), name);
        row[size_t(i)] = value;
    }
    t.initialRows.push_back(std::move(row));
}

// The Cyrillic literals are read as UTF-8, so the source has to be saved and compiled in that
// encoding. fromLatin1() would turn each Cyrillic letter into two wrong characters.
QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// ---------------------------------------------------------------------------------------------
// Field lists shared by several tables.

std::vector<FieldDef> eventsFields()
{
    // Events, Events_R, TmpEvents and mEvents are all built from this list, so a field added or
    // widened here changes all four. Their indexes are declared separately with each table.
    return {dateTime("EventTime"), text("RcvNumber", 3), text("LnNumber", 3),  text("Account", 6),
            text("Event", 7),      text("Qualifier", 1), text("ClassCode", 4), text("Group", 2),
            small("LnType"),       integer("ObjRef")};
}

std::vector<FieldDef> ceFields()
{
    // Shared by Ce, Save_CE, TmpCE and RepCE. The table mCE repeats these fields except GuardRef
    // and ServiceDate in an order of its own, so a changed width must be carried over there by
    // hand.
    return {integer("Priority"),   integer("TypeEventRef"), dateTime("DateEvent"),  text("Event", 7),
            integer("ObjRef"),     text("Account", 6),      text("Name", 150),      integer("DistrictRef"),
            dateTime("DateOper"),  text("Users", 50),       text("Report", 127),    dateTime("CallMN"),
            dateTime("ArrivalMN"), dateTime("ReasonMN"),    text("NumberMN", 30),   dateTime("DateUserEnd"),
            text("UserEnd", 50),   integer("GuardRef"),     dateTime("ServiceDate")};
}

std::vector<FieldDef> errorLogFields()
{
    return {dateTime("ErDate"), text("Mes", 255)};
}

std::vector<FieldDef> stationJournalFields()
{
    return {text("Station", 80), dateTime("DateTimeOn"), dateTime("DateTimeOff")};
}

std::vector<FieldDef> notifyFields()
{
    // One layout for NotifiAlarm, NotifiFire and NotifiTrouble: an object reference followed by
    // five yes/no fields.
    return {integer("ObjRef"),      boolean("District"),       boolean("Client"),
            boolean("FireBrigade"), boolean("Representative"), boolean("Service")};
}

std::vector<FieldDef> gsmReportFields()
{
    // Used for RepGSM and DiagGSM. Only RepGSM adds indexes, and these name Number and Delay, so
    // renaming either field here means changing its index too.
    return {dateTime("ReceiveDT"), text("Number", 20), integer("Delay"), text("Event", 7)};
}

// ---------------------------------------------------------------------------------------------
// Event and state tables.

void addEventTables(std::vector<TableDef> &out)
{
    // Two indexes over the same field give the events in both directions by name. Neither is
    // unique and there is no primary key, so events with an equal time can stand side by side.
    out.push_back(table("Events", eventsFields(), {},
                        {index("byEventTime", {"EventTime"}),
                         index("byEventTimeDesc", {"EventTime"}, {.descending = true})}));
    // The same fields as Events but only the ascending index; code that picks byEventTimeDesc by
    // name cannot do so on this table.
    out.push_back(table("Events_R", eventsFields(), {}, {index("byEventTime", {"EventTime"})}));
    out.push_back(table("TmpEvents", eventsFields()));
    out.push_back(table("mEvents", eventsFields()));

    out.push_back(
        table("Unknown", {dateTime("DateEvent"), text("Account", 8), text("Event", 7), text("Phone", 3)}));

    // Id closes the key because an object can have two events of the same type, date and priority;
    // the autoincrement value keeps such rows apart. ObjRef leads the key and all three indexes,
    // which keeps the rows of one object together.
    out.push_back(
        table("Re",
              {autoInc("Id"), integer("ObjRef"), integer("TypeEventRef"), dateTime("DateEvent"),
               integer("Priority"), text("Event", 7), text("Account", 8), text("Name", 150), integer("Phase"),
               boolean("Alarm"), boolean("Enabled"), boolean("Visibled"), text("NameTypeEvent", 20),
               dateTime("DateOper"), dateTime("DateCall"), dateTime("DateWrite")},
              {"ObjRef", "TypeEventRef", "DateEvent", "Priority", "Id"},
              {index("byObj", {"ObjRef"}), index("byPrior", {"ObjRef", "Priority"}),
               index("byDate", {"ObjRef", "DateEvent"})}));

    // The mixed case of the name does not matter to findTable(), which compares without regard to
    // case, so "CE" matches this entry as well.
    out.push_back(table("Ce", ceFields(), {}, {index("byDate", {"DateEvent"})}));
    out.push_back(table("Save_CE", ceFields(), {}, {index("byDate", {"DateEvent"})}));
    out.push_back(table("TmpCE", ceFields()));
    out.push_back(table("RepCE", ceFields()));
    // The workstation's selection table: seventeen fields of CE in the order of its selection query.
    out.push_back(
        table("mCE", {dateTime("DateEvent"), integer("ObjRef"), integer("TypeEventRef"), integer("Priority"),
                      text("Event", 7), text("Account", 6), integer("DistrictRef"), text("Name", 150),
                      dateTime("DateOper"), text("Users", 50), text("NumberMN", 30), dateTime("CallMN"),
                      dateTime("ArrivalMN"), dateTime("ReasonMN"), text("Report", 127), text("UserEnd", 50),
                      dateTime("DateUserEnd")}));

    // TypeEvent is a mask of pending event bits and Prior is the number that pendingPriority() in
    // common/Requests.h computes from it. For an object of priority 2 with the alarm bit set and
    // the fire bit clear, that is 2 * 100 + 1 = 201.
    out.push_back(
        table("ObjCombo",
              {integer("Prior"),      integer("ObjRef"),    integer("DistrictRef"),  integer("TypeEvent"),
               integer("PhaseAlarm"), integer("PhaseFire"), integer("PhaseTrouble"), text("Users", 20),
               dateTime("DateOper"),  dateTime("CallMN"),   dateTime("ArrivalMN"),   dateTime("ReasonCallMN"),
               boolean("NewAlarm"),   boolean("NewFire"),   boolean("NewTrouble"),   integer("ObjType"),
               text("Motive", 50),    text("NumberMN", 30), text("RecMN", 30),       text("WS", 5),
               text("WSA", 5),        text("UserEnd", 50),  dateTime("DateUserEnd"), integer("ObjState"),
               integer("ArmState")},
              {}, {fieldIndex("ObjRef")}));

    out.push_back(
        table("HandlerList", {boolean("Handler"), boolean("Event"), integer("TypeEvent"), integer("ObjRef"),
                              integer("LastTypeEvent"), text("WorkStation", 50), text("ApplName", 80),
                              text("Operator", 50), dateTime("StartAppl"), dateTime("EndAppl"),
                              dateTime("ALive"), dateTime("ALive_SMS"), text("Dir", 250),
                              text("LogsDir", 150), boolean("PLR"), integer("MesType"), boolean("ARMWork")}));

    // The text widths are those noted at requests::Request, and QueryID is the number that
    // requests::append() returns. TypeEvent holds the complement of a positive bit and is
    // therefore negative, so the field must stay signed. OCP and QueryRef can be NULL.
    out.push_back(
        table("QueryList",
              {autoInc("QueryID"), integer("ObjRef"), integer("TypeEvent"), text("Account", 8),
               text("Report", 127), text("Users", 50), dateTime("DateOper"), text("UserEnd", 50),
               dateTime("DateUserEnd"), text("WS", 5), text("WSA", 5), integer("OCP"), integer("QueryRef")},
              {"QueryID"}));

    out.push_back(table("InZone", {text("Account", 6), dateTime("EventTime"), dateTime("AlarmTime")}));

    // The ObjRef index allows duplicates and there is no primary key, so the table itself does not
    // limit an object to one row. The same holds for ViolatMode below.
    out.push_back(table("ObjMode",
                        {integer("ObjRef"), boolean("EventATS"), boolean("EventDTS"), dateTime("DateWrite"),
                         boolean("ComplEvent"), dateTime("DateCompl"), memo("Comment", 150),
                         text("Users", 30), boolean("ResetSound")},
                        {}, {fieldIndex("ObjRef")}));

    out.push_back(table("ViolatMode",
                        {integer("ObjRef"), dateTime("DateWrite"), dateTime("DateCompl"),
                         memo("Comment", 150), text("Event", 30), text("Users", 30)},
                        {}, {fieldIndex("ObjRef")}));

    // Account holds a whole panel account (6 characters in use), so that the end of a panel's
    // observation finds the panel again.
    out.push_back(table("ObjMonitor",
                        {integer("ObjId"), text("Account", 6), text("Event", 3), boolean("OnMonitor"),
                         dateTime("OnMonitorDate"), dateTime("OffMonitorDate"), integer("TimerHndl"),
                         integer("ObjMonit"), integer("DelayMon"), text("OperatorOnMonitor", 50),
                         text("OperatorOffMonitor", 50), integer("RemDelay")},
                        {}, {fieldIndex("ObjId")}));

    out.push_back(
        table("Pending", {dateTime("DateEvent"), integer("ObjRef"), text("Event", 4), text("Account", 6),
                          text("Name", 150), integer("Delay"), integer("RemDelay")}));

    out.push_back(table("SMS", {integer("ObjRef"), text("Event", 7), text("EvType", 4), dateTime("EvDate"),
                                text("Phone", 20), text("e_mail", 30), boolean("CallVoice"),
                                boolean("SendMsg"), boolean("SendSMS"), text("Text", 254), dateTime("DT"),
                                dateTime("MailDate"), dateTime("SMSDate"), boolean("InPool")}));

    // EventCode holds a whole event code (7 characters): the dispatch message takes the section
    // number from the characters after its "E".
    out.push_back(table("RemoteData",
                        {autoInc("RecId"), integer("ObjRef"), text("Account", 6), small("EventType"),
                         text("ObjName", 60), text("ObjAdr", 60), text("ObjDistr", 20),
                         dateTime("EventDateTime"), dateTime("AckDateTime"), text("EventName", 150),
                         text("EventCode", 7), boolean("Send"), memo("Message", 240), boolean("SendOper")},
                        {"RecId"}));

    // The index names are the same as those of Events although the field is TestDateTime here; an
    // index name is meaningful only within its own table.
    out.push_back(table("TestsGSM",
                        {dateTime("TestDateTime"), integer("ObjRef"), text("Account", 6), integer("LN")}, {},
                        {index("byEventTime", {"TestDateTime"}),
                         index("byEventTimeDesc", {"TestDateTime"}, {.descending = true})}));

    out.push_back(table("StationSP", stationJournalFields()));
    out.push_back(table("StationWS1", stationJournalFields()));
    out.push_back(table("UserLogin",
                        {text("UserName", 50), dateTime("LoginDate"), small("AccLevel"), text("Make", 50)}));
    out.push_back(table("ErrorLog", errorLogFields()));
    out.push_back(table("ErrorLogWS", errorLogFields()));

    // Weekly arming report of the workstations.
    {
        // The fields are put together in code: two leading ones, seven pairs of date-times and a
        // closing Prior, 2 + 14 + 1 = 17 in all.
        std::vector<FieldDef> f{integer("ObjRef"), text("Account", 6)};
        static const char *const days[7][2] = {{"O1", "C1"}, {"O2", "C2"}, {"O3", "C3"}, {"O4", "C4"},
                                               {"O5", "C5"}, {"O6", "C6"}, {"O7", "C7"}};
        // The pairs go in one after the other, giving O1, C1, O2, C2 and so on up to C7. Two
        // loops, one for each letter, would give the same names but another column order.
        for (const auto &d : days) {
            f.push_back(dateTime(d[0]));
            f.push_back(dateTime(d[1]));
        }
        f.push_back(integer("Prior"));
        // The vector is moved into the table and must not be used after this line.
        out.push_back(table("RepCO", std::move(f)));
        // Seven date fields, D1 to D7, as many as RepCO has pairs of O and C fields.
        out.push_back(table(
            "RepCOD", {date("D1"), date("D2"), date("D3"), date("D4"), date("D5"), date("D6"), date("D7")}));
    }
}

// ---------------------------------------------------------------------------------------------
// Register tables.

TableDef objListTable()
{
    // ID is the primary key, and the index byId offers the same order under a name. The two text
    // indexes ignore case, so a search by name or address finds a value however its letters were
    // typed. Protection::Open takes the table out of the password protection that is otherwise the
    // default.
    return table("ObjList",
                 {autoInc("ID"),
                  boolean("Modify"),
                  text("Name", 150),
                  text("Adres", 150),
                  integer("DistrictRef"),
                  integer("ServiceRef"),
                  boolean("Enabled"),
                  small("Mode"),
                  integer("Prior"),
                  text("LastEvent", 3),
                  text("LastAccount", 6),
                  integer("TypeEvent"),
                  boolean("Armed"),
                  dateTime("TimeArmed"),
                  dateTime("TimeDisArmed"),
                  dateTime("ChangeTime"),
                  dateTime("MakeTime"),
                  text("ArmedUsers", 30),
                  boolean("ArmedAlways"),
                  boolean("LateOpen"),
                  boolean("LateClose"),
                  integer("ObjType"),
                  boolean("CompLO"),
                  boolean("CompLC"),
                  boolean("FaultAC"),
                  boolean("FaultLnk"),
                  boolean("FaultLnkGSM"),
                  boolean("FaultDC"),
                  dateTime("FaultACDate"),
                  dateTime("FaultLnkDate"),
                  dateTime("FaultLnkGSMDate"),
                  dateTime("FaultDCDate"),
                  text("RecMN", 30),
                  text("Phones", 60),
                  memo("Comment", 240),
                  integer("Armedet"),
                  boolean("EarlyOpen"),
                  boolean("EarlyClose"),
                  integer("MenRef"),
                  boolean("MonAuto"),
                  text("WS", 5),
                  text("ObjAreal", 20),
                  boolean("OffETA"),
                  integer("ArmState"),
                  boolean("MakeS00"),
                  boolean("CtrCO"),
                  small("TimeCO"),
                  integer("TimerH"),
                  text("TrName", 7),
                  text("TrName2", 7),
                  boolean("SMS"),
                  boolean("Voice"),
                  boolean("Letter"),
                  integer("CntM00"),
                  dateTime("Last99")},
                 {"ID"},
                 {index("byId", {"ID"}), index("byName", {"Name"}, {.caseInsensitive = true}),
                  index("byAdres", {"Adres"}, {.caseInsensitive = true})},
                 Protection::Open);
}

TableDef centralListTable()
{
    // There is no primary key, and neither index is unique: the table itself allows several panels
    // for one ObjRef and the same Account in more than one row. Whoever looks up by one of them
    // must be ready for more than one match.
    return table("CentralList", {integer("ObjRef"),       text("Account", 8),
                                 text("BaseAccount", 8),  integer("TypeRef"),
                                 integer("Prior"),        text("Name", 30),
                                 boolean("Enabled"),      small("Mode"),
                                 boolean("IncludeArmed"), boolean("Armed"),
                                 dateTime("ChangeTime"),  dateTime("MakeTime"),
                                 dateTime("TimeArmed"),   dateTime("TimeDisArmed"),
                                 integer("WaitEvent"),    integer("RemainderTime"),
                                 boolean("Manual"),       text("Phone", 15),
                                 text("Phone1", 15),      text("PhoneM", 11),
                                 text("PhoneM1", 11),     integer("MI"),
                                 integer("M1I"),          integer("CallType"),
                                 boolean("GSM"),          integer("WT_GSM"),
                                 integer("RT_GSM"),       integer("WaitOpen"),
                                 integer("PrimaryCard"),  integer("SecondaryCard"),
                                 boolean("DefCId"),       boolean("RF"),
                                 boolean("T_Type"),       integer("P99")},
                 {}, {fieldIndex("ObjRef"), fieldIndex("Account")}, Protection::Open);
}

TableDef eventListTable()
{
    // The key allows an event code once for each account of an object. byAccntEvnt leaves the
    // object out, for a search that knows only the account and the code; it is not unique, so such
    // a search can find rows of several objects.
    return table("EventList",
                 {integer("ObjRef"), text("Account", 6), text("Event", 7), text("LinkAccount", 8),
                  integer("TypeEventRef"), integer("Mode"), integer("Phase"), boolean("Enabled"),
                  boolean("Visibled"), text("Name", 150), integer("Prior"), boolean("Alarm"),
                  text("Qualifier", 1), boolean("DT"), boolean("GZ")},
                 {"ObjRef", "Account", "Event"}, {index("byAccntEvnt", {"Account", "Event"})});
}

TableDef centralTypeTable()
{
    // The starting rows bring their own TypeID values although the field is autoincrement, so
    // these numbers are fixed and do not depend on the order of the rows. DescrFile is not named
    // in them and stays NULL.
    TableDef t = table("CentralType", {autoInc("TypeID"), text("NameCentral"), text("DescrFile")}, {"TypeID"},
                       {}, Protection::Open);
    // Generic types; the maker's list of panel types arrives as CentralTypeNew.db and is merged at start.
    addRow(t, {{"TypeID", 1}, {"NameCentral", ru("ППК проводной")}});
    addRow(t, {{"TypeID", 100}, {"NameCentral", ru("ППК GSM")}});
    addRow(t, {{"TypeID", 200}, {"NameCentral", ru("ППК GSM/GPRS")}});
    return t;
}

TableDef eventTypeTable()
{
    // Qualifier: the Contact ID qualifier that a zone of this type gets in the object editor.
    TableDef t =
        table("EventType", {integer("TypeEventID"), text("Name"), text("ShortName", 3), text("Qualifier", 1)},
              {"TypeEventID"});
    // The id of each row is the typebit constant itself, not a running number, so it can be
    // compared directly with the event-type bits used elsewhere. The short names fill the three
    // characters of ShortName exactly, and the longest name has 18 of the 20 characters allowed,
    // which leaves little room for longer wording.
    const struct {
        int bit;
        const char *name;
        const char *shortName;
        // An empty string here means that the type has no qualifier; the loop below stores it as
        // NULL.
        const char *qualifier;
    } rows[] = {
        {typebit::Alarm, "Тревога", "ТРВ", "1"},
        {typebit::Fire, "Пожар", "ПЖР", "1"},
        {typebit::Arming, "Постановка", "ПСТ", "3"},
        {typebit::Disarming, "Снятие", "СНТ", "1"},
        {typebit::Test, "Тест", "ТСТ", "1"},
        {typebit::LinkedAccount, "Связанный ППК", "СВЗ", ""},
        {typebit::Trouble, "Неисправность", "НСП", "1"},
        {typebit::AutoRecord, "Автозапись", "АВТ", ""},
        {typebit::EntryDelay, "Задержка на вход", "ЗВХ", "1"},
        {typebit::MainsFault, "Отказ ОИП", "НОП", "1"},
        {typebit::BatteryFault, "Отказ РИП", "НРП", "1"},
        {typebit::MainsRestored, "Восстановление ОИП", "ВОП", "3"},
        {typebit::BatteryRestored, "Восстановление РИП", "ВРП", "3"},
        {typebit::GroupArrival, "Прибытие ГЗ", "ПГЗ", "1"},
        {typebit::FaultGroup, "Групповая неиспр.", "ГРН", "1"},
    };
    for (const auto &r : rows) {
        // For typebit::LinkedAccount and typebit::AutoRecord the text is empty, and the field gets
        // a NULL instead of an empty string. The other rows store "1" or "3".
        const QString q = ru(r.qualifier);
        addRow(t, {{"TypeEventID", r.bit},
                   {"Name", ru(r.name)},
                   {"ShortName", ru(r.shortName)},
                   {"Qualifier", q.isEmpty() ? QVariant() : QVariant(q)}});
    }
    return t;
}

TableDef scheduleTable()
{
    // The columns are generated: ObjRef, seven groups of four times, one more group with the
    // suffix H, and seven ETA pairs, which makes 1 + 28 + 4 + 14 = 47 fields.
    std::vector<FieldDef> f{integer("ObjRef")};
    // Appends to f through a reference, so it may be called only before f is moved into the table
    // at the end.
    const auto day = [&f](const QString &suffix) {
        // For the suffix "1" this adds EarlyOpen1, LateOpen1, EarlyClose1 and LateClose1, in this
        // order.
        for (const char *stem : {"EarlyOpen", "LateOpen", "EarlyClose", "LateClose"})
            f.push_back(timeOfDay(QString::fromLatin1(stem) + suffix));
    };
    for (int d = 1; d <= 7; ++d)
        day(QString::number(d));
    // The same four fields once more, with the letter H in place of a day number, so code that
    // builds names from a number from 1 to 7 does not reach them.
    day(QStringLiteral("H"));
    // A separate loop, because the ETA pairs stand after all the groups of four. Joining it with
    // the first loop would keep the names but move the columns.
    for (int d = 1; d <= 7; ++d) {
        f.push_back(timeOfDay(QStringLiteral("OnETA%1").arg(d)));
        f.push_back(timeOfDay(QStringLiteral("OffETA%1").arg(d)));
    }
    return table("Schedule", std::move(f), {}, {fieldIndex("ObjRef")});
}

void addRegisterTables(std::vector<TableDef> &out)
{
    out.push_back(objListTable());
    out.push_back(centralListTable());
    out.push_back(eventListTable());
    // Although the name is close to EventList, the widths differ: Account has 8 characters here
    // against 6 there, and Event has 6 against 7. The two tables can't share one field list.
    out.push_back(
        table("TmpEventList", {integer("ObjRef"), text("Account", 8), text("Event", 6),
                               text("LinkAccount", 8), integer("TypeEventRef"), text("Name", 150)}));
    out.push_back(centralTypeTable());
    out.push_back(eventTypeTable());

    // The key is CustomerID, although ObjRef is the first field. The index on ObjRef is not
    // unique, so one object can have many people.
    out.push_back(table("Customer",
                        {integer("ObjRef"), autoInc("CustomerID"), text("Name1"), text("Name2", 30),
                         text("Name3", 50), text("Adres", 150), boolean("Host"), text("Post", 30),
                         text("Right", 3), text("CodeU", 6), boolean("Armed")},
                        {"CustomerID"}, {fieldIndex("ObjRef")}));

    // The index starts with ObjRef, so it serves a search for all numbers of an object as well as
    // for those of one person. Without a key or a unique index, a person can have several numbers.
    out.push_back(table("PhoneList",
                        {integer("ObjRef"), integer("UserRef"), integer("Number"), integer("Type"),
                         text("Phone"), boolean("SendSMS"), boolean("SendOpen"), boolean("SendClose"),
                         boolean("SendAlarm"), boolean("SendTrouble"), boolean("SendFire"),
                         boolean("CallVoice"), text("e_mail", 30), boolean("SendMSG"), boolean("SendTAC"),
                         boolean("SendRAC"), boolean("SendTDC"), boolean("SendRDC")},
                        {}, {index("byObjUser", {"ObjRef", "UserRef"})}));

    // Three tables with one layout, so code written for one works on the others when only the
    // table name is changed. A new field belongs in notifyFields(), not here.
    out.push_back(table("NotifiAlarm", notifyFields(), {}, {fieldIndex("ObjRef")}));
    out.push_back(table("NotifiFire", notifyFields(), {}, {fieldIndex("ObjRef")}));
    out.push_back(table("NotifiTrouble", notifyFields(), {}, {fieldIndex("ObjRef")}));
    out.push_back(scheduleTable());

    out.push_back(
        table("Teary",
              {integer("ObjRef"),     text("OKPO", 14),         text("Number"),          text("Client", 100),
               date("DataSignature"), date("DateInclude"),      date("DateTermination"), boolean("Validity"),
               text("MFO", 6),        text("Bank", 50),         text("RS", 15),          text("Director", 50),
               text("Post", 50),      text("LegalAddress", 50), text("Mail", 70),        money("WatchRate"),
               money("ServiceRate"),  money("AdvanceRate"),     boolean("ArmedAllways"), boolean("FixFee")},
              {}, {fieldIndex("ObjRef")}));

    out.push_back(
        table("District",
              {autoInc("DistrictID"), text("District"), integer("WorkRef"), text("Phone1"), text("Phone2")},
              {"DistrictID"}));
    out.push_back(table("Service",
                        {autoInc("ServiceID"), integer("WorkRef"), text("Name", 30), text("Adres", 50),
                         text("Phone"), text("Beep", 5)},
                        {"ServiceID"}));
    out.push_back(table("WorkList", {autoInc("WorkID"), text("Name", 30)}, {"WorkID"}));
    out.push_back(table("Personal",
                        {integer("WorkRef"), integer("BrigadeRef"), autoInc("PersonalID"), text("FIO", 40)},
                        {"PersonalID"}, {fieldIndex("WorkRef")}));

    {
        // The table and its key field are both called ObjType, so a reader has to tell from the
        // context which one a name means.
        TableDef t =
            table("ObjType", {autoInc("ObjType"), text("TypeName", 30), integer("Priority")}, {"ObjType"});
        // The ids are written out with each row, so reordering these lines does not renumber the
        // types. A new type needs an id that is not used yet, because ObjType is the primary key.
        const struct {
            int id;
            const char *name;
            int priority;
        } rows[] = {{1, "Квартира", 3}, {2, "Частный дом", 3}, {3, "Офис", 2},
                    {4, "Магазин", 2},  {5, "Склад", 2},       {6, "Банк", 1}};
        for (const auto &r : rows)
            addRow(t, {{"ObjType", r.id}, {"TypeName", ru(r.name)}, {"Priority", r.priority}});
        // The rows have to be complete by now: after the move t no longer holds the table, and a
        // later addRow() would not reach the list.
        out.push_back(std::move(t));
    }

    out.push_back(table("Men", {autoInc("MenId"), text("Name", 50)}, {"MenId"}));
    out.push_back(
        table("Groups", {text("Name", 30), text("Account", 6), boolean("Call"), integer("ObjRef")}));

    {
        // The text field allows 50 characters, which is the limit for a reason added to the array
        // below.
        TableDef t = table("Messages", {autoInc("MessageID"), text("MessageText", 50)}, {"MessageID"});
        const char *const reasons[] = {"Ложная тревога", "Ошибка пользователя", "Неисправность оборудования",
                                       "Проверка системы", "Тревога подтверждена"};
        int id = 0;
        // The id is raised before use, so the five reasons get 1 to 5 by position. A new one goes
        // to the end of the array; put in the middle, it would shift the numbers of those after
        // it.
        for (const char *r : reasons)
            addRow(t, {{"MessageID", ++id}, {"MessageText", ru(r)}});
        out.push_back(std::move(t));
    }

    out.push_back(table("MesViolat", {text("MessageText", 50)}));

    {
        // The values of PhoneList.Type offered by the person editor.
        TableDef t = table("PhoneType", {integer("TypeID"), text("TypeName")}, {"TypeID"});
        // TypeID is a plain integer and not autoincrement, so each row has to bring its number.
        addRow(t, {{"TypeID", 1}, {"TypeName", ru("Рабочий")}});
        addRow(t, {{"TypeID", 2}, {"TypeName", ru("Домашний")}});
        addRow(t, {{"TypeID", 3}, {"TypeName", ru("Мобильный")}});
        out.push_back(std::move(t));
    }

    // ObjRef is the primary key here, not just an index, so an object has at most one such text. A
    // second one has to replace the first.
    out.push_back(table("Rglmnts", {integer("ObjRef"), memo("Rglmnt", 240)}, {"ObjRef"}));

    // No operator comes with the database: the first one is made by the station-folder tool or on the
    // operator page. The password is kept as its hash (common/Password.h).
    out.push_back(table(
        "VeskUsers", {text("UserName", 50), text("Password", station::PasswordFieldSize), small("AccLevel")},
        {"UserName"}));

    out.push_back(table(
        "Transivers",
        {text("TrName", 7), text("TrIp", 15), integer("TrTypeRef"), autoInc("TrnId"), integer("ObjCnt")},
        {"TrnId"}));
    {
        // The ids are given although IdType is autoincrement, so the three types have fixed
        // numbers. TrType holds five characters, the same width as TrTypeName in TrnObj.
        TableDef t = table("TrnType", {autoInc("IdType"), text("TrType", 5)}, {"IdType"});
        addRow(t, {{"IdType", 1}, {"TrType", QStringLiteral("Lan")}});
        addRow(t, {{"IdType", 2}, {"TrType", QStringLiteral("GPRS")}});
        addRow(t, {{"IdType", 3}, {"TrType", QStringLiteral("GSM")}});
        out.push_back(std::move(t));
    }
    // TrName as wide as in Transivers, so an assignment always names its transceiver in full.
    out.push_back(table(
        "TrnObj",
        {integer("ObjRef"), text("TrName", 7), text("TrTypeName", 5), text("TrIP", 15), integer("IdType")},
        {}, {fieldIndex("ObjRef")}, Protection::Open));

    {
        // Six rows follow, with ClassId from 1 to 6, and each of the six flags is set explicitly;
        // a flag left out of the row would be NULL, not false.
        TableDef t = table("SetupCId",
                           {small("ClassId"), boolean("C1"), boolean("C2"), boolean("C3"), boolean("E1"),
                            boolean("E2"), boolean("E3")},
                           {"ClassId"});
        // Every digit selected: the full Contact ID code (class, qualifier letter, event digits).
        for (int c = 1; c <= 6; ++c)
            addRow(t, {{"ClassId", c},
                       {"C1", true},
                       {"C2", true},
                       {"C3", true},
                       {"E1", true},
                       {"E2", true},
                       {"E3", true}});
        out.push_back(std::move(t));
    }

    // The key is the pair of zone and qualifier, so a zone can have one code for each qualifier
    // but not two for the same one. xLatOC has the same key and differs in the width of its
    // result, 4 characters against 2. Both tables start empty.
    out.push_back(
        table("xLat", {text("Zone", 3), text("Qualifier", 1), text("Event", 2)}, {"Zone", "Qualifier"}));
    out.push_back(
        table("xLatOC", {text("Zone", 3), text("Qualifier", 1), text("Event", 4)}, {"Zone", "Qualifier"}));

    // Neither key nor index is declared, so finding an entry means going through the rows.
    out.push_back(table("LogoOf", {dateTime("DateStamp"), integer("OperationCode"), text("Operation", 30),
                                   text("TableName", 30), memo("RecordDef", 240), memo("NewRecord", 240),
                                   integer("Id"), text("Account", 4)}));
}

// ---------------------------------------------------------------------------------------------
// The settings store.

TableDef passwordTable()
{
    // The password fields must hold a complete hash text. With 120000 iterations that is 13
    // characters for the scheme, 6 for the count, 32 for the salt, 64 for the hash and 3
    // separators, 118 in all, which fits the 128 of PasswordFieldSize. A longer salt or hash would
    // need this sum done again.
    TableDef t = table("Password",
                       {text("UserPassword", station::PasswordFieldSize),
                        text("SysPassword", station::PasswordFieldSize),
                        text("AdminPassword", station::PasswordFieldSize),
                        integer("TestLC"),
                        integer("DelayRep"),
                        integer("RepCount"),
                        integer("RemTime"),
                        text("Path2Save", 250),
                        text("Path2Bmp", 250),
                        boolean("C1_On"),
                        boolean("C2_On"),
                        text("C1_IP", 15),
                        text("C2_IP", 15),
                        integer("C1_Port"),
                        integer("C2_Port"),
                        integer("C1_WaitAck"),
                        integer("C2_WaitAck"),
                        integer("NetTest"),
                        integer("ConvertA0"),
                        text("Areal_Code", 2),
                        text("MainIP", 20),
                        text("PCN_Code", 15),
                        text("USSD", 10),
                        integer("Rar_P"),
                        integer("Rar_M"),
                        integer("Rar_S"),
                        integer("X_TestGSM"),
                        integer("Net_TO_C1"),
                        integer("Net_TO_C2"),
                        integer("AutoSave"),
                        integer("ProtType"),
                        integer("VerNumber"),
                        integer("MaxEvnts"),
                        integer("MaxRE"),
                        boolean("CheckFQ"),
                        boolean("SendSMS"),
                        boolean("ShortPeriod"),
                        integer("Lang"),
                        text("SetS", 16),
                        text("Host", 50),
                        text("UserName", 100),
                        text("Pass", 30),
                        integer("Port"),
                        text("Subject", 150),
                        integer("CntSMS"),
                        integer("LimSMS"),
                        integer("LvlSMS"),
                        integer("BadSend"),
                        integer("Archiv")},
                       {}, {}, Protection::Open);
    // The table starts with this single row. Fields not named, among them the three passwords, the
    // paths and the IP addresses, are NULL; a password read as empty text is one that
    // station::checkPassword() accepts no entry for. A field renamed in the list above must be
    // renamed here too, or addRow() stops the program.
    addRow(t, {{"TestLC", 3},      {"DelayRep", 144},  {"RepCount", 3},    {"RemTime", 10},
               {"C1_On", false},   {"C2_On", false},   {"C1_Port", 7777},  {"C2_Port", 7777},
               {"C1_WaitAck", 10}, {"C2_WaitAck", 10}, {"NetTest", 10},    {"ConvertA0", 2},
               {"Rar_P", 5},       {"Rar_M", 3},       {"Rar_S", 10},      {"X_TestGSM", 143},
               {"AutoSave", 2},    {"ProtType", 1},    {"VerNumber", 0},   {"MaxEvnts", 600000},
               {"MaxRE", 16000},   {"CheckFQ", true},  {"SendSMS", false}, {"ShortPeriod", false},
               {"Lang", 1},        {"CntSMS", 0},      {"BadSend", 0},     {"Archiv", 1}});
    return t;
}

// ---------------------------------------------------------------------------------------------
// LocalNetDB.

std::vector<TableDef> buildLocalNet()
{
    std::vector<TableDef> out;
    // A short name for the argument that each table of this database passes, since table() would
    // otherwise mark it as protected.
    const auto open = Protection::Open;
    {
        TableDef t = table("ComDB",
                           {integer("ComNumber"), text("NetName", 10), boolean("Enabled"),
                            integer("StopBits"), integer("Parity"), integer("Baud"), integer("DataBits"),
                            integer("Period"), integer("RemTime")},
                           {}, {}, open);
        // The position in this array decides the port number: "SG" gets ComNumber 1 and "USP2"
        // gets 6. Inserting a name in the middle would move those after it to other ports.
        const char *const ports[] = {"SG", "SG2", "SG3", "SG4", "USP1", "USP2"};
        int com = 0;
        for (const char *p : ports) {
            ++com;
            // Every port starts disabled. The line settings use values that the lookup tables
            // below also contain: 9600 in Baud, 8 in DataBits, 1 in StopBits and 0 in Parity.
            addRow(t, {{"ComNumber", com},
                       {"NetName", QString::fromLatin1(p)},
                       {"Enabled", false},
                       {"StopBits", 1},
                       {"Parity", 0},
                       {"Baud", 9600},
                       {"DataBits", 8},
                       {"Period", 80},
                       {"RemTime", 80}});
        }
        out.push_back(std::move(t));
    }
    {
        // The speed is its own primary key, so a rate can appear only once. DataBits and StopBits
        // below are built in the same way.
        TableDef t = table("Baud", {integer("Baud")}, {"Baud"}, {}, open);
        for (int b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
            addRow(t, {{"Baud", b}});
        out.push_back(std::move(t));
    }
    {
        // Four rows, 5 to 8, with both ends included.
        TableDef t = table("DataBits", {integer("DataBits")}, {"DataBits"}, {}, open);
        for (int b = 5; b <= 8; ++b)
            addRow(t, {{"DataBits", b}});
        out.push_back(std::move(t));
    }
    {
        TableDef t = table("StopBits", {integer("StopBits")}, {"StopBits"}, {}, open);
        addRow(t, {{"StopBits", 1}});
        addRow(t, {{"StopBits", 2}});
        out.push_back(std::move(t));
    }
    {
        TableDef t = table("Parity", {integer("CodParity"), text("Parity")}, {"CodParity"}, {}, open);
        const char *const names[] = {"Нет", "Нечет", "Чет", "Маркер", "Пробел"};
        // Counting starts at 0, unlike the ids in Messages, so "Нет" gets code 0, the Parity value
        // of the starting ports. Each later name gets the next code, up to 4 for "Пробел", and the
        // order of the array must not change.
        int code = 0;
        for (const char *n : names)
            addRow(t, {{"CodParity", code++}, {"Parity", ru(n)}});
        out.push_back(std::move(t));
    }
    // Port is declared through number(), so it is a floating-point field, while the other port
    // fields in these tables are integers. Code that reads it has to convert the value.
    out.push_back(table("GPRS_MSP", {integer("USP"), integer("MSP"), text("APN", 30), number("Port")}, {},
                        {fieldIndex("USP")}, open));
    out.push_back(table("Sabot",
                        {text("Number", 20), dateTime("CallDate"), integer("RepCount"), integer("USP"),
                         integer("MSP"), text("LC", 3)},
                        {}, {fieldIndex("Number")}, open));
    out.push_back(table("Receive", {dateTime("EventTime"), text("EventString", 255)}, {}, {}, open));
    out.push_back(table("LevelGSM",
                        {integer("NetAdr"), dateTime("DateTime"), integer("ComPort"), integer("Level")}, {},
                        {}, open));
    // Neither index is unique, so several reports can have the same number or the same delay.
    out.push_back(table("RepGSM", gsmReportFields(), {},
                        {index("byNumber", {"Number"}), index("byDelay", {"Delay"})}, open));
    out.push_back(table("DiagGSM", gsmReportFields(), {}, {}, open));
    out.push_back(table("Devices", {text("DevName", 20), integer("ComNumber")}, {}, {}, open));
    return out;
}

// The order of the calls fixes the order of the list: event tables, then register tables, then the
// settings. A new table must be added in one of these functions, or veskTables() and findTable()
// will not know it.
std::vector<TableDef> buildVesk()
{
    std::vector<TableDef> out;
    addEventTables(out);
    addRegisterTables(out);
    out.push_back(passwordTable());
    return out;
}

} // namespace

// The list is built at the first call and only once; C++ makes other threads wait until that is
// done. Callers get a reference to the shared list, not a copy.
const std::vector<db::TableDef> &veskTables()
{
    static const std::vector<db::TableDef> tables = buildVesk();
    return tables;
}

// Kept apart from the first list, so a program that asks for this one alone does not build the
// larger one.
const std::vector<db::TableDef> &localNetTables()
{
    static const std::vector<db::TableDef> tables = buildLocalNet();
    return tables;
}

// Returns nullptr for an unknown name, so the caller must test the result. A pointer that is found
// belongs to the static lists and must not be deleted.
const db::TableDef *findTable(const QString &name)
{
    const QString base = db::tableBaseName(name);
    // Taking both addresses calls both accessors, so the first search builds both lists. The Vesk
    // list is searched first and would win if a name stood in both.
    for (const auto *list : {&veskTables(), &localNetTables()})
        for (const auto &t : *list)
            if (t.name.compare(base, Qt::CaseInsensitive) == 0)
                return &t;
    return nullptr;
}

} // namespace schema
