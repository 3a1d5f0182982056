// Plain statements inside a transaction on both backends: one that fails (a key violation, a missing
// table or column, a bad value) fails alone and the transaction goes on with every other statement's
// work, also after many statements and between savepoints of nested scopes; on PostgreSQL a
// connection lost inside a transaction fails the statement and the commit, nothing half-done is
// kept, and the next use after the transaction connects again.
#include "BackendFixture.h"

#include "platform/db/Error.h"

using db::ErrorCategory;
using dbtest::Backend;
using dbtest::BackendTest;

namespace
{

class StatementInTransaction : public BackendTest
{
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (HasFatalFailure())
            return;
        db->createTable(dbtest::handlersDef());
    }
    int rows(const char *where = "1 = 1")
    {
        return open()
            ->scalar(QStringLiteral("SELECT count(*) FROM HandlerList WHERE %1").arg(QLatin1String(where)))
            .toInt();
    }
    void insert(int code)
    {
        db->exec(QStringLiteral("INSERT INTO HandlerList (Code, Name) VALUES (:PC, :PN)"),
                 {{QStringLiteral("PC"), code}, {QStringLiteral("PN"), QStringLiteral("р%1").arg(code)}});
    }
};

} // namespace

TEST_P(StatementInTransaction, AFailedStatementFailsAloneAndTheTransactionGoesOn)
{
    insert(1);
    struct Case {
        const char *what;
        QString sql;
        ErrorCategory category;
    };
    const Case cases[] = {
        {"key violation", QStringLiteral("INSERT INTO HandlerList (Code, Name) VALUES (1, 'дубль')"),
         ErrorCategory::KeyViolation},
        {"missing table", QStringLiteral("SELECT count(*) FROM NoSuchTable"), ErrorCategory::NotFound},
        {"missing column", QStringLiteral("UPDATE HandlerList SET NoSuchField = 1"), ErrorCategory::NotFound},
        {"update into a key violation", QStringLiteral("UPDATE HandlerList SET Code = 1 WHERE Code = 2"),
         ErrorCategory::KeyViolation},
    };
    db->begin();
    insert(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            db->exec(c.sql);
            ADD_FAILURE() << "the statement did not fail";
        } catch (const db::DbError &e) {
            EXPECT_EQ(e.category(), c.category) << e.message().toStdString();
        }
        // The work before the failure is still there, and the next statement runs.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM HandlerList WHERE Code = 2")).toInt(), 1);
    }
    // Many statements in one transaction, a failure among them and in a nested scope.
    for (int code = 10; code < 210; ++code)
        insert(code);
    {
        db::Transaction inner(*db);
        insert(300);
        EXPECT_THROW(insert(300), db::DbError);
        insert(301);
        inner.commit();
    }
    {
        db::Transaction undone(*db);
        insert(400);
    } // rolled back: its row alone goes
    db->commit();
    EXPECT_FALSE(db->transactionLost());
    EXPECT_EQ(rows(), 2 + 200 + 2);
    EXPECT_EQ(rows("Code = 400"), 0);
    EXPECT_EQ(rows("Name = 'дубль'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementInTransaction,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), dbtest::backendName);

class StatementInTransactionPg : public StatementInTransaction
{
};

TEST_P(StatementInTransactionPg, ALostConnectionFailsTheStatementAndTheCommitAndTheNextUseConnectsAgain)
{
    insert(1);
    db->begin();
    insert(2);
    QString why;
    ASSERT_TRUE(cluster->terminateSessions(dbname, &why)) << why.toStdString();
    for (int code : {3, 4}) {
        try {
            insert(code);
            ADD_FAILURE() << "a statement ran on a lost connection";
        } catch (const db::DbError &e) {
            EXPECT_EQ(e.category(), ErrorCategory::Io) << e.message().toStdString();
        }
    }
    EXPECT_THROW(db->commit(), db::DbError);
    EXPECT_FALSE(db->inTransaction());
    // Nothing of the lost transaction was kept; the connection is made again and works in a new one.
    EXPECT_EQ(rows(), 1);
    db->begin();
    insert(5);
    db->commit();
    EXPECT_EQ(rows(), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementInTransactionPg, ::testing::Values(Backend::Postgres),
                         dbtest::backendName);
