#pragma once
// The workstation's process-wide state: one instance each, main thread only.
#include <QSet>
#include <QString>

namespace ws
{

// The two builds: the standard layout and the compact one (Sorvane, screens 1024 pixels wide).
struct Layout {
    bool compact = false;
    int left = 160, top = 99, width = 1384, height = 978;
    int maxProblemRows = 6;
    int gridPanelWidth = 1034;
    int splitH = 1054, splitV = 549;
    int treeHeight = 512;
    int customerPanelHeight = 152;

    static Layout standard() { return Layout{}; }
    static Layout compactLayout()
    {
        Layout l;
        l.compact = true;
        l.left = 419;
        l.top = 144;
        l.width = 1039;
        l.height = 805;
        l.maxProblemRows = 4;
        l.gridPanelWidth = 689;
        l.splitH = 709;
        l.splitV = 371;
        l.treeHeight = 361;
        l.customerPanelHeight = 94;
        return l;
    }
};

extern Layout CurrentLayout;

// Set by the start dialog; unchanged afterwards.
extern int StartMode;         // 0 local, 1 network
extern QString ModeText;      // "(локальный)" or "(сетевой)"
extern QString ServerPath;    // network mode: the database root announced by the server
extern QString ServerHost;    // network mode: the name that answered the discovery
extern QString ServerAddress; // network mode: the address that answered the discovery
extern QString LogsPath;      // this workstation's folder of the journal archives

// Set by the main window.
extern QString ComputerName;
extern QString ApplName;
extern QString CurrentOperator;

// Problem-object queue.
extern int SelectedKind;
// The requests this workstation waits for (their QueryID); the grid stays disabled while any is left.
extern QSet<int> PendingQueryIds;
extern bool LinkFailed;

// Sound.
extern QString SoundFile;
extern bool SoundOn;
extern QString ServerLogsDir;

// The program folder with a trailing "/".
QString ProgramFolder();

// Resets every value above (tests run several starts in one process).
void ResetGlobals();

} // namespace ws
