#pragma once
// A serial port without a device, for tests of the modules that own ports: the test injects what
// the line receives (bytes, line errors, modem input lines), reads what the program wrote, holds the
// output back to fill the output buffer, fires timer triggers without waiting, and makes opening or
// the line settings fail.
#include "platform/serial/Port.h"

namespace serial
{

class FakePort : public Port
{
    Q_OBJECT
public:
    explicit FakePort(QObject *parent = nullptr);
    ~FakePort() override;

    // ---- the receiving side (ignored while the port is closed) ----
    // Received bytes: they enter the input buffer and fire the data triggers before this returns.
    void injectReceived(QByteArrayView bytes);
    // A line error (LineStatusBit values): fires the status triggers whose mask holds one of them.
    void injectLineError(int bits);
    // Modem input lines as the device would report them (read back only while open).
    void setDsr(bool on) { m_dsr = on; }
    void setCts(bool on) { m_cts = on; }
    void setDcd(bool on) { m_dcd = on; }

    bool dsr() const override { return isOpen() && m_dsr; }
    bool cts() const override { return isOpen() && m_cts; }
    bool dcd() const override { return isOpen() && m_dcd; }

    // ---- the sending side ----
    // Bytes that have gone out on the line, in order.
    QByteArray written() const { return m_written; }
    QByteArray takeWritten();
    // While stalled, written bytes stay in the output buffer (outBuffUsed() grows); drainOutput()
    // lets them go out.
    void setOutputStalled(bool stalled);
    void drainOutput();

    // ---- failures and bookkeeping ----
    void setOpenFails(bool fails) { m_openFails = fails; }
    void setSettingsRefused(bool refused) { m_settingsRefused = refused; }
    int openCount() const { return m_openCount; }
    // The device path the last open used.
    QString openedDevice() const { return m_openedDevice; }

    // Fires an active timer trigger now (false for an unknown or inactive one).
    using Port::fireTimerTrigger;

protected:
    bool openDevice(QString *error) override;
    void closeDevice() override;
    bool applyLineSettings(QString *error) override;
    bool applyDtr(bool) override { return true; }
    bool applyRts(bool) override { return true; }
    int pendingOutput() const override { return int(m_pending.size()); }
    bool writeDevice(QByteArrayView bytes) override;
    void clearPendingOutput() override { m_pending.clear(); }

private:
    bool m_dsr = false;
    bool m_cts = false;
    bool m_dcd = false;
    bool m_stalled = false;
    bool m_openFails = false;
    bool m_settingsRefused = false;
    int m_openCount = 0;
    QString m_openedDevice;
    QByteArray m_written;
    QByteArray m_pending;
};

} // namespace serial
