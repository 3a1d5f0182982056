/*
 * Turns the settings and rows into image bytes, checking them on the way. buildImage takes the
 * fields in a fixed order and returns at the first failure with the control concerned; an empty
 * result means success. Header fields are written as they pass, so after a failure the image holds
 * a mix of new and old header values and must not be used. The records are replaced only when
 * every check has passed. The reserve slots and bytes 94 to 96 are left as the image had them.
 */
#include "configurator/core/Write.h"

#include <algorithm>

namespace quillon
{

namespace
{

bool isAscii(const QString &text)
{
    // Control characters are refused as well, the same range as apnKeyAllowed.
    for (const QChar c : text)
        if (c.unicode() > 0x7E || c.unicode() < 0x20)
            return false;
    return true;
}

void putText(QByteArray &out, int offset, int size, const QString &text)
{
    const QByteArray latin = text.toLatin1();
    // Bytes after a short text are not written, so the buffer must already be zero there. Text
    // longer than the field is cut.
    for (int i = 0; i < size && i < latin.size(); ++i)
        out[offset + i] = latin[i];
}

} // namespace

// 0 means invalid, which works because port 0 is itself refused.
quint16 portValue(const QString &text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || text.isEmpty() || v < 1 || v > 65535)
        return 0;
    // toUInt tolerates a leading plus, so "+80" gets this far and is refused here.
    for (const QChar c : text)
        if (!c.isDigit())
            return 0;
    return quint16(v);
}

std::optional<CheckFailure> checkWaitTest(int minutes)
{
    // Negative values must not pass: recordBytes converts to unsigned, which would turn -1 into a
    // huge period.
    if (minutes >= 0 && minutes <= MaxWaitTestMinutes)
        return std::nullopt;
    return CheckFailure{QStringLiteral("Недопустимый период теста: %1 мин. Допустимо от 0 до %2 мин.")
                            .arg(minutes)
                            .arg(MaxWaitTestMinutes),
                        QStringLiteral("WaitTest")};
}

quint8 flagsByte(const TransceiverSettings &s)
{
    // No selection is stored as 0, the same as Lan; masking -1 directly would store 15.
    int flags = (s.frmt >= 0 ? s.frmt : 0) & flag::FrmtMask;
    // While the choice is disabled, bit 7 stays clear whatever etherProt holds. Usb with Sarn and
    // ZeroToA gives 1 + 128 + 32 = 161.
    if (s.etherProtEnabled && s.etherProt >= 0)
        flags += 128 * (s.etherProt & 1);
    if (s.convert == convert::AToZero)
        flags += flag::AToZero;
    else if (s.convert == convert::ZeroToA)
        flags += flag::ZeroToA;
    return quint8(flags);
}

QByteArray recordBytes(const ObjectRow &row)
{
    QByteArray r(RecordSize, '\0');
    putText(r, rec::P1, rec::PhoneSize, row.p1);
    putText(r, rec::P2, rec::PhoneSize, row.p2);
    putText(r, rec::Account, rec::CodeSize, row.account);
    putText(r, rec::Obj, rec::CodeSize, row.obj);
    // The two type bytes are not adjacent: 520 puts 8 at offset 34 and 2 at offset 45.
    r[rec::TypeLow] = char(row.typeId & 0xFF);
    r[rec::TypeHigh] = char((row.typeId >> 8) & 0xFF);
    r[rec::Prot] = char(row.prot & 0xFF);
    // 10 minutes are stored as 600. The product is unsigned and could wrap, so the period has to
    // be checked beforehand, as buildImage does.
    writeLe32(r, rec::WaitTest, quint32(row.waitTest) * 60u);
    return r;
}

std::optional<CheckFailure> buildImage(const TransceiverSettings &s, const QList<ObjectRow> &rows,
                                       ConfigImage &image)
{
    image.setHeaderByte(hdr::Zero, 0);
    // Anything but 1 counts as off.
    image.setHeaderByte(hdr::Dhcp, s.dhcp == 1 ? 1 : 0);

    // 1. Factory number: at most five digits.
    {
        bool ok = false;
        const uint number = s.factoryNumber.toUInt(&ok);
        // The test of the first character refuses a sign or a leading space, both of which toUInt
        // would accept.
        if (s.factoryNumber.isEmpty() || !ok || s.factoryNumber.size() > 5 ||
            !s.factoryNumber.front().isDigit())
            return CheckFailure{QStringLiteral("Не определен заводской номер"), QStringLiteral("EditMAC")};
        image.setHeader32(hdr::FactoryNumber, number);
    }
    // 2, 3. Ports.
    const quint16 serverPort = portValue(s.serverPort);
    if (!serverPort)
        return CheckFailure{QStringLiteral("Не определен IP - порт приемника"),
                            QStringLiteral("EditPort1_PCN")};
    image.setHeader16(hdr::ServerPort, serverPort);
    const quint16 localPort = portValue(s.localPort);
    if (!localPort)
        return CheckFailure{QStringLiteral("Не определен локальный порт"), QStringLiteral("EditPort_Loc")};
    image.setHeader16(hdr::LocalPort, localPort);
    // 4-6. Addresses; the own address and the gateway also while DHCP is on.
    const quint32 serverIp = StrToIp(s.serverIp);
    if (!serverIp)
        return CheckFailure{QStringLiteral("Не определен IP - адрес приемника"),
                            QStringLiteral("EditIP1_PCN")};
    image.setHeader32(hdr::ServerIp, serverIp);
    const quint32 localIp = StrToIp(s.localIp);
    if (!localIp)
        return CheckFailure{QStringLiteral("Не определен локальный IP - адрес"), QStringLiteral("DHCP_IP")};
    image.setHeader32(hdr::LocalIp, localIp);
    const quint32 gateway = StrToIp(s.gatewayIp);
    if (!gateway)
        return CheckFailure{QStringLiteral("Не определен  IP - адрес шлюза"), QStringLiteral("Shl_IP")};
    image.setHeader32(hdr::Gateway, gateway);
    // 7. Access point name: ASCII, at most 64 characters.
    if (s.apn.isEmpty() || s.apn.size() > hdr::ApnSize || !isAscii(s.apn))
        return CheckFailure{QStringLiteral("Не определен APN GPRS - канала"), QStringLiteral("EditAPN")};
    // After the ASCII check the conversion loses nothing. A name of 64 characters fills the field
    // and has no closing zero, which headerText allows for.
    image.setHeaderText(hdr::Apn, hdr::ApnSize, s.apn.toLatin1());
    // The device type must be chosen while it can be: without one the fire-console bit would be
    // taken from a missing selection.
    if (s.etherProtEnabled && s.etherProt != ether::Kwz && s.etherProt != ether::Sarn)
        return CheckFailure{QStringLiteral("Не определен тип трансивера (KWZ или Sarn)"),
                            QStringLiteral("EtherProt")};
    // The list never holds more rows than the image has slots; refuse rather than drop rows.
    if (rows.size() > image.capacity())
        return CheckFailure{QStringLiteral("Превышено максимально-допустимое число объектов"),
                            QStringLiteral("DBGrid1")};
    // A test period beyond the record's field would wrap to a short one.
    for (int n = 0; n < rows.size(); ++n)
        if (checkWaitTest(rows[n].waitTest))
            return CheckFailure{
                // The last value, n, is the index of the failing row, counted from 0.
                QStringLiteral(
                    "Недопустимый период теста объекта %1 (ППК %2): %3 мин. Допустимо от 0 до %4 мин.")
                    .arg(rows[n].obj, rows[n].account)
                    .arg(rows[n].waitTest)
                    .arg(MaxWaitTestMinutes),
                QStringLiteral("WaitTest"), n};

    image.setHeader16(hdr::Fixed9999, 9999);
    // "115200" fills all six bytes, again without a closing zero.
    image.setHeaderText(hdr::Baud, hdr::BaudSize, s.baud.toLatin1());
    // A negative period becomes 0 rather than a huge unsigned number.
    image.setHeader32(hdr::TestPeriod, quint32(std::max(0, s.periodHB)));
    image.setHeaderByte(hdr::Flags, flagsByte(s));

    // Without this, a list shorter than the previous one would leave old objects in the slots
    // after its end, and decodeRecords would show them again.
    image.zeroRecords();
    for (int n = 0; n < rows.size(); ++n) {
        // The place in the list decides the slot, not recNmb: row 0 goes to slot 1 at offset 0,
        // row 1 to slot 2 at offset 47.
        const QByteArray r = recordBytes(rows[n]);
        for (int j = 0; j < RecordSize; ++j)
            image.setByte(image.recordOffset(n + 1) + j, quint8(r[j]));
    }
    return std::nullopt;
}

} // namespace quillon
