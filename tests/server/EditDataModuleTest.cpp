// The object-editing data module on a temporary station, in this process: the checks of object,
// panel and zone rows, the renumbering, the cascades, the templates, the transceiver limit, the
// change log, and that a failure of any statement leaves every table as it was.
#include "ServerFixture.h"

#include "platform/db/Query.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/app/Server.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"
#include "server/intake/Decoders.h"

#include <QFile>
#include <functional>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// The tables a change of the register may touch.
const char *const kRegister[] = {"ObjList",    "CentralList",   "EventList", "Customer",
                                 "PhoneList",  "Schedule",      "Teary",     "NotifiAlarm",
                                 "NotifiFire", "NotifiTrouble", "TrnObj",    "LogoOf"};

// Runs the server inside the test process on a temporary station and gives the tests its data
// module. The exec and count helpers go straight to the station's database, past the module, so
// they show what is stored and not what a table object holds. The order in a test is: fill the
// station through the before function, let the constructor start the server, move to a row with
// goToObject(), change it through m and post.
class EditModule
{
public:
    // `before` fills the station before the server starts.
    explicit EditModule(const std::function<void(EditModule &)> &before = {})
    {
        // The server keeps state in globals, and several stations run one after another in one
        // process; without the reset the next one could begin with leftovers of the last.
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        // The rows that addObject() and addFullObject() refer to: district 1, service 1 and the
        // transceiver TR1.
        exec("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)");
        exec("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)");
        exec("insert into Transivers (TrName, TrIp) values ('TR1', '10.0.0.1')");
        // Runs before the server starts, so what the module does to the register on creation
        // already sees these rows.
        if (before)
            before(*this);
        form = testsupport::StartServerInProcess();
        m = testsupport::CurrentServer()->editing();
        CurrentOperator = QStringLiteral("Иванов");
    }
    // The server is stopped while its station still exists, and only then is the station removed.
    // The module came from the running server, so m must not be used after the stop.
    ~EditModule()
    {
        testsupport::StopServerInProcess(form);
        env.reset();
    }

    void exec(const QString &sql, const QVariantMap &p = {}) { env->station.vesk()->exec(sql, p); }
    void exec(const char *sql) { exec(QString::fromUtf8(sql)); }
    QVariant scalar(const QString &sql) { return env->station.vesk()->scalar(sql); }
    int count(const QString &sql) { return scalar(sql).toInt(); }

    void addObject(int id, int prior = 0)
    {
        exec(QStringLiteral("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior) values "
                            "(:PId, :PName, 'ул. Тестовая, 1', 1, 1, :PPrior)"),
             {{"PId", id}, {"PName", QStringLiteral("Объект %1").arg(id)}, {"PPrior", prior}});
    }
    // An empty SIM argument is stored as NULL, the state that the duplicate check has to pass
    // over: two panels without numbers must not clash.
    void addPanel(int obj, const QString &account, int type = 100, const QString &sim = QString(),
                  const QString &sim1 = QString())
    {
        exec(QStringLiteral("insert into CentralList (ObjRef, Account, TypeRef, PhoneM, PhoneM1) values "
                            "(:PObj, :PAcc, :PType, :PSim, :PSim1)"),
             {{"PObj", obj},
              {"PAcc", account},
              {"PType", type},
              {"PSim", sim.isEmpty() ? QVariant() : QVariant(sim)},
              {"PSim1", sim1.isEmpty() ? QVariant() : QVariant(sim1)}});
    }
    // The zone is tied to its panel by object number and account text alone, and this insert does
    // not look for the panel, so a test can also make a zone without one.
    void addZone(int obj, const QString &account, const QString &event, int type = 1,
                 const QString &link = QString())
    {
        exec(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, LinkAccount, Prior) "
                           "values (:PObj, :PAcc, :PEv, :PType, :PLink, 0)"),
            {{"PObj", obj},
             {"PAcc", account},
             {"PEv", event},
             {"PType", type},
             {"PLink", link.isEmpty() ? QVariant() : QVariant(link)}});
    }
    // An object with every kind of child row.
    void addFullObject(int id)
    {
        // The account is the number followed by A, so object 12 gets panel 12A with one zone, 001.
        addObject(id);
        addPanel(id, QStringLiteral("%1A").arg(id));
        addZone(id, QStringLiteral("%1A").arg(id), QStringLiteral("001"));
        exec(QStringLiteral("insert into Customer (ObjRef, Name1) values (:P, 'Петров')"), {{"P", id}});
        for (const char *t :
             {"PhoneList", "Schedule", "Teary", "NotifiAlarm", "NotifiFire", "NotifiTrouble", "TrnObj"})
            exec(QStringLiteral("insert into \"%1\" (ObjRef) values (:P)").arg(QString::fromLatin1(t)),
                 {{"P", id}});
        // Gives the assignment a transceiver that exists, because the module deletes assignments
        // to unknown ones when it is created.
        exec(QStringLiteral("update TrnObj set TrName = 'TR1' where ObjRef = :P"), {{"P", id}});
    }
    // Every row of the register tables, as text.
    QString snapshot()
    {
        QString out;
        for (const char *t : kRegister) {
            // Ordering by rowid keeps two snapshots comparable. The change log is one of the
            // tables, so a log row left over from a failed operation shows up as a difference as
            // well.
            db::Query q(env->station.vesk(),
                        QStringLiteral("select * from \"%1\" order by rowid").arg(QString::fromLatin1(t)));
            q.open();
            out += QString::fromLatin1(t) + QLatin1Char('\n');
            for (q.first(); !q.eof(); q.next()) {
                QStringList cells;
                for (int i = 0; i < q.fieldNames().size(); ++i)
                    cells << q.value(i).toString();
                out += cells.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        }
        return out;
    }
    // Objects first, then panels, then zones: the lower tables show the rows that belong to the
    // current row above them.
    void refresh()
    {
        m->ObjListTbl.refresh();
        m->CntrListTbl.refresh();
        m->EventListTbl.refresh();
    }
    // The refresh comes first because rows written by exec() do not pass through the tables.
    bool goToObject(int id)
    {
        refresh();
        return m->ObjListTbl.locate(QStringLiteral("ID"), id);
    }
    // Posts, returning the refusal's text (empty when posted).
    static QString post(db::Table &t)
    {
        // Only DbError counts as a refusal. The table stays in whatever state the module left it
        // in, so the caller has to cancel if it is still editing.
        try {
            t.post();
            return QString();
        } catch (const db::DbError &e) {
            return e.message();
        }
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TEditDataModule *m = nullptr;
};

// The before function fills the station ahead of the server start; run does its checks on the
// running server.
struct EdgeCase {
    const char *name;
    std::function<void(EditModule &)> before;
    std::function<void(EditModule &, ui::ScriptedAnswerer &)> run;
};

} // namespace

// Each case gets a station of its own, so none depends on the rows of another. The answerer plays
// the user: press() queues answers for coming boxes, auto-OK is switched on besides, and
// captions(), texts() and boxes() tell what was shown.
TEST(EditDataModule, EdgeCasesOfTheRegister)
{
    const EdgeCase cases[] = {
        {"renumbering onto an existing number is refused",
         [](EditModule &s) {
             s.addFullObject(12);
             s.addObject(15);
         },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             const QString before = s.snapshot();
             ASSERT_TRUE(s.goToObject(12));
             s.m->ObjListTbl.edit();
             s.m->ObjListTbl.setValue(QStringLiteral("ID"), 15);
             EXPECT_EQ(EditModule::post(s.m->ObjListTbl), QStringLiteral("Дублирование номера объекта!"));
             // The refused row stays in Edit, so the number can still be corrected; the input is
             // dropped only by cancel().
             EXPECT_EQ(s.m->ObjListTbl.state(), db::State::Edit);
             EXPECT_TRUE(a.texts().contains(QStringLiteral("Дублирование номера объекта!")));
             s.m->ObjListTbl.cancel();
             EXPECT_EQ(s.snapshot(), before);
         }},
        {"renumbering with Yes moves every child row but the transceiver assignment",
         [](EditModule &s) { s.addFullObject(12); },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             a.press(ui::Button::Yes);
             ASSERT_TRUE(s.goToObject(12));
             s.m->ObjListTbl.edit();
             s.m->ObjListTbl.setValue(QStringLiteral("ID"), 16);
             ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
             ASSERT_EQ(a.captions().value(0), QStringLiteral("Номер объекта"));
             EXPECT_EQ(a.boxes().value(0).defaultButton, ui::Button::No);
             for (const char *t : {"CentralList", "EventList", "Customer", "PhoneList", "Schedule", "Teary",
                                   "NotifiAlarm", "NotifiFire", "NotifiTrouble"}) {
                 EXPECT_EQ(s.count(QStringLiteral("select count(*) from \"%1\" where ObjRef=16").arg(t)), 1)
                     << t;
                 EXPECT_EQ(s.count(QStringLiteral("select count(*) from \"%1\" where ObjRef=12").arg(t)), 0)
                     << t;
             }
             // The assignment keeps the old number 12, in contrast to the nine child tables above.
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from TrnObj where ObjRef=12")), 1);
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from ObjList where ID=16")), 1);
             // A renumbering is logged with code 4 under the new number, with the old one in
             // RecordDef and the new one in NewRecord. The codes 1, 2 and 3 mark inserts, edits
             // and deletions in the other tests.
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from LogoOf where OperationCode=4 and Id=16 "
                                              "and RecordDef='ID=12' and NewRecord='ID=16'")),
                       1);
             EXPECT_EQ(s.m->CntrListTbl.recordCount(), 1);
         }},
        {"renumbering with No keeps the number and stores the other edits",
         [](EditModule &s) { s.addFullObject(12); },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             // No rejects the number only: the post goes through, ID falls back to 12, and the new
             // name is stored and logged as an edit of object 12.
             a.press(ui::Button::No);
             ASSERT_TRUE(s.goToObject(12));
             s.m->ObjListTbl.edit();
             s.m->ObjListTbl.setValue(QStringLiteral("ID"), 16);
             s.m->ObjListTbl.setValue(QStringLiteral("Name"), QStringLiteral("Новое имя"));
             ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
             EXPECT_EQ(s.scalar(QStringLiteral("select Name from ObjList where ID=12")).toString(),
                       QStringLiteral("Новое имя"));
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from ObjList where ID=16")), 0);
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from CentralList where ObjRef=12")), 1);
             EXPECT_EQ(
                 s.count(QStringLiteral("select count(*) from LogoOf where OperationCode=2 and Id=12 and "
                                        "NewRecord like '%Name=Новое имя%'")),
                 1);
         }},
        {"blank numbers after start: largest 40 gives 42, then 43", [](EditModule &s) { s.addObject(40); },
         [](EditModule &s, ui::ScriptedAnswerer &) {
             // ID is left unset, so the module has to number the rows. With 40 as the largest
             // stored number the first new object gets 42, not 41, and the next one gets 43.
             for (int expected : {42, 43}) {
                 s.m->ObjListTbl.append();
                 s.m->ObjListTbl.setValue(QStringLiteral("Name"), QStringLiteral("Новый"));
                 s.m->ObjListTbl.setValue(QStringLiteral("Adres"), QStringLiteral("Адрес"));
                 s.m->ObjListTbl.setValue(QStringLiteral("DistrictRef"), 1);
                 s.m->ObjListTbl.setValue(QStringLiteral("ServiceRef"), 1);
                 ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
                 EXPECT_EQ(s.m->ObjListTbl.integer(QStringLiteral("ID")), expected);
                 EXPECT_EQ(
                     s.count(QStringLiteral("select count(*) from LogoOf where OperationCode=1 and Id=%1 "
                                            "and TableName='ObjList'")
                                 .arg(expected)),
                     1);
             }
         }},
        {"a duplicate account is refused before anything is stored",
         [](EditModule &s) {
             s.addObject(1);
             s.addObject(2);
             s.addPanel(1, QStringLiteral("1234"));
         },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             // The account is taken by object 1 while the panel is added to object 2, so accounts
             // are unique over the whole register and not just within an object.
             ASSERT_TRUE(s.goToObject(2));
             s.m->CntrListTbl.append();
             s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("1234"));
             s.m->CntrListTbl.setValue(QStringLiteral("TypeRef"), 1);
             EXPECT_EQ(EditModule::post(s.m->CntrListTbl), QStringLiteral("Дублирование номера ППК!"));
             EXPECT_TRUE(a.captions().contains(QStringLiteral("Ошибка номера ППК")));
             EXPECT_EQ(s.m->CntrListTbl.state(), db::State::Insert);
             // The account is cleared but the row stays in Insert, so another account can be
             // entered in the same row, as the lock test further down does.
             EXPECT_TRUE(s.m->CntrListTbl.isNull(QStringLiteral("Account")));
             s.m->CntrListTbl.cancel();
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from CentralList where Account='1234'")), 1);
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from LogoOf")), 0);
         }},
        {"two panels without SIM numbers are no duplicate; a used SIM is dropped",
         [](EditModule &s) {
             // Panel 11 has no number at all and 22 has only the first. The new panel 33 has none
             // either, and its empty fields must not match those of the other two.
             s.addObject(1);
             s.addPanel(1, QStringLiteral("11"), 100, QString(), QString());
             s.addPanel(1, QStringLiteral("22"), 100, QStringLiteral("380501112233"), QString());
         },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             a.press(ui::Button::No).press(ui::Button::Ok).press(ui::Button::No);
             ASSERT_TRUE(s.goToObject(1));
             s.m->CntrListTbl.append();
             s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("33"));
             s.m->CntrListTbl.setValue(QStringLiteral("TypeRef"), 1);
             ASSERT_EQ(EditModule::post(s.m->CntrListTbl), QString());
             EXPECT_FALSE(a.texts().contains(QStringLiteral("Дублирование мобильного номера!")));
             s.m->CntrListTbl.append();
             s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("44"));
             s.m->CntrListTbl.setValue(QStringLiteral("TypeRef"), 1);
             s.m->CntrListTbl.setValue(QStringLiteral("PhoneM"), QStringLiteral("38050111223"));
             s.m->CntrListTbl.setValue(QStringLiteral("PhoneM1"), QStringLiteral("38050999999"));
             // Gives panel 22 the number already entered in the unposted row. The clash exists
             // only from here on, so it is the post that looks for duplicates, in the stored rows.
             s.exec("update CentralList set PhoneM='38050111223' where Account='22'");
             ASSERT_EQ(EditModule::post(s.m->CntrListTbl), QString());
             EXPECT_TRUE(a.texts().contains(QStringLiteral("Дублирование мобильного номера!")));
             // A used SIM does not refuse the panel: the clashing number is stored as NULL and the
             // other number of the same panel is kept.
             EXPECT_TRUE(
                 s.scalar(QStringLiteral("select PhoneM from CentralList where Account='44'")).isNull());
             EXPECT_EQ(
                 s.scalar(QStringLiteral("select PhoneM1 from CentralList where Account='44'")).toString(),
                 QStringLiteral("38050999999"));
         }},
        {"a missing template file keeps the panel without zones",
         [](EditModule &s) {
             s.addObject(1);
             // Points panel type 100 to a template file that does not exist, so that the import
             // fails after the user has agreed to it.
             s.exec("update CentralType set DescrFile='TpMissing.db' where TypeID=100");
         },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             a.press(ui::Button::Yes).press(ui::Button::Ok);
             ASSERT_TRUE(s.goToObject(1));
             s.m->CntrListTbl.append();
             s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("a1"));
             s.m->CntrListTbl.setValue(QStringLiteral("TypeRef"), 100);
             ASSERT_EQ(EditModule::post(s.m->CntrListTbl), QString());
             EXPECT_TRUE(a.texts().contains(QStringLiteral("Ошибка файла шаблона")));
             // The panel is stored in spite of the failed import, and its account a1 has been
             // turned to upper case.
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from CentralList where Account='A1'")), 1);
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from EventList")), 0);
         }},
        {"a zone of type 32 linked to its own account is refused and discarded",
         [](EditModule &s) {
             s.addObject(1);
             s.addPanel(1, QStringLiteral("77"));
         },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             ASSERT_TRUE(s.goToObject(1));
             s.m->EventListTbl.append();
             s.m->EventListTbl.setValue(QStringLiteral("Event"), QStringLiteral("005"));
             s.m->EventListTbl.setValue(QStringLiteral("TypeEventRef"), 32);
             s.m->EventListTbl.setValue(QStringLiteral("LinkAccount"), QStringLiteral("77"));
             EXPECT_FALSE(EditModule::post(s.m->EventListTbl).isEmpty());
             EXPECT_EQ(a.captions().value(0), QStringLiteral("Описание ШС"));
             // Unlike a panel with a duplicate account, which stays in Insert, this zone is thrown
             // away at once and the table is back in Browse.
             EXPECT_EQ(s.m->EventListTbl.state(), db::State::Browse);
             EXPECT_EQ(s.count(QStringLiteral("select count(*) from EventList")), 0);
         }},
        {"an object's post keeps the panel and zone rows; a renumbering starts at the first panel",
         [](EditModule &s) {
             s.addObject(12);
             for (const char *a : {"12A", "12B", "12C"}) {
                 s.addPanel(12, QString::fromLatin1(a));
                 s.addZone(12, QString::fromLatin1(a), QStringLiteral("001"));
                 s.addZone(12, QString::fromLatin1(a), QStringLiteral("002"));
             }
         },
         [](EditModule &s, ui::ScriptedAnswerer &a) {
             ASSERT_TRUE(s.goToObject(12));
             // The cursors are put on the last panel and its second zone on purpose: a table that
             // lost its place in the post would stand on 12A and 001 instead.
             ASSERT_TRUE(s.m->CntrListTbl.locate(QStringLiteral("Account"), QStringLiteral("12C")));
             ASSERT_TRUE(s.m->EventListTbl.locate(QStringLiteral("Event"), QStringLiteral("002")));
             s.m->ObjListTbl.edit();
             s.m->ObjListTbl.setValue(QStringLiteral("Name"), QStringLiteral("Склад"));
             ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
             EXPECT_EQ(s.m->CntrListTbl.text(QStringLiteral("Account")), QStringLiteral("12C"));
             EXPECT_EQ(s.m->EventListTbl.text(QStringLiteral("Account")), QStringLiteral("12C"));
             EXPECT_EQ(s.m->EventListTbl.text(QStringLiteral("Event")), QStringLiteral("002"));
             // A zone appended now belongs to that panel.
             s.m->EventListTbl.append();
             EXPECT_EQ(s.m->EventListTbl.text(QStringLiteral("Account")), QStringLiteral("12C"));
             s.m->EventListTbl.cancel();
             a.press(ui::Button::Yes);
             s.m->ObjListTbl.edit();
             s.m->ObjListTbl.setValue(QStringLiteral("ID"), 13);
             ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
             // recNo() counts from 0, so this is the first panel. After a renumbering the place at
             // 12C is given up.
             EXPECT_EQ(s.m->CntrListTbl.recNo(), 0);
             EXPECT_EQ(s.m->CntrListTbl.text(QStringLiteral("Account")), QStringLiteral("12A"));
         }},
        {"seven rows of SetupCId: only the first six are read",
         [](EditModule &s) {
             // Clears the last flag of the last row that is read, so exactly the mask at [5][5]
             // must be false. The extra row 7 is all zeros; it must leave the 6 by 6 masks alone.
             s.exec("update SetupCId set E3=0 where ClassId=6");
             s.exec("insert into SetupCId (ClassId, C1, C2, C3, E1, E2, E3) values (7, 0, 0, 0, 0, 0, 0)");
         },
         [](EditModule &s, ui::ScriptedAnswerer &) {
             s.m->ReadCIdMasks();
             for (int r = 0; r < 6; ++r)
                 for (int c = 0; c < 6; ++c)
                     EXPECT_EQ(CIdMasks[size_t(r)][size_t(c)], !(r == 5 && c == 5)) << r << c;
             // Changes a flag past the module and then opens and closes the table: CloseCIdTbl()
             // has to read the masks again, or CIdMasks[0][0] would keep its old true.
             s.exec("update SetupCId set C1=0 where ClassId=1");
             s.m->CIdTbl.open();
             s.m->CloseCIdTbl();
             EXPECT_FALSE(CIdMasks[0][0]);
             EXPECT_FALSE(s.m->CIdTbl.isOpen());
         }},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The answerer is installed after the server start, so captions().value(0) is the first
        // box of the case itself.
        EditModule s(c.before);
        ui::ScopedScriptedAnswerer answers;
        answers->setAutoOk(true);
        c.run(s, *answers);
    }
}

// One station holds 599 assignments and accepts one more, for 600; the other holds 600 and
// refuses, with a box, one row in the error log and an unchanged count.
TEST(EditDataModule, TransceiverTakesItsSixHundredthObjectAndNoMore)
{
    for (const int held : {599, 600}) {
        SCOPED_TRACE(held);
        EditModule s([held](EditModule &st) {
            st.addObject(1);
            // Numbers 1 to PN are generated in SQL, giving assignments for objects 1001 up to 1599
            // or 1600. Those objects do not exist in ObjList, yet the rows survive the start: what
            // makes an assignment an orphan is its transceiver name, and TR1 exists.
            st.exec(
                QStringLiteral("with recursive n(i) as (select 1 union all select i+1 from n where i<:PN) "
                               "insert into TrnObj (ObjRef, TrName) select 1000+i, 'TR1' from n"),
                {{"PN", held}});
        });
        ui::ScopedScriptedAnswerer answers;
        answers->setAutoOk(true);
        s.m->TrnTbl.refresh();
        ASSERT_TRUE(s.goToObject(1));
        QString refusal;
        try {
            db::appendRow(s.m->TrnObjTbl,
                          [](db::Table &t) { t.setValue(QStringLiteral("TrName"), QStringLiteral("TR1")); });
        } catch (const db::DbError &e) {
            refusal = e.message();
        }
        const bool refused = held >= 600;
        EXPECT_EQ(!refusal.isEmpty(), refused);
        EXPECT_EQ(s.count(QStringLiteral("select count(*) from TrnObj where TrName='TR1'")),
                  refused ? held : held + 1);
        EXPECT_EQ(answers->captions().contains(QStringLiteral("Приписка трансиверов")), refused);
        EXPECT_EQ(s.count(QStringLiteral("select count(*) from ErrorLog where "
                                         "Mes='Прывешено допустимое количество объектов!'")),
                  refused ? 1 : 0);
    }
}

// A failed write of an assignment: the box, the engine's error in the error log, the row dropped.
TEST(EditDataModule, FailedAssignmentShowsItsBoxAndLogsTheEnginesError)
{
    EditModule s([](EditModule &st) { st.addObject(1); });
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    // The trigger makes SQLite itself refuse the insert, with a text that can be told apart from
    // the module's own messages.
    s.exec("create trigger fault before insert on TrnObj begin select raise(abort, 'сбой записи'); end");
    s.m->TrnTbl.refresh();
    ASSERT_TRUE(s.goToObject(1));
    QString failure;
    try {
        db::appendRow(s.m->TrnObjTbl,
                      [](db::Table &t) { t.setValue(QStringLiteral("TrName"), QStringLiteral("TR1")); });
    } catch (const db::DbError &e) {
        failure = e.message();
    }
    EXPECT_TRUE(failure.contains(QStringLiteral("сбой записи"))) << failure.toStdString();
    // The box has a text of its own; the engine's words go to the exception and the error log.
    EXPECT_EQ(answers->texts(), QStringList{QStringLiteral("Дублирование номера трансивера!")});
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from ErrorLog where Mes like '%сбой записи%'")), 1);
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from TrnObj")), 0);
    EXPECT_EQ(s.m->TrnObjTbl.state(), db::State::Browse);
    // The console writes no second row and shows no second box for it.
    const TEditDataModule::ReportedFailure reported = s.m->TakeReportedFailure();
    // The text equals the exception's message, which lets a handler recognise the failure it has
    // caught as one already logged and shown.
    EXPECT_EQ(reported.text, failure);
    EXPECT_TRUE(reported.boxShown);
}

TEST(EditDataModule, CreationDeletesOrphanAssignmentsAndWarnsOfSelfLinkedZonesInOneBox)
{
    // Installed before the station is built, because the box checked here comes up while the
    // server starts.
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    EditModule s([](EditModule &st) {
        st.exec("insert into TrnObj (ObjRef, TrName) values (1, 'TR1'), (2, 'GONE')");
        st.addObject(1);
        st.addPanel(1, QStringLiteral("10"));
        st.addZone(1, QStringLiteral("10"), QStringLiteral("001"), 32, QStringLiteral("10"));
        st.addZone(1, QStringLiteral("10"), QStringLiteral("002"), 32, QStringLiteral("10"));
    });
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from TrnObj")), 1);
    const QStringList captions = answers->captions();
    ASSERT_EQ(captions.count(QStringLiteral("Описание ШС")), 1);
    // Captions and texts are recorded in step, so the index of the caption finds the text of the
    // same box.
    const QString text = answers->texts().at(captions.indexOf(QStringLiteral("Описание ШС")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("Объект 1. ППК 10. Код ШС 001 ассоциируется на бозовый идентификатор!")));
    EXPECT_TRUE(text.contains(QStringLiteral("Код ШС 002")));
    // One box covers both zones, but the error log gets a row for each.
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from ErrorLog where Mes like '%ассоциируется%'")), 2);
}

TEST(EditDataModule, PanelPostComputesTestPeriodAndRenamesTheZonesOfAChangedAccount)
{
    EditModule s([](EditModule &st) {
        st.addObject(1);
        st.addPanel(1, QStringLiteral("10"));
        st.addZone(1, QStringLiteral("10"), QStringLiteral("001"));
        st.addZone(1, QStringLiteral("10"), QStringLiteral("002"));
    });
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    ASSERT_TRUE(s.goToObject(1));
    s.m->P99Ten = false;
    s.m->WaitEventText = QStringLiteral("30");
    db::Table &c = s.m->CntrListTbl;
    c.edit();
    // Entered in lower case and stored as 1F. The zones are tied to the panel by the account text,
    // so both must be renamed from 10 along with it or they would lose their panel.
    c.setValue(QStringLiteral("Account"), QStringLiteral("1f"));
    c.setValue(QStringLiteral("Manual"), true);
    c.setValue(QStringLiteral("PrimaryCard"), 12);
    c.setValue(QStringLiteral("WT_GSM"), 5);
    c.setValue(QStringLiteral("PhoneM"), QStringLiteral("38050123456"));
    ASSERT_EQ(EditModule::post(c), QString());
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from EventList where Account='1F'")), 2);
    // The values checked here are derived from the input: WT_GSM 5 sets RT_GSM, PrimaryCard 12
    // sets SecondaryCard, and MI is the SIM number without its leading 380, so 38050123456 gives
    // 50123456. Manual with a WaitEventText of 30 and P99Ten off ends as P99 = 1 and 60 in both
    // WaitEvent and RemainderTime.
    EXPECT_EQ(
        s.count(QStringLiteral("select count(*) from CentralList where Account='1F' and P99=1 and "
                               "WaitEvent=60 and RemainderTime=60 and RT_GSM=5 and SecondaryCard=12 and "
                               "MI=50123456")),
        1);
    // Bad accounts and SIM numbers never reach the table.
    for (const char *bad : {"12G", "1234567", " "}) {
        // One account with a letter beyond F, one of seven characters and one blank: each is
        // refused, and the cancel ends the edit before the next is tried.
        c.edit();
        c.setValue(QStringLiteral("Account"), QString::fromLatin1(bad));
        EXPECT_FALSE(EditModule::post(c).isEmpty()) << bad;
        c.cancel();
    }
    c.edit();
    c.setValue(QStringLiteral("PhoneM"), QStringLiteral("3805012345x"));
    EXPECT_FALSE(EditModule::post(c).isEmpty());
    c.cancel();
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from CentralList where Account='1F'")), 1);
}

TEST(EditDataModule, ZoneKeyViolationAloneBecomesTheDuplicateCodeMessage)
{
    EditModule s([](EditModule &st) {
        st.addObject(1);
        st.addPanel(1, QStringLiteral("10"));
        st.addZone(1, QStringLiteral("10"), QStringLiteral("001"));
    });
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    ASSERT_TRUE(s.goToObject(1));
    db::Table &z = s.m->EventListTbl;
    z.append();
    z.setValue(QStringLiteral("Event"), QStringLiteral("001"));
    EXPECT_EQ(EditModule::post(z), QStringLiteral("Такой код отчета уже применен !"));
    z.cancel();
    // Makes the insert fail for a reason other than the key, to show that the duplicate message is
    // given for a key violation and not for just any failed insert.
    s.exec(
        "create trigger fail_zone before insert on EventList begin select raise(abort, 'диск полон'); end");
    z.append();
    z.setValue(QStringLiteral("Event"), QStringLiteral("002"));
    const QString other = EditModule::post(z);
    EXPECT_NE(other, QStringLiteral("Такой код отчета уже применен !"));
    EXPECT_TRUE(other.contains(QStringLiteral("диск полон"))) << other.toStdString();
    z.cancel();
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from LogoOf")), 0);
}

TEST(EditDataModule, DeletionsRemoveTheirRowsAndLogThem)
{
    EditModule s([](EditModule &st) {
        st.addFullObject(5);
        st.addPanel(5, QStringLiteral("5B"));
        st.addZone(5, QStringLiteral("5B"), QStringLiteral("001"));
        st.addFullObject(6);
    });
    ui::ScopedScriptedAnswerer answers;
    ASSERT_TRUE(s.goToObject(5));
    // DeleteCentralZones() works on the current panel, so the cursor has to be on 5B; panel 5A and
    // its zone must stay.
    ASSERT_TRUE(s.m->CntrListTbl.locate(QStringLiteral("Account"), QStringLiteral("5B")));
    s.m->DeleteCentralZones();
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from CentralList where ObjRef=5")), 1);
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from EventList where ObjRef=5")), 1);
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from LogoOf where OperationCode=3 and Account='5B'")),
              2);

    ASSERT_TRUE(s.goToObject(5));
    s.m->DeleteObjectCascade();
    for (const char *t : kRegister) {
        const QString table = QString::fromLatin1(t);
        if (table == QStringLiteral("LogoOf"))
            continue;
        const QString key =
            table == QStringLiteral("ObjList") ? QStringLiteral("ID") : QStringLiteral("ObjRef");
        // The transceiver assignment outlives its object, just as it keeps the old number in a
        // renumbering.
        EXPECT_EQ(s.count(QStringLiteral("select count(*) from \"%1\" where %2=5").arg(table, key)),
                  table == QStringLiteral("TrnObj") ? 1 : 0)
            << t;
        // Object 6 is the control: a delete without its condition on the object would empty these
        // rows too.
        EXPECT_EQ(s.count(QStringLiteral("select count(*) from \"%1\" where %2=6").arg(table, key)), 1) << t;
    }
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from LogoOf where OperationCode=3 and Id=5")), 5);
}

// A trigger that raises stands in for a failing statement: whichever statement fails, every table
// stays as it was.
TEST(EditDataModule, AFailureInAnyStatementLeavesEveryTableAsItWas)
{
    // The operation picks the branch of the loop below; the trigger text is the part of the SQL
    // between the trigger's name and its body, so it sets which statement fails and on which row.
    struct Fault {
        const char *operation;
        QString trigger;
    };
    std::vector<Fault> faults;
    for (const char *t : {"CentralList", "EventList", "Customer", "PhoneList", "Schedule", "Teary",
                          "NotifiAlarm", "NotifiFire", "NotifiTrouble", "ObjList"})
        faults.push_back({"renumber", QStringLiteral("before update on \"%1\"").arg(QString::fromLatin1(t))});
    // The log row belongs to the same unit of work as the change, so a failing log entry has to
    // undo the change too.
    faults.push_back({"renumber", QStringLiteral("before insert on LogoOf")});
    for (const char *t : {"ObjList", "CentralList", "EventList", "Customer", "PhoneList", "Schedule", "Teary",
                          "NotifiAlarm", "NotifiFire", "NotifiTrouble"})
        faults.push_back({"object", QStringLiteral("before delete on \"%1\"").arg(QString::fromLatin1(t))});
    faults.push_back({"object", QStringLiteral("before insert on LogoOf")});
    for (const char *t : {"CentralList", "EventList"})
        faults.push_back({"panel", QStringLiteral("before delete on \"%1\"").arg(QString::fromLatin1(t))});
    faults.push_back({"panel", QStringLiteral("before insert on LogoOf")});
    // Fails at the second of three zones, when 001 is already inserted, so the import has
    // something to take back. The next fault lets the insert of 002 through and fails on its log
    // row.
    faults.push_back({"template", QStringLiteral("before insert on EventList when new.Event='002'")});
    faults.push_back({"template", QStringLiteral("before insert on LogoOf when new.RecordDef is null and "
                                                 "new.NewRecord like '%Event=002%'")});

    // One station serves every fault: a failed operation leaves the tables as they were, so the next
    // fault starts from the same rows once the trigger is dropped.
    EditModule s([](EditModule &st) {
        st.addFullObject(12);
        st.addZone(12, QStringLiteral("12A"), QStringLiteral("002"));
    });
    // A template of three zones for the panel of type 100.
    const QString tp = s.env->station.veskFolder() + QStringLiteral("/TpTest.db");
    {
        // The inner block closes the file before the import opens it. The table in it has the name
        // of the file without the extension.
        auto file = db::Database::openFile(tp, true);
        file->exec(QStringLiteral("create table TpTest (Event text, Qualifier text, Name text, "
                                  "TypeEventRef integer, Prior integer)"));
        file->exec(
            QStringLiteral("insert into TpTest values ('001','1','Дверь',1,1), ('002','1','Окно',1,2), "
                           "('003','1','Пожар',2,3)"));
    }
    for (const Fault &f : faults) {
        SCOPED_TRACE(std::string(f.operation) + " / " + f.trigger.toStdString());
        // The old trigger goes before anything else, or the next operation would still run into
        // it.
        s.exec("drop trigger if exists fault");
        ui::ScopedScriptedAnswerer answers;
        answers->setAutoOk(true);
        ASSERT_TRUE(s.goToObject(12));
        const QString before = s.snapshot();
        s.exec(
            QStringLiteral("create trigger fault %1 begin select raise(abort, 'сбой'); end").arg(f.trigger));
        bool failed = false;
        const QString op = QString::fromLatin1(f.operation);
        if (op == QStringLiteral("renumber")) {
            // Without Yes the number would stay 12 and the statements under test would not run.
            answers->press(ui::Button::Yes);
            s.m->ObjListTbl.edit();
            s.m->ObjListTbl.setValue(QStringLiteral("ID"), 16);
            failed = !EditModule::post(s.m->ObjListTbl).isEmpty();
            // The refused post can leave the table in Edit, so the row is given up here to free
            // the table for the next fault.
            db::cancelRow(s.m->ObjListTbl);
        } else if (op == QStringLiteral("object")) {
            try {
                s.m->DeleteObjectCascade();
            } catch (const db::DbError &) {
                failed = true;
            }
        } else if (op == QStringLiteral("panel")) {
            try {
                s.m->DeleteCentralZones();
            } catch (const db::DbError &) {
                failed = true;
            }
        } else {
            // This deletion changes the rows itself, so the branch compares with its own snapshot
            // and skips the common check by continue. The template faults stand last in the list,
            // so no other fault misses the zone.
            s.exec("delete from EventList where Event='002'");
            const QString without = s.snapshot();
            failed = !s.m->ImportZoneTemplate(QStringLiteral("TpTest.db"), 12, QStringLiteral("12B"), 1);
            EXPECT_EQ(s.snapshot(), without);
            EXPECT_TRUE(failed);
            continue;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(s.snapshot(), before);
    }
}

TEST(EditDataModule, TemplateImportAndPlainTemplateNamesOnly)
{
    EditModule s([](EditModule &st) { st.addObject(3, 2); });
    const QString tp = s.env->station.veskFolder() + QStringLiteral("/TpGsm.db");
    {
        auto file = db::Database::openFile(tp, true);
        file->exec(
            QStringLiteral("create table TpGsm (Event text, Qualifier text, Name text, TypeEventRef integer, "
                           "Prior integer, Enabled integer, Visibled integer, Alarm integer)"));
        // The flags in the file, Enabled 0, Visibled 1 and Alarm 0, are not copied: both zones are
        // stored with 1, 0 and 1.
        file->exec(QStringLiteral(
            "insert into TpGsm values ('001','1','Дверь',1,5,0,1,0), ('002','3','Окно',4,7,0,1,0)"));
    }
    s.exec("update CentralType set DescrFile='TpGsm.db' where TypeID=100");
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    answers->press(ui::Button::Yes);
    ASSERT_TRUE(s.goToObject(3));
    s.m->CntrListTbl.append();
    s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("3c"));
    s.m->CntrListTbl.setValue(QStringLiteral("TypeRef"), 100);
    ASSERT_EQ(EditModule::post(s.m->CntrListTbl), QString());
    EXPECT_EQ(
        s.count(QStringLiteral("select count(*) from EventList where ObjRef=3 and Account='3C' and Enabled=1 "
                               "and Visibled=0 and Alarm=1")),
        2);
    // The object's priority 2 counts in hundreds and the template's 7 is added: 2 * 100 + 7 = 207.
    EXPECT_EQ(s.count(QStringLiteral("select Prior from EventList where Event='002'")), 207);
    EXPECT_EQ(s.m->EventListTbl.recordCount(), 2);

    // The setting must be a plain template name: a folder part, a name with SQL behind it,
    // Other.db and an empty name give an empty path. Case does not matter, so tpgsm.DB is accepted
    // for TpGsm.db.
    for (const char *name :
         {"../VeskDB/TpGsm.db", "/etc/passwd", "TpGsm.db; drop table ObjList", "Other.db", ""})
        EXPECT_TRUE(s.m->TemplatePath(QString::fromLatin1(name)).isEmpty()) << name;
    EXPECT_FALSE(s.m->TemplatePath(QStringLiteral("tpgsm.DB")).isEmpty());
}

// While any box of the editor waits, no write transaction is open: another program writes at once.
TEST(EditDataModule, NoWriteLockIsHeldWhileABoxWaits)
{
    EditModule s([](EditModule &st) {
        st.addFullObject(12);
        st.addPanel(12, QStringLiteral("D1"), 100, QStringLiteral("38050111111"));
        st.exec("update CentralType set DescrFile='TpNone.db' where TypeID=100");
    });
    auto other = db::Database::openFolder(s.env->station.veskFolder());
    // A second connection stands for the other program. With a busy timeout of 0 a held write lock
    // makes its insert fail at once instead of waiting for the lock to go.
    other->setBusyTimeout(0);
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    int checked = 0;
    // Called for each box that comes up, which is the moment a transaction held open would block
    // the others.
    answers->setOnBox([&](const ui::BoxRecord &box) {
        EXPECT_FALSE(s.m->EditDB->inTransaction()) << box.text.toStdString();
        EXPECT_NO_THROW(
            other->exec(QStringLiteral("insert into Events (Account, Event) values ('1', 'E130')")))
            << box.text.toStdString();
        ++checked;
    });
    // The renumbering question.
    answers->press(ui::Button::Yes);
    ASSERT_TRUE(s.goToObject(12));
    s.m->ObjListTbl.edit();
    s.m->ObjListTbl.setValue(QStringLiteral("ID"), 13);
    ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
    // The duplicate boxes and the template question of a new panel.
    s.m->CntrListTbl.append();
    s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("12A"));
    s.m->CntrListTbl.setValue(QStringLiteral("TypeRef"), 100);
    // 12A is taken, so this post is refused, but the row stays in Insert and the lines below go on
    // with the same row under a new account.
    EXPECT_FALSE(EditModule::post(s.m->CntrListTbl).isEmpty());
    s.m->CntrListTbl.setValue(QStringLiteral("Account"), QStringLiteral("12E"));
    // The number of panel D1, so a duplicate box comes up and yet the post succeeds.
    s.m->CntrListTbl.setValue(QStringLiteral("PhoneM"), QStringLiteral("38050111111"));
    answers->press(ui::Button::Yes);
    EXPECT_EQ(EditModule::post(s.m->CntrListTbl), QString());
    EXPECT_GE(checked, 5); // question, account, SIM, template question, template failure
    EXPECT_EQ(answers->pendingAnswers(), 0);
}

// A register with damaged rows (a zone without its panel, blank priorities) is shown, edited, printed
// and deleted like any other.
TEST(EditDataModule, CorruptRowsAreShownAndCanBeDeleted)
{
    EditModule s([](EditModule &st) {
        st.addObject(4);
        st.exec("update ObjList set Prior=NULL where ID=4");
        st.addPanel(4, QStringLiteral("4A"));
        st.addZone(4, QStringLiteral("4A"), QStringLiteral("001"));
        st.exec("update EventList set Prior=NULL");
        // A zone whose account has no panel. The object's cascade must remove it as well, so it
        // cannot rely on going from panel to panel.
        st.addZone(4, QStringLiteral("GONE"), QStringLiteral("009"));
    });
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    ASSERT_TRUE(s.goToObject(4));
    // A NULL priority is shown as 0.
    EXPECT_EQ(s.m->EventPriorText(), QStringLiteral("0"));
    s.m->ObjListTbl.edit();
    s.m->ObjListTbl.setValue(QStringLiteral("Name"), QStringLiteral("Склад"));
    EXPECT_EQ(EditModule::post(s.m->ObjListTbl), QString());
    s.m->DeleteObjectCascade();
    EXPECT_EQ(s.count(QStringLiteral("select count(*) from EventList where ObjRef=4")), 0);
}

// The change log names what the editor changed, not what the intake wrote meanwhile.
TEST(EditDataModule, ChangeLogNamesOnlyTheEditorsChanges)
{
    EditModule s([](EditModule &st) { st.addObject(8); });
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    ASSERT_TRUE(s.goToObject(8));
    s.m->ObjListTbl.edit();
    // Written while the row is being edited, as the intake may do in a running server. The
    // module's copy of the row is older than the stored one from here on.
    s.exec("update ObjList set Armed = 1, LastEvent = 'E13' where ID = 8");
    s.m->ObjListTbl.setValue(QStringLiteral("Adres"), QStringLiteral("пр. Новый, 2"));
    ASSERT_EQ(EditModule::post(s.m->ObjListTbl), QString());
    const QString before =
        s.scalar(QStringLiteral("select RecordDef from LogoOf where OperationCode=2")).toString();
    const QString after =
        s.scalar(QStringLiteral("select NewRecord from LogoOf where OperationCode=2")).toString();
    EXPECT_TRUE(before.contains(QStringLiteral("Adres=ул. Тестовая, 1"))) << before.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("Adres=пр. Новый, 2"))) << after.toStdString();
    // ChangeTime is not set by the test; the post adds it, and it is logged with the edited field.
    EXPECT_TRUE(after.contains(QStringLiteral("ChangeTime=")));
    // A log built by comparing the old copy with the newly stored row would list these two fields,
    // though the operator did not touch them.
    EXPECT_FALSE(after.contains(QStringLiteral("Armed"))) << after.toStdString();
    EXPECT_FALSE(after.contains(QStringLiteral("LastEvent"))) << after.toStdString();
    // The intake's values are kept: only assigned fields are written.
    EXPECT_EQ(s.count(QStringLiteral("select Armed from ObjList where ID=8")), 1);
}
