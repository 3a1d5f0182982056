#include "server/intake/NetDataModule.h"
#include "server/intake/ConsoleLines.h"
#include "server/intake/UdpServices.h"

#include "common/ComDbCheck.h"
#include "common/Cp1251.h"
#include "platform/db/Error.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ProgramRunner.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/StatusView.h"
#include "server/data/Storage.h"
#include "server/intake/Decoders.h"
#include "server/intake/DispatchChannels.h"

#include <QDir>
#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

namespace halvorne
{

std::array<QByteArray, MaxComNumber + 1> PortRxBuffer;
std::array<int, MaxComNumber + 1> LineStatusTrigger{}, PeriodTrigger{}, GapTrigger{}, PeriodTicks{};

namespace
{

// Input and output buffers of the port component.
constexpr int kReceiverInBuffer = 16384;
constexpr int kConsoleInBuffer = 8192;
constexpr int kOutBuffer = 8192;
// The receiver lines watch for overruns and parity errors.
constexpr int kLineStatusMask = serial::Port::Overrun | serial::Port::Parity;

// Closing as it was before, whatever way the activation ends.
class ClosingHeld
{
public:
    ClosingHeld() : was_(Closing) { Closing = true; }
    ~ClosingHeld() { Closing = was_; }
    ClosingHeld(const ClosingHeld &) = delete;
    ClosingHeld &operator=(const ClosingHeld &) = delete;

private:
    bool was_;
};

int silenceIntervalMs(int periodSeconds)
{
    return int(std::min<qint64>(qint64(periodSeconds) * 1000, INT_MAX));
}

} // namespace

void StartSmsNotifier()
{
    const QString folder = ProgramFolder();
    sys::ProgramRunner runner(sys::shippedFile(QStringLiteral("SMS"), sys::Shipped::Program), {}, folder);
    runner.startDetached();
}

TNetDataModule::TNetDataModule(EventIntake &intake, TVeskDataModule *events, QObject *parent)
    : QObject(parent), SG(makePort(QStringLiteral("SG"), kReceiverInBuffer)),
      SG2(makePort(QStringLiteral("SG2"), kReceiverInBuffer)),
      SG3(makePort(QStringLiteral("SG3"), kReceiverInBuffer)),
      SG4(makePort(QStringLiteral("SG4"), kReceiverInBuffer)),
      USP1(makePort(QStringLiteral("USP1"), kConsoleInBuffer)),
      USP2(makePort(QStringLiteral("USP2"), kConsoleInBuffer)), Timer_Test(new QTimer(this)),
      TimerWACK_C1(new QTimer(this)), TimerWACK_C2(new QTimer(this)), TimerWaitMSP(new QTimer(this)),
      TimerSG(new QTimer(this)), TimerSG2(new QTimer(this)), TimerSG3(new QTimer(this)),
      TimerSG4(new QTimer(this)), intake_(intake), events_(events)
{
    setObjectName(QStringLiteral("NetDataModule"));
    Timer_Test->setInterval(80000);
    TimerWACK_C1->setInterval(40000);
    TimerWACK_C2->setInterval(40000);
    // The GPRS and workstation-service sockets with the GPRS silence timer.
    Udp = new TUdpServices(intake_, events, this);
    Timer_GPRS = Udp->Timer_GPRS;
    // The 112 dispatch channels with their link test and answer timers.
    Dispatch = new TDispatchChannels(intake_, Timer_Test, TimerWACK_C1, TimerWACK_C2, this);
    TimerWaitMSP->setInterval(1000);
    Console = new TConsoleLines(intake_, *this, this);
    Console->TimerWaitMSP = TimerWaitMSP;
    connect(TimerWaitMSP, &QTimer::timeout, Console, &TConsoleLines::TimerWaitMSPTimer);

    ports_ = {SG, SG2, SG3, SG4, USP1, USP2};
    static const char *const codes[4] = {"S1", "S2", "S3", "S4"};
    QTimer *const silenceTimers[4] = {TimerSG, TimerSG2, TimerSG3, TimerSG4};
    serial::Port *const receiverPorts[4] = {SG, SG2, SG3, SG4};
    for (size_t i = 0; i < lines_.size(); ++i) {
        lines_[i].port = receiverPorts[i];
        lines_[i].silence = silenceTimers[i];
        lines_[i].code = codes[i];
        silenceTimers[i]->setInterval(80000);
    }

    connect(SG, &serial::Port::trigger, this, &TNetDataModule::SGTrigger);
    connect(SG2, &serial::Port::trigger, this, &TNetDataModule::SG2Trigger);
    connect(SG3, &serial::Port::trigger, this, &TNetDataModule::SG3Trigger);
    connect(SG4, &serial::Port::trigger, this, &TNetDataModule::SG4Trigger);
    connect(USP1, &serial::Port::trigger, this, &TNetDataModule::USP1Trigger);
    connect(USP2, &serial::Port::trigger, this, &TNetDataModule::USP2Trigger);
    connect(TimerSG, &QTimer::timeout, this, &TNetDataModule::TimerSGTimer);
    connect(TimerSG2, &QTimer::timeout, this, &TNetDataModule::TimerSG2Timer);
    connect(TimerSG3, &QTimer::timeout, this, &TNetDataModule::TimerSG3Timer);
    connect(TimerSG4, &QTimer::timeout, this, &TNetDataModule::TimerSG4Timer);

    ComDBTbl.setTableName(QStringLiteral("ComDB"));
    DevTbl.setTableName(QStringLiteral("Devices"));
    SabTbl.setTableName(QStringLiteral("Sabot"));
    RcvTbl.setTableName(QStringLiteral("Receive"));
    DiagTbl.setTableName(QStringLiteral("DiagGSM"));
    RepTbl.setTableName(QStringLiteral("RepGSM"));
    LevelTbl.setTableName(QStringLiteral("LevelGSM"));
    ComDBTbl.beforePost = [this](db::Table &t) { ComDBTblBeforePost(t); };
}

TNetDataModule::~TNetDataModule()
{
    DataModuleDestroy();
}

serial::Port *TNetDataModule::makePort(const QString &name, int inBuffSize)
{
    serial::Port *port = serial::createPort(this);
    port->setObjectName(name);
    port->setInBuffSize(inBuffSize);
    port->setOutBuffSize(kOutBuffer);
    port->setBaud(9600);
    port->setDtr(false);
    port->setRts(false);
    // A device that goes away (an adapter unplugged) has closed the port: say so; the next
    // activation opens it again.
    connect(port, &serial::Port::deviceLost, this, [this, port](const QString &error) {
        const int com = port->comNumber();
        if (ValidComNumber(com))
            clearPortState(com);
        LogError(QStringLiteral("Порт %1 (COM%2): связь с устройством потеряна: %3")
                     .arg(port->objectName())
                     .arg(com)
                     .arg(error));
        const QString entry = QStringLiteral("%1 (COM%2)").arg(port->objectName()).arg(com);
        if (!failedPorts_.contains(entry))
            failedPorts_.append(entry);
        showPortState();
    });
    return port;
}

std::vector<db::Table *> TNetDataModule::tables()
{
    return {&ComDBTbl, &DevTbl, &SabTbl, &RcvTbl, &DiagTbl, &RepTbl, &LevelTbl};
}

void TNetDataModule::NetDataModuleCreate()
{
    // 1-2. The LocalNetDB connection stays open; every table in component order.
    LocNetDB = db::Database::openAlias(QStringLiteral("LocalNetDB"));
    for (db::Table *t : tables()) {
        t->setDatabase(LocNetDB);
        t->open(t == &DevTbl ? db::OpenMode::Exclusive : db::OpenMode::Shared);
    }

    // The Contact ID digit selection of the decoders.
    try {
        LoadCIdMasks(events_);
    } catch (...) {
        LogError(QStringLiteral("Таблица SetupCId не прочитана: %1").arg(CurrentErrorText()));
    }

    // 3. The ports, then the GPRS and workstation-service sockets.
    ActivateComPorts();
    Udp->Start(ReadUdpPorts());

    // 4. The mode panel in network mode.
    Status().showNetworkMode(StartMode == 1, ComputerName);

    // 5. The dispatch link test and the main window's supervision timers.
    Timer_Test->start();
    emit watchTimersDue();

    // 6. The program folder is the current folder.
    QDir::setCurrent(ProgramFolder());

    // 7. The notifier.
    if (Settings().notification())
        StartSmsNotifier();
    // 8. The notification switch starts the notifier from now on: bound by the program start
    //    (server/app/ServerModules.cpp) right after this creation.
}

void TNetDataModule::DataModuleDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    for (serial::Port *port : ports_)
        closePort(port);
    Udp->Stop();
    Dispatch->Cancel();
    for (ReceiverLine &line : lines_)
        line.supervised = false;
    for (QTimer *t : {Timer_Test, TimerWACK_C1, TimerWACK_C2, Timer_GPRS, TimerWaitMSP, TimerSG, TimerSG2,
                      TimerSG3, TimerSG4})
        t->stop();
    // Every post has reached the disk before it returned; closing cancels what is left unposted.
    for (db::Table *t : tables()) {
        try {
            t->close();
        } catch (...) {
            // Closing at the end: a table that fails to close goes with its database connection.
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Port configuration.

void TNetDataModule::ComDBTblBeforePost(db::Table &table)
{
    if (table.integer(QStringLiteral("ComNumber")) > MaxComNumber)
        table.setValue(QStringLiteral("ComNumber"), MaxComNumber);
    station::checkComDbRow(table);
}

void TNetDataModule::clearPortState(int com)
{
    if (!ValidComNumber(com))
        return;
    LineStatusTrigger[size_t(com)] = 0;
    PeriodTrigger[size_t(com)] = 0;
    GapTrigger[size_t(com)] = 0;
    PeriodTicks[size_t(com)] = 0;
}

void TNetDataModule::closePort(serial::Port *port)
{
    // A closed port holds no triggers; its COM number may meanwhile belong to another port.
    const bool wasOpen = port->isOpen();
    port->close();
    if (wasOpen)
        clearPortState(port->comNumber());
}

void TNetDataModule::switchOff(serial::Port *port, int com, const QString &why)
{
    closePort(port);
    // The COM number may be held by the port configured before this one: its state stays.
    const bool heldByOther = std::any_of(ports_.begin(), ports_.end(), [&](serial::Port *other) {
        return other != port && other->isOpen() && other->comNumber() == com;
    });
    if (!heldByOther)
        clearPortState(com);
    for (ReceiverLine &line : lines_) {
        if (line.port == port) {
            line.silence->stop();
            line.supervised = false;
        }
    }
    QString switchOffFailure;
    try {
        ComDBTbl.edit();
        ComDBTbl.setValue(QStringLiteral("Enabled"), false);
        ComDBTbl.post();
    } catch (...) {
        switchOffFailure = CurrentErrorText();
        db::cancelRow(ComDBTbl);
    }
    const QString device = ValidComNumber(com) ? serial::devicePathFor(com) : QString();
    const QString outcome = switchOffFailure.isEmpty()
                                ? QStringLiteral("Порт отключён.")
                                : QStringLiteral("Порт не отключён в ComDB: %1.").arg(switchOffFailure);
    LogError(QStringLiteral("Порт %1 (COM%2%3) не открыт: %4. %5")
                 .arg(port->objectName())
                 .arg(com)
                 .arg(device.isEmpty() ? QString() : QStringLiteral(", ") + device)
                 .arg(why, outcome));
    failedPorts_.append(QStringLiteral("%1 (COM%2)").arg(port->objectName()).arg(com));
}

bool TNetDataModule::configurePort(serial::Port *port, QString *why)
{
    const int com = ComDBTbl.integer(QStringLiteral("ComNumber"));
    const int baud = ComDBTbl.integer(QStringLiteral("Baud"));
    const int stopBits = ComDBTbl.integer(QStringLiteral("StopBits"));
    const int dataBits = ComDBTbl.integer(QStringLiteral("DataBits"));
    const int parity = ComDBTbl.integer(QStringLiteral("Parity"));
    const int period = ComDBTbl.integer(QStringLiteral("Period"));

    if (!ValidComNumber(com)) {
        *why = QStringLiteral("номер COM-порта %1 вне 1..%2").arg(com).arg(MaxComNumber);
        return false;
    }
    // Two ports on one COM number would share its line state. A port configured earlier in this
    // activation keeps it; one still open from before gives it up (its own row comes later).
    for (serial::Port *other : ports_) {
        if (other == port || !other->isOpen() || other->comNumber() != com)
            continue;
        if (activated_.count(other) != 0) {
            *why = QStringLiteral("COM%1 уже занят портом %2").arg(com).arg(other->objectName());
            return false;
        }
        closePort(other);
    }

    // 2. Close, take the COM number and the line settings, open.
    closePort(port);
    port->setComNumber(com);
    port->setDtr(true);
    port->setRts(false);
    if (!port->setBaud(baud)) {
        *why = QStringLiteral("скорость %1 не поддерживается").arg(baud);
        return false;
    }
    if (!port->setStopBits(stopBits)) {
        *why = QStringLiteral("стоп-биты %1 не поддерживаются").arg(stopBits);
        return false;
    }
    if (!port->setDataBits(dataBits)) {
        *why = QStringLiteral("биты данных %1 не поддерживаются").arg(dataBits);
        return false;
    }
    if (!port->setParity(parity)) {
        *why = QStringLiteral("чётность %1 не поддерживается").arg(parity);
        return false;
    }
    if (!port->open()) {
        *why = port->errorString();
        return false;
    }

    // 3. The silence timer of a receiver line: its period, the COM number it names. A period of 0
    // (or less) switches the supervision off, as a timer without interval never fires.
    for (ReceiverLine &line : lines_) {
        if (line.port != port)
            continue;
        line.silenceCom = com;
        line.supervised = period > 0;
        if (line.supervised) {
            line.silence->setInterval(silenceIntervalMs(period));
            line.silence->start();
        }
    }

    // 4. The triggers: line status, the period (armed), the gap (idle).
    const int ticks = std::max(0, serial::secondsToTicks(period));
    const int status = port->addStatusTrigger(kLineStatusMask, true);
    const int periodTrigger = port->addTimerTrigger();
    const int gapTrigger = port->addTimerTrigger();
    if (status == 0 || periodTrigger == 0 || gapTrigger == 0 ||
        !port->setTimerTrigger(periodTrigger, ticks, ticks > 0) ||
        !port->setTimerTrigger(gapTrigger, 1, false)) {
        *why = QStringLiteral("триггеры порта не установлены");
        return false;
    }
    LineStatusTrigger[size_t(com)] = status;
    PeriodTrigger[size_t(com)] = periodTrigger;
    GapTrigger[size_t(com)] = gapTrigger;
    PeriodTicks[size_t(com)] = ticks;
    PortRxBuffer[size_t(com)].clear();
    activated_.insert(port);
    return true;
}

void TNetDataModule::ActivateComPorts()
{
    // 1. The trigger handlers stay out while the ports change; the silence timers stop.
    ClosingHeld held;
    for (ReceiverLine &line : lines_) {
        line.silence->stop();
        line.supervised = false;
    }
    failedPorts_.clear();
    activated_.clear();

    // 2. Each row of the port table configures the port component it names.
    try {
        ComDBTbl.refresh();
        ComDBTbl.first();
    } catch (...) {
        LogError(QStringLiteral("Таблица ComDB не прочитана: %1").arg(CurrentErrorText()));
        showPortState();
        return;
    }
    while (!ComDBTbl.eof()) {
        try {
            ComDBTbl.edit();
            ComDBTbl.setValue(QStringLiteral("RemTime"), ComDBTbl.value(QStringLiteral("Period")));
            ComDBTbl.post();
        } catch (...) {
            // The copy of the period is for the console only; the port is configured all the same.
            db::cancelRow(ComDBTbl);
        }
        const QString netName = ComDBTbl.text(QStringLiteral("NetName"));
        for (serial::Port *port : ports_) {
            if (port->objectName() != netName)
                continue;
            if (!ComDBTbl.boolean(QStringLiteral("Enabled"))) {
                closePort(port);
                continue;
            }
            QString why;
            bool ok = false;
            try {
                ok = configurePort(port, &why);
            } catch (...) {
                why = CurrentErrorText();
            }
            if (!ok)
                switchOff(port, ComDBTbl.integer(QStringLiteral("ComNumber")), why);
        }
        ComDBTbl.next();
    }

    // 3. Back to the first row.
    try {
        ComDBTbl.first();
    } catch (...) {
        // Only the position of the port grid; the ports are configured.
    }
    showPortState();
}

void TNetDataModule::showPortState()
{
    if (failedPorts_.isEmpty()) {
        Status().showPanel(QStringLiteral("PortStatePanel"), QString(), QString(), QString());
        return;
    }
    const QString text = QStringLiteral("Не открыты порты: %1").arg(failedPorts_.join(QStringLiteral(", ")));
    Status().showPanel(QStringLiteral("PortStatePanel"), text, QStringLiteral("color: #b00000;"),
                       QStringLiteral("Подробности в журнале ошибок"));
    Status().showMessage(text, 30000);
}

// ---------------------------------------------------------------------------------------------
// Receiver lines.

void TNetDataModule::SGTrigger(int kind, int handle, int count)
{
    receiverTrigger(0, kind, handle, count);
}

void TNetDataModule::SG2Trigger(int kind, int handle, int count)
{
    receiverTrigger(1, kind, handle, count);
}

void TNetDataModule::SG3Trigger(int kind, int handle, int count)
{
    receiverTrigger(2, kind, handle, count);
}

void TNetDataModule::SG4Trigger(int kind, int handle, int count)
{
    receiverTrigger(3, kind, handle, count);
}

void TNetDataModule::USP1Trigger(int kind, int handle, int count)
{
    Console->Trigger(1, USP1, kind, handle, count);
}

void TNetDataModule::USP2Trigger(int kind, int handle, int count)
{
    Console->Trigger(2, USP2, kind, handle, count);
}

bool TNetDataModule::sendControl(serial::Port *port, char b)
{
    if (!port->isOpen() || port->outBuffFree() < 2)
        return false;
    if (!port->putChar(b))
        return false;
    // The answer leaves now, not when the burst of lines it belongs to has been stored: a receiver
    // waits for it before its next line and repeats the line when it comes late.
    port->sendNow();
    return true;
}

bool TNetDataModule::SendToSG(char b)
{
    return sendControl(SG, b);
}

bool TNetDataModule::SendToSG2(char b)
{
    return sendControl(SG2, b);
}

bool TNetDataModule::SendToSG3(char b)
{
    return sendControl(SG3, b);
}

bool TNetDataModule::SendToSG4(char b)
{
    return sendControl(SG4, b);
}

void TNetDataModule::receiverTrigger(int index, int kind, int handle, int)
{
    if (Closing)
        return;
    ReceiverLine &line = lines_[size_t(index)];
    serial::Port *port = line.port;
    const int com = port->comNumber();
    if (!ValidComNumber(com) || !port->isOpen())
        return;

    if (kind == serial::Port::Data) {
        if (line.busy)
            return;
        // With intake groups the line's turn comes with the next group (what waits on the other
        // lines and sockets is stored with it).
        if (IntakeGroupsOn())
            line.recall.request(this, [this, index] { receiverTurn(index); });
        else
            receiverData(line, com);
        return;
    }
    if (kind == serial::Port::LineStatus && handle != 0 && handle == LineStatusTrigger[size_t(com)]) {
        // While characters wait for the line's next turn, the error takes its place behind them.
        if (line.busy || line.recall.pending())
            line.errorsPending.push_back(port->inBuffUsed());
        else
            receiverLineError(line, com);
    }
    // The period and gap triggers of a receiver line mean nothing here.
}

void TNetDataModule::receiverData(ReceiverLine &line, int com)
{
    serial::Port *port = line.port;
    struct Busy {
        ReceiverLine &line;
        explicit Busy(ReceiverLine &l) : line(l) { line.busy = true; }
        ~Busy() { line.busy = false; }
    } busy(line);
    line.silence->stop();
    if (PeriodTrigger[size_t(com)] != 0)
        port->setTimerTrigger(PeriodTrigger[size_t(com)], PeriodTicks[size_t(com)], false);

    // The waiting characters, including those that arrive while a line is being registered, for
    // one turn: after its last line what is still waiting (characters and the line errors among
    // them) is left to the next call.
    InputTurn turn;
    bool left = false;
    for (;;) {
        if (!line.errorsPending.empty() && line.errorsPending.front() <= 0) {
            line.errorsPending.pop_front();
            receiverLineError(line, com);
            continue;
        }
        if (Closing || !port->isOpen() || port->comNumber() != com || !port->charReady())
            break;
        const int c = port->getChar();
        for (qsizetype &before : line.errorsPending)
            --before;
        QByteArray &buffer = PortRxBuffer[size_t(com)];
        if (buffer.size() < PortRxBufferLimit)
            buffer.append(char(c));
        if (char(c) == DC4) {
            receiverLineEnd(line, com);
            turn.took();
            if (!turn.more()) {
                left = !Closing && port->isOpen() && port->comNumber() == com &&
                       (port->charReady() || !line.errorsPending.empty());
                break;
            }
        }
    }
    if (!left) {
        // Errors that came after the last character read (or while the port was reconfigured).
        if (port->isOpen() && port->comNumber() == com) {
            while (!line.errorsPending.empty()) {
                line.errorsPending.pop_front();
                receiverLineError(line, com);
            }
        }
        line.errorsPending.clear();
    }

    // The silence count starts anew; the period trigger is armed again.
    if (port->isOpen() && port->comNumber() == com) {
        if (line.supervised)
            line.silence->start();
        if (PeriodTrigger[size_t(com)] != 0 && PeriodTicks[size_t(com)] > 0)
            port->setTimerTrigger(PeriodTrigger[size_t(com)], PeriodTicks[size_t(com)], true);
    }
    if (left) {
        const int index = int(&line - lines_.data());
        line.recall.request(this, [this, index] { receiverTurn(index); });
    }
}

void TNetDataModule::receiverTurn(int index)
{
    ReceiverLine &line = lines_[size_t(index)];
    if (line.busy || Closing)
        return;
    serial::Port *port = line.port;
    const int com = port->comNumber();
    if (!ValidComNumber(com) || !port->isOpen())
        return;
    if (port->charReady() || !line.errorsPending.empty())
        receiverData(line, com);
}

void TNetDataModule::receiverLineEnd(ReceiverLine &line, int com)
{
    const QByteArray text = PortRxBuffer[size_t(com)];
    if (Settings().diagnostics())
        writeDiagnostics(text);

    // A line is acknowledged once its event is stored; one whose event could not be stored gets NAK,
    // so the receiver sends it again. Bad lines are acknowledged and dropped: resending would not help.
    bool stored = true;
    if (text.size() == ReceiverMsgLen) {
        try {
            if (text.at(0) == '1')
                stored = DecodePulseMessage(intake_, com, text);
            else if (text.at(0) == '5')
                stored = DecodeContactIdMessage(intake_, events_, QString::fromLatin1(text));
        } catch (...) {
            stored = false;
            LogError(QStringLiteral("COM%1: строка приёмника не зарегистрирована (NAK): %2: %3")
                         .arg(com)
                         .arg(CurrentErrorText(), PrintableBytes(text)));
        }
    } else if (text.size() > 1) {
        LogError(QStringLiteral("COM%1: строка приёмника отброшена (длина %2 вместо %3): %4")
                     .arg(com)
                     .arg(text.size() - (text.endsWith(DC4) ? 1 : 0))
                     .arg(ReceiverMsgLen - 1)
                     .arg(PrintableBytes(text)));
    }
    answer(line.port, stored ? ACK : NAK);
    PortRxBuffer[size_t(com)].clear();
}

void TNetDataModule::answer(serial::Port *port, char b)
{
    // ACK leaves once the line's event is committed (with the others of its intake group); when
    // the commit fails the line gets NAK. Answers keep their order on the line.
    ConfirmAfterCommit(
        [this, alive = QPointer<TNetDataModule>(this), port = QPointer<serial::Port>(port), b](bool stored) {
            if (alive && port)
                sendControl(port, stored ? b : NAK);
        });
}

void TNetDataModule::receiverLineError(ReceiverLine &line, int com)
{
    serial::Port *port = line.port;
    if (PeriodTrigger[size_t(com)] != 0)
        port->setTimerTrigger(PeriodTrigger[size_t(com)], PeriodTicks[size_t(com)], false);
    PortRxBuffer[size_t(com)].clear();
    answer(port, NAK);
    if (PeriodTrigger[size_t(com)] != 0 && PeriodTicks[size_t(com)] > 0)
        port->setTimerTrigger(PeriodTrigger[size_t(com)], PeriodTicks[size_t(com)], true);
}

void TNetDataModule::writeDiagnostics(const QByteArray &text)
{
    try {
        db::appendRow(RcvTbl, [&](db::Table &t) {
            t.setValue(QStringLiteral("EventTime"), sys::Clock::now());
            t.setValue(QStringLiteral("EventString"), cp1251::decode(text));
        });
    } catch (...) {
        LogError(QStringLiteral("Receive.DB: строка диагностики не записана: %1").arg(CurrentErrorText()));
    }
}

// ---------------------------------------------------------------------------------------------
// Silence.

void TNetDataModule::TimerSGTimer()
{
    silence(0);
}

void TNetDataModule::TimerSG2Timer()
{
    silence(1);
}

void TNetDataModule::TimerSG3Timer()
{
    silence(2);
}

void TNetDataModule::TimerSG4Timer()
{
    silence(3);
}

void TNetDataModule::silence(int index)
{
    ReceiverLine &line = lines_[size_t(index)];
    line.silence->stop();
    const QString code = QString::fromLatin1(line.code);
    try {
        intake_.ReceiverEvent({code, QString::number(line.silenceCom), code, QStringLiteral("19"),
                               QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("0"), 9});
    } catch (...) {
        LogError(QStringLiteral("Событие молчания линии %1 не зарегистрировано: %2")
                     .arg(code, CurrentErrorText()));
    }
    // The event repeats every period until characters arrive (or the port is switched off meanwhile).
    if (line.supervised)
        line.silence->start();
}

} // namespace halvorne
