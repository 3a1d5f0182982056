#pragma once
// The settings of the 112 dispatch channels as the senders, the link test and the export read them,
// from the server's settings object.
#include <QString>

namespace halvorne
{

struct TDispatchChannelSettings {
    bool On = false;
    QString Address; // as typed: checked before every connection
    QString Port;    // as typed: a number 1..65535 is usable
    QString Wait;    // seconds to wait for an answer, as typed
};

struct TDispatchSettings {
    TDispatchChannelSettings Channel[2]; // channel 1 and channel 2
    QString NetTest;                     // seconds between link tests, as typed
    int Protocol = 1;                    // 0 the maker's protocol, 1 SOS Access
    int Version = 0;                     // SOS Access framing 0, 1, 2
    QString AreaCode, StationCode;       // codes in the message body
};

// The current settings.
TDispatchSettings DispatchSettings();
// Switches a channel (1 or 2) off after its address or port proved unusable.
void SwitchDispatchChannelOff(int channel);

// Seconds a sender waits for an answer: the number typed, 1 when the text is not a number or below 1.
int AnswerWaitSeconds(const QString &text);
// Seconds between link tests: the number typed, 10 when the text is not a usable period.
int LinkTestSeconds(const QString &text);

} // namespace halvorne
