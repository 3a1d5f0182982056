// The settings pages of the console, driven as an operator does (UI script steps, scripted boxes),
// over a real station and an in-process server.
#include "ReceiverLines.h"
#include "RecordingIntake.h"
#include "ServerFixture.h"

#include "common/Password.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UiScript.h"
#include "server/console/SettingSheets.h"
#include "server/console/VeskForm.h"
#include "server/data/Globals.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/ServerTimers.h"
#include "server/data/EditDataModule.h"
#include "server/app/Server.h"
#include "server/intake/Decoders.h"
#include "server/intake/NetDataModule.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// Fixture for the tests below: a station on disk, the server running in this process, its console
// form, and a queue of scripted answers for the boxes the form raises. Tests work the pages
// through step() and then compare three places: the database, the settings objects and globals,
// and the widgets.
class SettingsPages : public ::testing::Test
{
protected:
    // The order matters. The globals are reset before a server exists, the two operators are
    // stored before it starts, and the log-in answer is queued before the step that asks for it. A
    // fatal failure here skips the test body, but TearDown still runs, so it must cope with
    // members not yet set.
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        // Passwords are stored as hashes, so the log-in answers below must give the plain text.
        // The level 3 account opens the settings page here; the tests use the level 4 account for
        // editing the ports.
        env->station.vesk()->exec(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values "
                                                 "('Инженер', :P3, 3), ('Админ', :P4, 4)"),
                                  {{QStringLiteral("P3"), station::hashPassword(QStringLiteral("secret3"))},
                                   {QStringLiteral("P4"), station::hashPassword(QStringLiteral("secret4"))}});
        form = testsupport::StartServerInProcess();
        // Borrowed from the form, so it must not be used once the server has been stopped.
        sheets = form->SettingSheets;
        ASSERT_NE(sheets, nullptr);
        answers = std::make_unique<ui::ScopedScriptedAnswerer>();
        (*answers)->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
        // Opening the settings page consumes the queued log-in; the check on the next line shows
        // that it was accepted.
        step("page Control Настройки");
        ASSERT_FALSE(form->SetingSheetBody->isHidden());
    }
    // Takes down in the reverse order of SetUp: the server stops while its station still exists,
    // and the station goes last. Resetting answers is harmless when SetUp ended before creating
    // it.
    void TearDown() override
    {
        answers.reset();
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    // Runs one UI script line. A failed step is reported with its text and reason but doesn't end
    // the test, so later checks may fail as a consequence; look at the first failure.
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    // Reads one column of the Password table straight from the database, past any value the server
    // keeps in memory. The column name is pasted into the SQL because a bound parameter can't
    // stand for a name.
    QVariant store(const char *field)
    {
        return env->station.vesk()->scalar(QStringLiteral("select %1 from Password").arg(QString::fromLatin1(field)));
    }
    QVariant localNet(const QString &sql) { return env->station.localNet()->scalar(sql); }
    ui::ScriptedAnswerer &a() { return **answers; }
    // The server's own data set, not a second one, so its state() and rows show what the page is
    // doing to it. localNet() by contrast shows what has been stored.
    db::Table &comDb() { return testsupport::CurrentTransport()->ComDBTbl; }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TSettingSheets *sheets = nullptr;
    std::unique_ptr<ui::ScopedScriptedAnswerer> answers;
    // Starts with no steps of its own; step() feeds it one line at a time.
    ui::UiScript script{QStringList{}};
};

} // namespace

// Covers valid input and the fallback for bad input, then an edit left empty while a default is in
// force.
TEST_F(SettingsPages, TopEditsStoreEachChangeWithTheirDefaults)
{
    // TestLC is read as hexadecimal: "1A" is 1 * 16 + 10 = 26, while "Z" is no hex digit and gives
    // the default 2. The other two are decimal, with defaults 5 and 3. The order counts: a bad
    // value follows a good one (7, then empty, gives 5), which shows that the default is stored
    // rather than the old number kept.
    const struct {
        const char *edit, *typed, *field;
        int stored;
    } cases[] = {
        {"TestLC", "1A", "TestLC", 26},      {"TestLC", "Z", "TestLC", 2},      {"TestLC", "05", "TestLC", 5},
        {"CallCount", "7", "RepCount", 7},   {"CallCount", "", "RepCount", 5},  {"CallCount", "x", "RepCount", 5},
        {"DelayCall", "200", "DelayRep", 200}, {"DelayCall", "abc", "DelayRep", 3},
    };
    for (const auto &c : cases) {
        // For an empty typed value the line ends in a space after the edit's name, which is how
        // the script clears an edit.
        step(QStringLiteral("set %1 %2").arg(QString::fromLatin1(c.edit), QString::fromLatin1(c.typed)));
        EXPECT_EQ(store(c.field).toInt(), c.stored) << c.edit << " \"" << c.typed << "\"";
        // TestLC also has a working copy in a global, which must follow each change. The
        // comparison goes through QLatin1String because comparing the bare pointers would not
        // compare the text.
        if (QLatin1String(c.edit) == QLatin1String("TestLC")) {
            EXPECT_EQ(TestLCValue, c.stored) << c.typed;
        }
    }
    // Clearing the call count stores 5 at once; the edit keeps what was typed and the settings
    // object holds the number in force.
    step("set CallCount 9");
    // The trailing space is needed: this sets the edit to empty text.
    step("set CallCount ");
    EXPECT_EQ(store("RepCount").toInt(), 5);
    EXPECT_EQ(sheets->CallCount->text(), QString());
    EXPECT_EQ(Settings().callCount(), QStringLiteral("5"));
}

// Each switch is checked in its column and, for the first two, also through the settings object,
// whose names can differ from the columns: SPBox writes ShortPeriod, which is read back as
// recordUnknown().
TEST_F(SettingsPages, SwitchesAndGroupsWriteTheSettingsStore)
{
    step("set ConvertA0 1");
    EXPECT_EQ(store("ConvertA0").toInt(), 1);
    EXPECT_EQ(Settings().convertA0(), 1);
    step("set SPBox 1");
    EXPECT_TRUE(store("ShortPeriod").toBool());
    EXPECT_TRUE(Settings().recordUnknown());
    // Switched off and then on, so that one of the two results must differ from the starting value
    // whatever that was.
    step("set CheckLogC 0");
    EXPECT_FALSE(store("CheckFQ").toBool());
    step("set CheckLogC 1");
    EXPECT_TRUE(store("CheckFQ").toBool());
    step("page SettingControl Система");
    // A group accepts the caption of an item or its index: the caption here stores 1, and the
    // index 0 below stores 0.
    step("set LangGroup Рус");
    EXPECT_EQ(store("Lang").toInt(), 1);
    step("set LangGroup 0");
    EXPECT_EQ(store("Lang").toInt(), 0);
}

TEST_F(SettingsPages, AutomaticStartWritesTheRegistryOnlyWhereTheKeyIs)
{
    step("page SettingControl Система");
    step("set ResCopyGroup Автомат");
    step("page SettingControl Каналы");
    // Puts the box in a known state so that the click turns it on. setChecked() doesn't emit
    // clicked(), so a handler on that signal doesn't run yet.
    form->AutoCB->setChecked(false);
    // Cleared by hand so that the 1 expected below can come only from the click.
    ModeRC = 0;
    step("click AutoCB");
    {
        // The block ends this registry object before the next click works on the same key.
        sys::Registry reg;
        EXPECT_TRUE(reg.openKey(QString::fromLatin1(kAutoVeskKey), false));
        EXPECT_TRUE(reg.readBool(QStringLiteral("AutoVesk"), false));
    }
    EXPECT_EQ(ModeRC, 1);
    EXPECT_TRUE(Settings().autoHandling());
    // A missing key is not made, and the backup mode stays as it was.
    {
        sys::Registry reg;
        ASSERT_TRUE(reg.deleteKey(QString::fromLatin1(kAutoVeskKey)));
    }
    ModeRC = 0;
    // The same click again, now with the key deleted: the handler must neither recreate it nor
    // touch ModeRC.
    step("click AutoCB");
    sys::Registry reg;
    EXPECT_FALSE(reg.keyExists(QString::fromLatin1(kAutoVeskKey)));
    EXPECT_EQ(ModeRC, 0);
}

TEST_F(SettingsPages, PlansFolderIsStoredOnlyWhenTheDialogIsConfirmed)
{
    step("page SettingControl Система");
    // Read from the store rather than assumed, so the cancelled dialog is compared with whatever
    // the station began with.
    const QVariant before = store("Path2Bmp");
    a().cancelFile();
    step("click Path2BmpBtn");
    EXPECT_EQ(store("Path2Bmp"), before);
    EXPECT_EQ(sheets->Path2Bmp->text(), before.toString());
    // Fatal on purpose, since last() must not be called on an empty list.
    ASSERT_FALSE(a().boxes().isEmpty());
    EXPECT_EQ(a().boxes().last().caption, QStringLiteral("Выбор папки плана и схем"));
    a().chooseFile(QStringLiteral("/srv/plans"));
    step("click Path2BmpBtn");
    EXPECT_EQ(store("Path2Bmp").toString(), QStringLiteral("/srv/plans"));
    EXPECT_EQ(sheets->Path2Bmp->text(), QStringLiteral("/srv/plans"));
}

TEST_F(SettingsPages, ButtonsSetTheWorkingValues)
{
    step("page SettingControl Система");
    // Filled with a value other than the 4 typed next, so an early write by the edit would show.
    BadCallCounters.fill(1);
    step("set BadCallEdit 4");
    EXPECT_EQ(BadCallCounters[1], 1) << "only the button writes the allowances";
    step("click WrBtn");
    // Entries 1 to 30 are the ones checked; entry 0 is left out.
    for (size_t i = 1; i <= 30; ++i)
        EXPECT_EQ(BadCallCounters[i], 4) << i;

    TServerTimers &timers = testsupport::CurrentServer()->timers();
    // Stopped first, so that finding it active afterwards proves the button started it.
    timers.WarnTimer->stop();
    step("set WaitEventSpin 30");
    step("click PeriodSaveBtn");
    // The edit holds seconds and the timer milliseconds: 30 * 1000 = 30000.
    EXPECT_EQ(timers.WarnTimer->interval(), 30000);
    EXPECT_TRUE(timers.WarnTimer->isActive());

    step("set ToleranceEdit 00:30:00");
    // 15 minutes is the value in force before the button, so the typed 30 minutes must not have
    // reached it yet.
    EXPECT_EQ(ToleranceTime, QTime(0, 15, 0)) << "only the button applies the tolerance";
    step("click ToleranceArmedBtn");
    EXPECT_EQ(ToleranceTime, QTime(0, 30, 0));
}

// Decodes the same line three times: before the panel opens, with a change made but the panel
// still open, and after it closes. Only the third result may differ.
TEST_F(SettingsPages, ContactIdPanelTakesEffectWhenItCloses)
{
    // A panel whose events are coded by the digit table.
    env->station.vesk()->exec(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, DefCId, RF) values (1, '3456', 1, 1, 0)"));
    // Collects the fourth "|"-separated field of each event's text, the event code. It is declared
    // before the recorder because the recorder's callback holds a reference to it.
    QStringList events;
    testsupport::RecordingIntake recorder(
        [&events](const IncomingEvent &e) { events << testsupport::EventText(e).section(QLatin1Char('|'), 3, 3); });
    const QString line = QString::fromLatin1(receivertest::contactIdLine("3456", 'E', "301", "01", "005"));
    DecodeContactIdMessage(recorder, testsupport::CurrentEvents(), line);

    step("page SettingControl Система");
    EXPECT_TRUE(sheets->CIdPanel->isHidden());
    step("click SetCid");
    EXPECT_FALSE(sheets->CIdPanel->isHidden());
    // Moves to the row for class 3, the one that bears on event 301, and switches off its first
    // digit flag. The code then loses its first digit: "301E005" becomes "01E005".
    step("locate CIdGrid ClassId 3");
    step("cell CIdGrid C1 0");
    // Still open: the decoders use the flags they had.
    DecodeContactIdMessage(recorder, testsupport::CurrentEvents(), line);
    // The same button closes the panel, and this is the moment the new flags reach the decoders.
    step("click SetCid");
    EXPECT_TRUE(sheets->CIdPanel->isHidden());
    DecodeContactIdMessage(recorder, testsupport::CurrentEvents(), line);
    // Fatal, because the lines below index the list: a message that produced no event would
    // otherwise read past its end.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0], QStringLiteral("301E005"));
    EXPECT_EQ(events[1], events[0]);
    EXPECT_EQ(events[2], QStringLiteral("01E005"));
    EXPECT_FALSE(env->station.vesk()->scalar(QStringLiteral("select C1 from SetupCId where ClassId = 3")).toBool());
    // Closing the panel also closes the table behind its grid.
    EXPECT_FALSE(testsupport::CurrentServer()->editing()->CIdTbl.isOpen());
}

TEST_F(SettingsPages, RefusedPortLogInKeepsTheGridShutAndTheRowUnchanged)
{
    step("page SettingControl Каналы");
    // A copy of the whole row, so a change to any of its columns by a refused edit would be
    // noticed.
    const QVariantList before = comDb().rowAt(0);
    EXPECT_FALSE(sheets->NetGrid->isEnabled());
    // Cancelled, then a wrong password.
    a().cancelLogin();
    step("nav ComNav Edit");
    // Two answers are queued: the wrong password, then Ok for the box that reports it.
    a().logIn(QStringLiteral("Админ"), QStringLiteral("wrong")).press(ui::Button::Ok);
    step("nav ComNav Edit");
    EXPECT_FALSE(sheets->NetGrid->isEnabled());
    // Browse means that no edit was left pending on the row by either refusal.
    EXPECT_EQ(comDb().state(), db::State::Browse);
    EXPECT_EQ(comDb().rowAt(0), before);
    const auto &boxes = a().boxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.last().caption, QStringLiteral("Уровень доступа 4 - администратор"));
    EXPECT_EQ(boxes.last().text, QStringLiteral("Изменение подключений Бравен"));
    EXPECT_TRUE(a().texts().contains(QStringLiteral("Ошибка ввода пароля")));
    // The refused edit shows no error of its own.
    EXPECT_TRUE(a().texts().filter(QStringLiteral("не разрешено")).isEmpty());

    // Accepted: the grid opens; Post applies the table to the ports and shuts the grid again.
    env->station.localNet()->exec(QStringLiteral("update ComDB set RemTime = 0"));
    a().logIn(QStringLiteral("Админ"), QStringLiteral("secret4"));
    step("nav ComNav Edit");
    EXPECT_TRUE(sheets->NetGrid->isEnabled());
    EXPECT_EQ(comDb().state(), db::State::Edit);
    step("nav ComNav Post");
    EXPECT_FALSE(sheets->NetGrid->isEnabled());
    // RemTime was set to 0 in all rows above, so six rows with RemTime equal to Period show that
    // Post applied the whole table, not just the current row.
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from ComDB where RemTime = Period")).toInt(), 6);
}

// Runs the dialog through OK, Cancel and a refused OK, checking each time how many row updates
// reached ComDB and whether the row is left free for others.
TEST_F(SettingsPages, PortDialogEditsACopyAndPostsOnceAtOk)
{
    step("page SettingControl Каналы");
    auto localNetDb = env->station.localNet();
    localNetDb->exec(QStringLiteral("create table PostLog (Row integer)"));
    // The trigger logs each updated row, so posts() counts writes. Comparing final values alone
    // would miss a row written twice or written back unchanged.
    localNetDb->exec(QStringLiteral(
        "create trigger ComDBPosted after update on ComDB begin insert into PostLog values (new.rowid); end"));
    auto posts = [&] { return localNet(QStringLiteral("select count(*) from PostLog")).toInt(); };
    // The row is free for another data set while the dialog is up.
    auto rowFree = [&] {
        // A second data set on the same table tries to edit its current row. A held row makes
        // edit() throw; otherwise cancel() lets it go at once, so the probe leaves nothing behind.
        db::Table other(localNetDb, QStringLiteral("ComDB"));
        other.open();
        try {
            other.edit();
            other.cancel();
            return true;
        } catch (const db::DbError &) {
            return false;
        }
    };
    // The log-in is queued on each call because entering the edit asks for it again. The dialog
    // doesn't block the script, so the caller can go on stepping while it is up; a null result
    // means that it did not open.
    auto openDialog = [&] {
        a().logIn(QStringLiteral("Админ"), QStringLiteral("secret4"));
        step("nav ComNav Edit");
        step("click ComNumber");
        return sheets->portDialog();
    };

    TComSetForm *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройка ComPort1"));
    // Counted after the dialog is open, so writes made while getting there don't disturb the
    // comparisons.
    const int start = posts();
    EXPECT_TRUE(rowFree());
    step("set Baud 19200");
    step("set Parity Чет");
    EXPECT_EQ(posts(), start);
    step("click OkBtn");
    // Two fields were changed, yet exactly one update is allowed: both go to the row together.
    EXPECT_EQ(posts(), start + 1);
    EXPECT_EQ(localNet(QStringLiteral("select Baud from ComDB where NetName = 'SG'")).toInt(), 19200);
    EXPECT_EQ(localNet(QStringLiteral("select Parity from ComDB where NetName = 'SG'")).toInt(), 2);
    EXPECT_FALSE(sheets->NetGrid->isEnabled());
    // The dialog may go away a little after the click, so wait for the pointer to clear before
    // opening another one.
    EXPECT_TRUE(sys::waitUntil([&] { return sheets->portDialog() == nullptr; }, 5000));
    EXPECT_TRUE(rowFree());

    // Cancel writes nothing.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // A fresh base for the count, since reopening the dialog went through the grid's edit again.
    const int beforeCancel = posts();
    step("set Baud 38400");
    step("click CancelBtn");
    EXPECT_EQ(posts(), beforeCancel);
    EXPECT_EQ(localNet(QStringLiteral("select Baud from ComDB where NetName = 'SG'")).toInt(), 19200);
    EXPECT_TRUE(sys::waitUntil([&] { return sheets->portDialog() == nullptr; }, 5000));

    // A port number held by another port: the box, nothing written, the dialog stays and no row is
    // held meanwhile.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    const int beforeBad = posts();
    step("set ComNumberEdit 2");
    step("click OkBtn");
    EXPECT_EQ(posts(), beforeBad);
    EXPECT_EQ(a().boxes().last().text, QStringLiteral("COM2 уже назначен устройству SG2"));
    // The same dialog object, not a new one opened in its place, so what the operator typed is not
    // lost.
    EXPECT_EQ(sheets->portDialog(), dialog);
    EXPECT_TRUE(rowFree());
    step("click CancelBtn");
}

TEST_F(SettingsPages, PortsAreNotAppliedWhileARowIsBad)
{
    step("page SettingControl Каналы");
    // A row another program wrote with a rate that is not in the list.
    env->station.localNet()->exec(QStringLiteral("update ComDB set RemTime = 0"));
    // Written past the page, so the dialog's own checks never see it and the bad rate is met only
    // when the table is applied.
    env->station.localNet()->exec(QStringLiteral("update ComDB set Baud = 12345 where NetName = 'SG3'"));
    a().logIn(QStringLiteral("Админ"), QStringLiteral("secret4"));
    step("nav ComNav Edit");
    step("nav ComNav Post");
    // All six rows keep RemTime 0, the good ones included: one bad row stops the whole table, not
    // just its own port.
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from ComDB where RemTime = 0")).toInt(), 6)
        << "the table was not applied";
    ASSERT_FALSE(a().boxes().isEmpty());
    EXPECT_TRUE(a().boxes().last().text.contains(QStringLiteral("SG3"))) << a().boxes().last().text.toStdString();
    EXPECT_TRUE(a().boxes().last().text.contains(QStringLiteral("12345")));
    // Mended, it is applied.
    env->station.localNet()->exec(QStringLiteral("update ComDB set Baud = 9600 where NetName = 'SG3'"));
    a().logIn(QStringLiteral("Админ"), QStringLiteral("secret4"));
    step("nav ComNav Edit");
    // The same two steps as before, so the mended rate is what makes the difference.
    step("nav ComNav Post");
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from ComDB where RemTime = Period")).toInt(), 6);
}

TEST_F(SettingsPages, DiagnosticsCleanUpEmptiesReceiveAndUnknown)
{
    env->station.localNet()->exec(
        QStringLiteral("insert into Receive (EventTime, EventString) values ('2026-01-01T00:00:00', 'x')"));
    // One row in each table beforehand, so the zero counts at the end prove a deletion.
    env->station.vesk()->exec(QStringLiteral("insert into Unknown (Account, Event) values ('12AB', 'E130')"));
    // While diagnostics are on the clean-up button is disabled; it must be switched off before the
    // click below can work.
    step("set DiagCheck 1");
    EXPECT_FALSE(sheets->ClearDiag->isEnabled());
    step("set DiagCheck 0");
    EXPECT_TRUE(sheets->ClearDiag->isEnabled());
    step("click ClearDiag");
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from Receive")).toInt(), 0);
    EXPECT_EQ(env->station.vesk()->scalar(QStringLiteral("select count(*) from Unknown")).toInt(), 0);
}

TEST_F(SettingsPages, ReferenceListsAreEditableOnlyBetweenInsertOrEditAndPost)
{
    // Each entry names a sub-page, its navigator, the edits with their texts, and a query that
    // matches only when all the typed values ended up in one row.
    const struct {
        const char *page, *nav;
        std::vector<std::pair<const char *, const char *>> edits;
        const char *check;
    } lists[] = {
        {"Районы", "DistrNav", {{"DistrNameEdit", "Центр"}, {"Phone1", "111"}, {"Phone2", "222"}},
         "select count(*) from District where District = 'Центр' and Phone1 = '111' and Phone2 = '222'"},
        {"Персонал", "ServiceNav", {{"ServiceNameEdit", "Охрана"}, {"AdressEdit", "Лесная, 1"}, {"PhoneEdit", "333"}},
         "select count(*) from Service where Name = 'Охрана' and Adres = 'Лесная, 1' and Phone = '333'"},
    };
    for (const auto &l : lists) {
        step(QStringLiteral("page SettingControl %1").arg(QString::fromUtf8(l.page)));
        // The first edit stands for the list before Insert; after Insert and after Post each edit
        // is checked.
        auto *first = form->findChild<QLineEdit *>(QString::fromLatin1(l.edits.front().first));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isReadOnly()) << l.nav;
        // Insert unlocks the edits, so it must come before the set steps.
        step(QStringLiteral("nav %1 Insert").arg(QString::fromLatin1(l.nav)));
        for (const auto &e : l.edits) {
            EXPECT_FALSE(form->findChild<QLineEdit *>(QString::fromLatin1(e.first))->isReadOnly()) << e.first;
            // Widget names are plain Latin, but the texts are Cyrillic and have to be decoded as
            // UTF-8.
            step(QStringLiteral("set %1 %2").arg(QString::fromLatin1(e.first), QString::fromUtf8(e.second)));
        }
        step(QStringLiteral("nav %1 Post").arg(QString::fromLatin1(l.nav)));
        EXPECT_EQ(env->station.vesk()->scalar(QString::fromUtf8(l.check)).toInt(), 1) << l.nav;
        for (const auto &e : l.edits)
            EXPECT_TRUE(form->findChild<QLineEdit *>(QString::fromLatin1(e.first))->isReadOnly()) << e.first;
    }
}

// Moving from one sub-page to another must close the tables of the page left behind as well as
// open those of the new one.
TEST_F(SettingsPages, ChoosingASubPageOpensAndClosesItsTables)
{
    TEditDataModule *edit = testsupport::CurrentServer()->editing();
    step("page SettingControl GPRS");
    EXPECT_TRUE(edit->CommTbl.isOpen());
    EXPECT_TRUE(edit->GprsTbl.isOpen());
    step("page SettingControl Персонал");
    EXPECT_FALSE(edit->CommTbl.isOpen());
    EXPECT_FALSE(edit->GprsTbl.isOpen());
    EXPECT_TRUE(edit->MesTbl.isOpen());
}
