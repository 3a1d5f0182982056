#pragma once
// A script that drives a program's windows as a user would, for end-to-end tests of the real
// programs. The environment names it (STATION_UI_SCRIPT); each step is appended to the log file
// STATION_DIALOG_LOG (when set) as "script<TAB><step>", followed by "<TAB>failed: <why>" when the
// step could not be done. A failed step is logged and the script goes on.
//
// Widgets and actions are found by objectName among all top-level windows, an open modal window
// first. Steps, one per line (blank lines and lines starting with "#" are skipped):
//   page <tabs> <caption>     choose the tab of the tab widget or tab bar <tabs> whose caption is
//                             <caption>
//   click <name>              click a button or check box, trigger a menu action, or click the
//                             current cell of a grid (after "locate": the cell of that row and field)
//   nav <navigator> <button>  click the button <button> (First, Prior, Next, Last, Insert, Delete,
//                             Edit, Post, Cancel, Refresh) of a navigator
//   set <name> <value>        type <value> into an edit (then leave it), choose the item of a combo
//                             box, set a check box ("1"/"0"), a memo ("\n" for line breaks), a spin or
//                             date edit, or choose the item of a radio group (a widget of radio
//                             buttons) by its number from 0 or its caption, as a click does
//   cell <grid> <field> <text>   type into the cell of the current row of a grid
//   locate <grid> <field> <value> make current the first row of a grid whose field shows <value>
//   key <sequence>            press a key sequence ("Ctrl+S", "Esc") in the focused widget, or the
//                             enabled action with that shortcut
//   menu <menu> <item>        trigger the enabled item of that caption of a menu, a popup menu or a
//                             menu bar ("&" and surrounding blanks ignored; submenus searched)
//   wait <ms>                 pause before the next step
//   await <file or name>      wait (at most 60 s) until the file exists (a path: another program's
//                             signal) or the control of that name can be reached (enabled, shown)
//   dump <name> <file>        write a widget's text (a check box: 1 or 0; a grid: its rows, cells
//                             separated by tabs, one row per line) to <file>
//   colour <name> <file>      write the background colour of a widget ("#rrggbb") to <file>
//   quit                      end the program as the system's stop request does
// Any line of the dialog script (press, login, enter, file, cancel-file, ...) queues an answer for
// the next box of that kind.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

namespace ui
{

class UiScript : public QObject
{
    Q_OBJECT
public:
    // `quit` ends the program; by default the process sends itself SIGTERM.
    explicit UiScript(const QStringList &lines, std::function<void()> quit = {}, QObject *parent = nullptr);

    // Starts the steps after `delayMs`; each later step follows on the next turn of the event loop
    // (or after its wait). A step that opens a modal window does not hold the script up: the next
    // steps run inside that window's loop and may operate it.
    void start(int delayMs = 0);
    bool finished() const { return next_ >= lines_.size(); }
    // The steps that failed, with their reasons.
    QStringList failures() const { return failures_; }

    // Runs one step at once; false (and the reason in `why`) when it could not be done.
    bool runStep(const QString &line, QString *why = nullptr);

    // Finds a widget by object name, an open modal window searched first.
    static QWidget *findWidget(const QString &name);
    static QObject *findObject(const QString &name); // widgets and actions

signals:
    void done();

private:
    void step();
    void scheduleNext(int delayMs);

    QStringList lines_;
    int next_ = 0;
    std::function<void()> quit_;
    QStringList failures_;
    QTimer timer_;
    // The window that was active before a modal one opened: keys go there once it has closed.
    QPointer<QWidget> lastActive_;
    QString awaitPath_; // the file an "await" step waits for
    QElapsedTimer awaitClock_;
    static constexpr int kAwaitBoundMs = 60000, kAwaitStepMs = 50;
};

// Starts the script named by STATION_UI_SCRIPT, when set; nullptr otherwise. The script object
// belongs to `parent`.
UiScript *startUiScriptFromEnvironment(QObject *parent, std::function<void()> quit = {}, int delayMs = 200);

} // namespace ui
