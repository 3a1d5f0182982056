/*
 * Works through the station's message queue in passes. Each pass opens the database if needed,
 * stamps a sign of life in the server's registry row, sends the open rows of the SMS table by
 * appending lines to an outbox file, and records in BadSend which kinds of sending failed. Errors
 * caught in these steps go to onDbError, which can set fatal_ to stop this and later passes, or
 * reopen_ to have the database closed after the pass. reported_ and voiceDone_ carry over between
 * passes, so that log messages and calls are not repeated.
 */
#include "tools/notifier/Notifier.h"

#include "common/SettingsStore.h"
#include "platform/db/Error.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>
#include <vector>

namespace notifier
{

namespace
{

// The longest a pass spends on the queue before it leaves the rest to the next pass, so the
// heartbeat stays fresh while a long queue drains.
constexpr qint64 QueueBudgetMs = 20000;

// A lock held by another program is expected to pass: the work waits for a later pass and the
// database is not reopened.
bool isLock(const db::DbError &e)
{
    return e.category() == db::ErrorCategory::RecordLocked || e.category() == db::ErrorCategory::TableBusy;
}

// A number one can call: some digit in it.
bool usablePhone(const QString &phone)
{
    for (const QChar c : phone) {
        if (c.isDigit())
            return true;
    }
    return false;
}

// An address a mail server could take: "name@domain" without blanks.
bool usableMail(const QString &mail)
{
    // indexOf gives -1 without an "@" and 0 when nothing stands before it, so one test refuses
    // both. "a@b" passes; "a@", "@b" and "a@b@c" do not.
    const qsizetype at = mail.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != mail.lastIndexOf(QLatin1Char('@')) || at == mail.size() - 1)
        return false;
    for (const QChar c : mail) {
        if (c.isSpace())
            return false;
    }
    return true;
}

} // namespace

QString outboxPath(const QString &stationFolder)
{
    return QDir(stationFolder).filePath(QStringLiteral("logs/notifier-outbox.txt"));
}

void logLine(const QString &message)
{
    QTextStream err(stderr);
    err << "SMS " << sys::Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << ": " << message
        << Qt::endl;
}

Notifier::Notifier(const QString &stationFolder, std::optional<QString> tablePassword)
    : folder_(stationFolder), password_(std::move(tablePassword)), outbox_(outboxPath(stationFolder))
{
}

Notifier::~Notifier()
{
    closeAll();
}

// False means a fatal error, after which further passes do nothing. Other trouble returns true, so
// the caller can go on with the next pass.
bool Notifier::runPass()
{
    if (!fatal_.isEmpty())
        return false;
    if (!ensureDatabase())
        return fatal_.isEmpty();
    // A failed open on an earlier pass leaves this flag set; without the reset, the database just
    // opened would be closed again after this pass.
    reopen_ = false;
    heartbeat();
    PassResult result;
    if (fatal_.isEmpty())
        processQueue(result);
    if (fatal_.isEmpty())
        updateBadSend(result);
    if (reopen_ || !fatal_.isEmpty())
        closeAll();
    return fatal_.isEmpty();
}

bool Notifier::ensureDatabase()
{
    if (db_)
        return true;
    try {
        db_ = db::Database::openFolder(QDir(folder_).filePath(QStringLiteral("VeskDB")));
        if (password_)
            db::Session::instance().setTablePassword(*password_);
        clear(QStringLiteral("database"));
        return true;
    } catch (const std::exception &e) {
        onDbError(QStringLiteral("database"), e);
        // If the step after opening fails, db_ must not stay set, or the next pass would take the
        // database as ready.
        closeAll();
        return false;
    }
}

void Notifier::openTable(db::Table &table, const QString &name)
{
    if (table.isOpen())
        return;
    table.setDatabase(db_);
    table.setTableName(name);
    table.open();
}

void Notifier::closeAll()
{
    for (db::Table *t : {&handlers_, &queue_, &store_}) {
        try {
            t->close();
        } catch (...) {
            // The database goes below and is opened afresh on the next pass; a failed close is of no use.
        }
    }
    db_.reset();
}

void Notifier::heartbeat()
{
    const QString topic = QStringLiteral("heartbeat");
    try {
        openTable(handlers_, QStringLiteral("HandlerList"));
        handlers_.refresh();
        std::vector<qint64> serverRows;
        for (handlers_.first(); !handlers_.eof(); handlers_.next()) {
            if (!handlers_.boolean(QStringLiteral("Handler")))
                serverRows.push_back(handlers_.rowId());
        }
        if (serverRows.empty()) {
            report(topic, QStringLiteral("в HandlerList нет строки сервера (Handler = false); "
                                         "отметка ALive_SMS не записана"));
            return;
        }
        bool written = false;
        for (const qint64 id : serverRows) {
            if (!handlers_.gotoRowId(id))
                continue;
            db::EditGuard guard(handlers_);
            try {
                handlers_.edit(); // re-reads the row
            } catch (const db::DbError &e) {
                if (e.category() == db::ErrorCategory::NotFound)
                    continue; // the server renewed the registry meanwhile
                if (!isLock(e))
                    throw;
                report(topic, QStringLiteral("строка сервера в HandlerList занята другой программой; "
                                             "отметка ALive_SMS будет записана на следующем проходе"));
                continue;
            }
            // The row may have changed between the scan and the edit, so the flag is tested again
            // on the re-read values; a row that now has Handler set gets no stamp.
            if (handlers_.boolean(QStringLiteral("Handler"))) {
                handlers_.cancel();
                continue;
            }
            handlers_.setValue(QStringLiteral("ALive_SMS"), sys::Clock::now());
            handlers_.post();
            written = true;
        }
        // When all rows were skipped the topic stays as it is: a lock reported above must not be
        // followed by a message that all is well.
        if (written)
            clear(topic);
    } catch (const std::exception &e) {
        db::cancelRow(handlers_);
        onDbError(topic, e);
    }
}

void Notifier::processQueue(PassResult &result)
{
    const QString topic = QStringLiteral("queue");
    // Handled rows get InPool set and so no longer fit the filter; a fixed list of ids keeps the
    // loop independent of that.
    std::vector<qint64> rows;
    try {
        if (!queue_.isOpen()) {
            openTable(queue_, QStringLiteral("SMS"));
            // Rows not yet handled; odd stored values are looked at again row by row.
            queue_.setFilter(QStringLiteral("coalesce(\"InPool\", 0) <> 1"));
        }
        queue_.refresh();
        for (queue_.first(); !queue_.eof(); queue_.next())
            rows.push_back(queue_.rowId());
        clear(topic);
    } catch (const std::exception &e) {
        onDbError(topic, e);
        result.complete = false;
        return;
    }
    QElapsedTimer spent;
    spent.start();
    for (const qint64 id : rows) {
        if (spent.elapsed() > QueueBudgetMs)
            break;
        const QString rowTopic = QStringLiteral("row:%1").arg(id);
        try {
            processRow(id, result);
        } catch (const std::exception &e) {
            db::cancelRow(queue_);
            onDbError(rowTopic, e);
            result.complete = false;
            if (!fatal_.isEmpty())
                return;
        }
    }
    // Calls and messages remembered for rows that are gone or handled are of no use any more.
    const auto queued = [&rows](qint64 id) { return std::find(rows.begin(), rows.end(), id) != rows.end(); };
    // `rows` still holds the ids not reached within the time limit, so what is remembered for them
    // survives.
    for (auto it = voiceDone_.begin(); it != voiceDone_.end();) {
        if (!queued(it.key()))
            it = voiceDone_.erase(it);
        else
            ++it;
    }
    const QString rowPrefix = QStringLiteral("row:");
    for (auto it = reported_.begin(); it != reported_.end();) {
        if (it.key().startsWith(rowPrefix) && !queued(it.key().mid(rowPrefix.size()).toLongLong()))
            it = reported_.erase(it);
        else
            ++it;
    }
}

void Notifier::processRow(qint64 rowId, PassResult &result)
{
    const QString topic = QStringLiteral("row:%1").arg(rowId);
    if (!queue_.gotoRowId(rowId) || queue_.boolean(QStringLiteral("InPool")))
        return;
    db::EditGuard guard(queue_);
    try {
        queue_.edit(); // takes the row and re-reads it: another copy may have sent it meanwhile
    } catch (const db::DbError &e) {
        if (isLock(e) || e.category() == db::ErrorCategory::NotFound)
            return; // the holder sends it, or the next pass does; a deleted row needs nothing
        throw;
    }
    // The test before the edit may have seen older values; this one sees the re-read row, so a row
    // handled by another copy is not sent twice.
    if (queue_.boolean(QStringLiteral("InPool"))) {
        queue_.cancel();
        return;
    }

    const QString phone = queue_.text(QStringLiteral("Phone")).trimmed();
    const QString mail = queue_.text(QStringLiteral("e_mail")).trimmed();
    const QString text = queue_.text(QStringLiteral("Text"));
    // A date is written for SMS and mail but none for a call, so a finished call is remembered by
    // this text instead. If Phone, EvDate, ObjRef or Text changes, the signature differs and the
    // call is due again.
    const QString signature = phone + QLatin1Char('\n') + queue_.text(QStringLiteral("EvDate")) +
                              QLatin1Char('\n') + queue_.text(QStringLiteral("ObjRef")) + QLatin1Char('\n') +
                              text;
    // An empty date means that the channel is still due. With both channels wanted, SMSDate filled
    // in and MailDate empty, only the mail is sent.
    const bool wantSms =
        queue_.boolean(QStringLiteral("SendSMS")) && queue_.isNull(QStringLiteral("SMSDate"));
    const bool wantMail =
        queue_.boolean(QStringLiteral("SendMsg")) && queue_.isNull(QStringLiteral("MailDate"));
    const bool wantVoice =
        queue_.boolean(QStringLiteral("CallVoice")) && voiceDone_.value(rowId) != signature;

    QStringList problems;
    bool smsFailed = false, mailFailed = false, voiceFailed = false;
    // Holds the channels that are due and have a usable address; a missing address fails its own
    // channel without holding back the others.
    std::vector<Channel> sending;
    if (wantSms) {
        if (usablePhone(phone))
            sending.push_back(Channel::Sms);
        else {
            smsFailed = true;
            problems << QStringLiteral("SMS без номера телефона");
        }
    }
    if (wantMail) {
        if (usableMail(mail))
            sending.push_back(Channel::Mail);
        else {
            mailFailed = true;
            problems << QStringLiteral("письмо без адреса e_mail");
        }
    }
    if (wantVoice) {
        if (usablePhone(phone))
            sending.push_back(Channel::Voice);
        else {
            voiceFailed = true;
            problems << QStringLiteral("звонок без номера телефона");
        }
    }

    const QDateTime now = sys::Clock::now();
    bool sent = false;
    if (!sending.empty()) {
        QStringList lines;
        for (const Channel c : sending)
            lines << Outbox::line(now, c, c == Channel::Mail ? mail : phone, text);
        QString error;
        sent = outbox_.append(lines, &error);
        if (!sent) {
            // The lines went to the outbox in one call with one result, so a failure counts for
            // each channel in it.
            for (const Channel c : sending) {
                smsFailed = smsFailed || c == Channel::Sms;
                mailFailed = mailFailed || c == Channel::Mail;
                voiceFailed = voiceFailed || c == Channel::Voice;
            }
            problems << QStringLiteral("отправка не удалась: %1").arg(error);
        }
    }
    // A failed call has no bit of its own and counts as a failed SMS. The flags add up over the
    // rows: a later success does not take back an earlier failure.
    result.smsFailed = result.smsFailed || smsFailed || voiceFailed;
    result.mailFailed = result.mailFailed || mailFailed;

    if (sent) {
        for (const Channel c : sending) {
            if (c == Channel::Sms)
                queue_.setValue(QStringLiteral("SMSDate"), now);
            else if (c == Channel::Mail)
                queue_.setValue(QStringLiteral("MailDate"), now);
            else
                voiceDone_.insert(rowId, signature);
        }
    }
    // Also true when no channel is due: such a row is marked as handled without sending anything.
    if (problems.isEmpty()) {
        queue_.setValue(QStringLiteral("InPool"), true);
        queue_.setValue(QStringLiteral("DT"), now);
        queue_.post();
        voiceDone_.remove(rowId);
        clear(topic);
        return;
    }
    // InPool is not set in either case, so the row comes up again and only its unfinished channels
    // are tried.
    if (sent)
        queue_.post(); // the channels that went out are not sent again
    else
        queue_.cancel();
    report(topic, QStringLiteral("строка SMS %1 (объект %2) оставлена в очереди: %3")
                      .arg(rowId)
                      .arg(queue_.text(QStringLiteral("ObjRef")), problems.join(QStringLiteral("; "))));
}

void Notifier::updateBadSend(const PassResult &result)
{
    const QString topic = QStringLiteral("badsend");
    const QString field = QStringLiteral("BadSend");
    // `set` holds the bits of what failed, `clearMask` those to take away. If only mail failed on
    // a complete pass, BadSendMail is set and BadSendSms is cleared. After an incomplete pass
    // clearMask is 0, so bits can be added but not removed.
    const int set = (result.mailFailed ? BadSendMail : 0) | (result.smsFailed ? BadSendSms : 0);
    const int clearMask = result.complete ? ((BadSendMail | BadSendSms) & ~set) : 0;
    try {
        if (!store_.isOpen())
            settings::openStore(store_, db_);
        store_.refresh();
        store_.first();
        if (store_.isEmpty())
            throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("в таблице Password нет строки"));
        int current = settings::integer(store_, field, 0);
        // Tried first on the values just read: when nothing would change, the row is not edited at
        // all.
        if (((current | set) & ~clearMask) == current) {
            clear(topic);
            return;
        }
        db::EditGuard guard(store_);
        try {
            store_.edit(); // re-reads the row: keep the other bits as they are now
        } catch (const db::DbError &e) {
            if (!isLock(e))
                throw;
            report(topic, QStringLiteral("строка настроек Password занята другой программой; "
                                         "BadSend будет записан на следующем проходе"));
            return;
        }
        // Computed afresh from the re-read row, since another program may have changed the field
        // after the first look; using the old value would undo that.
        current = settings::integer(store_, field, 0);
        const int wanted = (current | set) & ~clearMask;
        if (wanted == current) {
            store_.cancel();
        } else {
            store_.setValue(field, wanted);
            store_.post();
        }
        clear(topic);
    } catch (const std::exception &e) {
        db::cancelRow(store_);
        onDbError(topic, e);
    }
}

void Notifier::onDbError(const QString &topic, const std::exception &e)
{
    const auto *dbe = dynamic_cast<const db::DbError *>(&e);
    // The same password would be refused on later passes too, so this is fatal instead of being
    // retried. The text is kept in fatal_ and not logged here.
    if (dbe && dbe->category() == db::ErrorCategory::Password) {
        fatal_ = password_ ? QStringLiteral("пароль таблиц не подходит к базе %1: %2")
                                 .arg(QDir(folder_).filePath(QStringLiteral("VeskDB")), dbe->message())
                           : QStringLiteral("таблицы базы %1 защищены паролем, а пароль таблиц не задан "
                                            "(STATION_TABLE_PASSWORD или файл table-password в папке "
                                            "настроек): %2")
                                 .arg(QDir(folder_).filePath(QStringLiteral("VeskDB")), dbe->message());
        return;
    }
    if (dbe) {
        report(topic, QStringLiteral("%1 (%2)").arg(dbe->message(),
                                                    QString::fromLatin1(db::categoryName(dbe->category()))));
        // A lock leaves the tables open; any other database error marks them for closing and a
        // fresh start.
        if (!isLock(*dbe))
            reopen_ = true;
    } else {
        report(topic, QString::fromUtf8(e.what()));
        reopen_ = true;
    }
}

void Notifier::report(const QString &topic, const QString &message)
{
    // Passes repeat, so a lasting problem is logged once per topic and again only when its wording
    // changes.
    auto it = reported_.find(topic);
    if (it != reported_.end() && it.value() == message)
        return;
    reported_.insert(topic, message);
    logLine(message);
}

void Notifier::clear(const QString &topic)
{
    // Only a topic reported before can be logged as recovered; row topics are forgotten silently.
    if (reported_.remove(topic) > 0 && !topic.startsWith(QLatin1String("row:")))
        logLine(QStringLiteral("%1: снова в порядке").arg(topic));
}

} // namespace notifier
