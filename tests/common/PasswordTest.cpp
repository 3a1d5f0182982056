// The station's password hashes and the operators: hashing and checking, the conversion of
// clear-text passwords of an old station (narrow fields) and the creation of an operator (the
// station-folder tool's command line: StationFolderToolProcessTest.cpp).
#include "common/Password.h"
#include "common/Operators.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "support/TempStation.h"

#include <gtest/gtest.h>

namespace
{

using testsupport::TempStation;

// Few iterations keep the sanitizer build quick; the stored iteration count is what a check uses.
constexpr int kQuick = 1000;
// The comma expression runs the setter while the program's globals are initialised, before gtest
// starts a test, and then yields true for the constant to hold. From then on hashPassword without
// a count of its own takes 1000 iterations.
const bool quickHashes = (station::setPasswordIterations(kQuick), true);

TEST(PasswordHash, ChecksOnlyTheWholePasswordInTheHashedForm)
{
    // Sixteen characters, twice the width of an old password field, so a check that looked at just
    // the first eight would accept wrong entries of the table below.
    const QString stored = station::hashPassword(QStringLiteral("Пароль-длиннее-8"), kQuick);
    EXPECT_TRUE(stored.startsWith(QStringLiteral("pbkdf2-sha256$1000$"))) << stored.toStdString();
    // The hash has to fit the field whole: a stored value with its end cut off accepts no
    // password, as the test of damaged values shows.
    EXPECT_LE(stored.size(), station::PasswordFieldSize);
    EXPECT_TRUE(station::isPasswordHash(stored));

    struct Case {
        const char *entry;
        bool accepted;
    } cases[] = {
        {"Пароль-длиннее-8", true},
        {"Пароль-д", false},         // the first 8 characters are not the password
        {"Пароль-длиннее-9", false}, // differs after the eighth character
        {"пароль-длиннее-8", false}, // letter case counts
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(station::checkPassword(stored, QString::fromUtf8(c.entry)), c.accepted) << c.entry;
}

TEST(PasswordHash, SaltMakesEveryHashDifferentAndTheDefaultIsSlow)
{
    ASSERT_TRUE(quickHashes);
    // The iteration count is process-wide, so one hash is made under the default and the next
    // under the quick count. Both checks further down run with 1000 set, yet the first hash was
    // made with 120000 and must still match.
    station::setPasswordIterations(station::PasswordIterations);
    const QString a = station::hashPassword(QStringLiteral("secret"));
    station::setPasswordIterations(kQuick);
    const QString b = station::hashPassword(QStringLiteral("secret"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$120000$"))) << a.toStdString();
    EXPECT_TRUE(b.startsWith(QStringLiteral("pbkdf2-sha256$1000$"))) << b.toStdString();
    // Split at the dollar signs, section 0 is the scheme, 1 the count, 2 the salt and 3 the
    // derived key; the salts must differ although the password is the same.
    EXPECT_NE(a.section(QLatin1Char('$'), 2, 2), b.section(QLatin1Char('$'), 2, 2)) << "a salt of its own";
    EXPECT_TRUE(station::checkPassword(a, QStringLiteral("secret")));
    EXPECT_TRUE(station::checkPassword(b, QStringLiteral("secret")));
    EXPECT_TRUE(station::hashPassword(QString()).isEmpty());
}

TEST(PasswordHash, ClearTextEmptyAndDamagedStoredValuesAcceptNothing)
{
    const QString good = station::hashPassword(QStringLiteral("secret"), kQuick);
    const QStringList parts = good.split(QLatin1Char('$'));
    const QString stored[] = {
        QStringLiteral("secret"), // clear text of an old station, even when typed exactly
        QString(),
        QStringLiteral("pbkdf2-sha256$1000$$") + parts[3],
        QStringLiteral("pbkdf2-sha256$0$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha256$x$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha1$1000$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha256$1000$") + parts[2] + QStringLiteral("$zz"),
        good.left(good.size() - 40), // cut off
    };
    // The salt and key used above were made from 'secret', so a part that was ignored in reading
    // would let one of these values through.
    for (const QString &s : stored) {
        EXPECT_FALSE(station::isPasswordHash(s)) << s.toStdString();
        EXPECT_FALSE(station::checkPassword(s, QStringLiteral("secret"))) << s.toStdString();
    }
}

// A folder of an old station: the password fields 8 characters wide and clear-text values.
void makeOldStation(TempStation &station)
{
    // The reference copy is narrowed too, because the conversion test hands over both databases
    // and expects both to be widened.
    for (auto database : {station.vesk(), station.veskReference()}) {
        database->resizeField(QStringLiteral("VeskUsers"), QStringLiteral("Password"), 8);
        for (const char *f : {"UserPassword", "SysPassword", "AdminPassword"})
            database->resizeField(QStringLiteral("Password"), QString::fromLatin1(f), 8);
    }
    auto vesk = station.vesk();
    // Both passwords are six characters and fit the narrow field. The NULL of the third operator
    // stands for a user without a password and must not be turned into a hash.
    vesk->exec(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values "
                              "('Иванов', 'secret', 2), ('Петров', 'пароль', 4), ('Пустой', NULL, 3)"));
    // UserPassword is left out and so stays empty, which gives the conversion one empty field
    // beside two filled ones in the same row.
    vesk->exec(QStringLiteral("update Password set SysPassword = 'sys1', AdminPassword = 'adm2'"));
}

int fieldSize(db::Database &database, const char *table, const char *field)
{
    return database.tableDef(QString::fromLatin1(table)).field(QString::fromLatin1(field))->size;
}

TEST(StoredPasswords, ClearTextOfAnOldStationIsConvertedOnceAndKeepsLoggingIn)
{
    TempStation station;
    makeOldStation(station);
    auto vesk = station.vesk();
    auto ref = station.veskReference();

    EXPECT_EQ(station::convertOperatorPasswords(*vesk, ref.get()), 2);
    // SysPassword and AdminPassword both hold clear text, yet the result is 1, which fits a count
    // of rows, not of fields.
    EXPECT_EQ(station::convertSettingsPasswords(*vesk, ref.get()), 1);
    for (db::Database *d : {vesk.get(), ref.get()}) {
        EXPECT_EQ(fieldSize(*d, "VeskUsers", "Password"), station::PasswordFieldSize);
        EXPECT_EQ(fieldSize(*d, "Password", "AdminPassword"), station::PasswordFieldSize);
    }
    auto stored = [&](const QString &user) {
        return vesk
            ->scalar(QStringLiteral("select Password from VeskUsers where UserName = :PName"),
                     {{QStringLiteral("PName"), user}})
            .toString();
    };
    EXPECT_TRUE(station::checkPassword(stored(QStringLiteral("Иванов")), QStringLiteral("secret")));
    EXPECT_TRUE(station::checkPassword(stored(QStringLiteral("Петров")), QStringLiteral("пароль")));
    EXPECT_FALSE(station::checkPassword(stored(QStringLiteral("Петров")), QStringLiteral("secret")));
    EXPECT_TRUE(stored(QStringLiteral("Пустой")).isEmpty());
    const QString admin = vesk->scalar(QStringLiteral("select AdminPassword from Password")).toString();
    EXPECT_TRUE(station::checkPassword(admin, QStringLiteral("adm2")));
    EXPECT_TRUE(vesk->scalar(QStringLiteral("select UserPassword from Password")).isNull());
    // The rows of the protected table stay protected, and a second start converts nothing.
    EXPECT_TRUE(vesk->isProtected(QStringLiteral("VeskUsers")));
    // A new hash would carry a new salt, so comparing the stored text shows even a rewrite from
    // the same password.
    const QString before = stored(QStringLiteral("Иванов"));
    EXPECT_EQ(station::convertOperatorPasswords(*vesk, ref.get()), 0);
    EXPECT_EQ(stored(QStringLiteral("Иванов")), before);
}

TEST(StoredPasswords, AConversionThatFailsHalfwayLeavesEveryRowAsItWas)
{
    TempStation station;
    auto vesk = station.vesk();
    vesk->exec(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values "
                              "('Иванов', 'secret', 2), ('Петров', 'пароль', 4)"));
    // A second program holds one row locked: the conversion stops there and converts nothing.
    auto other = db::Database::openFolder(station.veskFolder());
    // A Database of its own on the same folder plays the other program, and edit() on its table
    // takes the row lock.
    db::Table held(other, QStringLiteral("VeskUsers"));
    held.open();
    ASSERT_TRUE(held.locate(QStringLiteral("UserName"), QStringLiteral("Петров")));
    held.edit();
    // Иванов was inserted first, so a conversion going in that order has already dealt with him
    // when it meets the lock, and his row has to be taken back.
    EXPECT_THROW(station::convertOperatorPasswords(*vesk), db::DbError);
    // Cancelling the edit lets go of the lock, without which the second attempt at the end would
    // fail like the first.
    held.cancel();
    held.close();
    EXPECT_EQ(
        vesk->scalar(QStringLiteral("select count(*) from VeskUsers where Password in ('secret', 'пароль')"))
            .toInt(),
        2);
    EXPECT_EQ(station::convertOperatorPasswords(*vesk), 2);
}

TEST(AddOperator, BadInputIsRefusedAndWritesNothing)
{
    TempStation station;
    auto vesk = station.vesk();
    station::addOperator(*vesk, QStringLiteral("Иванов"), 4, QStringLiteral("первый пароль"));
    // Levels 0 and 5 probe both ends of the range; 4 is accepted above. 'иванов' differs in a
    // Cyrillic capital, which SQLite's own NOCASE comparison does not fold, since that covers
    // ASCII letters.
    struct Case {
        const char *why;
        QString name;
        int level;
        QString password;
    } cases[] = {
        {"existing name", QStringLiteral("Иванов"), 2, QStringLiteral("x")},
        {"existing name in other letters", QStringLiteral("иванов"), 2, QStringLiteral("x")},
        {"level 0", QStringLiteral("Петров"), 0, QStringLiteral("x")},
        {"level 5", QStringLiteral("Петров"), 5, QStringLiteral("x")},
        {"empty password", QStringLiteral("Петров"), 2, QString()},
        {"empty name", QString(), 2, QStringLiteral("x")},
        {"blank around the name", QStringLiteral(" Петров"), 2, QStringLiteral("x")},
        {"name longer than the field", QString(51, QLatin1Char('a')), 2, QStringLiteral("x")},
    };
    for (const auto &c : cases) {
        EXPECT_THROW(station::addOperator(*vesk, c.name, c.level, c.password), station::OperatorError)
            << c.why;
        EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from VeskUsers")).toInt(), 1) << c.why;
    }
    // No where clause is needed with one row left. The refused duplicates carried password 'x' and
    // level 2, so a silent overwrite of Иванов would show here.
    const QString stored = vesk->scalar(QStringLiteral("select Password from VeskUsers")).toString();
    EXPECT_TRUE(station::checkPassword(stored, QStringLiteral("первый пароль")));
    EXPECT_EQ(vesk->scalar(QStringLiteral("select AccLevel from VeskUsers")).toInt(), 4);
}

// A hash is far longer than the 8 characters of the old field, so addOperator has to widen the
// field before it writes the row, or the check below would meet a cut-off value.
TEST(AddOperator, AnOldStationGetsTheWideFieldFirst)
{
    TempStation station;
    makeOldStation(station);
    auto vesk = station.vesk();
    station::addOperator(*vesk, QStringLiteral("Админ"), 4, QStringLiteral("длинный пароль админа"));
    const QString stored =
        vesk->scalar(QStringLiteral("select Password from VeskUsers where UserName = 'Админ'")).toString();
    EXPECT_TRUE(station::checkPassword(stored, QStringLiteral("длинный пароль админа")));
}

} // namespace
