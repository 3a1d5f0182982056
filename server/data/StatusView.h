#pragma once
// What the server's logic shows on its main window without knowing the window: the status bar's
// message and permanent panels, the row counts of the journals, the lights of the dispatch
// channels, the network-mode panel and the watch timers. The main window installs itself; without
// it (a module under test alone) nothing is shown.
#include <QString>

namespace halvorne
{

class StatusView
{
public:
    virtual ~StatusView() = default;
    // True when something is shown (a window is installed): a value costly to find need not be.
    virtual bool shown() const { return false; }
    // A message on the status bar; `timeoutMs` 0 keeps it until the next one.
    virtual void showMessage(const QString &text, int timeoutMs = 0) { (void)text, (void)timeoutMs; }
    // A permanent panel of the status bar with the object name `name`; an empty text hides it.
    virtual void showPanel(const QString &name, const QString &text, const QString &styleSheet,
                           const QString &toolTip)
    {
        (void)name, (void)text, (void)styleSheet, (void)toolTip;
    }
    // Rows of the unhandled events and of the handled-events journal.
    virtual void showUnhandledCount(int rows) { (void)rows; }
    virtual void showHandledCount(int rows) { (void)rows; }
    // The status light of dispatch channel 1 or 2: green when `lit`, shown while the channel is on.
    virtual void showDispatchLight(int channel, bool lit, bool visible)
    {
        (void)channel, (void)lit, (void)visible;
    }
    // The panel of the network mode: shown with the computer's name in network mode.
    virtual void showNetworkMode(bool network, const QString &computer) { (void)network, (void)computer; }
    // The signal level of GSM module `module` (1..15) on console-interface line `line` (1, 2); an
    // empty text empties its cell.
    virtual void showGsmLevel(int module, int line, const QString &text)
    {
        (void)module, (void)line, (void)text;
    }
    // The clock line of the status bar: the time (panel 0), the free memory (panel 1, empty: hidden)
    // and the date with its weekday (panel 2).
    virtual void showClockLine(const QString &time, const QString &memory, const QString &date)
    {
        (void)time, (void)memory, (void)date;
    }
    // True while the console's settings page is the page shown (the clock line then shows the free
    // memory).
    virtual bool settingsPageShown() const { return false; }
    // The system's beep, where no sound could be played.
    virtual void beep() {}
};

// The installed view, or one that shows nothing.
StatusView &Status();
// Installs `view` (nullptr: none); the view outlives its installation.
void SetStatusView(StatusView *view);

} // namespace halvorne
