// One alarm, fire and trouble from the receiver line to the handled journal: the real server runs
// as a process (automatic start, automatic handling switched off through its window, the receiver
// line on a pseudo-terminal, its 503 ms request loop), the workstation runs in this process and is
// driven through its widgets.
#include "WsFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/ObjGrid.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

using namespace ws;

namespace
{

// Each frame ends with DC4, and send() counts it as delivered once an ACK comes back.
constexpr char kDC4 = 0x14;
constexpr char kACK = 0x06;

// The receiver's side of a pseudo-terminal; the server opens the other side as its COM port.
class Receiver
{
public:
    // If no pseudo-terminal can be had, slave_ stays empty, and the tests assert on that before
    // they wait for the server. The receiver's end is made non-blocking so that the read loops
    // below stop when nothing is waiting.
    Receiver()
    {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0)
            return;
        slave_ = QString::fromLocal8Bit(::ptsname(fd_));
        termios tio{};
        // The server's side is opened briefly just to set raw mode. Otherwise the terminal layer
        // could echo the frames back, hold them until a newline or translate their control
        // characters.
        const int s = ::open(::ptsname(fd_), O_RDWR | O_NOCTTY);
        if (s >= 0 && ::tcgetattr(s, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(s, TCSANOW, &tio);
        }
        if (s >= 0)
            ::close(s);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Receiver()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    QString slave() const { return slave_; }
    // Throws away whatever is already waiting, so that a late ACK to an earlier frame is not taken
    // for the answer to the next one.
    void drain()
    {
        char c;
        while (::read(fd_, &c, 1) == 1) {
        }
    }
    // Sends `line` with its DC4 and waits for the server's ACK.
    bool send(const QByteArray &line, int ms = 5000)
    {
        // An empty line gives a frame of DC4 alone, which startAll() uses to probe the port.
        const QByteArray bytes = line + kDC4;
        if (::write(fd_, bytes.constData(), size_t(bytes.size())) != bytes.size())
            return false;
        return testsupport::pollUntil(
            [&] {
                char c;
                // Other bytes before the ACK are dropped, and reading stops at the first ACK;
                // anything behind it stays queued for the next call or for drain().
                while (::read(fd_, &c, 1) == 1)
                    if (c == kACK)
                        return true;
                return false;
            },
            ms);
    }

private:
    int fd_ = -1;
    QString slave_;
};

// "1", receiver, line, six blanks, account, a blank, qualifier, group, event code.
QByteArray pulse(const QByteArray &account, const QByteArray &code)
{
    // pulse("1234", "E130") gives "1011", six blanks, "1234", a blank and "E130 ", 20 characters
    // in all. The padding keeps the length fixed for codes shorter than five; a longer code would
    // not be cut.
    return "1011" + QByteArray(6, ' ') + account + ' ' + code.leftJustified(5, ' ');
}

class HandlingProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetSettings();
        Settings &s = settings();
        // One hour for each, so these intervals do not run out during a test. The refresh pass is
        // made by waitFor() instead, at moments the test controls.
        s.refreshMs = s.spMs = s.soundMs = s.sheetMs = s.astrMs = s.waitAckSIMs = 3600000;
        s.serverRowWaitMs = 20000;
        s.localPort = env.wsPort;
        s.servicePort = env.servicePort;
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        env.configureServer(true);
        // All seeding comes before server.start(), so the server finds the objects, events and
        // port settings at its first read.
        auto db = env.station.vesk();
        db->exec(QStringLiteral(
            "insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, DistrictRef, ObjType, "
            "RecMN, ArmState, Armed) values (1, 'Склад', 'ул. Заводская, 1', 1, 1, 5, 3, 2, "
            "'ГБР-7', 0, 0)"));
        db->exec(QStringLiteral(
            "insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, T_Type, "
            "WaitEvent, RemainderTime, P99, TypeRef, WaitOpen, Armed) values (1, '1234', 1, 1, 1, "
            "1, 30, 4, 0, 1, 45, 0)"));
        const struct {
            const char *code, *name;
            int type;
        } events[] = {
            {"E130", "Тревога, зона 1", 1}, {"E110", "Пожар, зона 2", 2}, {"E300", "Неисправность", 64}};
        // The table holds the code without its first two characters: "E130" is sent on the line
        // but stored as "30", with type 1.
        for (const auto &e : events)
            db->exec(QStringLiteral(
                         "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                         "Alarm, Name, Prior) values (1, '1234', :E, :T, 1, 1, 1, :N, 2)"),
                     {{QStringLiteral("E"), QString::fromLatin1(e.code).mid(2)}, // the pulse line's code
                      {QStringLiteral("T"), e.type},
                      {QStringLiteral("N"), QString::fromUtf8(e.name)}});
        // A second object with a fire zone.
        db->exec(QStringLiteral(
            "insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, ObjType, ArmState, Armed) "
            "values (2, 'Школа', 'ул. Школьная, 2', 1, 1, 5, 2, 0, 0)"));
        db->exec(QStringLiteral(
            "insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, T_Type, "
            "WaitEvent, RemainderTime, P99, TypeRef, WaitOpen, Armed) values (2, '2345', 1, 1, 1, "
            "1, 30, 4, 0, 1, 45, 0)"));
        db->exec(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                           "Alarm, Name, Prior) values (2, '2345', '10', 2, 1, 1, 1, 'Пожар', 1)"));
        // Leaves a single group, with the same name that object 1 carries in RecMN.
        db->exec(QStringLiteral("delete from Groups"));
        db->exec(QStringLiteral("insert into Groups (Name) values ('ГБР-7')"));
        db->exec(QStringLiteral("insert into Customer (ObjRef, Name3) values (1, 'Петров П.П.')"));
        // Supervision on; the operators' actions have no event-list rows, so unrecognised events are
        // journalled ("Зап. НИ").
        db->exec(QStringLiteral("update Password set CheckFQ = 1, ShortPeriod = 1"));
        // The port number here has to agree with the STATION_COM5 variable below, which points
        // that port at the pseudo-terminal.
        env.station.localNet()->exec(QStringLiteral(
            "update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, Baud = 9600, "
            "DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
        QFile ui(env.configDir() + QStringLiteral("/server.ui"));
        ui.open(QIODevice::WriteOnly);
        // The last command switches the automatic handling off. startAll() looks for its text in
        // the server's log, so the two must be changed together.
        ui.write("page Control Настройки\npage SettingControl Каналы\nset AutoCB 0\n");
        // The name and password have to match the login line written to server.script further
        // down.
        db->exec(QStringLiteral(
            "insert into VeskUsers (UserName, Password, AccLevel) values ('Инженер', 'secret3', 3)"));
        // Closing flushes the script to disk before the server is started and reads it.
        ui.close();
        QProcessEnvironment e = env.processEnvironment();
        e.insert(QStringLiteral("STATION_COM5"), line.slave());
        e.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
        e.insert(QStringLiteral("STATION_DIALOG_LOG"), env.configDir() + QStringLiteral("/server.log"));
        e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), env.configDir() + QStringLiteral("/server.script"));
        QFile script(env.configDir() + QStringLiteral("/server.script"));
        script.open(QIODevice::WriteOnly);
        script.write("login Инженер secret3\nauto-ok\n");
        script.close();
        server.setProcessEnvironment(e);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // This does not wait for the server to be ready; startAll() does that, step by step.
        server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    }
    void TearDown() override
    {
        ws_.reset();
        if (server.state() != QProcess::NotRunning) {
            ::kill(pid_t(server.processId()), SIGTERM);
            // The server gets 20 seconds to end by itself after SIGTERM and is killed only then.
            // Either way it is waited for, so no process outlives the test and holds its ports.
            if (!server.waitForFinished(20000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        ui::setSound(nullptr);
        resetSettings();
        ResetGlobals();
    }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    // Once the workstation exists, each round runs its refresh before testing the condition, so
    // the condition sees the grid as of that pass. Before that it simply polls the condition, as
    // the first wait in startAll() does.
    bool waitFor(const std::function<bool()> &cond, int ms = 20000)
    {
        return testsupport::pollUntil(
            [&] {
                if (ws_)
                    ws_->dm->RefreshTimerTimer();
                return cond();
            },
            ms);
    }
    // Brings both sides up in order: the server's row in HandlerList, its port, its automatic
    // handling off, and only then the workstation. Call it through ASSERT_NO_FATAL_FAILURE,
    // because a failed assertion here returns without creating ws_, which the later helpers
    // dereference.
    void startAll()
    {
        ASSERT_TRUE(waitFor([&] {
            return sql(QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() == 1;
        }));
        // The port is open once a DC4 alone is acknowledged; the automatic handling is off.
        ASSERT_TRUE(testsupport::pollUntil([&] { return line.send(QByteArray(), 500); }, 30000));
        // An event sent before this point could be handled by the server itself, leaving nothing
        // for the operator to click.
        ASSERT_TRUE(testsupport::pollUntil(
            [&] { return serverLog().contains(QStringLiteral("set AutoCB 0")); }, 20000));
        // The probing above may have sent several DC4 frames. The pause gives their late ACKs time
        // to arrive, so that drain() can remove them before the first real line.
        QThread::msleep(300);
        line.drain();
        ws_.emplace(env.station, false, true);
        // Room for nearly four turns of the server's 503 ms request loop (2000 / 503 is about
        // 3.98).
        disp()->handling()->lockBoundMs = 2000;
        CurrentOperator = QStringLiteral("Иванов");
        ws_->form->show();
    }
    TDispatch *disp() { return ws_->form->Dispatch; }
    int rowOf(int objRef)
    {
        auto *m = ws_->form->ObjGrid->gridModel();
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->row(i).objRef == objRef)
                return i;
        return -1;
    }
    // x picks the mark within the row's first cell: the tests use 90 for alarm, 130 for fire and
    // 170 for trouble.
    void clickMark(int objRef, int x)
    {
        const int row = rowOf(objRef);
        ASSERT_GE(row, 0);
        const QRect r = ws_->form->ObjGrid->visualRect(ws_->form->ObjGrid->gridModel()->index(row, 0));
        QTest::mouseClick(ws_->form->ObjGrid->viewport(), Qt::LeftButton, {}, r.topLeft() + QPoint(x, 20));
    }
    void click(QPushButton *b)
    {
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Both halves are needed: the empty table shows that the server took the requests, the enabled
    // grid that the workstation has noticed it.
    bool requestsDone()
    {
        return sql(QStringLiteral("select count(*) from QueryList")).toInt() == 0 &&
               ws_->form->ObjGrid->isEnabled();
    }
    QVariant field(const char *f)
    {
        return sql(QStringLiteral("select %1 from ObjCombo where ObjRef = 1").arg(QString::fromLatin1(f)));
    }
    // Journal rows of an operator's action: this station as receiver (3 characters), the panel's account.
    int events(const char *code)
    {
        return sql(QStringLiteral(
                       "select count(*) from Events where Event = :E and RcvNumber like 'DSP%' and "
                       "Account = '1234'"),
                   {{QStringLiteral("E"), QString::fromLatin1(code)}})
            .toInt();
    }

    // What the server made of the line, for a failure's message.
    std::string dump()
    {
        // In SQL, joining text with null gives null and group_concat skips it, so ifnull keeps the
        // events that have no object in the list.
        QString out;
        for (const char *q :
             {"select group_concat(Account || ' ' || Event || ' ' || ifnull(ObjRef, ''), '; ') from Events",
              "select count(*) from Re", "select count(*) from Ce",
              "select group_concat(ObjRef || ':' || TypeEvent, '; ') from ObjCombo",
              "select group_concat(Mes, '; ') from ErrorLog",
              "select group_concat(Account || ' ' || Event, '; ') from Unknown"}) {
            // Each query is caught on its own, so one that fails adds its error text and the rest
            // are still reported.
            try {
                out += QString::fromLatin1(q) + QStringLiteral(" => ") +
                       sql(QString::fromLatin1(q)).toString() + QLatin1Char('\n');
            } catch (const std::exception &e) {
                out += QString::fromLocal8Bit(e.what()) + QLatin1Char('\n');
            }
        }
        out += serverLog();
        return out.toStdString();
    }
    QString serverLog()
    {
        // A log that does not exist yet reads as empty, so polling can begin before the server has
        // written it.
        QFile log(env.configDir() + QStringLiteral("/server.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll());
    }

    // The workstation is declared last and therefore destroyed first, and env last, so the station
    // folder outlasts all that uses it.
    wstest::WsEnv env;
    Receiver line;
    QProcess server;
    ui::ScopedScriptedAnswerer boxes;
    std::optional<wstest::InProcessWorkstation> ws_;
};

// Takes the three kinds in turn through the same object and database. Each round must end with no
// Re or ObjCombo rows left, since the next one starts from that state.
TEST_F(HandlingProcess, OneKindFromTheLineToTheHandledJournal)
{
    ASSERT_FALSE(line.slave().isEmpty());
    ASSERT_NO_FATAL_FAILURE(startAll());
    // x is the mark to click, taken and closed are the journal codes of acceptance and closing,
    // and group tells whether a group is called and its arrival marked.
    struct Case {
        const char *code;
        int kind, x;
        const char *taken, *closed;
        bool group;
    } cases[] = {{"E130", 1, 90, "ORA", "OCA", true},
                 {"E110", 2, 130, "ORF", "OCF", true},
                 {"E300", 64, 170, "ORT", "OCT", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(line.send(pulse("1234", c.code)));
        // The row is looked for first, so the field is read only once the object is in the grid.
        // The kind is tested as a bit because TypeEvent may hold others too.
        ASSERT_TRUE(waitFor([&] { return rowOf(1) >= 0 && (field("TypeEvent").toInt() & c.kind); }))
            << dump();
        const int unhandled = sql(QStringLiteral("select count(*) from Re where ObjRef = 1")).toInt();
        ASSERT_GE(unhandled, 1);
        clickMark(1, c.x);
        // These are checked with no wait, so the click itself must have written station and
        // operator before the server answers.
        EXPECT_EQ(field("WSA").toString(), QStringLiteral("DSP1"));
        EXPECT_EQ(field("Users").toString(), QStringLiteral("Иванов"));
        ASSERT_TRUE(waitFor([&] { return requestsDone(); }));
        // The codes differ from round to round, so a count of 1 cannot come from an earlier round.
        EXPECT_TRUE(waitFor([&] { return events(c.taken) == 1; })) << "the acceptance is logged\n" << dump();
        if (c.group) {
            click(disp()->CallBtn);
            disp()->CallMNPopupMenu->actions().at(0)->trigger();
            disp()->CallMNPopupMenu->hide();
            // The sum serves both kinds: whichever of the two phases belongs to this round has to
            // be 1 and the other 0.
            EXPECT_EQ(field("PhaseAlarm").toInt() + field("PhaseFire").toInt(), 1);
            click(disp()->ArrivalBtn);
        }
        // Replaces the question to the operator with a fixed answer; it must be set before MesBtn
        // is clicked.
        disp()->askReason = [](int, const QString &) -> std::optional<QString> {
            return QStringLiteral("Ложная тревога");
        };
        click(disp()->MesBtn);
        EXPECT_EQ(field("Motive").toString(), QStringLiteral("Ложная тревога"));
        click(disp()->LogBtn);
        // Checked before any refresh runs: the grid has to be locked from the click until the
        // server has taken the closing request.
        EXPECT_FALSE(ws_->form->ObjGrid->isEnabled());
        ASSERT_TRUE(waitFor([&] { return requestsDone(); }));
        EXPECT_EQ(sql(QStringLiteral("select count(*) from Re where ObjRef = 1")).toInt(), 0);
        EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjCombo where ObjRef = 1")).toInt(), 0);
        // The reason text is the same in all three rounds and Ce keeps the earlier rows, so the
        // newest comes first and is the one examined.
        db::Query ce(env.station.vesk(),
                     QStringLiteral("select * from Ce where ObjRef = 1 and Report = 'Ложная "
                                    "тревога' order by DateEvent desc"));
        ce.open();
        ASSERT_FALSE(ce.eof());
        EXPECT_EQ(ce.text(QStringLiteral("Users")), QStringLiteral("Иванов"));
        EXPECT_EQ(ce.text(QStringLiteral("UserEnd")), QStringLiteral("Иванов"));
        if (c.group) {
            EXPECT_FALSE(ce.value(QStringLiteral("CallMN")).isNull());
            EXPECT_FALSE(ce.value(QStringLiteral("ArrivalMN")).isNull());
        }
        if (c.kind == 1) {
            EXPECT_FALSE(ce.value(QStringLiteral("ReasonMN")).isNull());
        }
        EXPECT_TRUE(waitFor([&] { return events(c.closed) == 1; })) << "the closing is logged";
        EXPECT_FALSE(ws_->form->BtnPanel->isVisible());
        EXPECT_TRUE(ws_->form->ObjGrid->isEnabled());
    }
    EXPECT_FALSE(LinkFailed);
}

// Object 1 is taken through call, arrival and reason, and a fire of object 2 arrives just before
// the closing. The closing must still go to object 1 and leave the fire unhandled.
TEST_F(HandlingProcess, AFireOfAnotherObjectBeforeClosingDoesNotMoveTheClosing)
{
    ASSERT_FALSE(line.slave().isEmpty());
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_TRUE(line.send(pulse("1234", "E130")));
    ASSERT_TRUE(waitFor([&] { return rowOf(1) >= 0; })) << dump();
    clickMark(1, 90);
    ASSERT_TRUE(waitFor([&] { return requestsDone(); }));
    click(disp()->CallBtn);
    disp()->CallMNPopupMenu->actions().at(0)->trigger();
    disp()->CallMNPopupMenu->hide();
    click(disp()->ArrivalBtn);
    disp()->askReason = [](int, const QString &) -> std::optional<QString> {
        return QStringLiteral("Проверка");
    };
    click(disp()->MesBtn);
    // The fire comes first in the grid and its row becomes current.
    ASSERT_TRUE(line.send(pulse("2345", "E110")));
    // Index 0, not mere presence, is awaited, because the next step selects the first row and
    // needs it to be the fire.
    ASSERT_TRUE(waitFor([&] { return rowOf(2) == 0; })) << dump();
    // The current row is now another object than the one being handled, so a closing that followed
    // the current row would show up in the counts below.
    ws_->form->ObjGrid->setCurrentIndex(ws_->form->ObjGrid->gridModel()->index(0, 0));
    click(disp()->LogBtn);
    ASSERT_TRUE(waitFor([&] { return requestsDone(); }));
    EXPECT_EQ(sql(QStringLiteral("select count(*) from Ce where ObjRef = 1 and Report = 'Проверка'")).toInt(),
              1);
    // Nothing of object 2 may be in the handled journal; its fire must still be in Re, and its
    // TypeEvent must still be exactly 2, the fire bit.
    EXPECT_EQ(sql(QStringLiteral("select count(*) from Ce where ObjRef = 2")).toInt(), 0);
    EXPECT_EQ(sql(QStringLiteral("select count(*) from Re where ObjRef = 2 and TypeEventRef = 2")).toInt(),
              1);
    EXPECT_EQ(sql(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 2")).toInt(), 2);
    EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjCombo where ObjRef = 1")).toInt(), 0);
}

} // namespace
