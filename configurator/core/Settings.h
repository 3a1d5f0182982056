#pragma once
// What the main window edits: the transceiver's settings and the rows of the object list. The image
// is built from these, never from the widgets; a read or a load writes them back.
#include <QList>
#include <QString>
#include <QStringList>

namespace quillon
{

// Items of the radio groups (-1: none selected).
namespace frmt
{
constexpr int Lan = 0, Usb = 1, Autonomous = 2;
}
namespace convert
{
constexpr int None = -1, AToZero = 0, ZeroToA = 1;
}
namespace ether
{
constexpr int None = -1, Kwz = 0, Sarn = 1;
}

// The USB baud rates BaudBox offers.
inline const QStringList &baudRates()
{
    static const QStringList rates = {"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    return rates;
}
// The range of PeriodHB, in seconds.
constexpr int MinPeriodHB = 1, MaxPeriodHB = 3600;
// The server port EditPort1_PCN holds; the operator cannot change it.
inline QString fixedServerPort()
{
    return QStringLiteral("9999");
}

struct TransceiverSettings {
    QString factoryNumber;                            // EditMAC, at most 5 digits
    QString serverIp = QStringLiteral("192.168.1.3"); // EditIP1_PCN
    QString serverPort = fixedServerPort();           // EditPort1_PCN (read-only)
    QString localIp;                                  // DHCP_IP
    QString localPort;                                // EditPort_Loc
    QString gatewayIp;                                // Shl_IP
    QString apn;                                      // EditAPN, ASCII, at most 64 characters
    QString baud = QStringLiteral("9600");            // BaudBox
    int periodHB = 10;                                // PeriodHB, 1..3600 seconds
    int dhcp = 0;                                     // DHCP_OnOff: 0 "Выкл.", 1 "Вкл."
    int frmt = frmt::Lan;                             // FrmtRadioGroup
    int convert = convert::None;                      // ConvertGroup
    int etherProt = ether::None;                      // EtherProt
    bool etherProtEnabled = true;                     // EtherProt is enabled unless frmt is Autonomous
    QString lanAddress;                               // the address the LAN connect offers
    bool operator==(const TransceiverSettings &) const = default;
};

// One row of the object list PPKTbl.
struct ObjectRow {
    QString obj;     // Obj, 4 characters
    QString account; // Account, 4 characters
    int typeId = 0;
    QString nPpk; // N_PPK, the type's name
    QString p1, p2;
    int aF = 0;
    int waitTest = 0; // minutes
    int frmt = 0;
    int prot = 0;
    int recNmb = 0;
    bool operator==(const ObjectRow &) const = default;
};

} // namespace quillon
