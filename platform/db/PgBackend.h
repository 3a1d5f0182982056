#pragma once
// The PostgreSQL implementation of the connection layer (libpq). One connection serves one schema
// (one shared folder). Statements are written as for SQLite (":Name", "?" and "?N" parameters,
// quoted names); they are translated once per text: parameters become $n, every value is sent as
// text, quoted names are folded to lower case as the server folds unquoted ones (so the programs'
// unquoted SQL finds the same tables), and "x COLLATE RU" becomes the engine's key ru_key(x).
// Record and table locks are session advisory locks on the lock keys, never waited for; since a
// session's advisory locks do not conflict among themselves, the connection keeps its own book of
// which holder (data set) holds which key, so two data sets of one program conflict as before.
#include "platform/db/Backend.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>

struct pg_conn;
struct pg_result;

namespace db
{

// A statement text as the server takes it.
struct PgSql {
    QByteArray text;           // with $n parameters
    QHash<QString, int> names; // ":Name" -> n
    int params = 0;
    bool readOnly = true; // a query that changes nothing (SELECT, VALUES, SHOW, ...)
    bool control = false; // BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE
};
PgSql translatePg(const QString &sql);
// The statements of a text, split at the semicolons outside literals, names and comments.
QStringList splitStatements(const QString &sql);
// Folds ASCII letters to lower case, as the server folds unquoted names.
QString foldName(const QString &name);
struct TableDef;
// The statements that make a table's primary key and indexes (with the comments that describe them).
QStringList pgIndexStatements(const TableDef &def);

class PgConnection final : public Connection
{
public:
    // Connects with a libpq connection string and makes `schema` the connection's only schema.
    // `create`: the schema and the engine's functions are made when missing (else NotFound);
    // `readOnly`: every transaction is read-only.
    PgConnection(const QString &connectionString, const QString &schema, bool create, bool readOnly);
    ~PgConnection() override;

    pg_conn *handle() const { return conn_; }
    QString schema() const { return schema_; }

    BackendKind kind() const override { return BackendKind::Postgres; }
    StatementPtr prepare(const QString &sql, bool cached = true) override;
    int exec(const QString &sql, const QVariantMap &params = {}, bool cached = true) override;
    void forEachStatement(const QString &sql, const std::function<void(Statement &)> &each) override;
    void clearStatements() override;
    int cachedStatements() const override { return int(prepared_.size()); }
    QString beginStatement() const override { return QStringLiteral("BEGIN"); }
    bool inTransaction() const override;
    bool execQuietly(const QString &sql) noexcept override;
    void setBusyTimeout(int ms) override;
    void setEngineTransaction(bool open) override { engineTransaction_ = open; }
    QString ruOrdered(const QString &expr) const override
    {
        return QStringLiteral("(ru_key(%1) COLLATE \"C\")").arg(expr);
    }
    QString orderTerm(const QString &expr, bool descending) const override
    {
        return expr + (descending ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" NULLS FIRST"));
    }
    QString distinct(const QString &a, const QString &b) const override
    {
        return QStringLiteral("%1 IS DISTINCT FROM %2").arg(a, b);
    }
    int openLockHolder() override;
    void closeLockHolder(int holder) override;
    bool tryLock(int holder, qint64 key, bool exclusive) override;
    void unlock(int holder, qint64 key) override;

    // The engine's comment on a column of a result ("CHAR(6)|Name": its declaration and its name as
    // given), cached per connection; empty for a column the engine did not make.
    QString commentOf(unsigned tableOid, int column);
    // Throws the DbError for a failed result (or a lost connection) with the server's message.
    [[noreturn]] void fail(pg_result *res, const QString &context = QString());
    // Runs a text of its own (no parameters, results dropped); throws on failure.
    void run(const QByteArray &sql);

    // Prepared statements by text (shared by every use at the same time: results are read whole).
    struct Prepared {
        QByteArray name;
        PgSql sql;
        quint64 lastUse = 0;
        quint64 session = 0; // the session it was prepared on (see session_)
    };
    std::shared_ptr<Prepared> prepared(const QString &sql);
    // Executes with text parameters; a failure inside a transaction undoes that statement only.
    pg_result *execute(const std::shared_ptr<Prepared> &p, const PgSql &sql,
                       const std::vector<QByteArray> &values, const std::vector<bool> &nulls);

private:
    void setUp(bool create, bool readOnly);
    // True when the session was lost and a new one made (nothing prepared, locks taken again).
    bool reconnectIfLost();
    bool advisory(const char *function, qint64 key);
    // Runs a statement once: the prepared one when it has a name, else its text with the values.
    pg_result *runOnce(const std::shared_ptr<Prepared> &p, const PgSql &sql,
                       const std::vector<const char *> &args);
    // Runs a statement in a savepoint of its own (inside a transaction) and releases it when the
    // statement succeeded; returns the statement's result (a failure leaves the savepoint to roll
    // back to). Throws when the savepoint cannot be made.
    pg_result *inSavepoint(const std::shared_ptr<Prepared> &p, const PgSql &sql,
                           const std::vector<const char *> &args);

    pg_conn *conn_ = nullptr;
    // Counts the sessions of the connection: a statement prepared on an earlier one (held by a
    // query or a cursor across a lost connection) is prepared again before it runs.
    quint64 session_ = 1;
    QString schema_;
    QHash<QString, std::shared_ptr<Prepared>> prepared_;
    quint64 clock_ = 0;
    quint64 nextName_ = 0;
    QHash<quint64, QString> declarations_;
    bool readOnly_ = false;
    bool engineTransaction_ = false;
    // The session was lost (its socket ended), whatever libpq's status says yet.
    bool broken_ = false;
    int lockTimeoutMs_ = 5000;

    // The lock book: per key, the holders and their modes, and what the session holds.
    struct Held {
        QHash<int, bool> holders; // holder -> exclusive
        bool shared = false;      // the session holds the shared advisory lock
        bool exclusive = false;   // the session holds the exclusive advisory lock
    };
    QHash<qint64, Held> held_;
    QHash<int, QSet<qint64>> byHolder_;
    int nextHolder_ = 1;
    void settle(qint64 key, Held &h);
};

} // namespace db
