/*
 * Runs the engine's SQL on a PostgreSQL server through libpq. The text passes through translatePg,
 * which numbers the parameters and folds quoted names; a PgStatement then collects bound values as
 * text, and its first step sends them through PgConnection::execute and keeps the whole result for
 * the later steps. Inside a transaction a statement other than transaction control runs in a
 * savepoint, so its failure undoes just itself. Errors end in fail, which throws a DbError and
 * marks a lost session; a later use reconnects, prepares again and asks for the advisory locks
 * again.
 */
#include "platform/db/PgBackend.h"

#include "platform/db/Sql.h"

#include <QRegularExpression>
#include <cerrno>
#include <libpq-fe.h>

namespace db
{

namespace
{

constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Walks a statement text, handing each part to `out`: literals, quoted names and comments whole.
// Returns false from `onSemicolon` to stop.
template <typename Plain, typename Quoted, typename Skip>
void scan(const QString &sql, Plain plain, Quoted quoted, Skip skip)
{
    // plain returns the index to go on from, so it may consume several characters, as translatePg
    // does for ":name"; it must return more than it was given, or the loop never ends. The other
    // two handlers get a half-open range that includes the quotes or comment marks.
    const int n = int(sql.size());
    int i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    // A doubled quote is an escaped one and does not end the literal: 'it''s' is
                    // one part of seven characters.
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unclosed quote leaves j at n; the clamp keeps the end inside the text.
            const int end = std::min(j + 1, n);
            if (c == QLatin1Char('"'))
                quoted(i, end);
            else
                skip(i, end);
            i = end;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            int j = int(sql.indexOf(QLatin1Char('\n'), i));
            j = j < 0 ? n : j;
            skip(i, j);
            i = j;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            int j = int(sql.indexOf(QStringLiteral("*/"), i + 2));
            j = j < 0 ? n : j + 2;
            skip(i, j);
            i = j;
            continue;
        }
        i = plain(i);
    }
}

QString firstWords(const QString &sql, int count)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+"));
    QStringList words;
    auto it = word.globalMatch(sql);
    while (it.hasNext() && words.size() < count)
        words << it.next().captured(0).toUpper();
    return words.join(QLatin1Char(' '));
}

int sqlStateCode(const QByteArray &state)
{
    // The five characters of the SQLSTATE as a number (base 36), the error's native code.
    int code = 0;
    // Horner's scheme: "23505" goes 2, 75, 2705, 97380, 3505685. Five digits stay below 36^5,
    // about 60 million, so an int holds them.
    for (char ch : state) {
        const int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 10 : 0;
        code = code * 36 + d;
    }
    return code;
}

// A statement of one connection, which must outlive it. The server runs it on the first step, and
// the complete result stays in memory until reset or destruction, so rows and values are read
// without going back to the server. Holding prep_ also raises its use count, which keeps the
// connection from deallocating the prepared statement meanwhile.
class PgStatement final : public Statement
{
public:
    // prep_ is declared before sql_ and so is initialised first; sql_ has to read through it,
    // since p has been moved from by then.
    PgStatement(PgConnection &c, std::shared_ptr<PgConnection::Prepared> p)
        : c_(c), prep_(std::move(p)), sql_(prep_->sql)
    {
        clearValues();
    }
    PgStatement(PgConnection &c, PgSql sql) : c_(c), sql_(std::move(sql)) { clearValues(); }
    ~PgStatement() override { PQclear(res_); }

    bool isEmpty() const override { return sql_.text.trimmed().isEmpty(); }
    // Positions start at 1. A value counts only when bound before the first step: afterwards the
    // kept result is used until reset, and reset turns all values back to NULL.
    void bind(int index, const QVariant &value) override
    {
        if (index < 1 || index > sql_.params)
            throw DbError(ErrorCategory::General, QStringLiteral("Cannot bind parameter %1").arg(index));
        const QVariant v = bindable(value);
        const size_t at = size_t(index - 1);
        if (!v.isValid() || v.isNull()) {
            nulls_[at] = true;
            values_[at].clear();
            return;
        }
        nulls_[at] = false;
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            // 17 significant digits bring a double back unchanged from its text form.
            values_[at] = QByteArray::number(v.toDouble(), 'g', 17);
            break;
        case QMetaType::QByteArray:
            // The server's hex form of bytea: the bytes 01 FF become \x01ff.
            values_[at] = "\\x" + v.toByteArray().toHex();
            break;
        default:
            values_[at] = v.toString().toUtf8();
            break;
        }
    }
    // Keys may be positions ("1") or names with or without the colon ("id", ":id"). A key the
    // statement does not use is ignored, so exec can hand one map to every part of a script.
    void bindAll(const QVariantMap &params) override
    {
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            const QString &key = it.key();
            bool digits = false;
            int index = key.toInt(&digits);
            if (!digits)
                index = sql_.names.value(key.startsWith(QLatin1Char(':')) ? key.mid(1) : key, 0);
            if (index > 0 && index <= sql_.params)
                bind(index, it.value());
        }
    }
    bool step() override
    {
        if (isEmpty())
            return false;
        // No result means the statement has not run since its creation or the last reset. One that
        // returns no rows is carried out here too and gives false at once.
        if (!res_) {
            res_ = c_.execute(prep_, sql_, values_, nulls_);
            rows_ = PQntuples(res_);
            row_ = -1;
        }
        if (row_ + 1 < rows_) {
            ++row_;
            return true;
        }
        // Standing past the last row makes column give nulls and further steps give false without
        // running the statement again.
        row_ = rows_;
        return false;
    }
    void reset() override
    {
        PQclear(res_);
        res_ = nullptr;
        clearValues();
    }
    int columnCount() const override { return res_ ? PQnfields(res_) : 0; }
    // A table's column keeps the case its field was given ("Name", where the server says "name").
    QString columnName(int i) const override
    {
        if (!res_)
            return QString();
        const QString name = QString::fromUtf8(PQfname(res_, i));
        const Oid table = PQftable(res_, i);
        const int col = PQftablecol(res_, i);
        if (table == InvalidOid || col <= 0)
            return name;
        // The column's comment holds the declared type and the given name parted by a bar, such as
        // "TEXT|Name". For a column "name" this gives "Name"; under an alias the server says
        // another name, the folded comparison fails and the alias stands.
        const QString given = c_.commentOf(table, col).section(QLatin1Char('|'), 1);
        return !given.isEmpty() && foldName(given) == name ? given : name;
    }
    QString declaredType(int i) const override
    {
        if (!res_)
            return QString();
        const Oid table = PQftable(res_, i);
        const int col = PQftablecol(res_, i);
        if (table == InvalidOid || col <= 0)
            return QString();
        return c_.commentOf(table, col).section(QLatin1Char('|'), 0, 0);
    }
    QVariant column(int i) const override
    {
        // Before the first row, after the last one and for a NULL the answer is an invalid
        // QVariant.
        if (!res_ || row_ < 0 || row_ >= rows_ || PQgetisnull(res_, row_, i))
            return QVariant();
        const char *v = PQgetvalue(res_, row_, i);
        const int len = PQgetlength(res_, row_, i);
        switch (PQftype(res_, i)) {
        case kBool:
            return qlonglong(v[0] == 't' ? 1 : 0);
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return QByteArray::fromRawData(v, len).toLongLong();
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return QByteArray::fromRawData(v, len).toDouble();
        case kBytea: {
            size_t n = 0;
            // libpq allocates the decoded bytes, so they are copied and then freed with PQfreemem.
            unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(v), &n);
            const QByteArray out(reinterpret_cast<const char *>(raw), qsizetype(n));
            PQfreemem(raw);
            return out;
        }
        default:
            return QString::fromUtf8(v, len);
        }
    }
    qint64 columnInt64(int i) const override
    {
        // NULL gives 0, so a caller that must tell the two apart has to use column.
        if (!res_ || row_ < 0 || row_ >= rows_ || PQgetisnull(res_, row_, i))
            return 0;
        const char *v = PQgetvalue(res_, row_, i);
        if (PQftype(res_, i) == kBool)
            return v[0] == 't' ? 1 : 0;
        return QByteArray::fromRawData(v, PQgetlength(res_, row_, i)).toLongLong();
    }
    bool readOnly() const override { return sql_.readOnly; }
    // Counts the rows of the last run and has to be read before reset. For a statement without a
    // count, such as CREATE TABLE, the server's text is empty and toInt makes it 0.
    int changes() const
    {
        if (!res_ || sql_.readOnly)
            return 0;
        return QByteArray(PQcmdTuples(res_)).toInt();
    }

private:
    void clearValues()
    {
        values_.assign(size_t(sql_.params), QByteArray());
        nulls_.assign(size_t(sql_.params), true);
    }

    PgConnection &c_;
    std::shared_ptr<PgConnection::Prepared> prep_;
    PgSql sql_;
    std::vector<QByteArray> values_;
    std::vector<bool> nulls_;
    PGresult *res_ = nullptr;
    int rows_ = 0;
    int row_ = -1;
};

// The engine's folding of text for case-insensitive matching, as an SQL expression of `$1`: the
// folding of every character that has one (the program's own table), so both backends fold alike.
QString foldExpression()
{
    // Built once, at the first call, as it walks 131,072 code points. Characters that fold to one
    // character go into the two parallel strings of translate, which pairs them by position; one
    // that folds to several cannot be paired so and wraps the expression in a replace call
    // instead.
    static const QString sql = [] {
        QString from, to, body = QStringLiteral("$1");
        for (char32_t cp = 0; cp < 0x20000; ++cp) {
            if (cp >= 0xD800 && cp < 0xE000)
                continue;
            if (QChar::toCaseFolded(cp) == cp && QChar::toLower(cp) == cp)
                continue;
            const QString one = QString::fromUcs4(&cp, 1);
            const QString folded = one.toCaseFolded();
            if (folded == one)
                continue;
            if (folded.toUcs4().size() == 1) {
                from += one;
                to += folded;
            } else {
                body = QStringLiteral("replace(%1, '%2', '%3')").arg(body, one, folded);
            }
        }
        // Both strings end up inside SQL literals, where a quote must be doubled; the pairing
        // holds because the server reads two quotes as one character.
        from.replace(QLatin1Char('\''), QStringLiteral("''"));
        to.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QStringLiteral("translate(%1, '%2', '%3')").arg(body, from, to);
    }();
    return sql;
}

QString foldFunctionSql()
{
    // IMMUTABLE allows the function in index expressions. The dollar quotes let the body carry its
    // single quotes as they are.
    return QStringLiteral("CREATE OR REPLACE FUNCTION ru_fold(text) RETURNS text LANGUAGE sql IMMUTABLE "
                          "STRICT PARALLEL SAFE AS $f$ SELECT %1 $f$")
        .arg(foldExpression());
}

} // namespace

// Only A to Z change, "Name" to "name"; other letters, Cyrillic among them, keep their case. In a
// UTF8 database the server folds unquoted names the same way, so a quoted name folded here meets
// the same column.
QString foldName(const QString &name)
{
    QString out = name;
    for (QChar &c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

// Turns named and question-mark parameters into the server's $n and notes how many there are. "a =
// :x and b = ? and c = :x" becomes "a = $1 and b = $2 and c = $1" with params 2. A colon or
// question mark inside a literal or comment stays, since scan hands those over whole.
PgSql translatePg(const QString &sql)
{
    PgSql out;
    QString text;
    text.reserve(sql.size() + 16);
    int maxIndex = 0;
    bool any = false;
    const int n = int(sql.size());
    scan(
        sql,
        [&](int i) {
            const QChar c = sql.at(i);
            if (!c.isSpace())
                any = true;
            // A cast must be taken whole first: in "x::int" the second colon would otherwise start
            // a parameter named int.
            if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
                text += QStringLiteral("::");
                return i + 2;
            }
            if (c == QLatin1Char(':') && i + 1 < n &&
                (sql.at(i + 1).isLetter() || sql.at(i + 1) == QLatin1Char('_'))) {
                int j = i + 1;
                while (j < n && isIdentChar(sql.at(j)))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1);
                int index = out.names.value(name, 0);
                if (index == 0) {
                    index = ++maxIndex;
                    out.names.insert(name, index);
                }
                text += QLatin1Char('$') + QString::number(index);
                return j;
            }
            if (c == QLatin1Char('?')) {
                int j = i + 1;
                while (j < n && sql.at(j).isDigit())
                    ++j;
                // A number after the mark is taken as given, and a bare mark gets the highest
                // index so far plus one: "?3, ?" becomes "$3, $4".
                const int index = j > i + 1 ? sql.mid(i + 1, j - i - 1).toInt() : maxIndex + 1;
                maxIndex = std::max(maxIndex, index);
                text += QLatin1Char('$') + QString::number(index);
                return j;
            }
            text += c;
            return i + 1;
        },
        [&](int from, int to) {
            any = true;
            // A collation's name ("C") is the server's own, not a folded name.
            const bool collation =
                text.right(12).trimmed().endsWith(QLatin1String("COLLATE"), Qt::CaseInsensitive);
            text += collation ? sql.mid(from, to - from) : foldName(sql.mid(from, to - from));
        },
        [&](int from, int to) {
            // A literal counts as content but a comment does not: text made of comments and blanks
            // ends up empty, and step then skips it.
            if (sql.at(from) == QLatin1Char('\''))
                any = true;
            text += QStringView(sql).mid(from, to - from);
        });
    // "x COLLATE RU": the engine's key of the text, compared byte by byte.
    static const QRegularExpression ru(
        QStringLiteral("((?:[A-Za-z_][A-Za-z0-9_]*\\.)?\"(?:[^\"]|\"\")*\"|[A-Za-z_][A-Za-z0-9_.]*|\\$[0-9]+)"
                       "\\s+COLLATE\\s+RU\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // By now parameters are $n and quoted names are folded, forms the pattern accepts: "name"
    // COLLATE RU becomes (ru_key("name") COLLATE "C"), while a quoted "RU" after COLLATE is left
    // alone.
    if (text.contains(QLatin1String("COLLATE"), Qt::CaseInsensitive))
        text.replace(ru, QStringLiteral("(ru_key(\\1) COLLATE \"C\")"));
    out.params = maxIndex;
    out.text = any ? text.toUtf8() : QByteArray();
    const QString head = firstWords(sql, 2);
    const QString first = head.section(QLatin1Char(' '), 0, 0);
    static const QStringList reading{QStringLiteral("SELECT"), QStringLiteral("VALUES"),
                                     QStringLiteral("SHOW"), QStringLiteral("EXPLAIN"),
                                     QStringLiteral("TABLE")};
    out.readOnly = reading.contains(first);
    if (first == QLatin1String("WITH")) {
        static const QRegularExpression change(QStringLiteral("\\b(INSERT|UPDATE|DELETE)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
        // The words are searched in the whole text, literals and comments included, so a doubtful
        // WITH counts as writing.
        out.readOnly = !change.match(sql).hasMatch();
    }
    static const QStringList control{QStringLiteral("BEGIN"),    QStringLiteral("COMMIT"),
                                     QStringLiteral("ROLLBACK"), QStringLiteral("SAVEPOINT"),
                                     QStringLiteral("RELEASE"),  QStringLiteral("END"),
                                     QStringLiteral("START")};
    // execute gives these no savepoint and sends them into a failed transaction without rolling it
    // back first.
    out.control = control.contains(first);
    return out;
}

QStringList splitStatements(const QString &sql)
{
    // Semicolons in literals, quoted names and comments never reach the first handler. "a; b;"
    // gives two parts, as the blank remainder is dropped; an empty text gives one empty part, so
    // the list is never empty.
    QStringList out;
    int start = 0;
    scan(
        sql,
        [&](int i) {
            if (sql.at(i) == QLatin1Char(';')) {
                out << sql.mid(start, i - start);
                start = i + 1;
            }
            return i + 1;
        },
        [](int, int) {}, [](int, int) {});
    const QString rest = sql.mid(start);
    if (!rest.trimmed().isEmpty() || out.isEmpty())
        out << rest;
    return out;
}

// ---------------------------------------------------------------- connection

PgConnection::PgConnection(const QString &connectionString, const QString &schema, bool create, bool readOnly)
    : schema_(foldName(schema)), readOnly_(readOnly)
{
    // setUp puts the name between quotes in its commands without escaping, so this pattern must
    // let no quote through. The name was folded first, so "Main" passes as main.
    static const QRegularExpression ident(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (!ident.match(schema_).hasMatch())
        throw DbError(ErrorCategory::General, QStringLiteral("Invalid schema name: %1").arg(schema));
    // Every wait is bounded: a server that does not answer fails the open after 10 s unless the
    // connection string gives its own bound. Over TCP a server computer that vanished (power, cable)
    // sends no reset: keep-alive probes and a bound on unacknowledged data end such a session
    // within about half a minute, so a statement fails (a lost connection) instead of waiting for
    // the system's retransmissions; a Unix socket needs neither and libpq ignores them there.
    QByteArray conninfo = connectionString.toUtf8();
    // Settings can be appended only to the key=value form; a URI, which starts with postgres, is
    // taken as it is. A setting whose name already occurs in the string is left to the caller.
    if (!conninfo.startsWith("postgres")) {
        for (const char *bound : {"connect_timeout=10", "keepalives_idle=10", "keepalives_interval=5",
                                  "keepalives_count=3", "tcp_user_timeout=30000"}) {
            const QByteArray setting(bound);
            if (!conninfo.contains(setting.left(setting.indexOf('='))))
                conninfo += ' ' + setting;
        }
    }
    conn_ = PQconnectdb(conninfo.constData());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection and is copied before PQfinish frees it.
        const QString msg =
            conn_ ? QString::fromUtf8(PQerrorMessage(conn_)).trimmed() : QStringLiteral("out of memory");
        PQfinish(conn_);
        conn_ = nullptr;
        throw DbError(ErrorCategory::Io, QStringLiteral("Cannot connect to the database server: %1").arg(msg),
                      ECONNREFUSED);
    }
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
    // A constructor that throws gets no destructor call, so the connection is closed here.
    try {
        setUp(create, readOnly);
    } catch (...) {
        PQfinish(conn_);
        conn_ = nullptr;
        throw;
    }
}

PgConnection::~PgConnection()
{
    PQfinish(conn_);
}

// PQexec stops at the first failing command and returns its result, so checking the one result
// covers a string of several commands. A null result has a failing status too.
void PgConnection::run(const QByteArray &sql)
{
    PGresult *res = PQexec(conn_, sql.constData());
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        fail(res);
    PQclear(res);
}

// Prepares a session, both a new connection's and one after a reconnect, so its steps must bear
// being run again. The order matters: the encoding is checked before anything is created, and the
// search path is set before the functions, which thereby land in the schema.
void PgConnection::setUp(bool create, bool readOnly)
{
    run("SET client_encoding TO 'UTF8'; SET synchronous_commit TO on; SET client_min_messages TO warning; "
        "SET lock_timeout TO 5000");
    {
        PGresult *res = PQexec(conn_, "SHOW server_encoding");
        const QByteArray enc =
            PQresultStatus(res) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(res, 0, 0)) : "";
        PQclear(res);
        if (enc != "UTF8")
            throw DbError(ErrorCategory::General,
                          QStringLiteral("The database must be in UTF8 encoding (it is %1)")
                              .arg(QString::fromLatin1(enc)));
    }
    const QByteArray name = schema_.toUtf8();
    auto exists = [&](const char *sql) {
        const char *values[] = {name.constData()};
        PGresult *res = PQexecParams(conn_, sql, 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK)
            fail(res);
        const bool yes = PQntuples(res) > 0;
        PQclear(res);
        return yes;
    };
    if (!exists("SELECT 1 FROM pg_namespace WHERE nspname = $1")) {
        if (!create || readOnly)
            throw DbError(ErrorCategory::NotFound,
                          QStringLiteral("Schema %1 not found in the database").arg(schema_), ENOENT);
        // IF NOT EXISTS accepts a schema that another program made since the check.
        run("CREATE SCHEMA IF NOT EXISTS \"" + name + "\"");
    }
    run("SET search_path TO \"" + name + "\"");
    // _engine_raise_rowid is created last and in one transaction with the two text functions, so
    // its presence stands for all three.
    if (!readOnly && !exists("SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                             "WHERE n.nspname = $1 AND p.proname = '_engine_raise_rowid'")) {
        run("BEGIN");
        try {
            run(foldFunctionSql().toUtf8());
            // The order key: the folded text with "ё" right after "е" (before every other letter
            // that follows "е"), then the text itself for ties; compared byte by byte. The folding
            // is written out in the key itself, naming no other function: the key is inlined into
            // the index expressions wherever a table is planned, also in a session whose search
            // path lacks the schema (psql, a dump) and after the schema was renamed.
            run(QStringLiteral("CREATE OR REPLACE FUNCTION ru_key(text) RETURNS text LANGUAGE sql IMMUTABLE "
                               "STRICT PARALLEL SAFE AS $f$ SELECT replace(%1, U&'\\0451', U&'\\0435' || "
                               "chr(1114111)) || chr(1) || $1 $f$")
                    .arg(foldExpression())
                    .toUtf8());
            // Rows written with their row ids given: the identity sequence goes past them.
            run("CREATE OR REPLACE FUNCTION _engine_raise_rowid(tbl text, v bigint) RETURNS void LANGUAGE "
                "plpgsql "
                "AS $f$ DECLARE s text := pg_get_serial_sequence(quote_ident(tbl), 'rowid'); cur bigint; "
                "called boolean; BEGIN IF s IS NULL OR v IS NULL THEN RETURN; END IF; "
                "EXECUTE 'SELECT last_value, is_called FROM ' || s INTO cur, called; "
                "IF v > cur OR (v = cur AND NOT called) THEN PERFORM setval(s, v, true); END IF; END $f$");
            run("COMMIT");
        } catch (...) {
            // The quiet form keeps the first error: a rollback that throws would replace it.
            execQuietly(QStringLiteral("ROLLBACK"));
            throw;
        }
    }
    // From here the server itself refuses writes, and fail reports that refusal (25006) as an Io
    // error.
    if (readOnly)
        run("SET default_transaction_read_only TO on");
}

// Returns true when a new session was made, false when the old one still serves. PQstatus tells
// only what libpq has noticed so far and asks nothing of the server, hence the separate flag
// broken_ that fail sets.
bool PgConnection::reconnectIfLost()
{
    if (!broken_ && PQstatus(conn_) != CONNECTION_BAD)
        return false;
    // Within the engine's transaction the statements after the loss must not run on their own on
    // a new session: they fail until the transaction is over (its commit fails).
    if (engineTransaction_)
        throw DbError(ErrorCategory::Io,
                      QStringLiteral("The connection to the database server was lost during a transaction"),
                      ECONNRESET);
    PQreset(conn_);
    broken_ = PQstatus(conn_) != CONNECTION_OK;
    if (broken_)
        throw DbError(ErrorCategory::Io,
                      QStringLiteral("The connection to the database server is lost: %1")
                          .arg(QString::fromUtf8(PQerrorMessage(conn_)).trimmed()),
                      ECONNRESET);
    // A new session: no statement is prepared on it and it holds no lock.
    ++session_;
    // Statements still held by a PgStatement live on through its pointer; their session number no
    // longer matches, so execute prepares them again before use.
    prepared_.clear();
    declarations_.clear();
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
    // The schema is not created anew: if it has gone, the reconnect fails with NotFound.
    setUp(false, readOnly_);
    // setUp has put the bound back to 5000 ms; the one last chosen is restored.
    run(QByteArray("SET lock_timeout TO ") + QByteArray::number(std::max(1, lockTimeoutMs_)));
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        // Taken again where nobody else took them meanwhile.
        if (it->exclusive)
            it->exclusive = advisory("pg_try_advisory_lock", it.key());
        if (it->shared)
            it->shared = advisory("pg_try_advisory_lock_shared", it.key());
    }
    return true;
}

// Always throws and takes over the result, which may be null; the caller must not touch it
// afterwards. State and message are copied out before it is cleared. The category follows the
// SQLSTATE, but a lost session is tested first and outranks it.
void PgConnection::fail(PGresult *res, const QString &context)
{
    const QByteArray state = res ? QByteArray(PQresultErrorField(res, PG_DIAG_SQLSTATE)) : QByteArray();
    QString msg = res ? QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)) : QString();
    if (msg.isEmpty())
        msg = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    PQclear(res);
    // 23505 is a duplicate key; 42P01, 42703 and 3F000 are a missing table, column or schema;
    // 55P03 is a lock that was not to be had, 40P01 a deadlock, 40001 a serialization conflict;
    // classes 53, 58 and XX are trouble of the server itself.
    ErrorCategory cat = ErrorCategory::General;
    // An error the server did not send (no SQLSTATE) is libpq's own: the session is gone, also
    // when libpq reports the end of the socket ("server closed the connection unexpectedly")
    // before it marks the connection bad. The next use makes a new session.
    const bool lost = PQstatus(conn_) == CONNECTION_BAD || state.isEmpty() || state.startsWith("08") ||
                      state == "57P01" || state == "57P02" || state == "57P03";
    if (lost) {
        broken_ = true;
        cat = ErrorCategory::Io;
    } else if (state == "23505")
        cat = ErrorCategory::KeyViolation;
    else if (state == "42P01" || state == "42703" || state == "3F000")
        cat = ErrorCategory::NotFound;
    else if (state == "55P03" || state == "40P01" || state == "40001")
        cat = ErrorCategory::TableBusy;
    else if (state.startsWith("53") || state.startsWith("58") || state.startsWith("XX") || state == "25006")
        cat = ErrorCategory::Io;
    QString text = msg;
    if (cat == ErrorCategory::KeyViolation)
        text = QStringLiteral("Key violation (%1)").arg(msg);
    if (lost)
        text = QStringLiteral("The connection to the database server is lost: %1").arg(msg);
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    throw DbError(cat, text, state.isEmpty() ? (lost ? ECONNRESET : 0) : sqlStateCode(state));
}

// Finds or makes the prepared statement for exactly this text. A hit is returned without looking
// at the session, since execute compares the session numbers later.
std::shared_ptr<PgConnection::Prepared> PgConnection::prepared(const QString &sql)
{
    const auto it = prepared_.constFind(sql);
    if (it != prepared_.constEnd()) {
        (*it)->lastUse = ++clock_;
        return *it;
    }
    reconnectIfLost();
    auto p = std::make_shared<Prepared>();
    p->sql = translatePg(sql);
    if (p->sql.text.isEmpty())
        return p;
    // At 256 entries the least recently used one that no PgStatement holds gives way; a use count
    // of 1 means the cache alone has it. When all are in use none is dropped and the cache grows
    // past the limit.
    if (prepared_.size() >= 256) {
        auto oldest = prepared_.end();
        for (auto i = prepared_.begin(); i != prepared_.end(); ++i) {
            if (i->use_count() == 1 && (oldest == prepared_.end() || (*i)->lastUse < (*oldest)->lastUse))
                oldest = i;
        }
        if (oldest != prepared_.end()) {
            execQuietly(QStringLiteral("DEALLOCATE ") + QString::fromLatin1((*oldest)->name));
            prepared_.erase(oldest);
        }
    }
    // The counter never goes back, so a name is not given twice, even beside statements still held
    // from before a reconnect.
    p->name = "e" + QByteArray::number(++nextName_);
    // A failed prepare inside a transaction must not spoil it: it is tried in a savepoint there.
    const bool guard = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
    if (guard)
        run("SAVEPOINT _engine_stmt");
    PGresult *res = PQprepare(conn_, p->name.constData(), p->sql.text.constData(), 0, nullptr);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
        if (guard && PQstatus(conn_) == CONNECTION_OK)
            PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT _engine_stmt; RELEASE SAVEPOINT _engine_stmt"));
        fail(res);
    }
    PQclear(res);
    if (guard)
        run("RELEASE SAVEPOINT _engine_stmt");
    p->lastUse = ++clock_;
    p->session = session_;
    // Entered only after the server accepted it, so a text that failed is tried afresh next time.
    prepared_.insert(sql, p);
    return p;
}

PGresult *PgConnection::execute(const std::shared_ptr<Prepared> &p, const PgSql &sql,
                                const std::vector<QByteArray> &values, const std::vector<bool> &nulls)
{
    // The server refuses ordinary statements in a failed transaction, so it is rolled back before
    // one; a control statement such as ROLLBACK is sent as it is.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR && !sql.control)
        PQclear(PQexec(conn_, "ROLLBACK"));
    reconnectIfLost();
    if (p && !p->name.isEmpty() && p->session != session_) {
        // Prepared on a session that was lost since (by this statement or by any other use of the
        // connection): prepared again on the new one under its own name.
        PGresult *again = PQprepare(conn_, p->name.constData(), p->sql.text.constData(), 0, nullptr);
        if (PQresultStatus(again) != PGRES_COMMAND_OK)
            fail(again);
        PQclear(again);
        p->session = session_;
    }
    // The pointers reach into values, which outlives the calls below. A null pointer is SQL NULL,
    // while an empty string is sent as empty text.
    std::vector<const char *> args(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        args[i] = nulls[i] ? nullptr : values[i].constData();
    // Inside a transaction a failed statement undoes only itself, as on SQLite: it runs in a
    // savepoint of its own.
    const bool guard = !sql.control && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
    // Runs at most twice: the second attempt follows only on 0A000 for a named statement, and any
    // other failure throws.
    for (int attempt = 0;; ++attempt) {
        PGresult *res = guard ? inSavepoint(p, sql, args) : runOnce(p, sql, args);
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return res;
        // The transaction stays failed until this rollback, and the DEALLOCATE and new prepare
        // below would be refused in it. ROLLBACK TO keeps the savepoint itself, so it is released
        // as well.
        if (guard && PQstatus(conn_) == CONNECTION_OK)
            PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT _engine_stmt; RELEASE SAVEPOINT _engine_stmt"));
        // A change of the table under a prepared "select *": prepared again once.
        const QByteArray state(PQresultErrorField(res, PG_DIAG_SQLSTATE));
        if (attempt == 0 && p && !p->name.isEmpty() && state == "0A000") {
            PQclear(res);
            PQclear(PQexec(conn_, ("DEALLOCATE " + p->name).constData()));
            PGresult *again = PQprepare(conn_, p->name.constData(), p->sql.text.constData(), 0, nullptr);
            if (PQresultStatus(again) != PGRES_COMMAND_OK)
                fail(again);
            PQclear(again);
            continue;
        }
        fail(res);
    }
}

PGresult *PgConnection::runOnce(const std::shared_ptr<Prepared> &p, const PgSql &sql,
                                const std::vector<const char *> &args)
{
    // The final 0 asks for results as text, the form PgStatement::column reads.
    return p && !p->name.isEmpty() ? PQexecPrepared(conn_, p->name.constData(), int(args.size()), args.data(),
                                                    nullptr, nullptr, 0)
                                   : PQexecParams(conn_, sql.text.constData(), int(args.size()), nullptr,
                                                  args.data(), nullptr, nullptr, 0);
}

// Returns the statement's result, good or bad, and leaves judging and clearing it to execute; it
// throws when the savepoint itself cannot be made. After a failed statement the savepoint is still
// open, and execute rolls back to it.
PGresult *PgConnection::inSavepoint(const std::shared_ptr<Prepared> &p, const PgSql &sql,
                                    const std::vector<const char *> &args)
{
    const bool named = p && !p->name.isEmpty();
    // The savepoint, the statement and the release go to the server together and their answers come
    // back together (libpq's pipeline): one round trip instead of three. After a failure the server
    // skips the rest up to the sync, so a failed statement leaves its savepoint to be rolled back to.
    if (PQenterPipelineMode(conn_) != 1) {
        run("SAVEPOINT _engine_stmt");
        PGresult *res = runOnce(p, sql, args);
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            run("RELEASE SAVEPOINT _engine_stmt");
        return res;
    }
    const bool sent =
        PQsendQueryParams(conn_, "SAVEPOINT _engine_stmt", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        (named ? PQsendQueryPrepared(conn_, p->name.constData(), int(args.size()), args.data(), nullptr,
                                     nullptr, 0)
               : PQsendQueryParams(conn_, sql.text.constData(), int(args.size()), nullptr, args.data(),
                                   nullptr, nullptr, 0)) == 1 &&
        PQsendQueryParams(conn_, "RELEASE SAVEPOINT _engine_stmt", 0, nullptr, nullptr, nullptr, nullptr,
                          0) == 1 &&
        PQpipelineSync(conn_) == 1;
    // The answers: each query's result, then a null between queries, then the sync. Bounded: a lost
    // connection ends them early.
    PGresult *results[3] = {nullptr, nullptr, nullptr};
    // An undisturbed run takes seven calls: result, null, result, null, result, null, sync. Each
    // null moves on to the next query's slot; when the statement fails, the release's slot gets an
    // aborted result.
    int query = 0;
    for (int step = 0; sent && step < 16; ++step) {
        PGresult *r = PQgetResult(conn_);
        if (!r) {
            if (PQstatus(conn_) == CONNECTION_BAD)
                break;
            ++query;
            continue;
        }
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            break;
        }
        if (query < 3 && !results[query])
            results[query] = r;
        else
            PQclear(r);
    }
    // The pipeline has to be left first, as PQexec, which execute uses for the rollback, is
    // refused within it.
    PQexitPipelineMode(conn_);
    auto ok = [](PGresult *r) {
        const ExecStatusType st = PQresultStatus(r);
        return r && (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK);
    };
    if (!ok(results[0])) {
        // No savepoint was made: nothing to roll back to.
        PQclear(results[1]);
        PQclear(results[2]);
        // fail throws, so the other two results have to be cleared before it.
        fail(results[0]);
    }
    PQclear(results[0]);
    if (ok(results[1]) && !ok(results[2])) {
        // Made but not released: the statement counts as failed and is rolled back with its savepoint.
        PQclear(results[1]);
        return results[2];
    }
    PQclear(results[2]);
    return results[1];
}

StatementPtr PgConnection::prepare(const QString &sql, bool cached)
{
    // A cached statement is prepared on the server at its first use and shows an SQL error here;
    // the other kind is only translated and shows it at the first step.
    if (cached && StmtCache::cacheable(sql))
        return std::make_unique<PgStatement>(*this, prepared(sql));
    return std::make_unique<PgStatement>(*this, translatePg(sql));
}

void PgConnection::forEachStatement(const QString &sql, const std::function<void(Statement &)> &each)
{
    if (StmtCache::cacheable(sql)) {
        StatementPtr st = prepare(sql, true);
        if (!st->isEmpty())
            each(*st);
        return;
    }
    // Each part is handed over before the next is prepared, so a script may use a table it has
    // just created.
    for (const QString &part : splitStatements(sql)) {
        StatementPtr st = prepare(part, false);
        if (!st->isEmpty())
            each(*st);
    }
}

// The map goes to every part, and numbered parameters start at 1 again in each. The changes are
// added up: a DELETE of 3 rows and an INSERT of 1 give 4.
int PgConnection::exec(const QString &sql, const QVariantMap &params, bool cached)
{
    int changes = 0;
    const QStringList parts = StmtCache::cacheable(sql) ? QStringList{sql} : splitStatements(sql);
    for (const QString &part : parts) {
        StatementPtr st = prepare(part, cached && parts.size() == 1);
        if (st->isEmpty())
            continue;
        st->bindAll(params);
        while (st->step()) {
        }
        changes += static_cast<PgStatement &>(*st).changes();
    }
    return changes;
}

void PgConnection::clearStatements()
{
    for (auto it = prepared_.begin(); it != prepared_.end();) {
        // A statement still in use keeps its server-side copy, which it will execute by name; it
        // only leaves the cache.
        if (it->use_count() == 1 && !(*it)->name.isEmpty())
            execQuietly(QStringLiteral("DEALLOCATE ") + QString::fromLatin1((*it)->name));
        it = prepared_.erase(it);
    }
    declarations_.clear();
}

bool PgConnection::inTransaction() const
{
    // A failed transaction (PQTRANS_INERROR) does not count, nor does one on a session marked
    // broken that libpq still believes in.
    return !broken_ && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
}

// For commands whose failure must not throw, such as a rollback in a catch block: the outcome is
// only returned, and broken_ is not set.
bool PgConnection::execQuietly(const QString &sql) noexcept
{
    PGresult *res = PQexec(conn_, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(res);
    PQclear(res);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

void PgConnection::setBusyTimeout(int ms)
{
    // Zero would mean no bound at all on the server: the shortest wait instead.
    const int bound = std::max(1, ms);
    if (bound == lockTimeoutMs_)
        return;
    // Kept even when the command fails, so reconnectIfLost sets it on the next session.
    lockTimeoutMs_ = bound;
    execQuietly(QStringLiteral("SET lock_timeout TO %1").arg(bound));
}

QString PgConnection::commentOf(unsigned tableOid, int column)
{
    // The column takes the low 16 bits, enough as a table has at most 1600 columns: table 16384,
    // column 3 gives 1073741827.
    const quint64 key = (quint64(tableOid) << 16) | quint64(column);
    const auto it = declarations_.constFind(key);
    if (it != declarations_.constEnd())
        return *it;
    const QByteArray oid = QByteArray::number(tableOid);
    const QByteArray col = QByteArray::number(column);
    const char *values[] = {oid.constData(), col.constData()};
    PGresult *res = PQexecParams(conn_, "SELECT col_description($1::oid, $2::int)", 2, nullptr, values,
                                 nullptr, nullptr, 0);
    QString decl;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 && !PQgetisnull(res, 0, 0))
        decl = QString::fromUtf8(PQgetvalue(res, 0, 0));
    PQclear(res);
    declarations_.insert(key, decl);
    return decl;
}

// ---------------------------------------------------------------- locks

bool PgConnection::advisory(const char *function, qint64 key)
{
    // Advisory locks taken at session level survive a rollback, so ending a failed transaction
    // here costs none of them.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR)
        PQclear(PQexec(conn_, "ROLLBACK"));
    const QByteArray sql = QByteArray("SELECT ") + function + "($1::bigint)";
    const QByteArray k = QByteArray::number(key);
    const char *values[] = {k.constData()};
    PGresult *res = PQexecParams(conn_, sql.constData(), 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_TUPLES_OK)
        fail(res, QStringLiteral("Lock"));
    const bool got = PQgetvalue(res, 0, 0)[0] == 't';
    PQclear(res);
    return got;
}

int PgConnection::openLockHolder()
{
    // Numbers count up and are not given out again, so a closed holder's number cannot reach
    // another's locks.
    const int h = nextHolder_++;
    byHolder_.insert(h, {});
    return h;
}

void PgConnection::closeLockHolder(int holder)
{
    const auto it = byHolder_.find(holder);
    if (it == byHolder_.end())
        return;
    // The copy is needed because erase destroys the set the iterator points to.
    const QSet<qint64> keys = *it;
    byHolder_.erase(it);
    for (qint64 key : keys) {
        const auto h = held_.find(key);
        if (h == held_.end())
            continue;
        h->holders.remove(holder);
        try {
            settle(key, *h);
        } catch (const DbError &) {
            // The connection is gone, and with it every lock it held.
        }
        if (h->holders.isEmpty())
            held_.erase(h);
    }
}

// Works in two layers: holders of this connection are compared here, since the server never sets a
// session's advisory locks against each other; only then is the server asked, on behalf of all of
// them, about other sessions. A conflict gives false at once, without waiting.
bool PgConnection::tryLock(int holder, qint64 key, bool exclusive)
{
    Held &h = held_[key];
    for (auto it = h.holders.constBegin(); it != h.holders.constEnd(); ++it) {
        // Readers share; a conflict needs another holder and at least one of the two exclusive. A
        // holder's own earlier lock is no obstacle, which lets it move from shared to exclusive.
        if (it.key() != holder && (exclusive || it.value())) {
            if (h.holders.isEmpty())
                held_.remove(key);
            return false;
        }
    }
    reconnectIfLost();
    try {
        // The server counts repeated locks and wants as many unlocks, so a lock already held is
        // not asked for again. An exclusive one covers readers too.
        if (exclusive && !h.exclusive)
            h.exclusive = advisory("pg_try_advisory_lock", key);
        else if (!exclusive && !h.shared && !h.exclusive)
            h.shared = advisory("pg_try_advisory_lock_shared", key);
    } catch (...) {
        if (h.holders.isEmpty())
            held_.remove(key);
        throw;
    }
    if ((exclusive && !h.exclusive) || (!exclusive && !h.shared && !h.exclusive)) {
        if (h.holders.isEmpty())
            held_.remove(key);
        return false;
    }
    // A second call by the same holder replaces its mode, so one unlock is enough however often it
    // locked.
    h.holders.insert(holder, exclusive);
    byHolder_[holder].insert(key);
    // Matters when the holder went from exclusive to shared: the server's lock is then lowered to
    // match.
    settle(key, h);
    return true;
}

// Holds on the server exactly what the holders of the key need: nothing when none is left, the
// shared lock alone when every holder reads.
void PgConnection::settle(qint64 key, Held &h)
{
    bool anyExclusive = false;
    for (bool e : std::as_const(h.holders))
        anyExclusive = anyExclusive || e;
    if (h.holders.isEmpty()) {
        if (h.exclusive)
            advisory("pg_advisory_unlock", key);
        if (h.shared)
            advisory("pg_advisory_unlock_shared", key);
        h.exclusive = h.shared = false;
        return;
    }
    if (!anyExclusive && h.exclusive) {
        // The shared lock is taken before the exclusive one goes, so no other session can take the
        // key exclusively in between.
        if (!h.shared)
            h.shared = advisory("pg_try_advisory_lock_shared", key);
        advisory("pg_advisory_unlock", key);
        h.exclusive = false;
    }
}

void PgConnection::unlock(int holder, qint64 key)
{
    const auto h = held_.find(key);
    if (h == held_.end() || !h->holders.contains(holder))
        return;
    h->holders.remove(holder);
    byHolder_[holder].remove(key);
    // Comes after the holder is taken out, as settle works from those that remain.
    settle(key, *h);
    if (h->holders.isEmpty())
        held_.erase(h);
}

} // namespace db
