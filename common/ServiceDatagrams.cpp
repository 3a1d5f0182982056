/*
 * Packs and unpacks the fixed-size datagrams by which a workstation finds its server and keeps in
 * touch. Each builder joins short strings and single bytes, then seals the frame with a CRC; each
 * parser checks size and CRC before it reads at fixed offsets. The replies copy the name bytes
 * straight from the request, so they depend on its layout.
 */
#include "common/ServiceDatagrams.h"

#include "common/Cp1251.h"
#include "common/Crc16.h"

namespace service
{

QByteArray shortString(const QString &text, int capacity)
{
    QByteArray bytes = cp1251::encode(text).left(capacity);
    QByteArray out(capacity + 1, '\0');
    // A length above 127 turns negative in a signed char, so the reader goes through unsigned
    // char; capacity must stay within 255.
    out[0] = char(bytes.size());
    for (int i = 0; i < bytes.size(); ++i)
        out[i + 1] = bytes[i];
    return out;
}

QString readShortString(const QByteArray &data, int offset, int capacity)
{
    if (offset < 0 || offset >= data.size())
        return QString();
    int len = static_cast<unsigned char>(data[offset]);
    // With the length byte last in the data, the third bound is 0 and the text is empty.
    len = std::min({len, capacity, int(data.size()) - offset - 1});
    return cp1251::decode(data.mid(offset + 1, len));
}

namespace
{

QByteArray withCrc(QByteArray frame)
{
    appendCrc16(frame);
    return frame;
}

bool crcGood(const QByteArray &datagram)
{
    // Running the CRC over the data plus its own CRC, high byte first, leaves 0.
    return Crc16(datagram) == 0;
}

} // namespace

QByteArray buildRequest(const QString &host, const QString &workstation, char command)
{
    QByteArray frame = shortString(host, NameSize) + shortString(workstation, NameSize);
    frame.append(command);
    return withCrc(frame);
}

std::optional<Request> parseRequest(const QByteArray &datagram)
{
    if (datagram.size() != RequestSize || !crcGood(datagram))
        return std::nullopt;
    Request r;
    r.host = readShortString(datagram, 0, NameSize);
    r.workstation = readShortString(datagram, 5, NameSize);
    // Two names of 5 bytes put the command at 10; the CRC fills 11 and 12.
    r.command = datagram[10];
    return r;
}

QByteArray buildDiscoveryReply(const QByteArray &request, const QString &serverName, const QString &root)
{
    // Bytes 5 to 9 are the workstation name with its length byte; padding keeps later offsets
    // fixed if the request is short.
    QByteArray frame = request.mid(5, 5).leftJustified(5, '\0', true);
    frame += shortString(serverName, NameSize);
    frame += shortString(root, RootSize);
    return withCrc(frame);
}

QByteArray buildKeepAliveReply(const QByteArray &request, const QString &serverName)
{
    QByteArray frame = request.mid(5, 5).leftJustified(5, '\0', true);
    frame += shortString(serverName, NameSize);
    frame.append(KeepAliveAnswer);
    return withCrc(frame);
}

std::optional<DiscoveryReply> parseDiscoveryReply(const QByteArray &datagram)
{
    if (datagram.size() != DiscoveryReplySize || !crcGood(datagram))
        return std::nullopt;
    DiscoveryReply r;
    r.workstation = readShortString(datagram, 0, NameSize);
    r.server = readShortString(datagram, 5, NameSize);
    r.root = readShortString(datagram, 10, RootSize);
    return r;
}

} // namespace service
