// The register's dialogs opened from the problem side: a click on the account of an alarm event
// shows that panel's lock-out schemes.
#include "HandlingFixture.h"

#include "platform/ui/TableModel.h"
#include "workstation/data/Settings.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/EventsGrids.h"
#include "workstation/ui/RegisterForms.h"
#include "workstation/ui/RegisterView.h"

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QTest>

namespace wstest
{

TEST_F(Handling, AccountOfAnAlarmEventOpensTheLockOutSchemes)
{
    pending(101, 101, 1); // an alarm of panel "1011"
    exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, Name) values (101, '1011', 'E130', "
                        "'Окно')"));
    const QString plans = env.station.root() + QStringLiteral("/plans");
    QDir().mkpath(plans);
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(plans + QStringLiteral("/1011011b.bmp"), "BMP"));
    start();
    settings().Path2BMP = plans;
    QStringList shown;
    form()->Register->showWindow = [&](QWidget &w) {
        shown << w.objectName() + QLatin1Char(' ') + w.windowTitle();
    };
    poll();
    clickMark(101, 90);
    auto *g = disp()->AlarmGrid;
    ASSERT_EQ(g->count(), 1);
    const QRect r =
        g->visualRect(g->model()->index(0, g->tableModel()->columnOfField(QStringLiteral("Account"))));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(shown, QStringList{QStringLiteral("CntrForm Схема блокировки ППК 1011")});
    TCntrForm *cntr = form()->Register->CntrForm;
    EXPECT_FALSE(cntr->Plans[0]->isVisibleTo(cntr));
    EXPECT_TRUE(cntr->Plans[1]->isVisibleTo(cntr));
    // Another column opens nothing.
    shown.clear();
    const QRect n =
        g->visualRect(g->model()->index(0, g->tableModel()->columnOfField(QStringLiteral("Name"))));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, n.center());
    EXPECT_TRUE(shown.isEmpty());
    // The object's name on the grid: the additional information of the pending object.
    QString caption;
    disp()->runDialog = [&](QDialog &d) {
        caption = d.windowTitle();
        return int(QDialog::Accepted);
    };
    form()->Register->NameClick();
    EXPECT_EQ(caption, QStringLiteral("Дополнительно"));
    // The object's number on the grid: its access-road plan under its name.
    form()->Register->ObjIDClick(101);
    EXPECT_EQ(shown, QStringList{QStringLiteral("MapForm План подъезда  Объект 101")});
}

} // namespace wstest
