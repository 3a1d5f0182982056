// The server's archiver run when the program folder holds no console archiver (the runs of the real
// one: ArchiverRunProcessTest.cpp).
#include "ServerFixture.h"

#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Archiver.h"

#include <QElapsedTimer>

using namespace halvorne;
using testsupport::ServerEnv;

TEST(ArchiverRun, MissingProgramIsReportedAtOnce)
{
    ServerEnv env;
    ui::ScopedScriptedAnswerer answers;
    answers->press(ui::Button::Ok);
    QElapsedTimer t;
    t.start();
    const ArchiverResult r = RunArchiver(QStringLiteral("a"), {QStringLiteral("-ep")},
                                         {env.station.root() + "/x.rar", env.station.root() + "/RestDB.lst"},
                                         env.station.root() + "/log.lg", archiver::kAddLogSkip, 60000);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Ошибка архивирования"));
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!"));
    EXPECT_LT(t.elapsed(), 30000); // never waits for a program that is not there
}
