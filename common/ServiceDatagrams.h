#pragma once
// The workstation service datagrams between a dispatcher workstation (its port 7774) and the server
// (port 7773). Names are short strings: a length byte followed by up to four characters, unused
// characters 0. Every datagram ends with the CRC-16 of the bytes before it, high byte first.
#include <QByteArray>
#include <QString>
#include <optional>

namespace service
{

inline constexpr int RequestSize = 13;
inline constexpr int DiscoveryReplySize = 263;
inline constexpr int KeepAliveReplySize = 13;
inline constexpr int NameSize = 4;
inline constexpr int RootSize = 250;
inline constexpr quint16 ServerPort = 7773;
inline constexpr quint16 WorkstationPort = 7774;

inline constexpr char Discovery = '?';
inline constexpr char KeepAlive = 'T';
inline constexpr char KeepAliveAnswer = 'A';

// A short string of `capacity` characters (Windows-1251), the text cut to fit; `capacity`+1 bytes.
QByteArray shortString(const QString &text, int capacity);
// Reads a short string at `offset`; the length byte is clamped to `capacity` and to the data.
QString readShortString(const QByteArray &data, int offset, int capacity);

struct Request {
    QString host;        // the host name the workstation addressed
    QString workstation; // the first four characters of the workstation's computer name
    char command = 0;
};

QByteArray buildRequest(const QString &host, const QString &workstation, char command);
// A request of exactly 13 bytes with a good CRC; nullopt otherwise.
std::optional<Request> parseRequest(const QByteArray &datagram);

// The reply to "?": the request's name bytes, the server's name, the database root.
QByteArray buildDiscoveryReply(const QByteArray &request, const QString &serverName, const QString &root);
// The reply to "T": the request's name bytes, the server's name, "A".
QByteArray buildKeepAliveReply(const QByteArray &request, const QString &serverName);

struct DiscoveryReply {
    QString workstation;
    QString server;
    QString root;
};
std::optional<DiscoveryReply> parseDiscoveryReply(const QByteArray &datagram);

} // namespace service
