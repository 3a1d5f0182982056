// The page "Уровень GSM": the level chart of one module over a period (TFormLevel), the box for a
// module without recorded levels, the buttons that wait while levels are recorded, and the emptying
// of the recorded levels; on the server in this process.
#include "RecordingIntake.h"
#include "ServerFixture.h"

#include "platform/db/Table.h"
#include "platform/serial/FakePort.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/console/GsmPage.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/intake/NetDataModule.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

class GsmLevel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        serial::setPortFactory([](QObject *parent) { return new serial::FakePort(parent); });
        form = testsupport::StartServerInProcess(&recorder);
        serial::setPortFactory({});
        ASSERT_TRUE(GsmPage && testsupport::CurrentTransport());
        answers->setAutoOk(true);
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFormLevel *>(w))
                delete w;
        testsupport::StopServerInProcess(form);
        env.reset();
        testsupport::ResetServerGlobals();
    }

    // A recorded level, as the line handler writes it.
    void sample(int module, int line, const QDateTime &time, int level)
    {
        db::appendRow(testsupport::CurrentTransport()->LevelTbl, [&](db::Table &t) {
            t.setValue(QStringLiteral("NetAdr"), module);
            t.setValue(QStringLiteral("DateTime"), time);
            t.setValue(QStringLiteral("ComPort"), line);
            t.setValue(QStringLiteral("Level"), level);
        });
    }
    int samples() { return env->station.localNet()->scalar("select count(*) from LevelGSM").toInt(); }

    std::unique_ptr<ServerEnv> env;
    ui::ScopedScriptedAnswerer answers;
    TVeskForm *form = nullptr;
    testsupport::RecordingIntake recorder{[](const IncomingEvent &) {}};
};

} // namespace

TEST(LevelChart, TheByteIsTensOfDbmInBcd)
{
    struct Case {
        int level;
        double dbm;
    } cases[] = {
        {0, -130},   // no network
        {255, -130}, // searching
        {9, -90},     {0x08, -80},  {0x10, -100}, {0x11, -110},
        {0x12, -120}, {0x13, -130}, {0x01, -10},  {0x14, -130}, // below the axis
        {0x0A, -130},                                           // no BCD number
        {0x1F, -130}, {0xA0, -130},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LevelChartValue(c.level), c.dbm) << c.level;
}

TEST_F(GsmLevel, TheChartShowsTheModulesLevelsOfThePeriodAsStairs)
{
    const QDateTime base(sys::Clock::now().date(), QTime(10, 0, 0));
    sample(5, 1, base, 0);
    sample(5, 1, base.addSecs(60), 9);
    sample(5, 1, base.addSecs(120), 0x11);
    sample(5, 1, base.addSecs(180), 255);
    sample(5, 2, base.addSecs(30), 0x05);     // the other line
    sample(4, 1, base.addSecs(30), 0x05);     // another module
    sample(5, 1, base.addDays(-1), 0x05);     // before the period
    GsmPage->LevelGrid->setCurrentCell(4, 0); // module 5 on line 1
    QDialog *shown = GsmPage->VisLevelBtnClick();
    auto *chart = qobject_cast<TFormLevel *>(shown);
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->windowTitle(), QStringLiteral("Уровень сигнала по каналу GSM"));
    EXPECT_EQ(chart->title(), QStringLiteral("Com1  МСП 5"));
    EXPECT_EQ(chart->values, (QList<double>{-130, -90, -110, -130}));
    // Each level holds until the next sample: a step down at each sample's time.
    QList<QPointF> expected;
    const double v[] = {-130, -90, -110, -130};
    for (int i = 0; i < 4; ++i) {
        const qreal x = qreal(base.addSecs(60 * i).toMSecsSinceEpoch());
        if (i > 0)
            expected << QPointF(x, v[i - 1]);
        expected << QPointF(x, v[i]);
    }
    EXPECT_EQ(chart->series->points(), expected);
    EXPECT_FALSE(chart->LevelChart->chart()->legend()->isVisible());
    const auto axes = chart->LevelChart->chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 1);
    auto *axis = qobject_cast<QValueAxis *>(axes.first());
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->min(), -130);
    EXPECT_EQ(axis->tickInterval(), 10);
    EXPECT_EQ(axis->tickAnchor(), -130);
    EXPECT_TRUE(answers->boxes().isEmpty());
}

TEST_F(GsmLevel, AModuleWithoutLevelsInThePeriodGetsTheBox)
{
    const QDateTime today(sys::Clock::now().date(), QTime(10, 0, 0));
    sample(3, 2, today.addDays(-2), 0x07);    // before the period
    sample(3, 1, today, 0x07);                // the other line
    GsmPage->LevelGrid->setCurrentCell(2, 1); // module 3 on line 2
    EXPECT_EQ(GsmPage->VisLevelBtnClick(), nullptr);
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes().first().caption, QStringLiteral("Com2  МСП 3"));
    EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Нет данных."));
    EXPECT_EQ(answers->boxes().first().icon, ui::Icon::Information);

    // A period that reaches back finds it.
    answers->clear();
    GsmPage->S_DateL->setDate(today.date().addDays(-3));
    QDialog *shown = GsmPage->VisLevelBtnClick();
    ASSERT_TRUE(shown);
    EXPECT_EQ(qobject_cast<TFormLevel *>(shown)->values, QList<double>{-70});
    EXPECT_TRUE(answers->boxes().isEmpty());
}

TEST_F(GsmLevel, ViewingAndEmptyingWaitWhileLevelsAreRecorded)
{
    sample(1, 1, sys::Clock::now(), 0x07);
    EXPECT_TRUE(GsmPage->VisLevelBtn->isEnabled());
    EXPECT_TRUE(GsmPage->DelLevelBtn->isEnabled());
    GsmPage->LevelCheck->click();
    EXPECT_TRUE(Settings().levelRecord());
    EXPECT_FALSE(GsmPage->VisLevelBtn->isEnabled());
    EXPECT_FALSE(GsmPage->DelLevelBtn->isEnabled());
    GsmPage->DelLevelBtnClick(); // a handler called anyway changes nothing
    EXPECT_EQ(samples(), 1);
    Settings().setLevelRecord(false); // the settings object switches the box and the buttons
    EXPECT_FALSE(GsmPage->LevelCheck->isChecked());
    EXPECT_TRUE(GsmPage->VisLevelBtn->isEnabled());

    GsmPage->DelLevelBtn->click();
    EXPECT_EQ(samples(), 0);
    EXPECT_TRUE(answers->boxes().isEmpty()) << "no question, no message";
    // The table is open for the line handler again, shared.
    EXPECT_TRUE(testsupport::CurrentTransport()->LevelTbl.isOpen());
    EXPECT_FALSE(testsupport::CurrentTransport()->LevelTbl.exclusive());
    sample(1, 1, sys::Clock::now(), 0x07);
    EXPECT_EQ(samples(), 1);
}
