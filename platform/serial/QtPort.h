#pragma once
// The serial port on a real device (QSerialPort): a COM port's device, a USB serial adapter, or a
// pseudo-terminal in tests. Received data is taken from the device as soon as the event loop sees
// it; writes leave through the event loop as well, so the output buffer's fill is what the device
// has not taken yet.
//
// Line errors: the terminal marks parity and framing errors and breaks in the data (PARMRK), which
// gives their place in the stream; overruns of the device are read from its error counters where
// the driver keeps them (TIOCGICOUNT); characters beyond the input buffer are an overrun as well.
#include "platform/serial/LineErrorMarks.h"
#include "platform/serial/Port.h"

class QSerialPort;

namespace serial
{

class QtPort : public Port
{
    Q_OBJECT
public:
    explicit QtPort(QObject *parent = nullptr);
    ~QtPort() override;

    bool dsr() const override;
    bool cts() const override;
    bool dcd() const override;

protected:
    bool openDevice(QString *error) override;
    void closeDevice() override;
    bool applyLineSettings(QString *error) override;
    bool applyDtr(bool on) override;
    bool applyRts(bool on) override;
    int pendingOutput() const override;
    bool writeDevice(QByteArrayView bytes) override;
    void clearPendingOutput() override;
    bool pushPendingOutput() override;

private:
    int pinout() const;
    void readAvailable();
    void onError(int error);
    void markLineErrors();
    bool deviceHoldsLineSettings() const;
    bool readOverruns(quint64 *count) const;
    void loseDeviceLater(const QString &error);

    // Read errors in a row, without data between them, after which the device counts as gone.
    static constexpr int kMaxReadErrors = 50;

    QSerialPort *m_port;
    int m_readErrors = 0;
    bool m_losing = false;
    LineErrorMarks m_marks;
    bool m_overrunCounted = false; // the driver keeps an overrun counter
    quint64 m_overruns = 0;
};

} // namespace serial
