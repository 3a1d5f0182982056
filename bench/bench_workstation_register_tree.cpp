// The register view's tree on a large station: 10,000 enabled objects and 15,000 panels, some in
// observation and some armed. Measures the wall time from ListBtn (the view opens and the tree is
// built and shown) and of each sort item (the tree built again), against the 2 s goal.
// A temporary station folder, the offscreen platform.
#include "bench/LocalWorkstation.h"
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/RegisterView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

constexpr int kObjects = 10000;
constexpr int kPanels = 15000;
constexpr int kRuns = 5;
constexpr double kGoalMs = 2000.0;

} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform name when QApplication is constructed, so it is set before that. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    wsbench::LocalStation station;
    const auto &vesk = station.vesk;
    const QDateTime now = sys::Clock::now();
    {
        // One transaction holds all 25,001 inserts, so they are not committed one by one. Its
        // block ends before the workstation is created on the finished data.
        db::Transaction tx(*vesk);
        // 7919 shares no factor with 10,000, so every name differs and names are out of ID order:
        // ID 1 gets number 7919, ID 2 gets 5838. Addresses take at most 997 values and therefore
        // repeat. The product i * 104729 fits an int only up to i = 20,505, which limits kObjects.
        for (int i = 1; i <= kObjects; ++i)
            vesk->exec(
                QStringLiteral(
                    "insert into ObjList (ID, Name, Adres, Enabled, Mode, Armed, TimeArmed, Prior) "
                    "values (:PId, :PName, :PAdres, 1, :PMode, :PArmed, :PTime, 1)"),
                {{QStringLiteral("PId"), i},
                 {QStringLiteral("PName"), QStringLiteral("Объект охраны № %1").arg((i * 7919) % kObjects)},
                 {QStringLiteral("PAdres"), QStringLiteral("ул. Лесная, %1").arg((i * 104729) % 997)},
                 {QStringLiteral("PMode"), i % 50 == 0 ? 0 : 1},
                 {QStringLiteral("PArmed"), i % 3 == 0 ? 1 : 0},
                 {QStringLiteral("PTime"), db::isoDateTime(now.addDays(-(i % 2)))}});
        // The step of 7 reaches each object once in the first 10,000 panels, and the other 5,000
        // give half of the objects a second one: panel 0 goes to object 1, panel 1 to object 8.
        for (int p = 0; p < kPanels; ++p)
            vesk->exec(QStringLiteral(
                           "insert into CentralList (ObjRef, Account, Name, Enabled, Mode, Armed, TimeArmed) "
                           "values (:PObj, :PAcc, 'ППК', 1, 1, :PArmed, :PTime)"),
                       {{QStringLiteral("PObj"), 1 + (p * 7) % kObjects},
                        {QStringLiteral("PAcc"), QStringLiteral("%1").arg(p + 1, 5, 10, QLatin1Char('0'))},
                        {QStringLiteral("PArmed"), p % 4 == 0 ? 1 : 0},
                        {QStringLiteral("PTime"), db::isoDateTime(now)}});
        vesk->exec(QStringLiteral("insert into HandlerList (Handler, Event, WorkStation, ApplName, ALive) "
                                  "values (0, 0, 'SRV1', 'Halvorne_SRV1', :PNow)"),
                   {{QStringLiteral("PNow"), db::isoDateTime(now)}});
        tx.commit();
    }
    // Boxes are answered without windows: the device ports are not stored here, so their choice is
    // cancelled and the modem and the UPS line stay closed.
    auto answerer = std::make_unique<ui::ScriptedAnswerer>();
    // Has to come before the move below, which leaves this pointer empty.
    answerer->setAutoOk(true);
    ui::setAnswerer(std::move(answerer));
    wsbench::LocalWorkstation local(station);
    auto *dm = local.dm;
    auto *form = local.form;
    form->show();
    ws::TRegisterView *view = form->Register;

    // Painting is queued by the step, not done in it, so the events are processed before the clock
    // is read.
    const auto timed = [&](const std::function<void()> &step) {
        QElapsedTimer t;
        t.start();
        step();
        QCoreApplication::processEvents(); // painting of the shown tree
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> opens, sorts;
    for (int r = 0; r < kRuns; ++r) {
        opens.push_back(timed([&] { view->ListBtn->click(); }));
        // The expected count is 1 + 10,000 + 15,000 = 25,001. Times of a closed or incomplete tree
        // would mean nothing, so the benchmark stops with status 1.
        if (view->nodes().size() != size_t(1 + kObjects + kPanels) || !view->isOpen()) {
            std::printf("register tree: %zu nodes, expected %d\n", view->nodes().size(),
                        1 + kObjects + kPanels);
            return 1;
        }
        sorts.push_back(timed([&] { view->SortAZClick(); }));
        sorts.push_back(timed([&] { view->SortAddrClick(); }));
        sorts.push_back(timed([&] { view->Sort09Click(); }));
        // Clicked again outside the timing, so that the next run's timed click is an opening once
        // more.
        view->ListBtn->click();
    }
    // max_element needs at least one sample, so kRuns must be 1 or more. After sorting, the
    // medians are opens[2] of 5 and sorts[7] of 15.
    const double worstOpen = *std::max_element(opens.begin(), opens.end());
    const double worstSort = *std::max_element(sorts.begin(), sorts.end());
    std::sort(opens.begin(), opens.end());
    std::sort(sorts.begin(), sorts.end());
    // The goal is compared with the worst opening or sort, not the median, and a miss is only
    // printed: the exit status stays 0.
    std::printf("register tree, %d objects, %d panels: opening median %.0f ms, worst %.0f ms; "
                "sort median %.0f ms, worst %.0f ms (goal: %.0f ms) %s\n",
                kObjects, kPanels, opens[opens.size() / 2], worstOpen, sorts[sorts.size() / 2], worstSort,
                kGoalMs, std::max(worstOpen, worstSort) <= kGoalMs ? "met" : "MISSED");
    delete form;
    delete dm;
    return 0;
}
