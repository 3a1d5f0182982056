/*
 * Formats messages as tab-separated lines and appends them to a text file. A caller builds each
 * entry with line(), then passes a batch to append(), which reports success only once the whole
 * batch is written and synced.
 */
#include "tools/notifier/Outbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace notifier
{

namespace
{

// Replaces one character for one blank, so "A\r\nB" becomes "A", two blanks, "B". The line and
// paragraph separators are tested by name because Unicode does not class them as control
// characters.
QString oneLine(const QString &s)
{
    QString out = s;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace

QString channelName(Channel channel)
{
    switch (channel) {
    case Channel::Sms:
        return QStringLiteral("SMS");
    case Channel::Mail:
        return QStringLiteral("mail");
    case Channel::Voice:
        return QStringLiteral("voice");
    }
    return QString();
}

QString Outbox::line(const QDateTime &when, Channel channel, const QString &address, const QString &text)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('\t') +
           channelName(channel) + QLatin1Char('\t') + oneLine(address) + QLatin1Char('\t') + oneLine(text);
}

bool Outbox::append(const QStringList &lines, QString *error)
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("папка %1 не создаётся").arg(folder);
        return false;
    }
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("%1 не открывается для записи: %2").arg(path_, file.errorString());
        return false;
    }
    const qint64 before = file.size();
    QByteArray bytes;
    for (const QString &l : lines)
        bytes += l.toUtf8() + '\n';
    // The order matters: flush() hands Qt's buffer to the system, and fsync() can only force out
    // what the system already has. A short write skips both.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    if (!written) {
        *error = QStringLiteral("запись в %1 не удалась: %2").arg(path_, file.errorString());
        file.resize(before);
        return false;
    }
    return true;
}

} // namespace notifier
