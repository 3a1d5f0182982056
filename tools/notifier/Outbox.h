#pragma once
// The stand-in's sending channel: every message becomes one line of a UTF-8 text file,
// "<time>\t<channel>\t<address>\t<text>\n", appended and flushed to disk before the message counts
// as sent.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace notifier
{

enum class Channel { Sms, Mail, Voice };

// "SMS", "mail", "voice".
QString channelName(Channel channel);

class Outbox
{
public:
    explicit Outbox(const QString &path) : path_(path) {}
    QString path() const { return path_; }

    // One line of the file: the time as "yyyy-MM-dd HH:mm:ss.zzz"; tabs, line ends and other control
    // characters of the address and the text become blanks, so a message stays one line.
    static QString line(const QDateTime &when, Channel channel, const QString &address, const QString &text);

    // Appends the lines (each completed by "\n") in one write, makes the folder when it is missing
    // and syncs the file. On failure the file is cut back to its former length, so no half line
    // stays, and `error` tells why.
    bool append(const QStringList &lines, QString *error);

private:
    QString path_;
};

} // namespace notifier
