#pragma once
// Which COM port each device of the workstation uses: registry-store values under
// "\SOFTWARE\KESTA\WorkSt\Ports" ("GSMPort", "ComIBP"), each a COM number 1 to 50 whose device is
// found through serial::devicePathFor (so STATION_COM<n> and the port map apply). A missing value
// is asked once through a choice of the ports present and the answer is stored.
#include "platform/ui/Dialogs.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace ws
{

inline constexpr const char *PortsKey = "\\SOFTWARE\\KESTA\\WorkSt\\Ports";
inline constexpr const char *GsmPortValue = "GSMPort";
inline constexpr const char *UpsPortValue = "ComIBP";
inline constexpr int LastChoicePort = 50;

// The stored COM number of `value`; 0 when missing or not a number from 1 to 50.
int StoredPort(const QString &value);
bool StorePort(const QString &value, int com);
// "COM1" .. "COM50" whose device exists.
QStringList PresentPorts();

// Asks for one of `items` under `caption`; the program's choice window.
using PortChoice = std::function<ui::ChoiceResult(const QString &caption, const QStringList &items)>;

// The COM number of `value`: the stored one, else the port chosen (and stored); 0 when the choice
// was cancelled or no port is present.
int PortNumber(const QString &value, const QString &caption, const PortChoice &choose);

} // namespace ws
