#pragma once
// What the data module asks of the main window. The main window implements it; the data module
// never reaches into widgets itself.
#include <QColor>
#include <QString>

namespace ws
{

class MainView
{
public:
    virtual ~MainView();
    // Closes the main window through its close question (operator and log-in).
    virtual void closeWithQuestion() = 0;
    // Closes it at once: the question is removed first.
    virtual void closeWithoutQuestion() = 0;
    // Stops the window's own timers (clock line, fault lists, keep-alive).
    virtual void stopWindowTimers() = 0;
    // The problem grid: `shown` rows of `total` pending rows; 0 hides the whole problem area.
    virtual void showProblemGrid(int shown, int total) = 0;
    // Re-reads the rows of the problem grid (order, marks) without moving its current row.
    virtual void refreshProblemGrid() = 0;
    // While a request is pending the grid and its panel are disabled with the hourglass cursor.
    virtual void setGridBusy(bool busy) = 0;
    virtual void setFolderBarColor(const QColor &color) = 0;
    // The arming line: colour, panel 0 and panel 1.
    virtual void setArmedStatus(const QColor &color, const QString &panel0, const QString &panel1) = 0;
    // The events view shows the main journal (true) or the reserve one; the status bar's text.
    virtual void setJournalView(bool mainJournal, const QString &statusText) = 0;
    virtual void setWarnButtonVisible(bool visible) = 0;
    // The panel's phones of the current unhandled event.
    virtual void setPhonesText(const QString &text) = 0;
    // The end of every poll pass (the handling panel follows the pending row).
    virtual void pollDone() {}
    // The server recorded a mobile group's arrival; false when another program's write lock kept
    // the answer out (the poll asks again at its next tick).
    virtual bool arrivalNotified() { return true; }
    // An object was armed or disarmed: the lists of armed and disarmed objects follow.
    virtual void armingChanged() {}
};

} // namespace ws
