// The outside notifier "SMS" as the server sees it: started as a process on a station folder, it
// refreshes ALive_SMS, sends the queued rows into its outbox file, marks them and keeps BadSend.
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "support/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileInfoList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

const QString kPassword = QStringLiteral("Пароль-7");
// The starting heartbeat of the server row. A later value can only come from a refresh, so
// `serverAliveSms() > kLongAgo` means the notifier has reached the row.
const QDateTime kLongAgo(QDate(2001, 1, 1), QTime(0, 0));
// Limits each single wait, not a whole test; a test with four waits may take four times as long
// before it fails.
constexpr int DeadlineMs = 10000;

// One line of the outbox, split at its tabs. Equality leaves out the time, which a test cannot
// foretell, so expected lines are written with an empty one and still match in count().
struct OutLine {
    QString time, channel, address, text;
    bool operator==(const OutLine &o) const
    {
        return channel == o.channel && address == o.address && text == o.text;
    }
};

// Where a run gets the table password. Only Env changes the environment; for File the test writes
// the file itself before the start.
enum class PasswordVia { Env, File, None };

// Copies a closed station folder file by file.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir src(from);
    // Hidden entries are copied too, while "." and ".." are left out, as following them would
    // never end. QFile::copy does not overwrite, so the target must not hold these files yet. The
    // first failure ends the whole copy.
    for (const QFileInfo &fi : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = QDir(to).filePath(fi.fileName());
        if (fi.isDir() ? !copyTree(fi.filePath(), target) : !QFile::copy(fi.filePath(), target))
            return false;
    }
    return true;
}

// Building a station folder takes seconds; every test starts from a copy of one built once.
QString templateStation()
{
    // Lives until the test program ends, so later tests can still copy from it. `built` is set
    // only after the folder is complete: if building throws, the next test tries again.
    static QTemporaryDir dir;
    static bool built = false;
    const QString root = dir.filePath(QStringLiteral("station"));
    if (!built) {
        station::createStationFolder(root, kPassword);
        built = true;
    }
    return root;
}

// Gives each test a station copy and a configuration folder of its own. The test and the notifier
// process meet only through the files: the test writes rows through `vesk_`, starts the process
// and polls the tables and the outbox for the effect. Nothing tells the test that a pass is over,
// hence the waiting helpers.
class NotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        root_ = tmp_.filePath(QStringLiteral("station"));
        config_ = tmp_.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(config_));
        ASSERT_TRUE(copyTree(templateStation(), root_));
        // The order matters: the copy is finished before the database is opened, and the session
        // has the password by then.
        db::Session::instance().setTablePassword(kPassword);
        vesk_ = db::Database::openFolder(QDir(root_).filePath(QStringLiteral("VeskDB")));
        program_ = testsupport::program(QStringLiteral("SMS"));
        // A program that was not built is reported as such here instead of as a failed start in
        // every test.
        ASSERT_TRUE(QFileInfo::exists(program_)) << "build the SMS program first: " << qPrintable(program_);
    }

    void TearDown() override
    {
        // The processes end first, so none still works in the folder while the database is closed
        // and the directory removed.
        for (QProcess *p : {&proc_, &second_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        // The read-only case may have failed before giving the write permission back; without it
        // the temporary directory could not delete what is in the folder.
        QFile::setPermissions(logsFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        vesk_.reset();
        db::Session::instance().clearTablePassword();
    }

    QString logsFolder() const { return QDir(root_).filePath(QStringLiteral("logs")); }
    QString outboxFile() const { return QDir(logsFolder()).filePath(QStringLiteral("notifier-outbox.txt")); }
    QString passwordFile() const { return QDir(config_).filePath(QStringLiteral("table-password")); }

    // The environment of a notifier under test. Both processes of a test get the same folders,
    // which is what lets a second copy meet the first, while the runtime folder inside `tmp_`
    // keeps other tests apart.
    QProcessEnvironment environment(PasswordVia via, const QString &password) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A password set in the shell of whoever runs the tests would otherwise reach the File and
        // None runs and make them pass or fail wrongly.
        env.remove(QStringLiteral("STATION_TABLE_PASSWORD"));
        env.insert(QStringLiteral("STATION_HOME"), root_);
        env.insert(QStringLiteral("STATION_CONFIG_DIR"), config_);
        env.insert(QStringLiteral("STATION_RUNTIME_DIR"), tmp_.filePath(QStringLiteral("run")));
        // A hundredth of DeadlineMs, which leaves room for many passes within one wait.
        env.insert(QStringLiteral("STATION_NOTIFIER_PERIOD_MS"), QStringLiteral("100"));
        if (via == PasswordVia::Env)
            env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), password);
        return env;
    }

    // A failed ASSERT here leaves only this helper, not the calling test, which then fails at its
    // next wait.
    void start(QProcess &p, PasswordVia via = PasswordVia::Env, const QString &password = kPassword)
    {
        p.setProcessEnvironment(environment(via, password));
        p.setWorkingDirectory(root_);
        p.start(program_, {});
        ASSERT_TRUE(p.waitForStarted(DeadlineMs)) << qPrintable(p.errorString());
    }
    void start(PasswordVia via = PasswordVia::Env, const QString &password = kPassword)
    {
        start(proc_, via, password);
    }

    void writePasswordFile(const QString &password, QFile::Permissions perms)
    {
        QFile f(passwordFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written as UTF-8 with a line end, as an editor would leave it, so the reader has to cope
        // with the newline.
        f.write(password.toUtf8() + '\n');
        f.close();
        // Set explicitly after writing, so the mode is exactly the one asked for, whatever the
        // umask gave the new file.
        ASSERT_TRUE(QFile::setPermissions(passwordFile(), perms));
    }

    // What the notifier said on standard error so far.
    std::string log()
    {
        // Reading takes the bytes out of the process, so they are collected in `log_`; a second
        // call still returns the earlier text. Covers `proc_` only, not `second_`.
        log_ += QString::fromUtf8(proc_.readAllStandardError());
        return log_.toStdString();
    }

    // Polls `done` until it holds or the deadline passes (or the notifier has ended).
    bool waitUntil(const std::function<bool()> &done, int ms = DeadlineMs)
    {
        QDeadlineTimer deadline(ms);
        while (true) {
            if (done())
                return true;
            // Asked once more before giving up: the condition may have come true after the check
            // above, for instance when the notifier wrote its row and then ended. An ended process
            // stops the wait early instead of using up the deadline.
            if (deadline.hasExpired() || proc_.state() == QProcess::NotRunning)
                return done();
            // QProcess learns of output and of the end of its process through the event loop;
            // without this call state() could stay at Running after the notifier had gone.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(30);
        }
    }

    // Waits until the heartbeat has changed twice: at least one whole pass ran after the call.
    bool waitForWholePass()
    {
        // One change is not enough, since it may belong to a pass that was already under way. If
        // the call comes in the middle of pass 5, the heartbeats of passes 6 and 7 are awaited,
        // and pass 6 then lies wholly after the call.
        for (int i = 0; i < 2; ++i) {
            const QDateTime before = serverAliveSms();
            if (!waitUntil([&] { return serverAliveSms() > before; }))
                return false;
        }
        return true;
    }

    // --- tables -------------------------------------------------------------------------------

    void addRegistryRow(bool handler, const QDateTime &aliveSms)
    {
        // `handler` tells the two kinds of row apart: true is a workstation's, false the server's.
        // registryAliveSms() and serverRowId() find their row by the same flag.
        db::Table t(vesk_, QStringLiteral("HandlerList"));
        t.open();
        t.append();
        t.setValue(QStringLiteral("Handler"), handler);
        t.setValue(QStringLiteral("WorkStation"), handler ? QStringLiteral("WS1") : QStringLiteral("SERVER"));
        t.setValue(QStringLiteral("ApplName"),
                   handler ? QStringLiteral("WorkStation_WS1") : QStringLiteral("Halvorne_SERVER"));
        t.setValue(QStringLiteral("StartAppl"), QDateTime::currentDateTime());
        t.setValue(QStringLiteral("ALive_SMS"), aliveSms);
        t.post();
    }
    void addServerRow(const QDateTime &aliveSms = kLongAgo) { addRegistryRow(false, aliveSms); }

    // Takes the first row of the kind asked for, so a test should add no more than one of each.
    // With no such row the time is invalid. The table is opened anew for each call, as the other
    // process changes it between polls.
    QDateTime registryAliveSms(bool handler)
    {
        db::Table t(vesk_, QStringLiteral("HandlerList"));
        t.open();
        for (t.first(); !t.eof(); t.next()) {
            if (t.boolean(QStringLiteral("Handler")) == handler)
                return t.dateTime(QStringLiteral("ALive_SMS"));
        }
        return {};
    }
    QDateTime serverAliveSms() { return registryAliveSms(false); }
    qint64 serverRowId()
    {
        db::Table t(vesk_, QStringLiteral("HandlerList"));
        t.open();
        for (t.first(); !t.eof(); t.next()) {
            if (!t.boolean(QStringLiteral("Handler")))
                return t.rowId();
        }
        // Stands for no server row; updateRow() then fails at its search if no row has this id.
        return 0;
    }

    // A queue row as the event classification writes it; `fields` override the defaults.
    qint64 queueRow(const QVariantMap &fields)
    {
        // The defaults ask for no channel and hold no address, so a test's own fields alone decide
        // what is to be sent.
        QVariantMap all{{QStringLiteral("ObjRef"), 12},
                        {QStringLiteral("Event"), QStringLiteral("E130")},
                        {QStringLiteral("EvType"), QStringLiteral("0001")},
                        {QStringLiteral("EvDate"), QDateTime::currentDateTime()},
                        {QStringLiteral("Text"), QStringLiteral("12:Склад 17.12.2026 10:00 Тревога")}};
        // insert() replaces the value of an existing key: a test that passes `Text` gets its own
        // text, and the other four defaults stay.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            all.insert(it.key(), it.value());
        db::Table t(vesk_, QStringLiteral("SMS"));
        t.open();
        t.append();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            t.setValue(it.key(), it.value());
        t.post();
        return t.rowId();
    }

    QVariant queueValue(qint64 rowId, const QString &field)
    {
        db::Table t(vesk_, QStringLiteral("SMS"));
        t.open();
        if (!t.gotoRowId(rowId))
            return QStringLiteral("<row gone>");
        return t.value(field);
    }
    // InPool marks a row as finished with, not as partly sent: a row whose SMS has gone but whose
    // mail has no address still reads false.
    bool handled(qint64 rowId) { return queueValue(rowId, QStringLiteral("InPool")).toBool(); }

    // Edits a row as an operator would; the notifier may hold it for a moment.
    void updateRow(const QString &table, qint64 rowId, const QVariantMap &fields)
    {
        db::Table t(vesk_, table);
        t.open();
        ASSERT_TRUE(t.gotoRowId(rowId));
        QDeadlineTimer deadline(DeadlineMs);
        while (true) {
            try {
                // Takes the row's lock or throws. Only a lock held by someone else is worth
                // another try, every 20 ms up to the deadline; any other error fails the test at
                // once.
                t.edit();
                break;
            } catch (const db::DbError &e) {
                ASSERT_EQ(e.category(), db::ErrorCategory::RecordLocked);
                ASSERT_FALSE(deadline.hasExpired()) << "row stays locked";
                QThread::msleep(20);
            }
        }
        // Set only once the lock is held, so the values go into the row as it is now and not over
        // a change the notifier was just making.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            t.setValue(it.key(), it.value());
        t.post();
    }

    // The failed channels as bits in the first row of the settings table: 1 for mail, 2 for SMS
    // and voice, 3 for both. A null field counts as 0, so a store never written to reads as no
    // failure.
    int badSend()
    {
        db::Table t(vesk_, QStringLiteral("Password"));
        t.open();
        t.first();
        return t.isNull(QStringLiteral("BadSend")) ? 0 : t.integer(QStringLiteral("BadSend"));
    }

    QList<OutLine> outbox() const
    {
        QList<OutLine> out;
        QFile f(outboxFile());
        // No file yet means nothing sent, not an error; tests compare the size of the list.
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &raw : lines) {
            // The line end after the last line leaves an empty piece behind, which is not a line.
            if (raw.isEmpty())
                continue;
            const QStringList parts = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            // Four fields mean exactly three tabs. A tab left inside a message text would give
            // five parts, and the line is then kept under a marker channel, so that it still
            // counts and shows up in a comparison.
            if (parts.size() != 4) {
                out.push_back({QString(), QStringLiteral("<bad line>"), QString(), QString::fromUtf8(raw)});
                continue;
            }
            out.push_back({parts[0], parts[1], parts[2], parts[3]});
        }
        return out;
    }

    // Declared first and so destroyed last: the process objects and the database handle are gone
    // before the directory is deleted.
    QTemporaryDir tmp_;
    QString root_, config_, program_;
    std::shared_ptr<db::Database> vesk_;
    QProcess proc_, second_;
    QString log_;
};

// Addresses the notifier accepts: a number with digits and a mail address with an at sign. The
// tests for missing addresses break just these two conditions.
const QString kPhone = QStringLiteral("+380501112233");
const QString kMail = QStringLiteral("guard@example.org");

QString field(const char *name)
{
    return QString::fromLatin1(name);
}

// ---------------------------------------------------------------------------------------------

TEST_F(NotifierTest, RefreshesTheServerRowHeartbeatAgainAndAgain)
{
    addServerRow();
    addRegistryRow(true, QDateTime()); // a workstation's row is not the notifier's
    const QDateTime started = QDateTime::currentDateTime();
    start();
    QDateTime first;
    // The first wait shows that the heartbeat is written, the second that it goes on. A notifier
    // that wrote it only at its start would pass the first and fail the second.
    ASSERT_TRUE(waitUntil([&] {
        first = serverAliveSms();
        return first > kLongAgo;
    })) << log();
    // The second of slack lets a stored time pass that was rounded down below `started`.
    EXPECT_GE(first, started.addSecs(-1)); // the time of the pass, not some stored value
    ASSERT_TRUE(waitUntil([&] { return serverAliveSms() > first; })) << "refreshed once only\n" << log();
    EXPECT_FALSE(registryAliveSms(true).isValid());
}

// Queues one row for each combination of channels before the start, lets the notifier finish them
// and run one more pass, then compares the outbox as a bag of lines, since the order between rows
// is not part of the check.
TEST_F(NotifierTest, SendsQueuedRowsThroughTheOutboxOnceAndMarksThem)
{
    struct Case {
        const char *name;
        QVariantMap fields;
        QList<OutLine> lines; // channel, address, text
        bool smsDate, mailDate;
    };
    // Has to stay equal to the default text in queueRow(), which the rows without a `Text` of
    // their own carry.
    const QString text = QStringLiteral("12:Склад 17.12.2026 10:00 Тревога");
    // Voice has no date field checked here, so both flags are false for it. The row that asks for
    // no channel yields no line but must still be marked. In the last row the tab becomes one
    // space and the carriage return and line feed one each, hence two spaces before the last
    // words.
    const QList<Case> cases = {
        {"SMS",
         {{field("SendSMS"), true}, {field("Phone"), kPhone}},
         {{{}, "SMS", kPhone, text}},
         true,
         false},
        {"mail",
         {{field("SendMsg"), true}, {field("e_mail"), kMail}},
         {{{}, "mail", kMail, text}},
         false,
         true},
        {"voice",
         {{field("CallVoice"), true}, {field("Phone"), kPhone}},
         {{{}, "voice", kPhone, text}},
         false,
         false},
        {"all three",
         {{field("SendSMS"), true},
          {field("SendMsg"), true},
          {field("CallVoice"), true},
          {field("Phone"), kPhone},
          {field("e_mail"), kMail}},
         {{{}, "SMS", kPhone, text}, {{}, "mail", kMail, text}, {{}, "voice", kPhone, text}},
         true,
         true},
        {"no channel asked", {{field("Phone"), kPhone}, {field("e_mail"), kMail}}, {}, false, false},
        {"text with tab and line ends",
         {{field("SendSMS"), true},
          {field("Phone"), kPhone},
          {field("Text"), QStringLiteral("12:Склад\tвход\r\nзона 3")}},
         {{{}, "SMS", kPhone, QStringLiteral("12:Склад вход  зона 3")}},
         true,
         false},
    };
    addServerRow();
    // Runs parallel to `cases`: the row of cases[i] has the id ids[i], which the last loop relies
    // on.
    std::vector<qint64> ids;
    for (const Case &c : cases)
        ids.push_back(queueRow(c.fields));
    start();
    ASSERT_TRUE(waitUntil([&] {
        for (qint64 id : ids) {
            if (!handled(id))
                return false;
        }
        return true;
    })) << log();
    ASSERT_TRUE(waitForWholePass()) << log(); // a chance to send anything twice

    // Equal lines are expected more than once. The "SMS" and "all three" rows both give the same
    // SMS line, so its count must be 2; the cases together make 1 + 1 + 1 + 3 + 0 + 1 = 7 lines.
    // The size check finds lines too many, the counts find lines lost or doubled.
    QList<OutLine> expected;
    for (const Case &c : cases)
        expected += c.lines;
    const QList<OutLine> got = outbox();
    EXPECT_EQ(got.size(), expected.size());
    for (const OutLine &l : expected)
        EXPECT_EQ(got.count(l), expected.count(l))
            << "line " << qPrintable(l.channel) << " " << qPrintable(l.text);
    for (const OutLine &l : got)
        EXPECT_TRUE(QDateTime::fromString(l.time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid())
            << l.time.toStdString();

    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const qint64 id = ids[size_t(i)];
        // DT is set on every finished row, even the one that had nothing to send; the other two
        // dates only where that channel was used.
        EXPECT_TRUE(queueValue(id, field("DT")).toDateTime().isValid());
        EXPECT_EQ(queueValue(id, field("SMSDate")).toDateTime().isValid(), cases[i].smsDate);
        EXPECT_EQ(queueValue(id, field("MailDate")).toDateTime().isValid(), cases[i].mailDate);
    }
    EXPECT_EQ(badSend(), 0);
}

// One case of a row that cannot go out, with the fields that mend it and the bit of BadSend it
// must raise.
struct MissingAddress {
    const char *name;
    QVariantMap bad;    // the row that cannot be sent
    QVariantMap repair; // what makes it sendable
    QVariantMap good;   // a row of the other channel, sent meanwhile
    int bit;
};

class NotifierMissingAddressTest : public NotifierTest, public ::testing::WithParamInterface<MissingAddress>
{
};

TEST_P(NotifierMissingAddressTest, SetsTheChannelBitKeepsTheRowAndClearsTheBitOnceItIsSent)
{
    const MissingAddress &c = GetParam();
    addServerRow();
    // Queued before the bad row, on the other channel. Its success must neither clear the bad
    // row's bit nor be held up by it.
    const qint64 good = queueRow(c.good);
    const qint64 bad = queueRow(c.bad);
    start();
    ASSERT_TRUE(waitUntil([&] { return badSend() == c.bit; })) << log();
    ASSERT_TRUE(waitUntil([&] { return handled(good); })) << log();
    // Gives the notifier the chance to do wrong before the checks: send the good row again, mark
    // the bad one or raise the second bit.
    ASSERT_TRUE(waitForWholePass()) << log();
    EXPECT_EQ(badSend(), c.bit); // the other channel's bit stays clear
    EXPECT_FALSE(handled(bad));
    EXPECT_EQ(outbox().size(), 1); // the good row only

    updateRow(QStringLiteral("SMS"), bad, c.repair);
    // Marking the row and clearing the bit are awaited separately, because they are writes to two
    // tables and the second may come a little later.
    ASSERT_TRUE(waitUntil([&] { return handled(bad); })) << log();
    ASSERT_TRUE(waitUntil([&] { return badSend() == 0; })) << log();
    EXPECT_EQ(outbox().size(), 2);
}

// A missing phone and one without a digit count alike, for SMS and for calls, and raise bit 2; a
// missing mail address and one without an at sign raise bit 1. One mail row does have a phone,
// which must not stand in for the address. The names become part of the test names, so they have
// to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotifierMissingAddressTest,
    ::testing::Values(MissingAddress{"SmsWithoutPhone",
                                     {{field("SendSMS"), true}},
                                     {{field("Phone"), kPhone}},
                                     {{field("SendMsg"), true}, {field("e_mail"), kMail}},
                                     2},
                      MissingAddress{"SmsToANumberWithoutDigits",
                                     {{field("SendSMS"), true}, {field("Phone"), QStringLiteral("нет")}},
                                     {{field("Phone"), kPhone}},
                                     {{field("SendMsg"), true}, {field("e_mail"), kMail}},
                                     2},
                      MissingAddress{"CallWithoutPhone",
                                     {{field("CallVoice"), true}},
                                     {{field("Phone"), kPhone}},
                                     {{field("SendMsg"), true}, {field("e_mail"), kMail}},
                                     2},
                      MissingAddress{"MailWithoutAddress",
                                     {{field("SendMsg"), true}, {field("Phone"), kPhone}},
                                     {{field("e_mail"), kMail}},
                                     {{field("SendSMS"), true}, {field("Phone"), kPhone}},
                                     1},
                      MissingAddress{
                          "MailToAnAddressWithoutAt",
                          {{field("SendMsg"), true}, {field("e_mail"), QStringLiteral("guard.example.org")}},
                          {{field("e_mail"), kMail}},
                          {{field("SendSMS"), true}, {field("Phone"), kPhone}},
                          1}),
    [](const ::testing::TestParamInfo<MissingAddress> &info) { return std::string(info.param.name); });

TEST_F(NotifierTest, ARowHalfSentSendsOnlyTheMissingChannelLater)
{
    addServerRow();
    // Has a phone but no mail address: the SMS can go, the mail raises bit 1, and the row stays in
    // the queue because one of its two channels is open.
    const qint64 id =
        queueRow({{field("SendSMS"), true}, {field("SendMsg"), true}, {field("Phone"), kPhone}});
    start();
    ASSERT_TRUE(waitUntil([&] { return badSend() == 1; })) << log();
    ASSERT_TRUE(waitForWholePass()) << log();
    EXPECT_FALSE(handled(id));
    // This date is the row's memory of the part already done; the row itself is not marked yet,
    // but the SMS must not be repeated.
    EXPECT_TRUE(queueValue(id, field("SMSDate")).toDateTime().isValid());
    EXPECT_EQ(outbox().size(), 1) << "the SMS went out once, not at every pass";

    updateRow(QStringLiteral("SMS"), id, {{field("e_mail"), kMail}});
    ASSERT_TRUE(waitUntil([&] { return handled(id) && badSend() == 0; })) << log();
    const QList<OutLine> got = outbox();
    ASSERT_EQ(got.size(), 2);
    // The position shows the order of sending: the SMS from the first passes comes first, the mail
    // is added after the repair.
    EXPECT_EQ(got[0].channel, "SMS");
    EXPECT_EQ(got[1].channel, "mail");
}

// Three ways to keep the outbox file from being opened: no right to create it, no folder to hold
// it, or a folder in its place.
enum class Blocked { ReadOnlyFolder, LogsIsAFile, OutboxIsAFolder };

class NotifierUnwritableOutboxTest : public NotifierTest, public ::testing::WithParamInterface<Blocked>
{
};

// Blocks the outbox before the start, checks that nothing is lost or marked as sent, then removes
// the obstacle while the notifier runs and expects the same rows to go out without a restart.
TEST_P(NotifierUnwritableOutboxTest, SetsBothBitsKeepsTheRowsAndRecovers)
{
    const QString logs = logsFolder();
    switch (GetParam()) {
    case Blocked::ReadOnlyFolder: {
        ASSERT_TRUE(QFile::setPermissions(logs, QFile::ReadOwner | QFile::ExeOwner));
        // Root is not bound by the folder's mode, so the block would have no effect and the test
        // would fail for the wrong reason. Writing a trial file finds that out, and the case is
        // skipped.
        QFile probe(QDir(logs).filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            GTEST_SKIP() << "this account writes into read-only folders (root)";
        }
        break;
    }
    case Blocked::LogsIsAFile: {
        // The folder has to go first, since a file cannot take its name while it exists.
        ASSERT_TRUE(QDir(logs).removeRecursively());
        QFile f(logs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        break;
    }
    case Blocked::OutboxIsAFolder:
        ASSERT_TRUE(QDir().mkpath(outboxFile()));
        break;
    }
    addServerRow();
    const qint64 sms = queueRow({{field("SendSMS"), true}, {field("Phone"), kPhone}});
    const qint64 mail = queueRow({{field("SendMsg"), true}, {field("e_mail"), kMail}});
    start();
    // One row per channel fails, so both bits are up: 1 for the mail plus 2 for the SMS.
    ASSERT_TRUE(waitUntil([&] { return badSend() == 3; })) << log();
    EXPECT_FALSE(handled(sms));
    EXPECT_FALSE(handled(mail));
    // A date set before the line is really written would make the notifier pass over that channel
    // after the recovery, and the message would be lost.
    EXPECT_FALSE(queueValue(sms, field("SMSDate")).toDateTime().isValid());
    EXPECT_FALSE(queueValue(mail, field("MailDate")).toDateTime().isValid());
    EXPECT_EQ(proc_.state(), QProcess::Running);

    switch (GetParam()) {
    case Blocked::ReadOnlyFolder:
        ASSERT_TRUE(QFile::setPermissions(logs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        break;
    case Blocked::LogsIsAFile:
        // Only the obstacle is removed. The logs folder is not put back by the test, so the outbox
        // can appear only if the notifier creates the folder itself.
        ASSERT_TRUE(QFile::remove(logs));
        break;
    case Blocked::OutboxIsAFolder:
        ASSERT_TRUE(QDir(outboxFile()).removeRecursively());
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return handled(sms) && handled(mail) && badSend() == 0; })) << log();
    EXPECT_EQ(outbox().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Outbox, NotifierUnwritableOutboxTest,
                         ::testing::Values(Blocked::ReadOnlyFolder, Blocked::LogsIsAFile,
                                           Blocked::OutboxIsAFolder),
                         [](const ::testing::TestParamInfo<Blocked> &info) {
                             switch (info.param) {
                             case Blocked::ReadOnlyFolder:
                                 return std::string("ReadOnlyFolder");
                             case Blocked::LogsIsAFile:
                                 return std::string("LogsIsAFile");
                             case Blocked::OutboxIsAFolder:
                                 return std::string("OutboxIsAFolder");
                             }
                             // Reached only by a value outside the enumeration; the function needs
                             // a result on that path too.
                             return std::string();
                         });

// Holds the two rows the notifier writes its own state to and checks that sending goes on
// regardless, then that both writes are made up for after the release.
TEST_F(NotifierTest, LockedServerAndSettingsRowsAreRetriedNotWaitedOn)
{
    addServerRow();
    db::Table server(vesk_, QStringLiteral("HandlerList"));
    server.open();
    // The server's row is the only one in the table here, so the first row is the right one.
    server.first();
    // Keeps the row locked from this process until cancel() below.
    server.edit();
    db::Table settings(vesk_, QStringLiteral("Password"));
    settings.open();
    settings.first();
    settings.edit();

    const qint64 good = queueRow({{field("SendSMS"), true}, {field("Phone"), kPhone}});
    // Has no phone and so calls for bit 2, which cannot be stored while the settings row is
    // locked.
    const qint64 bad = queueRow({{field("SendSMS"), true}});
    start();
    ASSERT_TRUE(waitUntil([&] { return handled(good); })) << log();
    // Several more passes go by while the locks are held; the queue keeps moving.
    const qint64 later = queueRow({{field("SendMsg"), true}, {field("e_mail"), kMail}});
    ASSERT_TRUE(waitUntil([&] { return handled(later); })) << log();
    EXPECT_EQ(proc_.state(), QProcess::Running);
    // Both values are still the old ones, which proves that the locks held throughout and that the
    // rows above were sent without them.
    EXPECT_EQ(serverAliveSms(), kLongAgo);
    EXPECT_EQ(badSend(), 0);

    // Gives the rows up without writing, so whatever changes in them from here on is the
    // notifier's work.
    server.cancel();
    settings.cancel();
    ASSERT_TRUE(waitUntil([&] { return serverAliveSms() > kLongAgo; })) << log();
    // The failure found during the lock is not forgotten: the bit appears although no new row was
    // queued.
    ASSERT_TRUE(waitUntil([&] { return badSend() == 2; })) << log();
    EXPECT_FALSE(handled(bad));
}

TEST_F(NotifierTest, OddRowsDoNotStopTheQueue)
{
    addServerRow();
    // Rows another tool wrote around the engine: wrong types in every field.
    vesk_->exec(QStringLiteral("INSERT INTO SMS (ObjRef, EvDate, Phone, e_mail, SendSMS, SendMsg, CallVoice, "
                               "Text, SMSDate, InPool) VALUES ('abc', 'не дата', 12345, X'00FF', 'yes', 7, "
                               "-1, X'FFFE00', 'вчера', 'maybe')"));
    // An object number beyond 32 bits, a phone with spaces and brackets, and no text at all.
    vesk_->exec(QStringLiteral("INSERT INTO SMS (ObjRef, SendSMS, Phone, Text) VALUES (99999999999, 1, "
                               "'+380 (44) 123-45-67', NULL)"));
    // Queued after the odd rows, so it is reached only if they do not stop the pass.
    const qint64 good = queueRow({{field("SendSMS"), true}, {field("Phone"), kPhone}});
    start();
    ASSERT_TRUE(waitUntil([&] { return handled(good); })) << log();
    ASSERT_TRUE(waitForWholePass()) << log();
    EXPECT_EQ(proc_.state(), QProcess::Running);
    const QList<OutLine> got = outbox();
    // What becomes of the odd rows is left open. The good one must go out exactly once, and
    // whatever else is in the outbox must still be a line of four fields.
    EXPECT_EQ(got.count({{}, "SMS", kPhone, QStringLiteral("12:Склад 17.12.2026 10:00 Тревога")}), 1);
    for (const OutLine &l : got)
        EXPECT_NE(l.channel, "<bad line>") << l.text.toStdString();
}

TEST_F(NotifierTest, EndsWithExitCodeZeroOnSigterm)
{
    addServerRow();
    start();
    // The first heartbeat shows that the notifier is past its start, so the signal meets a working
    // program and not one still loading.
    ASSERT_TRUE(waitUntil([&] { return serverAliveSms() > kLongAgo; })) << log();
    proc_.terminate(); // SIGTERM
    ASSERT_TRUE(proc_.waitForFinished(DeadlineMs)) << log();
    // A process killed by the signal would report CrashExit; a normal exit shows that it caught
    // SIGTERM and closed by itself.
    EXPECT_EQ(proc_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc_.exitCode(), 0) << log();
}

TEST_F(NotifierTest, ASecondCopyOnTheSameFolderLeavesAtOnce)
{
    addServerRow();
    start();
    // Makes sure that `proc_` is the one in charge before the second copy starts; otherwise either
    // of them might be the one to leave.
    ASSERT_TRUE(waitUntil([&] { return serverAliveSms() > kLongAgo; })) << log();
    start(second_);
    ASSERT_TRUE(second_.waitForFinished(DeadlineMs));
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    // Finding another copy at work is not a failure, unlike a refused password, which ends with 1.
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_EQ(proc_.state(), QProcess::Running);
    // The first copy must not only live on but still send, so one more row is put through it.
    const qint64 id = queueRow({{field("SendSMS"), true}, {field("Phone"), kPhone}});
    ASSERT_TRUE(waitUntil([&] { return handled(id); })) << log();
}

// Runs the notifier once per case on the same station, so each round first undoes what the last
// one left: the password file, the heartbeat and the collected log.
TEST_F(NotifierTest, TablePasswordComesFromTheEnvironmentOrAPrivateFile)
{
    struct Case {
        const char *name;
        PasswordVia via;
        QString password;
        QFile::Permissions filePerms;
        bool runs;
    };
    // The only file mode accepted here; one more read permission, for the group or for others, is
    // enough to have the file refused.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QList<Case> cases = {
        {"environment", PasswordVia::Env, kPassword, {}, true},
        {"owner-only file", PasswordVia::File, kPassword, ownerOnly, true},
        {"file the group may read", PasswordVia::File, kPassword, ownerOnly | QFile::ReadGroup, false},
        {"file anyone may read", PasswordVia::File, kPassword, ownerOnly | QFile::ReadOther, false},
        {"no password at all", PasswordVia::None, QString(), {}, false},
        {"wrong password", PasswordVia::Env, QStringLiteral("не тот"), {}, false},
    };
    addServerRow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file left from the case before would hand a password to the runs that must have none.
        QFile::remove(passwordFile());
        if (c.via == PasswordVia::File)
            writePasswordFile(c.password, c.filePerms);
        // Back to the starting value, or the heartbeat of an earlier run would pass for one of
        // this run.
        updateRow(QStringLiteral("HandlerList"), serverRowId(), {{field("ALive_SMS"), kLongAgo}});
        log_.clear();
        start(c.via, c.password);
        if (c.runs) {
            // EXPECT and not ASSERT, so that a notifier that never refreshed is still told to end
            // before the next case starts the same process object.
            EXPECT_TRUE(waitUntil([&] { return serverAliveSms() > kLongAgo; })) << log();
            proc_.terminate();
            ASSERT_TRUE(proc_.waitForFinished(DeadlineMs));
            EXPECT_EQ(proc_.exitCode(), 0) << log();
        } else {
            ASSERT_TRUE(proc_.waitForFinished(DeadlineMs)) << log();
            EXPECT_EQ(proc_.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(proc_.exitCode(), 1);
            EXPECT_FALSE(log().empty()); // the reason on standard error
            // A refused notifier must end before it touches the station, so the heartbeat is still
            // the one set above.
            EXPECT_EQ(serverAliveSms(), kLongAgo);
        }
    }
}

} // namespace
