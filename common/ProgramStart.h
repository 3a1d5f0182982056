#pragma once
// What every program of the station does first, before its application object exists:
//  - answers "--help" (usage, the environment variables it reads, its exit codes) and "--version"
//    on standard output and ends with 0, without starting and without creating anything;
//  - refuses an argument it does not know with one line on standard error (exit code ExitUsage);
//  - makes the folder and file paths of its STATION_... variables absolute, against the folder it
//    was started in, so that a later change of the current folder (the workstation and the server
//    move into the engine's network folder) does not move them.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace station
{

// The exit codes the programs share. A program may add its own above these.
enum ExitCode : int {
    ExitOk = 0,
    ExitStartFailed = 1,   // the start failed: the reason on standard error (and in a box)
    ExitUsage = 2,         // an argument the program does not know
    ExitUnansweredBox = 3, // a box needed an answer and nobody could give one (ui::UnansweredBoxExit)
};

struct EnvironmentDoc {
    const char *name;    // "STATION_HOME"
    const char *meaning; // UTF-8, one line
};

struct ExitCodeDoc {
    int code;
    const char *meaning; // UTF-8, one line
};

struct ProgramDoc {
    QString name;      // the program's file name
    QString summary;   // what the program is, one line
    QStringList usage; // command lines, each without the program name ("" for no arguments)
    QStringList notes; // further lines of the help text
    std::vector<EnvironmentDoc> environment;
    std::vector<ExitCodeDoc> exitCodes;
    // Who reads the other arguments: nobody (any is refused here), the program itself
    // (station-folder, the archiver), or the window library (programs with windows take Qt's own
    // options such as "-platform offscreen"; what the application object leaves goes to
    // refuseArguments()).
    enum class Arguments { None, Own, Qt };
    Arguments arguments = Arguments::None;
    // Folders the program reads and never makes: when STATION_CONFIG_DIR or STATION_HOME names a
    // folder that is not there, the start ends with one line on standard error (ExitStartFailed)
    // before anything is created.
    bool needsConfigFolder = false;
    bool needsHomeFolder = false;
};

// The variables every program reads, to be listed in ProgramDoc::environment.
extern const EnvironmentDoc EnvHome;            // STATION_HOME
extern const EnvironmentDoc EnvConfigDir;       // STATION_CONFIG_DIR
extern const EnvironmentDoc EnvRuntimeDir;      // STATION_RUNTIME_DIR
extern const EnvironmentDoc EnvTablePassword;   // STATION_TABLE_PASSWORD
extern const EnvironmentDoc EnvDialogScript;    // STATION_DIALOG_SCRIPT
extern const EnvironmentDoc EnvDialogLog;       // STATION_DIALOG_LOG
extern const EnvironmentDoc EnvUiScript;        // STATION_UI_SCRIPT
extern const EnvironmentDoc EnvReportDir;       // STATION_REPORT_DIR
extern const EnvironmentDoc EnvKeyboardLayouts; // STATION_KEYBOARD_LAYOUTS
extern const EnvironmentDoc EnvComPorts;        // STATION_COM<n>
extern const EnvironmentDoc EnvQtPlatform;      // QT_QPA_PLATFORM

// The exit codes of ExitCode with their meanings.
extern const ExitCodeDoc ExitOkDoc, ExitStartFailedDoc, ExitUsageDoc, ExitUnansweredBoxDoc;

QString versionText(const QString &program);
QString helpText(const ProgramDoc &doc);

// The configuration folder as the programs find it ($STATION_CONFIG_DIR, else
// <XDG config folder>/vesk-station), without creating it.
QString configurationFolder();

// The environment variables holding a folder or a file; their relative values are made absolute.
QStringList pathVariables();
// Makes the relative values of pathVariables() (and of STATION_COM<n>) absolute against the
// current folder. Call before anything changes the current folder.
void makeEnvironmentPathsAbsolute();

// The first step of main(): sets the file-creation mask so that everything the program creates is
// for the station's account alone (folders 0700, files 0600), handles --help and --version (output
// on standard output), refuses unknown arguments (Arguments::None), makes the environment's
// paths absolute and has the time zone read once (sys::Clock::readTimeZoneOnce). Returns the exit
// code when the program must end here, nullopt when it goes on.
std::optional<int> startProgram(int argc, char **argv, const ProgramDoc &doc);

// For programs with a window: the arguments left after the application object took its own
// ("-platform offscreen" and the like). Any left is refused with one line on standard error;
// returns the exit code then.
std::optional<int> refuseArguments(const QStringList &arguments, const QString &program);

} // namespace station
