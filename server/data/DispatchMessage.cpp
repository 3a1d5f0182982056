/*
 * Turns one queued alarm row into the text of an "AlarmRequest" element and its encoded bytes. The
 * object's comment is first split into its numbered lines, which supply the address and position
 * pieces, and the remainder becomes the additional information. The category, section and time
 * helpers give the values that depend on the row. All values pass one filter for characters XML
 * cannot carry before the writer escapes them. Nothing is kept between calls, so equal arguments
 * give equal text.
 */
#include "server/data/DispatchMessage.h"

#include "common/Cp1251.h"

#include <QXmlStreamWriter>

namespace halvorne::dispatch
{

namespace
{

// The characters an XML 1.0 document may carry; the others are left out.
QString xmlSafe(const QString &text)
{
    // A surrogate pair is taken as one character and copied whole. A surrogate standing alone
    // falls outside both ranges below and is dropped, as are control characters other than tab, LF
    // and CR.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
        } else if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                   (u >= 0xE000 && u <= 0xFFFD)) {
            out.append(c);
        }
    }
    return out;
}

} // namespace

CommentMarkers SplitComment(const QString &comment)
{
    // Each found line is cut out before the next number is searched. "1.Main\r\n2.500\r\nGate"
    // gives L1 "Main", then L2 "500", and "Gate" remains for AddInfo.
    CommentMarkers m;
    QString rest = comment;
    QString *values[4] = {&m.L1, &m.L2, &m.L3, &m.L4};
    for (int k = 1; k <= 4; ++k) {
        const QString marker = QString::number(k) + QLatin1Char('.');
        const qsizetype at = rest.indexOf(marker);
        // An absent marker leaves its value empty and the text unchanged; the later numbers are
        // still searched.
        if (at < 0)
            continue;
        const qsizetype valueStart = at + marker.size();
        const qsizetype cr = rest.indexOf(QLatin1Char('\r'), valueStart);
        if (cr < 0) {
            // A marker line without its CR: no value, and the line runs to the end of the text.
            rest.truncate(at);
            continue;
        }
        *values[k - 1] = rest.mid(valueStart, cr - valueStart);
        qsizetype end = cr + 1;
        if (end < rest.size() && rest.at(end) == QLatin1Char('\n'))
            ++end;
        rest.remove(at, end - at);
    }
    m.AddInfo = rest;
    return m;
}

QString AlarmCategory(int eventType)
{
    switch (eventType) {
    case 1:
        return QStringLiteral("FI");
    case 2:
        return QStringLiteral("FP");
    default:
        return QStringLiteral("FA");
    }
}

QString SectionOf(const QString &eventCode, bool contactId)
{
    if (contactId) {
        // With Contact ID "E130" gives "130". In the other form "BA" gives "A", and "B" gives an
        // empty text instead of reading past its end.
        const qsizetype e = eventCode.indexOf(QLatin1Char('E'));
        return e < 0 ? eventCode : eventCode.mid(e + 1);
    }
    return eventCode.size() >= 2 ? eventCode.mid(1, 1) : QString();
}

QString MessageTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString AlarmRequestText(const AlarmRow &row, const StationCodes &codes, const QDateTime &now)
{
    const CommentMarkers m = SplitComment(row.Comment);
    QString out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(false);
    const QString crlf = QStringLiteral("\r\n");
    // Writes one complete element and its line end. Going through it keeps every value filtered,
    // while a direct write would bypass xmlSafe.
    auto piece = [&](const char *name, const QString &value) {
        w.writeTextElement(QLatin1String(name), xmlSafe(value));
        w.writeCharacters(crlf);
    };
    const QString sender =
        row.SendOper ? QStringLiteral("Передано оператором! ") : QStringLiteral("Передано автоматически. ");

    // No line end follows an opening tag, so "Ref" stands on the same line as "AlarmRequest".
    // Closing tags of the nested elements are followed by one.
    w.writeStartElement(QStringLiteral("AlarmRequest"));
    piece("Ref", QString::number(row.RecId));
    piece("ArrivalTime", MessageTime(row.EventDateTime));
    piece("TransmTime", MessageTime(now));
    piece("AlarmType", QStringLiteral("AL"));
    piece("TransmType", QStringLiteral("SarnJQ"));
    piece("Receiver", row.ObjAreal.trimmed());
    piece("TransmCode", row.Account);
    piece("AlarmCat", AlarmCategory(row.EventType));
    piece("Object",
          codes.Area + QLatin1Char(',') + codes.Station + QLatin1Char(',') + QString::number(row.ObjRef));
    piece("AddInfo", m.AddInfo);
    w.writeStartElement(QStringLiteral("Address"));
    piece("VisitingAddress", m.L1);
    piece("AddressNote", m.L1 + QStringLiteral(", ") + row.ObjAdr.trimmed());
    piece("PostCode", m.L2);
    piece("CommunityName", m.L1 + QStringLiteral(", ") + row.ObjName.trimmed());
    piece("RouteDirections", m.L1);
    w.writeEndElement();
    w.writeCharacters(crlf);
    w.writeStartElement(QStringLiteral("Position"));
    piece("Pos", m.L4);
    w.writeEndElement();
    w.writeCharacters(crlf);
    piece("EventCode", row.EventCode);
    piece("Section", SectionOf(row.EventCode, row.DefCId));
    piece("SectionText", row.EventName);
    piece("Detector", QStringLiteral("0001"));
    piece("DetectorText", sender + row.EventName);
    w.writeEndElement();
    w.writeCharacters(crlf);
    return out;
}

// Encoding is the last step, so filtering and escaping work on Unicode text.
QByteArray AlarmRequest(const AlarmRow &row, const StationCodes &codes, const QDateTime &now)
{
    return cp1251::encode(AlarmRequestText(row, codes, now));
}

} // namespace halvorne::dispatch
