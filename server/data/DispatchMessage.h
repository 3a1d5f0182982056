#pragma once
// The alarm message for the 112 dispatch service, built from one row of the dispatch queue. Pure: no
// tables, no sockets, so every case can be checked byte for byte.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace halvorne::dispatch
{

// The lines "1.", "2.", "3." and "4." of an object's comment and what is left of it.
struct CommentMarkers {
    QString L1, L2, L3, L4;
    QString AddInfo; // the comment without the four marker lines
};

// For k = 1..4 in turn: the first "k." of the remaining text starts a marker line; its value runs up
// to the CR that ends the line (empty when no CR follows), and the line is removed through its CR
// and the LF after it (through the end of the text when no CR follows).
CommentMarkers SplitComment(const QString &comment);

// "FI" for event type 1, "FP" for 2, "FA" otherwise.
QString AlarmCategory(int eventType);

// The section of an event code: with Contact ID the characters after the first "E" (the whole code
// without an "E"), otherwise the second character ("" when the code is shorter).
QString SectionOf(const QString &eventCode, bool contactId);

// The values of one queued row with its object's and panel's fields.
struct AlarmRow {
    int RecId = 0;
    int ObjRef = 0;
    int EventType = 0;
    QString Account, EventCode, EventName, ObjName, ObjAdr, ObjAreal, Comment;
    QDateTime EventDateTime;
    bool DefCId = false;
    bool SendOper = false;
};

// The station's identity in the message: the area and station codes of the channel page.
struct StationCodes {
    QString Area, Station;
};

// Times in the message: "yyyy-MM-dd hh:mm:ss.zzz".
QString MessageTime(const QDateTime &t);

// The "AlarmRequest" element as text: one piece per line, each ended by CR LF, markup characters
// escaped, characters XML cannot carry left out. No declaration.
QString AlarmRequestText(const AlarmRow &row, const StationCodes &codes, const QDateTime &now);

// The same, encoded as the service reads it: Windows-1251, '?' for a character without a code.
QByteArray AlarmRequest(const AlarmRow &row, const StationCodes &codes, const QDateTime &now);

} // namespace halvorne::dispatch
