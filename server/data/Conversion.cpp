/*
 * Brings the tables of two database folders to the layout of the reference copies beside them and
 * fills a few values afterwards. The converter opens four databases, merges the panel types, then
 * walks a fixed list of steps in order. Each step plans a table's new definition in memory and
 * restructures the table only when the plan changes something. Questions about stale rows come
 * just before the step of the table they concern. Apart from opening the databases, each piece of
 * work catches its own exceptions and leaves a row in errorRows, so one failure does not stop the
 * rest.
 */
#include "server/data/Conversion.h"

#include "server/data/SharedFolders.h"

#include "common/Schema.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <memory>

namespace halvorne
{

namespace
{

// One table of the list: the fields to add, drop, resize and retype. Types and sizes come from the
// reference copy: a field is added only when the reference has it, dropped only when it has not,
// resized or retyped to the reference's declaration.
struct Step {
    // The group is the text shown as progress and several steps may share it. The table is the
    // name that is converted, so "InZone" runs under the group "EventList".
    const char *group;
    const char *table;
    // A field may stand in two lists: PhoneM of CentralList is both added and resized. Whichever
    // case the table is in, the other entry then finds nothing to do.
    std::vector<const char *> adds, drops, resizes, retypes;
    bool localNet = false;
};

// The journal tables share these columns, so one list keeps their sizes in step. A column that a
// table or its reference lacks is passed over.
std::vector<const char *> eventsResizes()
{
    return {"Event", "Account", "RcvNumber", "LnNumber", "ClassCode"};
}

// The order matters to the questions in convert(): they are tied to the EventList and CentralList
// entries. Names that match no field are harmless, since each change is checked against both the
// table and its reference.
const std::vector<Step> &steps()
{
    static const std::vector<Step> list = {
        {"ObjList",
         "ObjList",
         {"Comment", "WS", "MakeS00", "CtrCO", "OffETA", "TimeCO", "TimerH", "ArmState", "SMS", "Voice",
          "Letter", "ObjAreal", "TrName", "TrName2", "CntM00", "Last99"},
         {},
         {"Name", "Adres"},
         {"Comment"}},
        {"ObjCombo",
         "ObjCombo",
         {"WS", "WSA", "UserEnd", "DateUserEnd", "ObjState", "ArmState"},
         {"ServiceRef", "PersServiceRef", "PersGuardRef", "GuardDate", "PersFireRef", "FireDate",
          "ServiceDate", "ClientRef", "ClientDate", "RepresRef", "RepresDate"},
         {},
         {}},
        {"HandlerList", "HandlerList", {"ARMWork", "PLR", "MesType", "LogsDir", "ALive_SMS"}, {}, {}, {}},
        {"Customer", "Customer", {"CodeU"}, {}, {}, {}},
        {"Password",
         "Password",
         {"ConvertA0", "Areal_Code", "MainIP",      "PCN_Code", "USSD",     "Rar_P",     "Rar_M",    "Rar_S",
          "X_TestGSM", "Net_TO_C1",  "Net_TO_C2",   "AutoSave", "ProtType", "VerNumber", "MaxEvnts", "MaxRE",
          "CheckFQ",   "SendSMS",    "ShortPeriod", "Lang",     "SetS",     "Host",      "UserName", "Pass",
          "Port",      "Subject",    "CntSMS",      "LimSMS",   "LvlSMS",   "BadSend"},
         {},
         {},
         {"ConvertA0"}},
        {"PhoneList",
         "PhoneList",
         {"SendAlarm", "SendFire", "SendOpen", "SendClose", "SendMSG", "CallVoice", "SendTAC", "SendRAC",
          "SendTDC", "SendRDC", "e_mail"},
         {},
         {},
         {}},
        {"CE",
         "CE",
         {"GuardRef", "ServiceDate", "UserEnd", "DateUserEnd"},
         {"FireBrigRef", "DateFireBrig", "ClientRef", "DateClient", "RepresRef", "DateRepres", "ServiceRef",
          "DateService", "Last99", "DateGuard"},
         {"Event", "Account"},
         {}},
        {"Schedule",
         "Schedule",
         {"OnETA1", "OffETA1", "OnETA2", "OffETA2", "OnETA3", "OffETA3", "OnETA4", "OffETA4", "OnETA5",
          "OffETA5", "OnETA6", "OffETA6", "OnETA7", "OffETA7"},
         {},
         {},
         {}},
        {"EventList",
         "EventList",
         {"DT", "Phase", "GZ"},
         {"Event_Int", "Account_Int", "AE_K", "MakeTime", "ChangeTime"},
         {"Event", "Account"},
         {}},
        {"EventList", "InZone", {}, {}, {"Account"}, {}},
        {"Groups", "Groups", {"Call", "ObjRef"}, {}, {}, {}},
        {"QueryList", "QueryList", {"WS", "WSA", "UserEnd", "DateUserEnd", "OCP", "QueryRef"}, {}, {}, {}},
        {"Events", "Events", {"LnType", "ObjRef", "RcvNumber", "LnNumber"}, {"EvenId"}, eventsResizes(), {}},
        {"Events",
         "Events_R",
         {"LnType", "ObjRef", "RcvNumber", "LnNumber"},
         {"EvenId"},
         eventsResizes(),
         {}},
        {"Events", "RE", {}, {}, {"Event"}, {}},
        {"Events", "Unknown", {}, {}, {"Event"}, {}},
        {"Events", "RemoteData", {}, {}, {"Account"}, {}},
        {"Events", "TmpEvents", {}, {}, eventsResizes(), {}},
        {"Events", "mEvents", {}, {}, eventsResizes(), {}},
        {"TestsGSM", "TestsGSM", {"LN"}, {}, {"Account"}, {}},
        {"CentralList",
         "CentralList",
         {"MI", "M1I", "Phone1", "PhoneM", "PhoneM1", "DefCId", "RF", "CallType", "T_Type", "P99"},
         {"ContractEnd", "WT_RF", "RT_RF", "Accnt_K", "ArmedUsers", "LastEvent", "TypeEvent"},
         {"PhoneM", "PhoneM1", "Phone"},
         {}},
        {"ObjMonitor", "ObjMonitor", {"RemDelay"}, {}, {}, {}},
        {"ObjMonitor", "RepCO", {"Prior"}, {}, {}, {}},
        {"SMS",
         "SMS",
         {"DT", "EvDate", "MailDate", "SMSDate", "e_mail", "Event", "EvType", "CallVoice", "SendSMS",
          "SendMsg", "InPool"},
         {},
         {"Text"},
         {}},
        {"RemoteData", "RemoteData", {"Send", "SendOper", "EventCode", "Message"}, {}, {}, {}},
        {"UserLogin", "UserLogin", {"AccLevel", "Make"}, {}, {}, {}},
        {"VeskUsers", "VeskUsers", {"AccLevel"}, {}, {}, {}},
        {"Sabot", "Sabot", {"USP", "MSP"}, {}, {}, {}, true},
    };
    return list;
}

// A DbError carries its text as a QString. Other exceptions give bytes in the local 8-bit
// encoding, which must be decoded that way for Russian text to survive.
QString errorText(const std::exception &e)
{
    if (auto *d = dynamic_cast<const db::DbError *>(&e))
        return d->message();
    return QString::fromLocal8Bit(e.what());
}

// Equal counts plus every name of one found in the other mean the same set of fields, because
// names do not repeat within a table. Order, types and sizes are not compared.
bool sameNames(const db::TableDef &a, const db::TableDef &b)
{
    if (a.fields.size() != b.fields.size())
        return false;
    for (const db::FieldDef &f : a.fields)
        if (!b.field(f.name))
            return false;
    return true;
}

class Converter
{
public:
    // Keeps a reference, so the run must outlive the converter; results are written straight into
    // it.
    explicit Converter(ConversionRun &run) : run_(run) {}

    void convert()
    {
        // All four databases are opened before anything is changed. If one fails, the run ends
        // here with a single error row and no table has been touched.
        const QString root = run_.programFolder;
        try {
            vesk_ = OpenSharedFolder(root, QString::fromLatin1(schema::VeskFolder));
            veskRef_ = db::Database::openFolder(QDir(root).filePath(QStringLiteral("VeskDB/Src")));
            localNet_ = OpenSharedFolder(root, QString::fromLatin1(schema::LocalNetFolder));
            localNetRef_ = db::Database::openFolder(QDir(root).filePath(QStringLiteral("LocalNetDB/Src")));
        } catch (const std::exception &e) {
            run_.errorRows << QStringLiteral("Конвертирование таблиц не выполнено: %1").arg(errorText(e));
            return;
        }
        show(run_.progress.step, QStringLiteral("Конвертирование таблиц."));
        show(run_.progress.folder, vesk_->filePath());

        // A group of its own: a damaged update file costs only this merge, and the table steps
        // still run.
        group("Обновление CentralType", [&] { mergeCentralTypes(); });
        // The comparison below uses the table and not the group, so the questions on event
        // descriptions are asked once, although "InZone" belongs to the same group. They come
        // before the restructuring of that table.
        for (const Step &s : steps()) {
            show(run_.progress.table, QString::fromLatin1(s.group));
            // Nobody answers in the automatic start: the questions wait for a start with an operator.
            if (run_.askOperator && QLatin1String(s.table) == QLatin1String("EventList"))
                group("EventList", [&] { hiddenEventDescriptions(); });
            if (run_.askOperator && QLatin1String(s.table) == QLatin1String("CentralList"))
                group("CentralList", [&] { hiddenPanelDescriptions(); });
            apply(s);
        }
        // Runs after the steps because CntM00 may have been added by the ObjList step a moment
        // ago, and the existing rows then hold NULL in it. On later starts the condition finds no
        // such rows.
        group("ObjList", [&] {
            vesk_->exec(QStringLiteral("UPDATE \"ObjList\" SET \"CntM00\" = 0 WHERE \"CntM00\" IS NULL"));
        });
    }

private:
    static void show(const std::function<void(const QString &)> &line, const QString &text)
    {
        if (line)
            line(text);
    }

    // Runs one piece of work and turns any standard exception into an error row with the group's
    // name. This is what lets convert() go on to the next piece.
    void group(const char *name, const std::function<void()> &work)
    {
        try {
            work();
        } catch (const std::exception &e) {
            run_.errorRows
                << QStringLiteral("Конвертирование (%1): %2").arg(QString::fromUtf8(name), errorText(e));
        }
    }

    // Works in three stages: plan the new definition in `next`, collect a short text for each
    // change in `what`, and restructure only if `what` is not empty. An exception at any stage
    // ends this table alone.
    void apply(const Step &s)
    {
        auto work = s.localNet ? localNet_ : vesk_;
        auto ref = s.localNet ? localNetRef_ : veskRef_;
        const QString table = QString::fromLatin1(s.table);
        try {
            // A table missing on either side is skipped without a message: nothing can be
            // converted, or nothing says how.
            if (!work->hasTable(table) || !ref->hasTable(table))
                return;
            const db::TableDef cur = work->tableDef(table);
            const db::TableDef want = ref->tableDef(table);
            // Starts as a copy of the present layout, so fields that no list names stay as they
            // are.
            db::TableDef next = cur;
            QStringList what;
            QStringList added;
            for (const char *n : s.drops) {
                const QString f = QString::fromLatin1(n);
                // Dropped only when the table has the field and the reference does not. The
                // reference has the last word, so a wrong entry in the list cannot remove a field
                // that is still wanted.
                if (!cur.field(f) || want.field(f))
                    continue;
                const int at = next.fieldIndex(f);
                // The spelling used by the table itself is kept before the field is erased. The
                // key, the indexes and the message below need it, and the erased entry can no
                // longer give it.
                const QString stored = next.fields[size_t(at)].name;
                next.fields.erase(next.fields.begin() + at);
                // The key and the indexes must not name a column that is gone. The key only loses
                // that column, while an index containing it is removed whole.
                next.primaryKey.removeIf(
                    [&](const QString &k) { return k.compare(stored, Qt::CaseInsensitive) == 0; });
                std::erase_if(next.indexes, [&](const db::IndexDef &ix) {
                    return ix.fields.contains(stored, Qt::CaseInsensitive);
                });
                what << QStringLiteral("-%1").arg(stored);
            }
            for (const char *n : s.adds) {
                const QString f = QString::fromLatin1(n);
                const db::FieldDef *r = want.field(f);
                if (cur.field(f) || !r)
                    continue;
                // Appended at the end with the reference's full declaration. If the field names
                // agree in the end, the reference's order replaces this one.
                next.fields.push_back(*r);
                added << r->name;
                what << QStringLiteral("+%1").arg(r->name);
            }
            // Brings one planned field to the reference's declaration. Without typeToo only the
            // size changes, and only for a text or memo field whose type already matches: a text
            // of 6 against a reference of 10 becomes 10, while a number is left alone. With
            // typeToo a differing type is replaced together with its size.
            auto conform = [&](const char *n, bool typeToo) {
                const QString f = QString::fromLatin1(n);
                const db::FieldDef *r = want.field(f);
                // Looked up in `next` and not in the old layout, so a field dropped above is
                // skipped and one added above is found already equal to the reference.
                const int at = next.fieldIndex(f);
                if (!r || at < 0)
                    return;
                db::FieldDef &x = next.fields[size_t(at)];
                const bool textual = (x.type == db::FieldType::Text || x.type == db::FieldType::Memo);
                if (typeToo && x.type != r->type) {
                    x.type = r->type;
                    x.size = r->size;
                    what << QStringLiteral("%1 %2").arg(x.name, db::declaredType(x));
                } else if (!typeToo && textual && x.type == r->type && x.size != r->size) {
                    x.size = r->size;
                    what << QStringLiteral("%1 %2").arg(x.name, db::declaredType(x));
                }
            };
            for (const char *n : s.resizes)
                conform(n, false);
            for (const char *n : s.retypes)
                conform(n, true);
            // No planned change means no restructuring and no message. This is what makes a second
            // start leave the table untouched.
            if (what.isEmpty())
                return;
            // The layout of the reference when the fields agree (its order and indexes too).
            work->restructure(table, sameNames(next, want) ? want : next);
            // The database name is put in front because both folders are reported in the same
            // list.
            run_.restructured << (s.localNet ? QStringLiteral("LocalNetDB:") : QStringLiteral("VeskDB:")) +
                                     table;
            // A successful change is also written to errorRows, so a row there does not by itself
            // mean a failure.
            run_.errorRows << QStringLiteral("Таблица %1 приведена к эталонной структуре: %2")
                                  .arg(table, what.join(QStringLiteral(", ")));
            // Only in the run that added the column. Done on every start, it would overwrite the
            // levels given to users since then.
            if (table == QLatin1String("VeskUsers") &&
                added.contains(QStringLiteral("AccLevel"), Qt::CaseInsensitive))
                work->exec(QStringLiteral("UPDATE \"VeskUsers\" SET \"AccLevel\" = 4"));
            // Looks at the layout before the change: the second number must already have been
            // stored for there to be something to compute from. Being behind the early return, it
            // runs only when this table was restructured.
            if (table == QLatin1String("CentralList") && cur.field(QStringLiteral("PhoneM1")))
                recomputeMobileNumbers();
        } catch (const std::exception &e) {
            run_.errorRows
                << QStringLiteral("Конвертирование таблицы %1 не выполнено: %2").arg(table, errorText(e));
        }
    }

    // MI and M1I: characters 3 to 11 of PhoneM and PhoneM1 as numbers, 0 where not a number.
    void recomputeMobileNumbers()
    {
        // The rowid is read along with the values so that each update reaches exactly the row it
        // was computed from, whatever its key fields hold.
        db::Query q(vesk_,
                    QStringLiteral(
                        "SELECT rowid AS r, \"PhoneM\", \"PhoneM1\", \"MI\", \"M1I\" FROM \"CentralList\""));
        q.open();
        auto number = [](const QString &phone) {
            bool ok = false;
            // Skips two characters and takes nine: "80123456789" gives 123456789. Nine digits
            // always fit an int. An empty or short text leaves nothing to convert and gives 0.
            const int v = phone.mid(2, 9).toInt(&ok);
            return ok ? v : 0;
        };
        // One transaction for the whole pass: the numbers are committed together after the last
        // row.
        db::Transaction tx(*vesk_);
        for (q.first(); !q.eof(); q.next()) {
            const int mi = number(q.text(QStringLiteral("PhoneM"))),
                      m1i = number(q.text(QStringLiteral("PhoneM1")));
            // Rows already right are not written. The null tests are needed because a NULL also
            // reads as 0 through toInt(); without them a NULL would pass for a computed 0 and stay
            // in the table.
            if (q.value(QStringLiteral("MI")).toInt() == mi && !q.value(QStringLiteral("MI")).isNull() &&
                q.value(QStringLiteral("M1I")).toInt() == m1i && !q.value(QStringLiteral("M1I")).isNull())
                continue;
            vesk_->exec(
                QStringLiteral("UPDATE \"CentralList\" SET \"MI\" = :PM, \"M1I\" = :PM1 WHERE rowid = :PR"),
                {{QStringLiteral("PM"), mi},
                 {QStringLiteral("PM1"), m1i},
                 {QStringLiteral("PR"), q.value(QStringLiteral("r"))}});
        }
        tx.commit();
    }

    // The panel-type update table of the program folder: renamed types are replaced (with a box),
    // new ones added; names beginning with "Поль" never change anything.
    void mergeCentralTypes()
    {
        const QString file = QDir(run_.programFolder).filePath(QStringLiteral("CentralTypeNew.db"));
        // The update table is optional, and a program folder without it is the normal quiet case.
        if (!QFileInfo::exists(file))
            return;
        auto update = db::Database::openFile(file);
        db::Table src(update, QString());
        src.open();
        db::Table types(vesk_, QStringLiteral("CentralType"));
        types.open();
        for (src.first(); !src.eof(); src.next()) {
            const QString name = src.text(QStringLiteral("NameCentral")).trimmed();
            // A row without a TypeID has nothing to be matched by, so it is skipped like the
            // reserved names.
            if (name.startsWith(QStringLiteral("Поль")) || src.isNull(QStringLiteral("TypeID")))
                continue;
            const int id = src.integer(QStringLiteral("TypeID"));
            // Matched by TypeID and never by name: a known number with another name is a renaming,
            // an unknown number is a new type.
            if (types.locate(QStringLiteral("TypeID"), id)) {
                const QString old = types.text(QStringLiteral("NameCentral")).trimmed();
                // Both names are trimmed for the comparison, so differing blanks cause no notice.
                // After one merge the names agree, and the next start passes over the row here.
                if (old == name)
                    continue;
                const QString notice = QStringLiteral("Внимание! Тип ППК ") + old +
                                       QStringLiteral(" будет заменен на тип ") + name;
                // The operator is informed, not asked: the replacement follows in both branches.
                if (run_.askOperator)
                    ui::Dialogs::messageBox(QStringLiteral("Обновление типов ППК"), notice, ui::Button::Ok,
                                            ui::Icon::Warning);
                else
                    run_.errorRows << notice;
                types.edit();
                types.setValue(QStringLiteral("NameCentral"), src.value(QStringLiteral("NameCentral")));
                types.post();
            } else {
                db::appendRow(types, [&](db::Table &t) {
                    t.setValue(QStringLiteral("TypeID"), id);
                    t.setValue(QStringLiteral("NameCentral"), src.value(QStringLiteral("NameCentral")));
                });
            }
        }
    }

    static QString shown(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

    // Only an explicit Yes deletes. Any other result of the box keeps the rows, and the question
    // returns at the next start with an operator.
    bool askDelete(const QString &what, const QVariant &obj, const QVariant &acc)
    {
        const QString text = QStringLiteral("Найдены \"скрытые\" описания ") + what +
                             QStringLiteral(" (Объект - ") + shown(obj) + QStringLiteral(", ППК - ") +
                             shown(acc) + QStringLiteral(")");
        return ui::Dialogs::messageBox(QStringLiteral("Проверка таблиц"), text + QStringLiteral(". Удалить?"),
                                       ui::Button::Yes | ui::Button::No, ui::Icon::Error) == ui::Button::Yes;
    }

    // Asks about each (ObjRef, Account) pair that `select` gives; a Yes deletes exactly that pair of
    // `table` (an empty object or account is a pair of its own).
    void hiddenDescriptions(const QString &select, const QString &what, const QString &table)
    {
        // The select must give the object first and the account second, because the values are
        // read by position.
        db::Query q(vesk_, select);
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            const QVariant obj = q.value(0), acc = q.value(1);
            // IS NOT DISTINCT FROM treats two NULLs as equal. With a plain "=" a pair with an
            // empty object or account would match no row, and a Yes would delete nothing.
            if (askDelete(what, obj, acc))
                vesk_->exec(QStringLiteral("DELETE FROM %1 WHERE \"ObjRef\" IS NOT DISTINCT FROM :POR AND "
                                           "\"Account\" IS NOT DISTINCT FROM :PA")
                                .arg(table),
                            {{QStringLiteral("POR"), obj}, {QStringLiteral("PA"), acc}});
        }
    }

    // Event descriptions whose panel does not exist.
    void hiddenEventDescriptions()
    {
        // EXCEPT compares whole pairs, counts NULLs as equal and removes duplicates. A pair with
        // twenty stale descriptions is therefore asked about once.
        hiddenDescriptions(QStringLiteral("SELECT \"ObjRef\", \"Account\" FROM \"EventList\" EXCEPT SELECT "
                                          "\"ObjRef\", \"Account\" FROM "
                                          "\"CentralList\""),
                           QStringLiteral("извещений"), QStringLiteral("EventList"));
    }

    // Panel descriptions whose object does not exist.
    void hiddenPanelDescriptions()
    {
        // The inner IS NOT NULL matters: one NULL in the list would make NOT IN true for no row,
        // and nothing would be found. Panels without an object are caught by the separate IS NULL
        // test for the same reason.
        hiddenDescriptions(
            QStringLiteral(
                "SELECT DISTINCT \"ObjRef\", \"Account\" FROM \"CentralList\" WHERE \"ObjRef\" IS NULL OR "
                "\"ObjRef\" NOT IN (SELECT \"ID\" FROM \"ObjList\" WHERE \"ID\" IS NOT NULL)"),
            QStringLiteral("ППК"), QStringLiteral("CentralList"));
    }

    ConversionRun &run_;
    // The working copies and their references are held open for the whole run, since the steps
    // switch between the two folders.
    std::shared_ptr<db::Database> vesk_, veskRef_, localNet_, localNetRef_;
};

} // namespace

// The converter lives for this one call, and its databases are released when it ends.
void ConvertTables(ConversionRun &run)
{
    Converter(run).convert();
}

} // namespace halvorne
