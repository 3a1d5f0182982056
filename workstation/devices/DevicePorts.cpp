/*
 * Resolves which COM port a device uses: a stored number within range wins, otherwise the caller's
 * dialog picks among the ports present and the answer is written back. Failures come out as 0,
 * never as an error.
 */
#include "workstation/devices/DevicePorts.h"

#include "platform/serial/Port.h"
#include "platform/sys/Registry.h"

#include <QFileInfo>

namespace ws
{

int StoredPort(const QString &value)
{
    sys::Registry reg;
    if (!reg.openKey(QString::fromLatin1(PortsKey), false) || !reg.valueExists(value))
        return 0;
    const int com = reg.readInteger(value, 0);
    return com >= 1 && com <= LastChoicePort ? com : 0;
}

bool StorePort(const QString &value, int com)
{
    sys::Registry reg;
    return com >= 1 && reg.openKey(QString::fromLatin1(PortsKey), true) && reg.writeInteger(value, com);
}

QStringList PresentPorts()
{
    QStringList items;
    for (int n = 1; n <= LastChoicePort; ++n) {
        const QString device = serial::devicePathFor(n);
        if (!device.isEmpty() && QFileInfo::exists(device))
            items << QStringLiteral("COM%1").arg(n);
    }
    return items;
}

int PortNumber(const QString &value, const QString &caption, const PortChoice &choose)
{
    if (const int com = StoredPort(value))
        return com;
    const QStringList items = PresentPorts();
    if (items.isEmpty() || !choose)
        return 0;
    const ui::ChoiceResult r = choose(caption, items);
    if (!r.ok || r.index < 0 || r.index >= items.size())
        return 0;
    // Items read "COM<n>", so dropping three characters leaves the number: "COM12" gives 12.
    const int com = items[r.index].mid(3).toInt();
    // The choice is returned even when storing fails; the question then comes back next time.
    StorePort(value, com);
    return com;
}

} // namespace ws
