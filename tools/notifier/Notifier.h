#pragma once
// The outside notifier's work: each pass refreshes the notifier heartbeat of the server's row of the
// station registry, sends the queued rows of the notification queue through the outbox and keeps
// the failure bits of the settings store. Every table problem is retried on the next pass; only a
// wrong or missing table password ends the program.
#include "platform/db/Table.h"
#include "tools/notifier/Outbox.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace notifier
{

// Failure bits of `BadSend` in the settings store.
inline constexpr int BadSendMail = 1;
inline constexpr int BadSendSms = 2;

// The outbox file under the station folder.
QString outboxPath(const QString &stationFolder);

// One line on standard error: "SMS <time>: <message>".
void logLine(const QString &message);

class Notifier
{
public:
    Notifier(const QString &stationFolder, std::optional<QString> tablePassword);
    ~Notifier();
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    // One pass. False when the notifier cannot go on (see fatalError()).
    bool runPass();
    QString fatalError() const { return fatal_; }

private:
    struct PassResult {
        bool complete = true; // every queued row was looked at (locked rows count as looked at)
        bool mailFailed = false;
        bool smsFailed = false;
    };

    bool ensureDatabase();
    void openTable(db::Table &table, const QString &name);
    void closeAll();
    void heartbeat();
    void processQueue(PassResult &result);
    void processRow(qint64 rowId, PassResult &result);
    void updateBadSend(const PassResult &result);
    // Logs the failure; a password error is fatal, a lock is left for the next pass, anything else
    // closes the tables so that the next pass opens them afresh.
    void onDbError(const QString &topic, const std::exception &e);

    // Messages on standard error, each repeated only when it changes; `clear` notes recovery.
    void report(const QString &topic, const QString &message);
    void clear(const QString &topic);

    QString folder_;
    std::optional<QString> password_;
    Outbox outbox_;
    std::shared_ptr<db::Database> db_;
    db::Table handlers_;
    db::Table queue_;
    db::Table store_;
    QString fatal_;
    bool reopen_ = false; // a table failed in this pass: open everything afresh on the next
    QHash<QString, QString> reported_;
    // Voice calls already made for rows still waiting for another channel (the queue has no date
    // field for calls): row id -> the row's content when it was called.
    QHash<qint64, QString> voiceDone_;
};

} // namespace notifier
