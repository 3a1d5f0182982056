/*
 * Turns queued packets into the bytes of a configuration file, and reads such bytes back into a
 * record image and transceiver settings. As the loader reads it, a file is a run of equal packets,
 * each with an address in bytes 1 and 2 and one data byte in byte 3. Size, signature and packet
 * count are checked before the first packet is used, and the packets are then walked by address.
 * The load stores values without judging them; reviewLoadedSettings does that afterwards on the
 * same settings.
 */
#include "configurator/core/ConfigFile.h"

#include "configurator/core/Decode.h"
#include "configurator/core/Write.h"

#include <QFileInfo>
#include <QSaveFile>

namespace quillon
{

// The loader does not compare these bytes: it steps over this packet when byte 5 of the file is
// 'P'.
QByteArray signatureTail()
{
    static const quint8 value[PacketSize] = {'Q', 'n', '0', '4', '1', '6'};
    static const quint8 key[PacketSize] = {0x5A, 0x3C, 0x96, 0xC3, 0x69, 0xA5};
    QByteArray out(PacketSize, '\0');
    for (int i = 0; i < PacketSize; ++i)
        out[i] = char(value[i] ^ key[i]);
    return out;
}

// Packets keep the queue's order, which matters: the loader matches only the first address of a
// block or field and takes the following packets as its continuation.
QByteArray fileBytes(const PacketQueue &queue)
{
    QByteArray out;
    out.reserve(PacketSize * (2 + queue.size()));
    out.append(FileSignature, PacketSize);
    out.append(signatureTail());
    for (const WritePacket &p : queue.packets())
        out.append(reinterpret_cast<const char *>(p.data()), PacketSize);
    return out;
}

// Until commit() the bytes sit in a temporary file, so a failure on the way leaves the file at
// `path` as it was. `error` may be null.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A short count is a failure too, not only -1; cancelling makes sure the partial data never
    // replaces the target.
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // commit() flushes, syncs the data to disk and renames the temporary file over the target.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Knows nothing of the build: Loaded means only that the length is within bounds and made of whole
// packets.
LoadStatus checkFileSize(qint64 size)
{
    if (size < MinFileSize)
        return LoadStatus::TooShort;
    if (size > MaxFileSize)
        return LoadStatus::TooLong;
    if (size % PacketSize != 0)
        return LoadStatus::BadLength;
    return LoadStatus::Loaded;
}

// Each capacity has two lengths, one packet apart, because the second signature packet may be
// absent. 0 means that the length fits no build.
int capacityOfFileSize(qint64 size)
{
    for (const int c : BuildCapacities)
        if (size == fileSizeFor(c) || size == fileSizeFor(c) - PacketSize)
            return c;
    return 0;
}

// General faults are reported first. After that, a length that fits another capacity gives
// OtherBuild, and one that fits none gives WrongSize.
LoadStatus checkFileSize(qint64 size, int capacity)
{
    const LoadStatus general = checkFileSize(size);
    if (general != LoadStatus::Loaded)
        return general;
    if (size == fileSizeFor(capacity) || size == fileSizeFor(capacity) - PacketSize)
        return LoadStatus::Loaded;
    return capacityOfFileSize(size) ? LoadStatus::OtherBuild : LoadStatus::WrongSize;
}

namespace
{

QString dotted(const QByteArray &four)
{
    return IpToStr(readLe32(four, 0));
}

} // namespace

// Refusals before the packet walk leave `image`, `s` and `reserve` untouched. Incomplete is
// returned from inside the walk, when some of them may already hold data from the file.
LoadStatus loadConfigFile(const QByteArray &file, ConfigImage &image, TransceiverSettings &s,
                          QStringList &reserve)
{
    const LoadStatus sized = checkFileSize(file.size(), image.capacity());
    if (sized != LoadStatus::Loaded)
        return sized;
    if (!file.startsWith("Trans"))
        return LoadStatus::NotTrans;
    // A signature ending in "P" is followed by the record of our own; any other has packets from
    // record 1 on.
    const int first = file[5] == 'P' ? 2 : 1;
    // The size check accepted both lengths without looking at the signature; this count ties the
    // two together. A full-length file without the 'P' comes out one packet too long, and a
    // shorter file with it one too short, and both are refused below.
    const int count = int(file.size() / PacketSize) - first;
    // One packet per byte of this build's image, no more and no less: a file of another size would
    // fill the records and then read record bytes as header fields, or stop inside the records.
    if (count != image.size())
        return capacityOfFileSize(file.size()) && capacityOfFileSize(file.size()) != image.capacity()
                   ? LoadStatus::OtherBuild
                   : LoadStatus::WrongSize;
    // `i` counts packets after the signature. The low byte comes first, so bytes 0x34 0x12 give
    // 0x1234.
    auto address = [&](int i) {
        const int at = (first + i) * PacketSize;
        return int(quint8(file[at + 1]) | quint8(file[at + 2]) << 8);
    };
    auto data = [&](int i) { return file[(first + i) * PacketSize + 3]; };
    // The data bytes of `n` packets from `i`, or none when the file ends before them.
    auto take = [&](int i, int n, QByteArray &out) {
        // Fails before anything is copied, so a field cut off by the end of the file is not stored
        // in part.
        if (i + n > count)
            return false;
        out.resize(n);
        for (int k = 0; k < n; ++k)
            out[k] = data(i + k);
        return true;
    };

    reserve.clear();
    const int h = image.headerOffset();
    const int recordBytes = image.capacity() * RecordSize;
    QByteArray field;
    int i = 0;
    while (i < count) {
        const int a = address(i);
        // Address 0 opens the record block, which is taken in one step: image byte k comes from
        // packet i + k, whatever address that packet carries.
        if (a == 0) {
            const int available = std::min(recordBytes, count - i);
            for (int k = 0; k < available; ++k)
                image.setByte(k, quint8(data(i + k)));
            if (available < recordBytes)
                return LoadStatus::Incomplete;
            i += recordBytes;
            continue;
        }
        // With the header's start taken off, the same cases serve every capacity.
        const int offset = a - h;
        int n = 1;
        // This switch sets how many packets a field spans, the second one stores it. A new field
        // needs a case in both: without one here, the default steps over its packets one by one.
        switch (offset) {
        case hdr::ServerIp:
        case hdr::LocalIp:
        case hdr::Gateway:
        case hdr::FactoryNumber:
        case hdr::TestPeriod:
            n = 4;
            break;
        case hdr::ServerPort:
        case hdr::LocalPort:
            n = 2;
            break;
        case hdr::Apn:
            n = hdr::ApnSize;
            break;
        case hdr::Baud:
            n = hdr::BaudSize;
            break;
        case hdr::Flags:
            n = 1;
            break;
        case hdr::Reserve:
            n = 4 * ReserveSlots;
            break;
        default:
            ++i; // not a field that a load takes
            continue;
        }
        if (!take(i, n, field))
            return LoadStatus::Incomplete;
        i += n;
        switch (offset) {
        case hdr::ServerIp:
            s.serverIp = dotted(field);
            break;
        case hdr::LocalIp:
            s.localIp = dotted(field);
            // One address in the file fills both settings.
            s.lanAddress = s.localIp;
            break;
        case hdr::Gateway:
            s.gatewayIp = dotted(field);
            break;
        case hdr::FactoryNumber:
            s.factoryNumber = QString::number(readLe32(field, 0));
            break;
        case hdr::TestPeriod:
            s.periodHB = int(readLe32(field, 0));
            break;
        case hdr::ServerPort:
            s.serverPort = QString::number(readLe16(field, 0));
            break;
        case hdr::LocalPort:
            s.localPort = QString::number(readLe16(field, 0));
            break;
        case hdr::Apn:
            s.apn = QString::fromLatin1(zeroTerminated(field, 0, hdr::ApnSize));
            break;
        case hdr::Baud:
            s.baud = QString::fromLatin1(zeroTerminated(field, 0, hdr::BaudSize));
            break;
        case hdr::Flags:
            applyLoadedFlags(quint8(field[0]), s);
            break;
        case hdr::Reserve:
            // Zero slots are dropped and the rest close up: an empty slot followed by address A
            // gives a list that starts with A.
            for (int k = 0; k < ReserveSlots; ++k)
                if (const quint32 a4 = readLe32(field, 4 * k))
                    reserve.push_back(IpToStr(a4));
            break;
        }
    }
    QList<quint32> addresses;
    for (const QString &text : reserve)
        addresses.push_back(StrToIp(text));
    // The image gets the closed-up list, not the slots as they stood in the file; with no reserve
    // address found, the list is empty.
    image.setReserveAddresses(addresses);
    return LoadStatus::Loaded;
}

namespace
{

// The text as the box shows it: printable ASCII as it is, any other character as \xNN.
QString shown(const QString &text)
{
    QString out;
    // A line feed (0x0A) becomes \x0A: the hexadecimal text "a" is put in upper case and padded to
    // two digits.
    for (const QChar c : text)
        out += c.unicode() >= 0x20 && c.unicode() <= 0x7E
                   ? QString(c)
                   : QStringLiteral("\\x") +
                         QString::number(uint(c.unicode()), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return out;
}

} // namespace

// Findings made by `refuse` carry true and leave the setting as loaded. The server port is the
// exception: its value is replaced in `s` and its finding carries false. An empty list means
// nothing to report.
QList<LoadFinding> reviewLoadedSettings(TransceiverSettings &s)
{
    QList<LoadFinding> out;
    auto refuse = [&out](const char *control, const QString &text) {
        out.push_back(LoadFinding{QString::fromLatin1(control), text, true});
    };
    // In the order of the window's fields.
    if (s.factoryNumber.size() > 5)
        refuse("EditMAC", QStringLiteral("Заводской номер: в файле %1, в поле помещается не более 5 цифр.")
                              .arg(s.factoryNumber));
    if (s.frmt < frmt::Lan || s.frmt > frmt::Autonomous)
        refuse("FrmtRadioGroup",
               QStringLiteral("Протокол и канал передачи в ПЭВМ: в файле значение %1, допустимы 0, 1 и 2.")
                   .arg(s.frmt));
    if (!baudRates().contains(s.baud))
        refuse("BaudBox", QStringLiteral("Скорость (USB): в файле \"%1\", такой скорости нет в списке.")
                              .arg(shown(s.baud)));
    // The load turned an unsigned 32-bit number into an int, so 4294967295 arrives as -1; the cast
    // to quint32 in the message shows the file's number again.
    if (s.periodHB < MinPeriodHB || s.periodHB > MaxPeriodHB)
        refuse("PeriodHB", QStringLiteral("Период теста, с: в файле %1, допустимо от %2 до %3.")
                               .arg(quint32(s.periodHB))
                               .arg(MinPeriodHB)
                               .arg(MaxPeriodHB));
    // Only the first bad character is reported. Each byte was loaded as one Latin-1 character, so
    // i + 1 is its position in the file's field, counted from 1.
    for (int i = 0; i < s.apn.size(); ++i) {
        const ushort c = s.apn[i].unicode();
        if (c < 0x20 || c > 0x7E) {
            refuse("EditAPN", QStringLiteral("APN: в файле байт %1 в позиции %2, допустимы только печатные "
                                             "символы ASCII.")
                                  .arg(shown(QString(s.apn[i])))
                                  .arg(i + 1));
            break;
        }
    }
    if (!portValue(s.serverPort)) {
        // Built before the replacement, so that the message still shows the port from the file.
        out.push_back(LoadFinding{QStringLiteral("EditPort1_PCN"),
                                  QStringLiteral("IP-порт СИ: в файле %1, это не номер порта; поле не "
                                                 "редактируется, установлено %2.")
                                      .arg(s.serverPort, fixedServerPort()),
                                  false});
        s.serverPort = fixedServerPort();
    }
    return out;
}

} // namespace quillon
