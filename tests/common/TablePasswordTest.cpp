// The one rule by which every program finds its table password.
#include "common/TablePassword.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace
{

// Sets (or unsets, for nullopt) an environment variable for the life of the object.
class ScopedEnv
{
public:
    // The old value is taken before the variable is changed. old_ stays nullopt when the variable
    // was not set, which keeps "unset" apart from "set but empty" for the destructor.
    ScopedEnv(const char *name, const std::optional<QByteArray> &value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            qputenv(name_.constData(), *old_);
        else
            qunsetenv(name_.constData());
    }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

// The state of the password file before the call. OthersMayRead holds the same good value as
// Value, so only its permissions can cause a refusal.
enum class File { Missing, Value, EmptyLine, OthersMayRead };

} // namespace

TEST(TablePassword, OneRuleForEveryProgram)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> env; // nullopt: unset
        File file;
        std::optional<QString> expected;
        bool error;
    };
    const QString stored = QStringLiteral("из-файла");
    // Unset and empty behave alike: both fall through to the file. A value that is not empty wins,
    // even a single space, and then the file's permissions do not matter.
    const Case cases[] = {
        {"unset, the file's value", std::nullopt, File::Value, stored, false},
        {"unset, no file: no password", std::nullopt, File::Missing, std::nullopt, false},
        {"unset, an empty line: no password", std::nullopt, File::EmptyLine, std::nullopt, false},
        {"unset, a file others may read is refused", std::nullopt, File::OthersMayRead, std::nullopt, true},
        {"empty, the file's value", QByteArray(), File::Value, stored, false},
        {"empty, no file: no password", QByteArray(), File::Missing, std::nullopt, false},
        {"empty, a file others may read is refused", QByteArray(), File::OthersMayRead, std::nullopt, true},
        {"value over the file", QByteArray("Пароль-1"), File::Value, QStringLiteral("Пароль-1"), false},
        {"value without a file", QByteArray("Пароль-1"), File::Missing, QStringLiteral("Пароль-1"), false},
        {"value: the file is not read", QByteArray("Пароль-1"), File::OthersMayRead,
         QStringLiteral("Пароль-1"), false},
        {"spaces are a value", QByteArray(" "), File::Value, QStringLiteral(" "), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Set before the file is written, so that each case works in its own folder. Both
        // variables are restored before dir is removed, since locals are destroyed in reverse
        // order.
        ScopedEnv config("STATION_CONFIG_DIR", QFile::encodeName(dir.path()));
        ScopedEnv env("STATION_TABLE_PASSWORD", c.env);
        if (c.file != File::Missing) {
            ASSERT_TRUE(station::writeTablePassword(c.file == File::EmptyLine ? QString() : stored));
            if (c.file == File::OthersMayRead) {
                // Gives mode 0604: the owner reads and writes, the group gets nothing, others
                // read.
                ASSERT_TRUE(QFile::setPermissions(station::tablePasswordFile(),
                                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
            }
        }
        QString error;
        EXPECT_EQ(station::tablePassword(&error), c.expected);
        // Two outcomes return nullopt, "no password" and "refused"; the error text is what tells
        // them apart.
        EXPECT_EQ(!error.isEmpty(), c.error) << qPrintable(error);
    }
}
