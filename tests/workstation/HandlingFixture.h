/*
 * Lets a test drive the workstation's grid, buttons and menus against a station database while the
 * fixture itself plays the server. SetUp() seeds the database, and no workstation exists until a
 * test calls start(). From there pending() writes rows, poll() runs the workstation's refresh,
 * clicks are followed up through requests(), and serverPass() consumes the QueryList rows and
 * leaves the outcome in ObjCombo. The database is the shared state, so after changing it by SQL a
 * test calls poll() before it looks at the grid.
 */
#pragma once
// The handling tests' workstation in this process on a real station folder: settings, sound and
// boxes set for a test, a pending row put in, the server's pass played, marks and buttons clicked.
#include "WsFixture.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "platform/ui/TableModel.h"
#include "support/Poll.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Handling.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/EventsGrids.h"
#include "workstation/ui/MessageForm.h"
#include "workstation/ui/ObjGrid.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <array>
#include <gtest/gtest.h>
#include <optional>

namespace wstest
{

using namespace ws;

// A QueryList row as requests() reads it. The kind is already decoded, ocp stays a QVariant so
// that null differs from 0, and the two flags tell only whether the date columns are filled.
struct Req {
    int objRef, kind;
    QVariant ocp;
    QString report, users, userEnd, ws, wsa, account;
    bool dateOper, dateUserEnd;
};

class Handling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wstest::quietSettings(env);
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        wstest::insertServerRow(env.station, sys::Clock::now());
        exec(QStringLiteral("delete from Groups"));
        for (const char *g : {"ГЗ-1", "ГЗ-2", "ГЗ-3"})
            exec(QStringLiteral("insert into Groups (Name) values (:N)"),
                 {{QStringLiteral("N"), QString::fromUtf8(g)}});
    }
    void TearDown() override
    {
        // The workstation goes first, while the sound, settings and clock it ran with are still in
        // place.
        ws_.reset();
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    void start(bool compact = false)
    {
        ws_.emplace(env.station, compact, true);
        form()->Dispatch->handling()->lockBoundMs = 300;
        CurrentOperator = QStringLiteral("Иванов");
        form()->show();
    }
    TWorkStDataModule *dm() { return ws_->dm; }
    TA_Form *form() { return ws_->form; }
    TDispatch *disp() { return form()->Dispatch; }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    // typeEvent is a bit mask. With 65 (1 | 64) the ObjCombo row gets NewAlarm 1, NewFire 0,
    // NewTrouble 1, and two Re rows follow, of types 1 and 64.
    void pending(int objRef, int prior, int typeEvent, const QString &recMN = QString())
    {
        // Ignoring a duplicate lets a test put the same object in again after serverPass() has
        // removed its ObjCombo row.
        exec(QStringLiteral(
                 "insert or ignore into ObjList (ID, Name, Adres, Comment) values (:O, :N, 'ул. Садовая, "
                 "1', 'Ключи у охраны')"),
             {{QStringLiteral("O"), objRef}, {QStringLiteral("N"), QStringLiteral("Объект %1").arg(objRef)}});
        exec(QStringLiteral(
                 "insert into ObjCombo (Prior, ObjRef, TypeEvent, NewAlarm, NewFire, NewTrouble, RecMN, "
                 "PhaseAlarm, PhaseFire, PhaseTrouble) values (:P, :O, :T, :A, :F, :R, :M, 0, 0, 0)"),
             {{QStringLiteral("P"), prior},
              {QStringLiteral("O"), objRef},
              {QStringLiteral("T"), typeEvent},
              {QStringLiteral("A"), typeEvent & 1 ? 1 : 0},
              {QStringLiteral("F"), typeEvent & 2 ? 1 : 0},
              {QStringLiteral("R"), typeEvent & (64 | 512 | 1024 | 2048 | 4096) ? 1 : 0},
              {QStringLiteral("M"), recMN}});
        // The account is objRef * 10 + (bit & 7) in four digits: object 7 gives 0071 for bit 1 and
        // 0072 for bit 2. The bits from 64 up have no low bits, so they share 0070.
        for (int bit : {1, 2, 64, 512, 1024, 2048, 4096})
            if (typeEvent & bit)
                exec(QStringLiteral(
                         "insert into Re (ObjRef, TypeEventRef, DateEvent, Account, Name) values (:O, :T, "
                         ":D, :A, 'событие')"),
                     {{QStringLiteral("O"), objRef},
                      {QStringLiteral("T"), bit},
                      {QStringLiteral("D"), db::isoDateTime(sys::Clock::now())},
                      {QStringLiteral("A"),
                       QStringLiteral("%1").arg(objRef * 10 + (bit & 7), 4, 10, QLatin1Char('0'))}});
    }
    // A poll pass after the server's notification.
    void poll()
    {
        // The notification has to be in the table before the timer's slot runs. Calling the slot
        // directly makes the pass happen now, not at the timer's interval.
        exec(QStringLiteral("update HandlerList set Event = 1, TypeEvent = 1, ObjRef = 0 where Handler = 1"));
        dm()->RefreshTimerTimer();
    }
    // Plays the server's pass over the requests: deletes them and, for closing requests, the kind.
    void serverPass()
    {
        db::Query q(env.station.vesk(),
                    QStringLiteral("select QueryID, ObjRef, TypeEvent, OCP from QueryList"));
        q.open();
        for (; !q.eof(); q.next()) {
            // The kind is stored as its bitwise complement: -2 stands for 1 and -65 for 64. A
            // stored value of 0 or more decodes to a negative kind and clears nothing.
            const int kind = ~q.integer(QStringLiteral("TypeEvent"));
            const int ocp = q.integer(QStringLiteral("OCP"));
            if (ocp != 1 && kind > 0) {
                // Closing 64 closes the whole trouble group. A TypeEvent of 577 (1 + 64 + 512) is
                // left with 1, so the row stays for its alarm.
                const int mask = kind == 64 ? (64 | 512 | 1024 | 2048 | 4096) : kind;
                const QVariantMap o{{QStringLiteral("O"), q.integer(QStringLiteral("ObjRef"))},
                                    {QStringLiteral("M"), mask}};
                exec(QStringLiteral("update ObjCombo set TypeEvent = TypeEvent & ~:M where ObjRef = :O"), o);
                exec(QStringLiteral("delete from ObjCombo where ObjRef = :O and TypeEvent = 0"), o);
            }
            exec(QStringLiteral("delete from QueryList where QueryID = :Q"),
                 {{QStringLiteral("Q"), q.integer(QStringLiteral("QueryID"))}});
        }
    }
    int rowOf(int objRef)
    {
        auto *m = form()->ObjGrid->gridModel();
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->row(i).objRef == objRef)
                return i;
        return -1;
    }
    // x and y count from the top left corner of the row's first cell. A failed assertion leaves
    // only this helper, so the calling test goes on unless it checks for fatal failures.
    void clickMark(int objRef, int x, int y = 20)
    {
        const int row = rowOf(objRef);
        ASSERT_GE(row, 0);
        const QRect r = form()->ObjGrid->visualRect(form()->ObjGrid->gridModel()->index(row, 0));
        QTest::mouseClick(form()->ObjGrid->viewport(), Qt::LeftButton, {}, r.topLeft() + QPoint(x, y));
    }
    QList<Req> requests()
    {
        db::Query q(env.station.vesk(), QStringLiteral("select * from QueryList order by QueryID"));
        q.open();
        QList<Req> out;
        for (; !q.eof(); q.next())
            out << Req{q.integer(QStringLiteral("ObjRef")),
                       ~q.integer(QStringLiteral("TypeEvent")),
                       q.value(QStringLiteral("OCP")),
                       q.text(QStringLiteral("Report")),
                       q.text(QStringLiteral("Users")),
                       q.text(QStringLiteral("UserEnd")),
                       q.text(QStringLiteral("WS")),
                       q.text(QStringLiteral("WSA")),
                       q.text(QStringLiteral("Account")),
                       !q.value(QStringLiteral("DateOper")).isNull(),
                       !q.value(QStringLiteral("DateUserEnd")).isNull()};
        return out;
    }
    // A column name cannot be a bound parameter, so it is pasted into the text; pass only literal
    // column names.
    QVariant field(int objRef, const char *f)
    {
        return sql(QStringLiteral("select %1 from ObjCombo where ObjRef = :O").arg(QString::fromLatin1(f)),
                   {{QStringLiteral("O"), objRef}});
    }
    // A disabled button would swallow the click silently, so the check comes first.
    void click(QPushButton *b)
    {
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void chooseMenu(QMenu *m, int index)
    {
        ASSERT_GT(m->actions().size(), index);
        // Triggering an action from code does not close an open popup, hence the hide() after it.
        m->actions().at(index)->trigger();
        m->hide();
    }

    // Members are destroyed in reverse order, so the workstation goes before the scripted boxes
    // and the station folder.
    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    std::optional<InProcessWorkstation> ws_;
};

} // namespace wstest
