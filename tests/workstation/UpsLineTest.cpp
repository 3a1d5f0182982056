// The UPS line: DSR of a fake port sampled sample by sample, the changes requested of the server,
// and the requests' place among the ones the grid waits for.
#include "WsFixture.h"

#include "common/Requests.h"
#include "platform/db/Query.h"
#include "platform/serial/FakePort.h"
#include "platform/serial/SerialTestSupport.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Handling.h"
#include "workstation/data/Settings.h"
#include "workstation/devices/DevicePorts.h"
#include "workstation/devices/UpsLine.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/ObjGrid.h"

#include <gtest/gtest.h>

using namespace ws;

namespace
{

// Drives TUpsLine without a window or an event loop: the test sets DSR on the fake port and calls
// the timer handler itself, so one call is one sample. The two callbacks read the flags below at
// each call, which lets a test switch supervision or refusal in the middle of a run.
class UpsLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory is global to the process and must be in place before OpenPort, which creates
        // the port through it. TearDown clears it again for the tests that follow.
        serial::setPortFactory([](QObject *parent) { return new serial::FakePort(parent); });
        ups.supervision = [this] { return supervision; };
        // False tells the line that the request was not written. The code is recorded only on
        // success, so posted holds accepted requests and not attempts.
        ups.post = [this](const QString &code) {
            if (refuse)
                return false;
            posted << code;
            return true;
        };
        ASSERT_TRUE(ups.OpenPort(50));
    }
    void TearDown() override { serial::setPortFactory({}); }
    // The cast holds because the factories set in this fixture make nothing but FakePort.
    serial::FakePort *port() { return static_cast<serial::FakePort *>(ups.ComIBP()); }
    // Samples the line as `pattern` gives it: "H" high, "L" low.
    void samples(const QString &pattern)
    {
        for (const QChar c : pattern) {
            port()->setDsr(c == QLatin1Char('H'));
            ups.TimerIBPTimer();
        }
    }

    TUpsLine ups;
    QStringList posted;
    bool supervision = true;
    bool refuse = false;
};

// A low is requested at its first sample as "73", while a return to high needs 21 highs in a row
// before "83" is requested. Either is requested once, until the opposite one has been.
TEST_F(UpsLine, ChangesAreRequestedOnce)
{
    // 21 is the smallest run that counts as a return; the case with 20 highs fixes the boundary
    // from below.
    const QString high21 = QString(21, QLatin1Char('H'));
    struct Case {
        const char *name;
        QString pattern;
        // The line starts as if "83" had been reported, so 100 highs request nothing. In the
        // alternating cases the first low gives "73", and after that each single high is cut off
        // by the next low long before 21. In the short fall, one low is enough to request "73"
        // again, and the count of highs starts afresh.
        QStringList requested;
    } const cases[] = {
        {"high from start", QString(100, QLatin1Char('H')), {}},
        {"then low", QString(100, QLatin1Char('H')) + QStringLiteral("LLLL"), {"73"}},
        {"then 21 highs", QString(100, QLatin1Char('H')) + QStringLiteral("LLLL") + high21, {"73", "83"}},
        {"20 highs are not enough", QStringLiteral("L") + QString(20, QLatin1Char('H')), {"73"}},
        {"highs held on", QStringLiteral("L") + high21 + high21 + high21, {"73", "83"}},
        {"low at start", QStringLiteral("LLL"), {"73"}},
        {"a short fall after 21 highs",
         QStringLiteral("L") + high21 + QStringLiteral("L") + high21,
         {"73", "83", "73", "83"}},
        {"alternating from start", QStringLiteral("HL").repeated(60), {"73"}},
        {"alternating from a low start", QStringLiteral("LH").repeated(60), {"73"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        // The cases share one TUpsLine, so its counters and last reported code go back to the
        // start by hand; otherwise a case would begin with the highs and the code of the one
        // before.
        ups.countdown = TUpsLine::Countdown;
        ups.highCount = 0;
        ups.UpsLastReported = QStringLiteral("83");
        samples(c.pattern);
        EXPECT_EQ(posted, c.requested);
        EXPECT_TRUE(ups.TimerIBP->isActive()) << "the timer runs on";
    }
}

TEST_F(UpsLine, WithoutSupervisionNothingIsSampledAndTheTimerStaysOff)
{
    supervision = false;
    // The timer is started here so that the last check proves the handler stopped it, and not that
    // it was never running.
    ups.TimerIBP->start();
    samples(QStringLiteral("LLL"));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(ups.TimerIBP->isActive());
}

TEST_F(UpsLine, APortThatCannotBeOpenedReadsLow)
{
    // Replaces the working factory of SetUp; the failure is set before the port is handed over
    // because OpenPort opens it at once.
    serial::setPortFactory([](QObject *parent) {
        auto *p = new serial::FakePort(parent);
        p->setOpenFails(true);
        return p;
    });
    EXPECT_FALSE(ups.OpenPort(50));
    // A port that is not open counts as a low line, so the first sample requests "73" and the
    // second, finding it already reported, adds nothing.
    ups.TimerIBPTimer();
    ups.TimerIBPTimer();
    EXPECT_EQ(posted, QStringList{"73"});
}

TEST_F(UpsLine, AChangeThatCouldNotBeWrittenIsRequestedAtTheNextSample)
{
    // Both low samples are refused. The last reported code stays "83", which is what makes the
    // line try again; were it changed before the answer, the request would be lost.
    refuse = true;
    samples(QStringLiteral("LL"));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(ups.UpsLastReported, QStringLiteral("83"));
    refuse = false;
    // The first sample delivers the delayed "73", the second finds it reported.
    samples(QStringLiteral("LL"));
    EXPECT_EQ(posted, QStringList{"73"});
}

TEST_F(UpsLine, TheLineIsOpenedWithRtsOff)
{
    EXPECT_TRUE(port()->isOpen());
    EXPECT_FALSE(port()->rts());
    EXPECT_EQ(port()->comNumber(), 50);
}

// In the main window: a request of kind 3 naming this station that the grid does not wait for.
TEST(UpsRequests, AChangeIsALoggedRequestTheGridDoesNotWaitFor)
{
    wstest::WsEnv env;
    wstest::quietSettings(env);
    ui::setSound(std::make_unique<ui::SilentSound>());
    ui::ScopedScriptedAnswerer boxes;
    boxes->setAutoOk(true);
    wstest::insertServerRow(env.station, QDateTime::currentDateTime());
    {
        // The inner scope destroys the workstation before the globals and settings it uses are
        // reset below.
        wstest::InProcessWorkstation w(env.station);
        settings().CheckFQ = true;
        // The UPS line as the show leaves it in network mode, on a port without a device.
        w.form->Ups->TimerIBPTimer();
        db::Query q(env.station.vesk(), QStringLiteral("select * from QueryList"));
        q.open();
        // Fatal on purpose: the fields are read from the current record, which must exist.
        ASSERT_EQ(q.recordCount(), 1);
        const requests::Request r = requests::read(q);
        EXPECT_EQ(r.kind, 3);
        EXPECT_EQ(r.action, requests::LogOnly);
        EXPECT_EQ(r.report, QStringLiteral("73"));
        EXPECT_EQ(r.ws, QStringLiteral("DSP1"));
        // Zero stands for no object, as the request concerns the station itself.
        EXPECT_EQ(r.objRef, 0);
        // An id left in this list would mean the grid is waiting, so the list and the grid's
        // enabled state are checked together.
        EXPECT_TRUE(PendingQueryIds.isEmpty()) << "the grid does not wait for a UPS change";
        EXPECT_TRUE(w.form->ObjGrid->isEnabled());
        EXPECT_TRUE(w.form->Ups->TimerIBP->isActive());
    }
    ResetGlobals();
    resetSettings();
    ui::setSound(nullptr);
}

// The show in network mode opens the UPS line while the supervision switch is on; a line that
// cannot be opened is told, and the workstation goes on.
TEST(UpsRequests, TheShowOpensTheLineInNetworkMode)
{
    // The three cases separate the switch from the device: a port opens only with both, the
    // message box comes only when the switch is on and the device is missing, and with the switch
    // off even a present device is left alone.
    struct Case {
        const char *name;
        bool checkFQ;
        bool device;
        bool open;
        QStringList boxes;
    } const cases[] = {
        {"on a pseudo-terminal", true, true, true, {}},
        {"on no device", true, false, false, {"Отключен контроль основного источника питания."}},
        {"supervision off", false, true, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wstest::WsEnv env;
        wstest::quietSettings(env);
        ui::setSound(std::make_unique<ui::SilentSound>());
        ui::ScopedScriptedAnswerer boxes;
        boxes->setAutoOk(true);
        wstest::insertServerRow(env.station, QDateTime::currentDateTime());
        // The switch is written to the database before the workstation is built, so this test
        // covers the stored value too, where the one above sets it in memory.
        env.station.vesk()->exec(QStringLiteral("update Password set CheckFQ = :P"),
                                 {{QStringLiteral("P"), c.checkFQ ? 1 : 0}});
        // Declared outside the inner scope so that the pseudo-terminal outlives the port opened on
        // it.
        serialtest::PtyPair line;
        if (c.device)
            env.setDevicePort(QString::fromLatin1(UpsPortValue), wstest::WsEnv::kUpsCom, line.slavePath());
        {
            wstest::InProcessWorkstation w(env.station, false, false);
            // The mode has to be set before the show, which decides by it whether to open the
            // line.
            StartMode = 1;
            w.form->FormShow();
            // The timer runs after the show in all three cases, even with supervision off; it is a
            // later sample that stops it.
            EXPECT_TRUE(w.form->Ups->TimerIBP->isActive());
            // ComIBP may be null when no port was opened, hence the test before isOpen.
            EXPECT_EQ(w.form->Ups->ComIBP() && w.form->Ups->ComIBP()->isOpen(), c.open);
            QStringList texts;
            // Only boxes with the equipment caption are compared, so other messages during the
            // show do not disturb the case.
            for (const auto &b : boxes->boxes())
                if (b.caption == QStringLiteral("Оборудование"))
                    texts << b.text;
            EXPECT_EQ(texts, c.boxes);
            if (c.open) {
                EXPECT_FALSE(w.form->Ups->ComIBP()->rts());
                // A pseudo-terminal has no DSR: the line reads low.
                w.form->Ups->TimerIBPTimer();
                EXPECT_EQ(
                    env.station.vesk()->scalar(QStringLiteral("select Report from QueryList")).toString(),
                    QStringLiteral("73"));
            }
            // Stopping the window's timers must include the UPS one, or it could go on sampling
            // while the window is taken down.
            w.form->stopWindowTimers();
            EXPECT_FALSE(w.form->Ups->TimerIBP->isActive());
        }
        ResetGlobals();
        resetSettings();
        ui::setSound(nullptr);
    }
}

} // namespace
