/*
 * Builds the bytes to write for one message and interprets the bytes that come back, keeping no
 * state between calls. The header is made from the text's size, then joined to the text or left as
 * a separate write. SOS Access answers yield a status number, the maker's a field and then its
 * event.
 */
#include "server/intake/DispatchFraming.h"

#include <QtEndian>

namespace halvorne::dispatch
{

QByteArray SosHeader(qsizetype length)
{
    QByteArray h(16, '\0');
    auto *p = reinterpret_cast<uchar *>(h.data());
    const auto len = quint32(length);
    qToBigEndian<quint16>(0, p + 0);
    qToBigEndian<quint16>(1, p + 2);
    // Counts the text plus header bytes 8 to 15: a 5-byte text gives 13 here and 5 at offset 14.
    qToBigEndian<quint32>(len + 8, p + 4);
    p[8] = 3;
    qToBigEndian<quint16>(2, p + 9);
    qToBigEndian<quint16>(1, p + 11);
    p[13] = 2;
    qToBigEndian<quint16>(quint16(len), p + 14);
    return h;
}

QList<QByteArray> FrameMessage(const QByteArray &text, int protocol, int version)
{
    if (protocol != SosAccess || version == SosTextOnly)
        return {text};
    const QByteArray header = SosHeader(text.size());
    if (version == SosTwoWrites)
        return {header, text};
    return {header + text};
}

int SosStatus(const QByteArray &gathered)
{
    const QByteArray upper = gathered.toUpper();
    if (upper.contains("<ALARMRESPONSE>") && upper.contains("</ALARMRESPONSE>")) {
        const QByteArray tag("<STATUS>");
        const qsizetype at = upper.indexOf(tag);
        if (at < 0 || at + tag.size() >= upper.size())
            return -1;
        const char c = upper.at(at + tag.size());
        return (c >= '0' && c <= '9') ? c - '0' : -1;
    }
    // NoAnswerYet lies outside the possible results, -1 to 255, so it cannot be mistaken for a
    // status.
    if (gathered.size() < SosBinaryAnswerBytes)
        return NoAnswerYet;
    const auto *p = reinterpret_cast<const uchar *>(gathered.constData());
    if (qFromBigEndian<quint32>(p + SosLengthAt) != SosAnswerLength || p[SosTypeAt] != SosAnswerType)
        return NoAnswerYet;
    return p[SosStatusAt];
}

QByteArray ExtractReplyField(char separator, const QByteArray &text)
{
    const qsizetype at = text.indexOf(separator);
    if (at < 0)
        return {};
    const qsizetype end = text.indexOf('\x0E', at + 1);
    if (end < 0)
        return {};
    // With separator '#', the text 1#6 ended by 0x0E has at = 1 and end = 3, leaving the single
    // character 6.
    return text.mid(at + 1, end - at - 1);
}

QString MakerAnswerEvent(const QByteArray &field)
{
    if (field == "6")
        return QStringLiteral("SRF");
    if (field == "7")
        return QStringLiteral("SWL");
    if (field == "8")
        return QStringLiteral("SRL");
    return {};
}

} // namespace halvorne::dispatch
