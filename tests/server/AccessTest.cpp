// Console access on a running server in this process: refused log-ins journalled, the administrator
// dialog, the table of access levels against a level-3 operator who tries to go up, the operator
// rows' rules and change log, the passwords of "Система" and the master password.
#include "ServerFixture.h"

#include "common/MasterPassword.h"
#include "common/Password.h"
#include "common/SettingsStore.h"
#include "platform/db/Error.h"
#include "platform/db/Table.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/app/Server.h"
#include "server/data/AccessLevels.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"
#include "server/console/VeskForm.h"

#include <functional>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

const QString kLevel4 = QStringLiteral("Уровень доступа 4 - администратор");

// Runs a server in this process and calls its access routines and the operator table directly,
// without page or button. The database holds four operators, two of them level 4, and Иванов,
// level 3, is the current one when a test starts.
class ConsoleAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        // These passwords are stored as clear text and log-ins with them succeed below, so the
        // check accepts a stored value that is not a hash. Без пароля has level 4 but NULL as
        // password, which makes an administrator who is offered in the list yet cannot log in.
        exec("insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3), "
             "('Петров', 'secret4', 4), ('Сидоров', 'secret2', 2), ('Без пароля', NULL, 4)");
        ASSERT_TRUE(station::setMasterPassword(QStringLiteral("мастер-1")));
        form = testsupport::StartServerInProcess();
        m = testsupport::CurrentServer()->editing();
        ASSERT_NE(m, nullptr);
        CurrentOperator = QStringLiteral("Иванов");
    }
    void TearDown() override
    {
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void exec(const char *sql) { env->station.vesk()->exec(QString::fromUtf8(sql)); }
    QVariant scalar(const QString &sql) { return env->station.vesk()->scalar(sql); }
    int count(const QString &sql) { return scalar(sql).toInt(); }
    // The journal's rows from `from` on, as "name|level|make".
    QStringList journal(int from = 0)
    {
        QStringList rows;
        db::Table t(env->station.vesk(), QStringLiteral("UserLogin"));
        t.open();
        int i = 0;
        for (t.first(); !t.eof(); t.next(), ++i)
            if (i >= from)
                rows << t.text("UserName") + '|' + t.text("AccLevel") + '|' + t.text("Make");
        return rows;
    }
    int journalSize() { return count(QStringLiteral("select count(*) from UserLogin")); }
    QString storedPassword(const QString &name)
    {
        return env->station.vesk()
            ->scalar(QStringLiteral("select Password from VeskUsers where UserName = :PName"),
                     {{QStringLiteral("PName"), name}})
            .toString();
    }
    int level(const QString &name)
    {
        return env->station.vesk()
            ->scalar(QStringLiteral("select AccLevel from VeskUsers where UserName = :PName"),
                     {{QStringLiteral("PName"), name}})
            .toInt();
    }
    // Makes the named row the current one, which is the row that edit(), SavePassword() and
    // DeleteOperator() work on. The refresh comes first because rows may have been changed by
    // direct SQL since the table was read.
    bool locateOperator(const QString &name)
    {
        m->UsersTbl.refresh();
        return m->UsersTbl.locate(QStringLiteral("UserName"), name);
    }
    // Runs `step`, which may be refused with a table error (a before-hook's abort).
    static bool runs(const std::function<void()> &step)
    {
        try {
            step();
            return true;
        } catch (const db::DbError &) {
            return false;
        }
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TEditDataModule *m = nullptr;
    ui::ScopedScriptedAnswerer answers;
};

} // namespace

TEST_F(ConsoleAccess, EveryRefusedLogInIsJournalledUnderTheChosenNameAndCancelWritesNothing)
{
    // The text has 63 characters and the prefix Отказ: with its blank adds 7, which makes 70. The
    // journal keeps 50 of them, so the row ends after the first 43 characters of the action, at
    // the word которое.
    const QString action = QStringLiteral("Действие с очень длинным названием, которое не уместится в поле");
    // Four ways to be refused. whileAsked serves the last: Петров is renamed while the box is up
    // and before the password is checked, so the check has to find that he is gone, and the
    // journal must still carry the name that was picked.
    struct Case {
        const char *why;
        QString name, password;
        std::function<void()> whileAsked; // done while the box is up
    } cases[] = {
        {"wrong password", QStringLiteral("Петров"), QStringLiteral("secret3"), {}},
        {"wrong letter case", QStringLiteral("Петров"), QStringLiteral("SECRET4"), {}},
        {"no stored password", QStringLiteral("Без пароля"), QString(), {}},
        {"operator gone meanwhile",
         QStringLiteral("Петров"),
         QStringLiteral("secret4"),
         [this] { exec("update VeskUsers set UserName = 'Петров-2' where UserName = 'Петров'"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const int before = journalSize();
        answers->clear();
        // The hook is called for message boxes too, hence the test on the kind. It also runs for
        // the second log-in box, where the rename finds no Петров and changes nothing.
        answers->setOnBox([&c](const ui::BoxRecord &box) {
            if (box.kind == ui::BoxRecord::Kind::Login && c.whileAsked)
                c.whileAsked();
        });
        // A refusal shows a message and then the log-in again, so three answers are needed: the
        // bad log-in, Ok for the message, and a cancel to get out.
        answers->logIn(c.name, c.password).press(ui::Button::Ok).cancelLogin();
        EXPECT_FALSE(OperatorLogin(kLevel4, 4, action));
        // Taken off so that the last case's rename cannot run during the log-ins after the loop.
        answers->setOnBox({});
        EXPECT_EQ(CurrentOperator, QStringLiteral("Иванов"));
        EXPECT_EQ(answers->texts().value(1), QStringLiteral("Ошибка ввода пароля"));
        const QStringList rows = journal(before);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first(), c.name + QStringLiteral("|4|") + (QStringLiteral("Отказ: ") + action).left(50));
        // Undoes the rename of the last case, since the log-ins after the loop need Петров; for
        // the other cases it matches no row.
        exec("update VeskUsers set UserName = 'Петров' where UserName = 'Петров-2'");
    }
    // Cancel alone writes nothing; a log-in after a refusal succeeds and is journalled as itself.
    const int before = journalSize();
    answers->cancelLogin();
    EXPECT_FALSE(OperatorLogin(kLevel4, 4, QStringLiteral("Проверка")));
    EXPECT_EQ(journalSize(), before);
    // Answers for one call: refused, message closed, asked again, granted. It leaves two rows,
    // first the refusal and then the action under its own name.
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("x")).press(ui::Button::Ok);
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    EXPECT_TRUE(OperatorLogin(kLevel4, 4, QStringLiteral("Проверка")));
    EXPECT_EQ(journal(before),
              (QStringList{QStringLiteral("Петров|4|Отказ: Проверка"), QStringLiteral("Петров|4|Проверка")}));
}

TEST_F(ConsoleAccess, AdministratorDialogAcceptsTheMasterOrTheStoredPasswordAndJournalsARefusal)
{
    settings::write(form->PassTbl, QStringLiteral("AdminPassword"), station::hashPassword("админ"));
    // The rows expected at the end name Иванов with level 4 though his own level is 3: a refusal
    // here is written under the current operator, but not with his own level.
    const int before = journalSize();
    // One answer for each of the five calls below. Either password opens the dialog, upper case in
    // place of lower case does not, and an empty entry counts as a refusal while a cancel does
    // not. Unlike OperatorLogin, the dialog returns after a refusal instead of asking again.
    answers->enter(QStringLiteral("мастер-1"))
        .enter(QStringLiteral("админ"))
        .enter(QStringLiteral("АДМИН"))
        .cancelInput()
        .enter(QString());
    EXPECT_TRUE(AdminPasswordDialog(&form->PassTbl));
    EXPECT_TRUE(AdminPasswordDialog(&form->PassTbl));
    EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
    EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
    EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
    const ui::BoxRecord &box = answers->boxes().first();
    EXPECT_EQ(box.caption, QStringLiteral("Администратор"));
    EXPECT_EQ(box.text, QStringLiteral("Введите пароль:"));
    EXPECT_EQ(box.echo, ui::Echo::Password);
    EXPECT_TRUE(box.defaultText.isEmpty());
    // Two refusals (the wrong case, the empty entry); the cancelled box wrote nothing.
    EXPECT_EQ(journal(before), QStringList(2, QStringLiteral("Иванов|4|Отказ: пароль администратора")));
}

// Tries five ways up by calling the data module and the access routines. Each is attempted twice
// with the same code, so what separates refusal from grant is the log-in that is queued.
TEST_F(ConsoleAccess, ALevelThreeOperatorGoesUpOnlyThroughAnAdministratorsLogIn)
{
    settings::write(form->PassTbl, QStringLiteral("UserPassword"), QVariant());
    // script queues what is asked before the log-in, attempt tells whether the action went
    // through, and done looks at the database or the flag, so that a routine cannot pass by its
    // return value alone.
    struct Case {
        const char *why;
        QString action;
        std::function<void()> script; // answers before the log-in
        std::function<bool()> attempt;
        std::function<bool()> done;
    } cases[] = {
        {"adds a level-4 operator", QStringLiteral("Изменение списка операторов"), {},
         [this] {
             // The refusal comes out of append() as an exception, before a row is open; that is
             // why the table is expected in Browse afterwards.
             return runs([this] {
                 m->UsersTbl.append();
                 m->UsersTbl.setValue("UserName", QStringLiteral("Новый"));
                 m->UsersTbl.setValue("AccLevel", 4);
                 m->UsersTbl.post();
             });
         },
         [this] { return level(QStringLiteral("Новый")) == 4; }},
        {"sets another's password", QStringLiteral("Изменение списка операторов"),
         [this] { answers->press(ui::Button::Yes); },
         [this] {
             // The row is located on each attempt, as SavePassword takes the operator from the
             // table's current row. The Yes queued by script answers its question, which comes
             // before the log-in.
             EXPECT_TRUE(locateOperator(QStringLiteral("Сидоров")));
             return m->Operators.SavePassword(QStringLiteral("новый-2"), QStringLiteral("новый-2"));
         },
         [this] { return station::checkPassword(storedPassword(QStringLiteral("Сидоров")), "новый-2"); }},
        {"writes a store password", QStringLiteral("Изменение пароля"), {},
         [this] {
             return WriteStorePassword(StorePassword::User, QStringLiteral("п-1"), QStringLiteral("п-1"),
                                       form->PassTbl);
         },
         [this] {
             return station::checkPassword(
                 scalar(QStringLiteral("select UserPassword from Password")).toString(), "п-1");
         }},
        {"presses \"Откл. уровень 3\"", QStringLiteral("Отключение уровня 3"), {}, [] { return DisableLevel3(); },
         [] { return Level3Unlocked; }},
        // Last: afterwards Иванов is an administrator himself.
        {"raises its own level", QStringLiteral("Изменение списка операторов"), {},
         [this] {
             return runs([this] {
                 ASSERT_TRUE(locateOperator(QStringLiteral("Иванов")));
                 m->UsersTbl.edit();
                 m->UsersTbl.setValue("AccLevel", 4);
                 m->UsersTbl.post();
             });
         },
         [this] { return level(QStringLiteral("Иванов")) == 4; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        CurrentOperator = QStringLiteral("Иванов");
        // Refused: the level-3 operator is not offered; a wrong administrator's password is journalled
        // and the action is not done.
        answers->clear();
        answers->setAutoOk(true);
        if (c.script)
            c.script();
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("угадал?")).cancelLogin();
        const int before = journalSize();
        EXPECT_FALSE(c.attempt());
        EXPECT_FALSE(c.done());
        QList<ui::BoxRecord> logins;
        for (const ui::BoxRecord &b : answers->boxes())
            if (b.kind == ui::BoxRecord::Kind::Login)
                logins << b;
        ASSERT_EQ(logins.size(), 2);
        EXPECT_EQ(logins.first().caption, kLevel4);
        EXPECT_EQ(logins.first().text, c.action);
        EXPECT_FALSE(logins.first().names.contains(QStringLiteral("Иванов")));
        EXPECT_EQ(journal(before), QStringList{QStringLiteral("Петров|4|Отказ: ") + c.action});
        EXPECT_EQ(m->UsersTbl.state(), db::State::Browse);
        // Granted by the administrator's log-in.
        answers->clear();
        if (c.script)
            c.script();
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
        EXPECT_TRUE(c.attempt());
        EXPECT_TRUE(c.done());
        EXPECT_EQ(CurrentOperator, QStringLiteral("Петров"));
    }
}

// Follows one list of operators through refused and accepted changes, so the order of the steps
// matters: the Кузнецов added by the last table case is the administrator who later allows Петров
// to be deleted.
TEST_F(ConsoleAccess, OperatorRowsAreCheckedAtPostAndTheLastAdministratorStays)
{
    answers->setAutoOk(true);
    // Makes one change and reports whether it was posted. The log-in is queued before append() or
    // edit(), which ask for the administrator. A refused post leaves the row open for correction,
    // so the row is cancelled at the end and the next call starts from a closed one.
    auto post = [this](const std::function<void(db::Table &)> &fill, bool insert) {
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
        db::Table &t = m->UsersTbl;
        if (insert)
            t.append();
        else
            t.edit();
        fill(t);
        const bool posted = runs([&t] { t.post(); });
        if (!posted) {
            EXPECT_NE(t.state(), db::State::Browse) << "a refused row stays in edit";
        }
        db::cancelRow(t);
        return posted;
    };
    auto newRow = [](const QString &name, const QVariant &level) {
        return [name, level](db::Table &t) {
            t.setValue("UserName", name);
            t.setValue("AccLevel", level);
        };
    };
    // Fifty Cyrillic letters are 100 bytes in UTF-8, so this name also shows that a name is not
    // measured in bytes against a limit of 50.
    const QString fifty(50, QChar(0x0416));
    // The refused rows cover the name first and then the level, whose range is 1 to 4: 0 and 5 lie
    // just outside, 1 and 4 are accepted.
    struct Case {
        const char *why;
        QString name;
        QVariant level;
        bool posted;
    } const cases[] = {
        {"no name", QString(), 2, false},
        {"blank name", QStringLiteral("   "), 2, false},
        {"leading blank", QStringLiteral(" Кузнецов"), 2, false},
        {"taken, other letter case", QStringLiteral("иВАНОВ"), 2, false},
        {"no level", QStringLiteral("Кузнецов"), QVariant(), false},
        {"level 0", QStringLiteral("Кузнецов"), 0, false},
        {"level 5", QStringLiteral("Кузнецов"), 5, false},
        {"50 characters, level 1", fifty, 1, true},
        {"level 4", QStringLiteral("Кузнецов"), 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const int rows = count(QStringLiteral("select count(*) from VeskUsers"));
        answers->clear();
        EXPECT_EQ(post(newRow(c.name, c.level), true), c.posted);
        EXPECT_EQ(count(QStringLiteral("select count(*) from VeskUsers")), rows + (c.posted ? 1 : 0));
        if (!c.posted) {
            ASSERT_FALSE(answers->boxes().isEmpty());
            EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Список операторов"));
        }
    }
    // Renaming onto another's name in other letter case is refused; keeping one's own name is not.
    ASSERT_TRUE(locateOperator(QStringLiteral("Сидоров")));
    // No new row is involved here, so the check on duplicates must run on edit as well and must
    // leave out the row being edited, or the next change of level would be refused for Сидоров's
    // own name.
    EXPECT_FALSE(post([](db::Table &t) { t.setValue("UserName", QStringLiteral("ПЕТРОВ")); }, false));
    ASSERT_TRUE(locateOperator(QStringLiteral("Сидоров")));
    EXPECT_TRUE(post([](db::Table &t) { t.setValue("AccLevel", 1); }, false));

    // Петров is the only administrator with a password ("Без пароля" cannot log in, Кузнецов got
    // none): he can be neither lowered nor deleted.
    ASSERT_TRUE(locateOperator(QStringLiteral("Петров")));
    // Lowering him from 4 to 3 would leave nobody who can log in as administrator, although two
    // other level-4 rows exist.
    EXPECT_FALSE(post([](db::Table &t) { t.setValue("AccLevel", 3); }, false));
    EXPECT_EQ(level(QStringLiteral("Петров")), 4);
    answers->clear();
    // DeleteOperator is refused even with a right administrator log-in, so the log-in is not what
    // stops it.
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    ASSERT_TRUE(locateOperator(QStringLiteral("Петров")));
    EXPECT_FALSE(m->Operators.DeleteOperator());
    EXPECT_TRUE(answers->texts().contains(QStringLiteral("Последний администратор с паролем не может быть удален")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from VeskUsers where UserName = 'Петров'")), 1);
    // A delete that bypasses the routine is refused by the table itself.
    EXPECT_FALSE(runs([this] { m->UsersTbl.remove(); }));

    // Once Кузнецов has a password, Петров may go.
    answers->clear();
    // The answers are used in order: Yes to the question about the password, then the log-in. With
    // the password Кузнецов becomes a second administrator who can log in.
    answers->press(ui::Button::Yes).logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    ASSERT_TRUE(locateOperator(QStringLiteral("Кузнецов")));
    EXPECT_TRUE(m->Operators.SavePassword(QStringLiteral("к-1"), QStringLiteral("к-1")));
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    ASSERT_TRUE(locateOperator(QStringLiteral("Петров")));
    EXPECT_TRUE(m->Operators.DeleteOperator());
    EXPECT_EQ(count(QStringLiteral("select count(*) from VeskUsers where UserName = 'Петров'")), 0);

    // Every change is in the change log, and no password or hash is.
    EXPECT_EQ(count(QStringLiteral("select count(*) from LogoOf where TableName = 'VeskUsers'")), 5);
    // Five changes were logged: two new rows, the level of Сидоров, the password of Кузнецов and
    // the deletion of Петров. The rows of SetUp came in by direct SQL and are not among them.
    // Петров's own row was changed once, by the deletion.
    EXPECT_EQ(count(QStringLiteral("select count(*) from LogoOf where TableName = 'VeskUsers' and OperationCode = 3 "
                                   "and RecordDef like '%Петров%'")),
              1);
    // Searches for the scheme name inside a hash, for the column name and for the typed password
    // itself. One of the five logged changes was a password change, so the log has had the chance
    // to contain them.
    EXPECT_EQ(count(QStringLiteral("select count(*) from LogoOf where RecordDef like '%pbkdf2%' or NewRecord like "
                                   "'%pbkdf2%' or RecordDef like '%Password%' or NewRecord like '%Password%' "
                                   "or NewRecord like '%к-1%'")),
              0);
    EXPECT_EQ(journal(journalSize() - 2),
              (QStringList{QStringLiteral("Петров|4|Изменение списка операторов"),
                           QStringLiteral("Петров|4|Удален пользователь")}));
}

TEST_F(ConsoleAccess, SavePasswordNeedsTwoEqualEntriesAndNeverShowsOne)
{
    answers->setAutoOk(true);
    const QString before = storedPassword(QStringLiteral("Сидоров"));
    // The third pair is equal and still refused, so equality alone is not enough; abcd against abc
    // rules out a comparison that stops at the shorter entry.
    struct Case {
        const char *why;
        QString first, second;
    } const cases[] = {
        {"different", QStringLiteral("abc"), QStringLiteral("abd")},
        {"different length", QStringLiteral("abc"), QStringLiteral("abcd")},
        {"empty", QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        answers->clear();
        answers->press(ui::Button::Yes).logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
        ASSERT_TRUE(locateOperator(QStringLiteral("Сидоров")));
        EXPECT_FALSE(m->Operators.SavePassword(c.first, c.second));
        EXPECT_TRUE(answers->texts().contains(QStringLiteral("Проверте правильность ввода пароля!")));
        EXPECT_EQ(storedPassword(QStringLiteral("Сидоров")), before);
    }
    // "No" to the question asks nothing more.
    answers->clear();
    answers->press(ui::Button::No);
    EXPECT_FALSE(m->Operators.SavePassword(QStringLiteral("a"), QStringLiteral("a")));
    EXPECT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Измение пароля Сидоров"));
    EXPECT_EQ(answers->boxes().first().defaultButton, ui::Button::No);
    // Written: a hash of the whole entry, journalled.
    answers->clear();
    answers->press(ui::Button::Yes).logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    EXPECT_TRUE(m->Operators.SavePassword(QStringLiteral("длинный пароль 123"), QStringLiteral("длинный пароль 123")));
    EXPECT_TRUE(station::checkPassword(storedPassword(QStringLiteral("Сидоров")), "длинный пароль 123"));
    EXPECT_TRUE(answers->texts().contains(QStringLiteral("Пароль успешно изменен!")));
    EXPECT_EQ(journal(journalSize() - 1), QStringList{QStringLiteral("Петров|4|Изменение пароля пользователя")});
}

TEST_F(ConsoleAccess, StorePasswordsOfTheSystemPage)
{
    answers->setAutoOk(true);
    // No type chosen: nothing is asked.
    EXPECT_FALSE(WriteStorePassword(StorePassword::None, "a", "a", form->PassTbl));
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Не выбран тип пароля!"));
    struct Case {
        StorePassword kind;
        const char *field;
    } const cases[] = {{StorePassword::User, "UserPassword"},
                       {StorePassword::System, "SysPassword"},
                       {StorePassword::Administrator, "AdminPassword"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        // A column name cannot be a bound parameter, so it is put into the text; the three names
        // come from the table above.
        const QString sql = QStringLiteral("select %1 from Password").arg(QString::fromLatin1(c.field));
        const QString before = scalar(sql).toString();
        for (const auto &[first, second] : {std::pair<QString, QString>{"п-1", "п-2"}, {"", ""}}) {
            answers->clear();
            answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
            EXPECT_FALSE(WriteStorePassword(c.kind, first, second, form->PassTbl));
            EXPECT_EQ(scalar(sql).toString(), before);
        }
        answers->clear();
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
        EXPECT_TRUE(WriteStorePassword(c.kind, "пароль", "пароль", form->PassTbl));
        EXPECT_TRUE(station::checkPassword(scalar(sql).toString(), "пароль"));
        EXPECT_TRUE(answers->texts().contains(QStringLiteral("Пароль изменен успешно")));
    }
    // The item's position is used as the enum value, so the list of items has to keep the order of
    // StorePassword.
    EXPECT_EQ(StorePasswordItems().value(int(StorePassword::Master)), QStringLiteral("Мастер-пароль"));
}

TEST_F(ConsoleAccess, MasterPasswordOnTheSystemPage)
{
    answers->setAutoOk(true);
    settings::write(form->PassTbl, QStringLiteral("AdminPassword"), station::hashPassword("админ"));
    // The master password needs two proofs: the administrator's log-in and then the current master
    // password, which is why two answers are queued in this order. The function clears the
    // answerer first, so boxes() afterwards describes the last attempt.
    auto change = [this](const QString &current, const QString &first, const QString &second) {
        answers->clear();
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4")).enter(current);
        return WriteStorePassword(StorePassword::Master, first, second, form->PassTbl);
    };
    const int before = journalSize();
    // The old one typed wrong, or the administrator password in its place: refused and journalled.
    EXPECT_FALSE(change(QStringLiteral("мастер-2"), QStringLiteral("новый"), QStringLiteral("новый")));
    const ui::BoxRecord *input = nullptr;
    for (const ui::BoxRecord &b : answers->boxes())
        if (b.kind == ui::BoxRecord::Kind::Input)
            input = &b;
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->caption, QStringLiteral("Мастер-пароль"));
    EXPECT_EQ(input->echo, ui::Echo::Password);
    // AdminPasswordDialog takes the master password or the administrator password, but here the
    // administrator password does not replace the master password.
    EXPECT_FALSE(change(QStringLiteral("админ"), QStringLiteral("новый"), QStringLiteral("новый")));
    // Two rows for an attempt: the log-in was granted and is journalled first, then the wrong
    // master password as a refusal.
    EXPECT_EQ(journal(before), (QStringList{QStringLiteral("Петров|4|Изменение пароля"),
                                            QStringLiteral("Петров|4|Отказ: мастер-пароль"),
                                            QStringLiteral("Петров|4|Изменение пароля"),
                                            QStringLiteral("Петров|4|Отказ: мастер-пароль")}));
    // Empty or different entries change nothing.
    EXPECT_FALSE(change(QStringLiteral("мастер-1"), QString(), QString()));
    // The second entry has a blank at the end and counts as different, so entries are not trimmed.
    EXPECT_FALSE(change(QStringLiteral("мастер-1"), QStringLiteral("новый"), QStringLiteral("новый ")));
    EXPECT_TRUE(station::checkMasterPassword(QStringLiteral("мастер-1")));
    // The old one right and two equal entries: the new one counts, the old one no more.
    EXPECT_TRUE(change(QStringLiteral("мастер-1"), QStringLiteral("новый"), QStringLiteral("новый")));
    EXPECT_TRUE(station::checkMasterPassword(QStringLiteral("новый")));
    answers->clear();
    answers->enter(QStringLiteral("мастер-1")).enter(QStringLiteral("новый"));
    EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
    EXPECT_TRUE(AdminPasswordDialog(&form->PassTbl));
    // ChangeMasterPassword is the same routine.
    answers->clear();
    answers->cancelLogin();
    EXPECT_FALSE(ChangeMasterPassword(QStringLiteral("третий"), QStringLiteral("третий")));
    EXPECT_TRUE(station::checkMasterPassword(QStringLiteral("новый")));
}

TEST_F(ConsoleAccess, TheLevelGateAsksLevelThreeUntilLevelThreeIsSwitchedOff)
{
    answers->cancelLogin();
    EXPECT_FALSE(EnterProtectedPage());
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes().first().caption, QStringLiteral("Уровень доступа 3 - инженер пульта"));
    EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Вход в системные настройки"));
    // Levels 3 and 4 are offered and Сидоров with level 2 is not. Без пароля is listed too, so a
    // missing password does not keep a name off the list, and the names are in alphabetical order.
    EXPECT_EQ(answers->boxes().first().names,
              (QStringList{QStringLiteral("Без пароля"), QStringLiteral("Иванов"), QStringLiteral("Петров")}));
    answers->clear();
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    EXPECT_TRUE(DisableLevel3());
    EXPECT_TRUE(EnterProtectedPage());
    EXPECT_EQ(answers->boxes().size(), 1);
    EnableLevel3();
    answers->clear();
    // Петров is the current operator by now and has level 4, yet the gate asks again: it does not
    // rely on an earlier log-in.
    answers->cancelLogin();
    EXPECT_FALSE(EnterProtectedPage());
}

TEST(AccessTable, EveryActionHasOneRuleWithItsTexts)
{
    for (const AccessRule &r : AccessRules()) {
        // Addresses are compared, not contents. If an action had two rules, the lookup could
        // return just one of them and the other would fail here.
        EXPECT_EQ(&AccessRuleOf(r.action), &r);
        EXPECT_TRUE(r.level == AdministratorDialogLevel || (r.level >= 1 && r.level <= 4));
        if (r.level == 4) {
            EXPECT_EQ(QString::fromUtf8(r.caption), kLevel4);
        }
    }
    EXPECT_EQ(QString::fromUtf8(AccessRuleOf(halvorne::Access::OperatorList).text),
              QStringLiteral("Изменение списка операторов"));
    EXPECT_EQ(AccessRuleOf(halvorne::Access::ObjectZeroRows).level, AdministratorDialogLevel);
}

// While a log-in box is open the keyboard is on the first layout (the administrator password: on
// English); when it closes, whatever way, the layout the operator had comes back.
TEST_F(ConsoleAccess, LogInBoxesSwitchTheKeyboardLayoutAndSwitchItBack)
{
    sys::KeyboardLayouts *layouts = LoginLayouts();
    ASSERT_NE(layouts, nullptr);
    layouts->setLayouts({QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("en")});
    // Starts on uk, position 1, which is neither the first layout nor English, so a missing switch
    // and a missing return both show up as a wrong index.
    ASSERT_TRUE(layouts->activate(1));
    QList<int> seen;
    answers->setOnBox([&](const ui::BoxRecord &) { seen << layouts->current(); });
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("x")).press(ui::Button::Ok);
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
    EXPECT_TRUE(OperatorLogin(kLevel4, 4, QStringLiteral("Проверка")));
    EXPECT_EQ(layouts->current(), 1);
    answers->cancelInput();
    EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
    EXPECT_EQ(layouts->current(), 1);
    // The hook writes to seen, a local variable, so it is removed before the test ends.
    answers->setOnBox({});
    // Log-in, the refusal's message (back on the operator's layout), log-in again, then the
    // administrator box on English.
    EXPECT_EQ(seen, (QList<int>{0, 1, 0, 2}));
}
