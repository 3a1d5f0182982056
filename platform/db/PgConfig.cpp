/*
 * Turns PostgreSQL connection settings into a libpq connection string and decides whether a server
 * and its schemas may be used by the configured station. Settings come from a group of an ini file
 * or from a connection string, and both readers leave range checks to validate, which
 * connectionString runs before it builds anything. checkConnection then connects and tests
 * privileges, schema ownership and the recorded station, while claimSchema writes that station
 * record, which schemaStation reads back. Passwords are refused in both sources and reach libpq
 * only through a password file. Problems are returned as text or a PgCheck; only the functions
 * that change the ini file throw.
 */
#include "platform/db/PgConfig.h"

#include "platform/db/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <libpq-fe.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace db::pgconfig
{

namespace
{

const QStringList kSslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                               QStringLiteral("prefer"),    QStringLiteral("require"),
                               QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
// These modes never fall back to an unencrypted session. "allow" and "prefer" are missing because
// libpq may end up in plain text with them; an empty sslmode is not in the list either, so
// validate treats it as unencrypted.
const QStringList kSecureSslModes = {QStringLiteral("require"), QStringLiteral("verify-ca"),
                                     QStringLiteral("verify-full")};

// The group's key matched without case; empty when absent.
QString findKey(const QSettings &s, const QString &name)
{
    // Returns the key as spelled in the file, so the result can be passed straight to
    // QSettings::value. childKeys lists the current group only, so beginGroup must come first.
    for (const QString &k : s.childKeys()) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return k;
    }
    return QString();
}

// Must run before beginGroup, since childGroups is relative to the current group. The spelling
// found in the file is returned, because the caller opens or removes the group by that exact name.
QString findGroup(const QSettings &s)
{
    for (const QString &g : s.childGroups()) {
        if (g.compare(QLatin1String(Group), Qt::CaseInsensitive) == 0)
            return g;
    }
    return QString();
}

// A whole non-negative number, else -1.
int number(const QString &text)
{
    // Text such as "12a", "-5" or a number too large for int gives -1, while "0" gives 0. The -1
    // is stored in the settings as it is and makes validate reject the port or the timeout later.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v >= 0 ? v : -1;
}

bool isLocalHost(const QString &host)
{
    const QString h = host.trimmed();
    return h.isEmpty() || h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@')) ||
           h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           h == QLatin1String("127.0.0.1") || h == QLatin1String("::1");
}

// A value of a libpq key=value string: always quoted, with \ and ' escaped.
QByteArray quoted(const QString &value)
{
    QByteArray v = value.toUtf8();
    // Backslashes must be doubled before quotes are escaped; in the other order the backslash
    // added for a quote would be doubled as well. For example it's\x becomes 'it\'s\\x'.
    v.replace('\\', "\\\\");
    v.replace('\'', "\\'");
    return '\'' + v + '\'';
}

QString passwordAdvice(const QString &configDir)
{
    return QStringLiteral(
               "пароль хранится только в файле %1 (формат pgpass, права 0600) или в файле из PGPASSFILE")
        .arg(QDir(configDir).filePath(QLatin1String(PasswordFileName)));
}

// libpq hands out a connection object even when connecting failed, and that object needs PQfinish
// too, so the failure paths of checkConnection rely on this deleter.
struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Runs a statement with text parameters; the result, whatever its status.
Result run(PGconn *conn, const char *sql, const QList<QByteArray> &params = {})
{
    // The array holds pointers into params, which outlives the call. No lengths are passed, so
    // each value is read as text up to its terminating zero, and the server infers the parameter
    // types. PQexecParams accepts a single statement per call.
    std::vector<const char *> values;
    values.reserve(size_t(params.size()));
    for (const QByteArray &p : params)
        values.push_back(p.constData());
    return Result(PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

bool succeeded(const Result &r)
{
    // A null result, which libpq returns when it runs out of memory or cannot send, reports a
    // fatal error status here, so callers need no null check of their own before this test.
    const ExecStatusType st = PQresultStatus(r.get());
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

QString lastError(PGconn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).simplified();
}

QString where(const PgSettings &s)
{
    return QStringLiteral("%1%2").arg(s.host.isEmpty() ? QStringLiteral("(сокет по умолчанию)") : s.host,
                                      s.port > 0 ? QStringLiteral(":%1").arg(s.port) : QString());
}

// The settings that are libpq connection keywords, by the keyword (empty values are left out by
// the callers): the same names in engine.ini's group and in the connection string.
std::vector<std::pair<const char *, QString>> connectionFields(const PgSettings &s)
{
    // A port of 0 or less becomes an empty value and is left out, which leaves the choice of port
    // to libpq. The timeout is the one field that is never empty.
    return {{"host", s.host},
            {"port", s.port > 0 ? QString::number(s.port) : QString()},
            {"dbname", s.dbname},
            {"user", s.user},
            {"sslmode", s.sslmode},
            {"sslrootcert", s.sslrootcert},
            {"connect_timeout", QString::number(s.connectTimeout)}};
}

} // namespace

// An empty optional has two meanings: without a file or group the error text is left untouched,
// while a forbidden password key fills it. configurationProblem tells the cases apart by that
// text, so a caller should pass in an empty string.
std::optional<PgSettings> readSettings(const QString &engineIni, QString *error)
{
    if (!QFileInfo::exists(engineIni))
        return std::nullopt;
    QSettings ini(engineIni, QSettings::IniFormat);
    const QString group = findGroup(ini);
    if (group.isEmpty())
        return std::nullopt;
    ini.beginGroup(group);
    // The test is for the key's presence, not its value, so even "password=" with nothing after it
    // makes the whole group unusable.
    if (!findKey(ini, QStringLiteral("password")).isEmpty() ||
        !findKey(ini, QStringLiteral("passfile")).isEmpty()) {
        if (error)
            *error = QStringLiteral("%1: группа [%2] содержит пароль; он там не допускается - %3")
                         .arg(engineIni, QLatin1String(Group),
                              passwordAdvice(QFileInfo(engineIni).absolutePath()));
        return std::nullopt;
    }
    auto value = [&](const char *key) {
        const QString k = findKey(ini, QLatin1String(key));
        return k.isEmpty() ? QString() : ini.value(k).toString().trimmed();
    };
    PgSettings s;
    s.host = value("host");
    const QString port = value("port");
    // An absent port becomes 0, which means not set, whereas an unreadable one becomes -1 and
    // fails validation. The timeout below works alike, with 10 seconds when absent.
    s.port = port.isEmpty() ? 0 : number(port);
    s.dbname = value("dbname");
    s.user = value("user");
    s.sslmode = value("sslmode");
    s.sslrootcert = value("sslrootcert");
    const QString timeout = value("connect_timeout");
    s.connectTimeout = timeout.isEmpty() ? 10 : number(timeout);
    const QString plain = value("allow_plain_text").toLower();
    // Anything other than true, 1 or yes, in any letter case, leaves plain text forbidden,
    // including a missing key.
    s.plainTextAllowed =
        plain == QLatin1String("true") || plain == QLatin1String("1") || plain == QLatin1String("yes");
    s.station = value("station");
    return s;
}

void writeSettings(const QString &engineIni, const PgSettings &s)
{
    QDir().mkpath(QFileInfo(engineIni).absolutePath());
    QSettings ini(engineIni, QSettings::IniFormat);
    const QString old = findGroup(ini);
    // The old group is removed whole, so a key whose new value is empty does not survive from the
    // earlier settings. The new group takes the spelling of Group, and other groups of the file
    // stay.
    if (!old.isEmpty())
        ini.remove(old);
    ini.beginGroup(QLatin1String(Group));
    auto put = [&](const char *key, const QString &v) {
        if (!v.isEmpty())
            ini.setValue(QLatin1String(key), v);
    };
    for (const auto &[key, value] : connectionFields(s))
        put(key, value);
    if (s.plainTextAllowed)
        put("allow_plain_text", QStringLiteral("true"));
    put("station", s.station);
    ini.endGroup();
    // Writing is forced here because QSettings otherwise defers it, and a failure would then
    // surface too late to be thrown.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw DbError(ErrorCategory::Io,
                      QStringLiteral("The engine configuration %1 cannot be written").arg(engineIni));
}

// Does nothing when the group is absent, so calling it twice is harmless and a missing file is not
// created.
void removeSettings(const QString &engineIni)
{
    QSettings ini(engineIni, QSettings::IniFormat);
    const QString old = findGroup(ini);
    if (old.isEmpty())
        return;
    ini.remove(old);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw DbError(ErrorCategory::Io,
                      QStringLiteral("The engine configuration %1 cannot be written").arg(engineIni));
}

// Accepts what PQconninfoParse accepts, but lets through only the keywords handled below. The
// station and the plain-text permission are not libpq keywords, so they keep their defaults in the
// returned settings. The values are not range-checked here; configDir serves only the wording of
// the password message.
std::optional<PgSettings> parseConnection(const QString &conninfo, QString *error, const QString &configDir)
{
    char *err = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (!options) {
        if (error)
            *error = QStringLiteral("строка подключения не разобрана: %1")
                         .arg(err ? QString::fromUtf8(err).simplified() : QStringLiteral("нет памяти"));
        // The error text is allocated by libpq and must be released with its own function; it is
        // null when memory ran out, which the message above allows for.
        PQfreemem(err);
        return std::nullopt;
    }
    PgSettings s;
    // Holds the one message to report. A password message overwrites an earlier one about an
    // unsupported key, and an unsupported key never replaces a message already set, so a password
    // is reported whatever the order of the keys.
    QString why;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        // The array lists every keyword libpq knows. Those not given in the string have a null
        // value, as PQconninfoParse does not fill in defaults, and must not be taken for
        // unsupported keys.
        if (!o->val)
            continue;
        const QString key = QString::fromUtf8(o->keyword);
        const QString val = QString::fromUtf8(o->val).trimmed();
        if (key == QLatin1String("host"))
            s.host = val;
        else if (key == QLatin1String("port"))
            s.port = val.isEmpty() ? 0 : number(val);
        else if (key == QLatin1String("dbname"))
            s.dbname = val;
        else if (key == QLatin1String("user"))
            s.user = val;
        else if (key == QLatin1String("sslmode"))
            s.sslmode = val;
        else if (key == QLatin1String("sslrootcert"))
            s.sslrootcert = val;
        else if (key == QLatin1String("connect_timeout"))
            s.connectTimeout = number(val);
        else if (key == QLatin1String("password") || key == QLatin1String("passfile"))
            why = QStringLiteral("пароль в строке подключения не допускается: %1")
                      .arg(passwordAdvice(configDir.isEmpty() ? QStringLiteral("<папка конфигурации>")
                                                              : configDir));
        else if (why.isEmpty())
            why =
                QStringLiteral("ключ %1 строки подключения не поддерживается (допустимы host, port, dbname, "
                               "user, sslmode, sslrootcert, connect_timeout)")
                    .arg(key);
    }
    // Everything needed has been copied into QStrings by now, so the array can be freed before
    // either return.
    PQconninfoFree(options);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return s;
}

// Returns the first problem found, or an empty string when the settings are acceptable. It looks
// at the values alone and touches neither files nor the server.
QString validate(const PgSettings &s)
{
    if (s.dbname.isEmpty())
        return QStringLiteral("PostgreSQL: не задана база данных (dbname)");
    if (s.user.isEmpty())
        return QStringLiteral("PostgreSQL: не задана роль (user)");
    if (s.port < 0 || s.port > 65535)
        return QStringLiteral("PostgreSQL: неверный порт (port)");
    // Zero is excluded because libpq takes it as waiting without limit; -1 from an unreadable
    // number ends here as well.
    if (s.connectTimeout < 1 || s.connectTimeout > 600)
        return QStringLiteral(
            "PostgreSQL: время ожидания подключения (connect_timeout) - от 1 до 600 секунд");
    if (!s.sslmode.isEmpty() && !kSslModes.contains(s.sslmode))
        return QStringLiteral("PostgreSQL: неизвестный режим sslmode \"%1\" (допустимы %2)")
            .arg(s.sslmode, kSslModes.join(QStringLiteral(", ")));
    if (!kSecureSslModes.contains(s.sslmode) && !s.plainTextAllowed) {
        // libpq accepts a comma-separated host list and may connect to any entry, so one remote
        // entry is enough to require encryption. With "localhost,db1" and sslmode "prefer", the
        // first host passes and db1 is reported.
        for (const QString &host : s.host.split(QLatin1Char(','))) {
            if (!isLocalHost(host))
                return QStringLiteral("PostgreSQL: к серверу %1 по сети нужно шифрованное подключение: "
                                      "sslmode=verify-full (или require, verify-ca); без шифрования - только "
                                      "если в engine.ini задано allow_plain_text=true")
                    .arg(host.trimmed());
        }
    }
    // An empty station is accepted. Otherwise whitespace is refused anywhere in it, not just at
    // the ends, so "st 1" fails.
    for (const QChar c : s.station) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("PostgreSQL: неверный идентификатор станции (station)");
    }
    return QString();
}

// PGPASSFILE takes precedence over the file in the configuration folder. The path is returned
// whether or not the file exists.
QString passwordFile(const QString &configDir)
{
    const QString env = qEnvironmentVariable("PGPASSFILE");
    if (!env.isEmpty())
        return env;
    return QDir(configDir).filePath(QLatin1String(PasswordFileName));
}

QString checkPasswordFile(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // no file: a role that logs in without a password
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("файл паролей %1 - не обычный файл").arg(path);
    // Any group or other permission bit is a fault, so 0640 fails while 0600 and 0400 pass. libpq
    // would ignore such a file with no more than a warning, and the login would then fail for a
    // less obvious reason. The mode is shown in octal padded to four digits, for example 0644.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("файл паролей %1 доступен не только владельцу (права %2); нужны права 0600: "
                              "chmod 600 %1")
            .arg(path)
            .arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    return QString();
}

// An empty result means failure and nothing else: validated settings have a database and a role,
// so a successful string cannot be empty. Faults in the settings are reported ahead of faults in
// the password file.
QByteArray connectionString(const PgSettings &s, const QString &configDir, QString *error)
{
    QString why = validate(s);
    const QString passfile = passwordFile(configDir);
    if (why.isEmpty())
        why = checkPasswordFile(passfile);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return QByteArray();
    }
    QByteArray out;
    auto add = [&out](const char *key, const QString &value) {
        if (value.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += key;
        out += '=';
        out += quoted(value);
    };
    for (const auto &[key, value] : connectionFields(s))
        add(key, value);
    // Always named, so libpq never falls back to the user's ~/.pgpass.
    add("passfile", passfile);
    return out;
}

// No value means the alias lacks the prefix and is not a PostgreSQL one. A prefix with nothing
// after it gives an empty string instead, and the name is not checked against isSchemaName.
std::optional<QString> aliasSchema(const QString &aliasValue)
{
    const QString v = aliasValue.trimmed();
    if (!v.startsWith(QLatin1String(AliasPrefix), Qt::CaseInsensitive))
        return std::nullopt;
    return v.mid(int(qstrlen(AliasPrefix))).trimmed();
}

bool isSchemaName(const QString &name)
{
    // One leading character plus up to 62 more makes 63, PostgreSQL's limit for a name. With lower
    // case required, quoted and unquoted spellings mean the same schema. The pg_ prefix is refused
    // because the server reserves it for system schemas.
    static const QRegularExpression re(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    return re.match(name).hasMatch() && !name.startsWith(QLatin1String("pg_"));
}

QString folderSchema(const QString &folderName)
{
    // Does not guarantee a valid schema name: "My Folder" becomes "my folder", which isSchemaName
    // rejects because of the space.
    return folderName.trimmed().toLower();
}

// No value covers an invalid name, a missing table, a missing row and a failed query alike, so
// callers cannot tell an unclaimed schema from a read error by the result alone.
std::optional<QString> schemaStation(PGconn *conn, const QString &schema)
{
    if (!isSchemaName(schema))
        return std::nullopt;
    const QByteArray table = schema.toUtf8() + '.' + MetaTable;
    // to_regclass gives NULL for a missing table instead of raising an error. Selecting from a
    // missing table would fail and, inside a transaction such as claimSchema's, abort it.
    Result exists = run(conn, "SELECT to_regclass($1) IS NOT NULL", {table});
    if (!succeeded(exists) || PQntuples(exists.get()) != 1 || PQgetvalue(exists.get(), 0, 0)[0] != 't')
        return std::nullopt;
    const QByteArray sql = "SELECT value FROM \"" + schema.toUtf8() + "\"." + MetaTable + " WHERE key = $1";
    Result r = run(conn, sql.constData(), {QByteArray(StationKey)});
    if (!succeeded(r) || PQntuples(r.get()) != 1)
        return std::nullopt;
    return QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
}

// Stops at the first problem and changes nothing on the server. With an empty schema list it still
// tests the connection and the TEMPORARY privilege.
PgCheck checkConnection(const PgSettings &s, const QString &configDir, const QStringList &schemas)
{
    QString why;
    const QByteArray conninfo = connectionString(s, configDir, &why);
    if (conninfo.isEmpty()) {
        // connectionString fails for two kinds of reason but returns only text, so validation is
        // repeated: if the settings pass, the password file was at fault.
        const bool passwordFileFault = validate(s).isEmpty();
        return {passwordFileFault ? PgProblem::PasswordFile : PgProblem::BadSetting, why};
    }
    for (const QString &schema : schemas) {
        if (!isSchemaName(schema))
            return {PgProblem::BadSetting,
                    QStringLiteral(
                        "PostgreSQL: недопустимое имя схемы \"%1\" (строчные латинские буквы, цифры и _)")
                        .arg(schema)};
    }
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdb(conninfo.constData()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const QString message = lastError(conn.get());
        // A failed connection does not say whether the server is down or merely refused the login.
        // PQping needs no valid credentials, so it separates the two; a server that answers falls
        // into the default branch.
        switch (PQping(conninfo.constData())) {
        case PQPING_NO_RESPONSE:
            return {PgProblem::ServerDown,
                    QStringLiteral("сервер базы данных %1 не отвечает: %2").arg(where(s), message)};
        case PQPING_NO_ATTEMPT:
            return {PgProblem::BadSetting,
                    QStringLiteral("PostgreSQL: неверные параметры подключения: %1").arg(message)};
        default:
            return {PgProblem::Refused,
                    QStringLiteral("сервер базы данных %1 не принял роль %2 в базе %3: %4")
                        .arg(where(s), s.user, s.dbname, message)};
        }
    }
    PGconn *c = conn.get();
    Result rights = run(c, "SELECT current_user, has_database_privilege(current_database(), 'CREATE'), "
                           "has_database_privilege(current_database(), 'TEMPORARY')");
    if (!succeeded(rights) || PQntuples(rights.get()) != 1)
        return {PgProblem::Refused, QStringLiteral("PostgreSQL: %1").arg(lastError(c))};
    // The role is taken from the session rather than from the settings, and the ownership test
    // below compares against this name.
    const QString role = QString::fromUtf8(PQgetvalue(rights.get(), 0, 0));
    const bool mayCreate = PQgetvalue(rights.get(), 0, 1)[0] == 't';
    const bool mayTemp = PQgetvalue(rights.get(), 0, 2)[0] == 't';
    if (!mayTemp)
        return {
            PgProblem::NoPrivilege,
            QStringLiteral("роль %1 не может создавать временные таблицы в базе %2 (нужно право TEMPORARY)")
                .arg(role, s.dbname)};
    for (const QString &schema : schemas) {
        Result owner = run(c, "SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = $1",
                           {schema.toUtf8()});
        if (!succeeded(owner))
            return {PgProblem::Refused, QStringLiteral("PostgreSQL: %1").arg(lastError(c))};
        // A schema that does not exist yet is acceptable if the role may create it. It has no
        // owner or station to compare, hence the skip to the next one.
        if (PQntuples(owner.get()) == 0) {
            if (!mayCreate)
                return {
                    PgProblem::NoPrivilege,
                    QStringLiteral("схемы %1 нет, а роль %2 не может создавать схемы в базе %3 (нужно право "
                                   "CREATE)")
                        .arg(schema, role, s.dbname)};
            continue;
        }
        const QString ownerRole = QString::fromUtf8(PQgetvalue(owner.get(), 0, 0));
        // The owner must be this very role; being a member of the owning role is not enough.
        if (ownerRole != role)
            return {PgProblem::OtherStation,
                    QStringLiteral("схема %1 базы %2 принадлежит роли %3, а не роли станции %4")
                        .arg(schema, s.dbname, ownerRole, role)};
        const auto station = schemaStation(c, schema);
        // A schema without a readable station record passes, since no other station is known to
        // have claimed it. A recorded one must match exactly, so an empty station in the settings
        // conflicts with any non-empty record.
        if (station && *station != s.station)
            return {PgProblem::OtherStation,
                    s.station.isEmpty()
                        ? QStringLiteral(
                              "схема %1 базы %2 принадлежит станции %3, а в engine.ini станция не указана "
                              "(station)")
                              .arg(schema, s.dbname, *station)
                        : QStringLiteral("схема %1 базы %2 принадлежит другой станции (%3, а не %4)")
                              .arg(schema, s.dbname, *station, s.station)};
    }
    return {};
}

QString configurationProblem(const QString &engineIni, const QStringList &schemas, const QString &noGroup)
{
    QString why;
    const auto settings = readSettings(engineIni, &why);
    // An empty reason means there was no file or group, and the caller's noGroup text decides
    // whether that is a problem: passing an empty one makes a missing configuration acceptable.
    if (!settings)
        return why.isEmpty() ? noGroup : why;
    const PgCheck check = checkConnection(*settings, QFileInfo(engineIni).absolutePath(), schemas);
    return check.ok() ? QString() : check.message;
}

// Creates the schema and its table if needed and records the station, all in one transaction, so a
// refused claim leaves nothing behind. The connection must not already be in a transaction: BEGIN
// would only warn there, and the final COMMIT or ROLLBACK would end the caller's work. Repeating
// the call with the same station succeeds.
PgCheck claimSchema(PGconn *conn, const QString &schema, const QString &station)
{
    if (!isSchemaName(schema))
        return {PgProblem::BadSetting,
                QStringLiteral("PostgreSQL: недопустимое имя схемы \"%1\"").arg(schema)};
    // Identifiers cannot be sent as parameters, so the name goes into the statement text; the
    // check above has to come first.
    const QByteArray s = '"' + schema.toUtf8() + '"';
    Result begin = run(conn, "BEGIN");
    if (!succeeded(begin))
        return {PgProblem::Refused, QStringLiteral("PostgreSQL: %1").arg(lastError(conn))};
    // SET LOCAL lasts until the transaction ends and silences the notices that IF NOT EXISTS
    // raises for objects already there.
    const QByteArray create = "SET LOCAL client_min_messages = warning; CREATE SCHEMA IF NOT EXISTS " + s +
                              "; CREATE TABLE IF NOT EXISTS " + s + "." + MetaTable +
                              " (key text COLLATE \"C\" PRIMARY KEY, value text NOT NULL)";
    PgCheck out;
    // PQexec is used because the text holds several statements, which the parameterised call does
    // not accept.
    Result made(PQexec(conn, create.constData()));
    if (!succeeded(made)) {
        out = {PgProblem::Refused, QStringLiteral("PostgreSQL: схема %1: %2").arg(schema, lastError(conn))};
    } else {
        const QByteArray insert = "INSERT INTO " + s + "." + MetaTable +
                                  " (key, value) VALUES ($1, $2) ON CONFLICT (key) DO NOTHING";
        Result put = run(conn, insert.constData(), {QByteArray(StationKey), station.toUtf8()});
        // The insert leaves an existing row alone and still succeeds, so only reading the row back
        // shows who holds the schema. If "A" is recorded and "B" claims it, nothing is inserted,
        // "A" is read, and the result is OtherStation with a rollback.
        const auto recorded = succeeded(put) ? schemaStation(conn, schema) : std::nullopt;
        if (!recorded)
            out = {PgProblem::Refused,
                   QStringLiteral("PostgreSQL: схема %1: %2").arg(schema, lastError(conn))};
        else if (*recorded != station)
            out = {PgProblem::OtherStation,
                   QStringLiteral("схема %1 принадлежит другой станции (%2, а не %3)")
                       .arg(schema, *recorded, station)};
    }
    Result end = run(conn, out.ok() ? "COMMIT" : "ROLLBACK");
    // The claim counts only once COMMIT has succeeded. After an earlier problem the result of
    // ROLLBACK is ignored, so the first message is kept.
    if (out.ok() && !succeeded(end))
        out = {PgProblem::Refused, QStringLiteral("PostgreSQL: схема %1: %2").arg(schema, lastError(conn))};
    return out;
}

} // namespace db::pgconfig
