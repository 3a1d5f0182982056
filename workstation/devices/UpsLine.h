#pragma once
// The UPS signalling line: the DSR line of a serial port of its own (ComIBP) is high while the mains
// feed the station. TimerIBP samples it every 200 ms and reports a change to the server as a
// request: "73" when the line falls, "83" once it has been high for 21 samples in a row.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace serial
{
class Port;
}

namespace ws
{

class TUpsLine : public QObject
{
    Q_OBJECT
public:
    // The codes requested.
    static constexpr const char *MainsOn = "83";
    static constexpr const char *MainsOff = "73";
    static constexpr int SampleMs = 200;
    static constexpr int Countdown = 20;

    explicit TUpsLine(QObject *parent = nullptr);

    // Opens ComIBP on COM `com` with RTS off; false (the line reads low) when it cannot be opened.
    bool OpenPort(int com);
    void ClosePort();
    serial::Port *ComIBP() const { return port_; }

    QTimer *TimerIBP;
    // One sample; the timer's handler.
    void TimerIBPTimer();

    // The supervision switch (CheckFQ): while it is off the sampling stops.
    std::function<bool()> supervision;
    // Requests `code` of the server; false when the request could not be written now (it is asked
    // again at the next sample that calls for it).
    std::function<bool(const QString &code)> post;

    int countdown = Countdown;
    int highCount = 0;
    QString UpsLastReported = QString::fromLatin1(MainsOn);

private:
    void request(const char *code);

    serial::Port *port_ = nullptr;
};

} // namespace ws
