// Handling while another program (server_child) holds the object's row: it locks the pending row
// during the question, or before the mark is clicked.
#include "HandlingFixture.h"

#include "workstation/ui/Dispatch.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace ws;

namespace
{

using wstest::Handling;

// The box callback runs while clickMark is still waiting for the answer, so the child tries its
// lock exactly during the question. Had the station kept the row locked, LOCKED would not arrive
// and lockedByChild would stay false.
TEST_F(Handling, TakingAnotherStationsObjectAsksWithoutHoldingTheRow)
{
    pending(101, 101, 1);
    exec(QStringLiteral(
        "update ObjCombo set Users = 'Петров', WSA = 'DSP2', DateOper = '2026-12-17 08:00:00.000' "
        "where ObjRef = 101"));
    ASSERT_NO_FATAL_FAILURE(start());
    poll();
    // While the question is up, a second program can lock the row.
    bool lockedByChild = false;
    boxes->setOnBox([&](const ui::BoxRecord &b) {
        if (!b.text.startsWith(QStringLiteral("Сообщение уже обрабатывается")))
            return;
        QProcess child;
        child.setProcessEnvironment(env.processEnvironment());
        child.start(QStringLiteral(SERVER_CHILD_PATH),
                    {QStringLiteral("lock"), env.station.veskFolder(), QStringLiteral("ObjCombo"),
                     QStringLiteral("ObjRef"), QStringLiteral("101")});
        lockedByChild = child.waitForReadyRead(10000) && child.readAll().startsWith("LOCKED");
        // The child has to be gone before the callback returns: the answer Yes makes the station
        // write WSA into this very row.
        child.kill();
        child.waitForFinished();
    });
    boxes->press(ui::Button::Yes);
    clickMark(101, 90);
    EXPECT_TRUE(lockedByChild);
    EXPECT_EQ(field(101, "WSA").toString(), QStringLiteral("DSP1"));
    EXPECT_EQ(field(101, "Users").toString(), QStringLiteral("Петров")) << "the first operator stays";
    EXPECT_TRUE(requests().isEmpty()) << "already taken: no second acceptance";
    EXPECT_TRUE(form()->BtnPanel->isVisible());

    // No: WSA stays, the buttons still follow the phase.
    exec(QStringLiteral("update ObjCombo set WSA = 'DSP2' where ObjRef = 101"));
    // The callback is cleared so that the second question starts no child; WSA set back to DSP2
    // above is what makes the station ask again.
    boxes->setOnBox({});
    boxes->press(ui::Button::No);
    clickMark(101, 90);
    EXPECT_EQ(field(101, "WSA").toString(), QStringLiteral("DSP2"));
    EXPECT_EQ(disp()->buttons(), *ButtonsFor(1, 0));
}

// Here the lock is taken before the click and kept until clickMark returns, so the station has to
// give up by itself. Nothing of the taking may remain: DateOper stays null and no request is
// appended.
TEST_F(Handling, ARowHeldByAnotherProgramGivesUpWithinItsBound)
{
    pending(101, 101, 1);
    ASSERT_NO_FATAL_FAILURE(start());
    poll();
    QProcess child;
    child.setProcessEnvironment(env.processEnvironment());
    child.start(QStringLiteral(SERVER_CHILD_PATH),
                {QStringLiteral("lock"), env.station.veskFolder(), QStringLiteral("ObjCombo"),
                 QStringLiteral("ObjRef"), QStringLiteral("101")});
    // A fatal check, because without a confirmed lock the click would simply take the row.
    ASSERT_TRUE(child.waitForReadyRead(10000));
    ASSERT_TRUE(child.readAll().startsWith("LOCKED"));
    clickMark(101, 90);
    child.kill();
    child.waitForFinished();
    EXPECT_TRUE(boxes->captions().contains(QStringLiteral("Процедура LockedEvnt")));
    EXPECT_TRUE(field(101, "DateOper").isNull());
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_FALSE(LinkFailed) << "a busy row does not end the program";
    EXPECT_FALSE(form()->closed());
}

} // namespace
