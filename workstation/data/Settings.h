#pragma once
// The workstation's settings object. Logic reads its settings here; windows only edit this object
// (and the registry store through it).
#include <QColor>
#include <QString>

namespace sys
{
class Registry;
}

namespace ws
{

// One value of "\SOFTWARE\KESTA\WorkSt\TimeSettings": stored as text; a value that is no whole
// number or lies outside its range takes the default.
struct TimeSetting {
    const char *name;
    int low, high, defaultValue;
};

struct TimeSettings {
    int WaitAckMRC = 10;  // seconds, 1..90 (stored and shown only)
    int WaitAckRMRC = 10; // seconds, 1..90
    int DispAck = 10;     // seconds, 1..90
    int TestARM = 200;    // keep-alive period, ms, 200..90000
    int LevelTO = 2;      // access level for the observation mode, 2..4

    static const TimeSetting *table(int *count);
    int value(const char *name) const;
    void setValue(const char *name, int v);
    // The value of `text` for setting `name`: the default unless a whole number within the range.
    static int parse(const char *name, const QString &text);
};

struct Settings {
    TimeSettings time;
    bool timeKeyCreated = false; // the key was missing at start and has been written

    // Network ("\SOFTWARE\KESTA\WorkSt\Network").
    QString prefix = QStringLiteral("VS"); // the server computers are <prefix>00 .. <prefix>06
    quint16 localPort = 7774;
    quint16 servicePort = 7773;
    int discoveryReplyMs = 1000;
    int discoveryTries = 3;

    // Settings store of the station.
    bool CheckFQ = false;
    QString SetS;
    QString Path2BMP;

    // Colours of the status bar by pending kind (changed from the colour menu for this run).
    QColor FireColor = QColor(0xFF, 0x00, 0x00);
    QColor AlarmColor = QColor(0xFF, 0x6C, 0x6C);
    QColor TroubleColor = QColor(0xFF, 0xFF, 0x00);

    // Timer periods, ms.
    int refreshMs = 577;
    int spMs = 45000;
    int soundMs = 5000;
    int blinkMs = 250;
    int sheetMs = 3001;
    int astrMs = 1000;
    int waitAckSIMs = 300000;
    // The longest wait for the server's registry row at start.
    int serverRowWaitMs = 60000;
};

Settings &settings();
void resetSettings();

inline constexpr const char *TimeSettingsKey = "\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings";
inline constexpr const char *NetworkKey = "\\SOFTWARE\\KESTA\\WorkSt\\Network";
inline constexpr const char *ServersKey = "\\SOFTWARE\\KESTA\\WorkSt\\Servers";

// Reads the time settings; a missing key is created with the five defaults (as text).
void ReadTimeSettings(sys::Registry &reg, Settings &s);
// Writes the five values as text into the existing key; false when it cannot be opened or written.
bool WriteTimeSettings(sys::Registry &reg, const Settings &s);
// Prefix, LocalPort, ServicePort (created with their defaults when missing).
void ReadNetworkSettings(sys::Registry &reg, Settings &s);
// The address of a server computer: the registry mapping when there is one, else empty (the
// system resolves the name).
QString MappedServerAddress(sys::Registry &reg, const QString &hostName);

} // namespace ws
