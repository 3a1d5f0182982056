#pragma once
// Serial ports in the manner of the programs' original port component: a port is known by its COM
// number, carries its line settings, buffers, modem lines and triggers, and reports everything that
// happens on it through one signal, trigger(kind, handle, count), that its owner connects to its
// trigger handler (SGTrigger, USP1Trigger, GSMPortTrigger, ...).
//
// Triggers:
//   - data available: reported on every arrival of data, without being added, as kind Data with
//     handle 0 and the count of characters waiting in the input buffer;
//   - data match (addDataTrigger): kind DataMatch when the received data completes the trigger's text;
//   - line status (addStatusTrigger): kind LineStatus when a line error of the trigger's mask occurs
//     (overrun, parity, framing, break); the count carries the error bits that fired;
//   - timer (addTimerTrigger/setTimerTrigger): kind Timer when its ticks (55 ms each) have passed;
//     a fired timer trigger is inactive until armed again.
// Handles are positive and unique within a port; 0 is no trigger. Closing a port removes its triggers
// (they are added again after each open, as the original component required).
//
// Everything runs on the thread that owns the port; triggers are emitted from its event loop (or,
// for the fake port, from the injecting call).
#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QTimer;

namespace serial
{

// One timer tick of the original platform: about 55 ms (18.2 ticks a second).
constexpr int kTickMs = 55;
// Seconds to ticks as the programs count them: seconds * 1675 div 92.
int secondsToTicks(int seconds);
// Ticks to milliseconds of our timers.
qint64 ticksToMs(int ticks);

// Where COM numbers are mapped to devices: the registry store's key \SOFTWARE\KESTA\HALVORNE\Ports,
// one text value per mapped port, named "COM<n>" (COM1 = "/dev/ttyUSB0").
inline constexpr const char *kPortMapKey = "\\SOFTWARE\\KESTA\\HALVORNE\\Ports";

// The device of COM number `com`: the environment variable STATION_COM<com> when set (tests, a
// one-off run), else the value "COM<com>" of the registry store's port map (kPortMapKey) when it
// holds one, else "/dev/ttyS<com-1>". Empty for a COM number below 1. The store is read at every
// call, so a changed map applies at the next open of a port.
QString devicePathFor(int com);
// Writes (or, with an empty `device`, removes) the mapping of COM `com` in the registry store;
// false when the store cannot be written or `com` is below 1.
bool setDeviceForCom(int com, const QString &device);

class Port : public QObject
{
    Q_OBJECT
public:
    enum TriggerKind { Data = 1, DataMatch = 2, LineStatus = 3, Timer = 4 };
    Q_ENUM(TriggerKind)

    // Line status bits of a status trigger's mask (as the serial line status register gives them):
    // the receiver lines use Overrun | Parity (6).
    enum LineStatusBit { Overrun = 2, Parity = 4, Framing = 8, Break = 16 };
    Q_ENUM(LineStatusBit)

    // Parity codes of the port table: 0 none, 1 odd, 2 even, 3 mark, 4 space.
    enum ParityCode { NoParity = 0, OddParity = 1, EvenParity = 2, MarkParity = 3, SpaceParity = 4 };

    static constexpr int kDefaultInBuffSize = 4096;
    static constexpr int kDefaultOutBuffSize = 4096;

    explicit Port(QObject *parent = nullptr);
    ~Port() override;

    // ---- identity and settings (kept while closed, applied at open and at once while open) ----
    int comNumber() const { return m_com; }
    void setComNumber(int com);
    // The device to open: the explicit one when set, else devicePathFor(comNumber()).
    QString devicePath() const;
    void setDevicePath(const QString &path); // empty: back to the COM number's device

    int baud() const { return m_baud; }
    int dataBits() const { return m_dataBits; }
    int stopBits() const { return m_stopBits; }
    int parity() const { return m_parity; }
    // Each refuses (false, setting unchanged) a value the line cannot take: baud <= 0, data bits
    // outside 5..8, stop bits other than 1 and 2, a parity code outside 0..4. While the port is open
    // the value is also applied to the device; false when the device refuses it (the value is kept
    // and applied again at the next open).
    bool setBaud(int baud);
    bool setDataBits(int bits);
    bool setStopBits(int bits);
    bool setParity(int code);

    // ---- open and close ----
    // Opens the device with the settings; false (closed, errorString() says why) when the device or
    // a setting is refused. DTR and RTS take their set values; a device without modem lines (a
    // pseudo-terminal) still opens.
    bool open();
    void close();
    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }

    // ---- modem lines ----
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }
    // Set the output line (kept for the next open while closed); false when the open device
    // refuses it.
    bool setDtr(bool on);
    bool setRts(bool on);
    // The input lines of the open device; false while closed or when the device has no such line.
    virtual bool dsr() const = 0;
    virtual bool cts() const = 0;
    virtual bool dcd() const = 0;

    // ---- buffers ----
    int inBuffSize() const { return m_inSize; }
    void setInBuffSize(int size); // at least 1; characters beyond it are lost (an overrun)
    int outBuffSize() const { return m_outSize; }
    void setOutBuffSize(int size); // at least 1
    int inBuffUsed() const { return int(m_in.size()); }
    bool charReady() const { return !m_in.isEmpty(); }
    // Bytes still waiting to go out, and the free room of the output buffer (0 while closed).
    int outBuffUsed() const;
    int outBuffFree() const;
    void flushInBuffer() { m_in.clear(); }
    void flushOutBuffer();

    // Next received character (0..255), or -1 when none is waiting.
    int getChar();
    // Up to n received characters (fewer when fewer are waiting).
    QByteArray getBlock(int n);
    // Write one character or a block; false (nothing written) while closed or when the block does
    // not fit into the free room of the output buffer.
    bool putChar(char c);
    bool putBlock(QByteArrayView block);
    bool putString(QByteArrayView text) { return putBlock(text); }
    // Hands what waits in the output buffer to the device now instead of on the next pass of the
    // event loop, without blocking: an answer goes out while its sender is still busy. False while
    // closed or when the device did not take all of it (the rest leaves as usual).
    bool sendNow();

    // ---- triggers ----
    // Each returns the new handle, or 0 while the port is closed.
    int addDataTrigger(const QByteArray &text, bool ignoreCase = false);
    int addStatusTrigger(int lineStatusMask, bool active = true);
    int addTimerTrigger();
    // Arms (active) or disarms a timer trigger; false for an unknown handle or one of another kind.
    bool setTimerTrigger(int handle, int ticks, bool active);
    bool setStatusTrigger(int handle, int lineStatusMask, bool active);
    bool removeTrigger(int handle);

    bool hasTrigger(int handle) const { return m_triggers.count(handle) != 0; }
    // For tests and diagnostics: whether a trigger is active, and a timer trigger's armed ticks.
    bool triggerActive(int handle) const;
    int timerTriggerTicks(int handle) const;

signals:
    // kind: TriggerKind; handle: the trigger (0 for data available); count: the characters waiting
    // (Data, DataMatch), the error bits (LineStatus), 0 (Timer).
    void trigger(int kind, int handle, int count);
    // The device went away while open (an unplugged adapter, a hang-up); the port has closed itself.
    void deviceLost(const QString &error);

protected:
    // The device layer of an implementation.
    virtual bool openDevice(QString *error) = 0;
    virtual void closeDevice() = 0;
    // Apply the whole line setting to the open device.
    virtual bool applyLineSettings(QString *error) = 0;
    virtual bool applyDtr(bool on) = 0;
    virtual bool applyRts(bool on) = 0;
    // Bytes handed to the device that have not gone out yet.
    virtual int pendingOutput() const = 0;
    virtual bool writeDevice(QByteArrayView bytes) = 0;
    virtual void clearPendingOutput() = 0;
    // Passes pending output to the device without waiting; true when nothing is left pending.
    virtual bool pushPendingOutput() { return pendingOutput() == 0; }

    // For implementations: received bytes enter the input buffer (what does not fit is lost and
    // reported as an overrun) and the data triggers fire; line errors fire the status triggers.
    void deliverReceived(QByteArrayView bytes);
    void deliverLineError(int bits);
    // The device went away (unplugged, hung up): the port closes and says so (deviceLost).
    void loseDevice(const QString &error);

    // Fires a timer trigger now, as if its ticks had passed (only an active one).
    bool fireTimerTrigger(int handle);

private:
    struct TriggerState {
        TriggerKind kind = Data;
        bool active = true;
        int mask = 0;
        int ticks = 0;
        QByteArray text;
        bool ignoreCase = false;
        int matched = 0;
        QTimer *timer = nullptr;
    };

    int newHandle();
    void clearTriggers();
    void emitStatus(int bits);

    int m_com = 0;
    QString m_devicePath;
    int m_baud = 9600;
    int m_dataBits = 8;
    int m_stopBits = 1;
    int m_parity = NoParity;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_open = false;
    QString m_error;
    int m_inSize = kDefaultInBuffSize;
    int m_outSize = kDefaultOutBuffSize;
    QByteArray m_in;
    std::map<int, TriggerState> m_triggers;
    int m_lastHandle = 0;
};

// Ports of the programs are made here, so that tests can hand fake ports to the modules that own
// ports. Without a factory a QtPort is made.
using PortFactory = std::function<Port *(QObject *parent)>;
void setPortFactory(PortFactory factory); // empty: back to QtPort
Port *createPort(QObject *parent = nullptr);

} // namespace serial
