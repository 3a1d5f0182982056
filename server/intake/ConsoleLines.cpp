/*
 * Runs the two console-interface lines: gathers serial bytes into frames, checks them, raises
 * events and answers the device. Trigger collects bytes until a one-tick gap; frameEnd then parses
 * the frame and passes it on by class, and message() by kind. When an event is not stored the
 * reply is withheld, so that the module sends the message again. TMspSettingsDownload writes
 * module settings one character at a time, driven by the ready and acknowledgement frames that
 * frameEnd hands to it. Both sides share MspSettingsSending, MspAckResult and the acknowledgement
 * timer.
 */
#include "server/intake/ConsoleLines.h"

#include "common/Crc16.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/serial/Port.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/StatusView.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/Decoders.h"
#include "server/intake/NetDataModule.h"

#include <QPointer>
#include <cmath>

namespace halvorne
{

namespace
{

QString hexDump(const QByteArray &bytes, int maxBytes)
{
    return QString::fromLatin1(bytes.left(maxBytes).toHex()).toUpper();
}

QString hex1(int v)
{
    return usp::HexText(v, 1);
}

} // namespace

std::shared_ptr<db::Database> TConsoleLines::trafic() const
{
    TVeskDataModule *events = net_.EventModule();
    if (!events || !events->TraficDB)
        throw std::runtime_error("нет соединения с таблицами станции");
    return events->TraficDB;
}

TConsoleLines::TConsoleLines(EventIntake &intake, TNetDataModule &net, QObject *parent)
    : QObject(parent), intake_(intake), net_(net)
{
    setObjectName(QStringLiteral("ConsoleLines"));
    SettingsDownload = new TMspSettingsDownload(*this);
}

serial::Port *TConsoleLines::linePort(int line) const
{
    return line == 1 ? net_.USP1 : line == 2 ? net_.USP2 : nullptr;
}

QByteArray TConsoleLines::UspFrame(int line) const
{
    return (line == 1 || line == 2) ? lines_[size_t(line)].lastFrame : QByteArray();
}

// The time-out end of an acknowledgement wait. MspAckResult is -1 while waiting, 0 once
// acknowledged and 1 here; the download object decides for itself whether the time-out concerns
// it.
void TConsoleLines::TimerWaitMSPTimer()
{
    if (TimerWaitMSP)
        TimerWaitMSP->stop();
    MspAckResult = 1;
    SettingsDownload->ackTimedOut();
}

void TConsoleLines::armPeriod(serial::Port *port, int com)
{
    if (PeriodTrigger[size_t(com)] != 0 && PeriodTicks[size_t(com)] > 0)
        port->setTimerTrigger(PeriodTrigger[size_t(com)], PeriodTicks[size_t(com)], true);
}

// Port events of a line arrive here: bytes, the period timer that watches for silence and the gap
// timer that ends a frame. Buffers and trigger handles are indexed by COM number, so that number
// is checked before its first use.
void TConsoleLines::Trigger(int line, serial::Port *port, int kind, int handle, int)
{
    if (line < 1 || line > 2 || !port || !port->isOpen())
        return;
    const int com = port->comNumber();
    if (!ValidComNumber(com))
        return;
    Line &state = lines_[size_t(line)];

    // 1. Nothing while the server stops or reception is stopped. The link supervision keeps its
    // period armed, so the line is looked at again; what was gathered before is stale by then.
    if (Closing || ReceptionStopped()) {
        state.missed = true;
        if (kind == serial::Port::Timer && handle == PeriodTrigger[size_t(com)])
            armPeriod(port, com);
        return;
    }
    // First event after a stop. Half a frame from before must not be joined to new bytes, so the
    // buffer is cleared. A gap timer left from that time has no frame to end and only restarts the
    // supervision.
    if (state.missed) {
        state.missed = false;
        PortRxBuffer[size_t(com)].clear();
        if (kind == serial::Port::Timer && handle == GapTrigger[size_t(com)]) {
            armPeriod(port, com);
            return;
        }
    }

    if (kind == serial::Port::Data) {
        // 2. Bytes into the frame buffer; the frame ends one tick after the last byte.
        if (PeriodTrigger[size_t(com)] != 0)
            port->setTimerTrigger(PeriodTrigger[size_t(com)], PeriodTicks[size_t(com)], false);
        QByteArray &buffer = PortRxBuffer[size_t(com)];
        const QByteArray bytes = port->getBlock(port->inBuffUsed());
        if (buffer.size() < PortRxBufferLimit)
            buffer.append(bytes.left(PortRxBufferLimit - buffer.size()));
        if (GapTrigger[size_t(com)] != 0)
            port->setTimerTrigger(GapTrigger[size_t(com)], 1, true);
        return;
    }
    // Handle 0 means a trigger that was not set up. Let through, it would match a zero entry in
    // the handle tables and report a silence that never happened.
    if (kind != serial::Port::Timer || handle == 0)
        return;
    if (handle == PeriodTrigger[size_t(com)]) {
        // 3. The line said nothing for its period.
        linkLoss(line, com);
        armPeriod(port, com);
        return;
    }
    if (handle == GapTrigger[size_t(com)]) {
        Context c;
        c.line = line;
        c.com = com;
        c.port = port;
        c.settings = CurrentIntakeSettings();
        frameEnd(c);
        // 5. The link supervision starts again after every frame, whatever became of it.
        if (port->isOpen() && port->comNumber() == com)
            armPeriod(port, com);
    }
}

void TConsoleLines::linkLoss(int line, int com)
{
    const IntakeSettings s = CurrentIntakeSettings();
    // The event names the device, not a module: on COM 3 without conversion the account is "0030".
    intake_.DeviceEvent({QString::number(com), QStringLiteral("0"), usp::DeviceAccount(com, s.convertA0),
                         QStringLiteral("010"), QStringLiteral("E"), QStringLiteral("---"),
                         QStringLiteral("0"), 0});
    Q_UNUSED(line);
}

void TConsoleLines::frameEnd(Context &c)
{
    const QByteArray bytes = PortRxBuffer[size_t(c.com)];
    // Emptied before any check, so no early return below can leave old bytes in front of the next
    // frame.
    PortRxBuffer[size_t(c.com)].clear();
    if (bytes.isEmpty())
        return;
    // 1. The frame as received.
    if (c.settings.diagnostics)
        WriteReceiveRow(&net_, hexDump(bytes, 25));
    // 2. Length, CRC and data count.
    QString why;
    const auto frame = usp::ParseFrame(QByteArrayView(bytes), &why);
    if (!frame) {
        limiter_.log(QStringLiteral("frame%1").arg(c.line),
                     QStringLiteral("USP%1 (COM%2): кадр отброшен (%3): %4")
                         .arg(c.line)
                         .arg(c.com)
                         .arg(why, hexDump(bytes, usp::MaxFrameSize)));
        return;
    }
    // 3. The last accepted frame.
    c.frame = *frame;
    // Set before the class is looked at, so UspFrame also returns frames that get no answer.
    lines_[size_t(c.line)].lastFrame = frame->bytes;

    // 4. By class.
    switch (frame->cls) {
    case usp::ClassSettingsAck:
        // The order counts: acknowledged() may begin the next wait and set MspAckResult back to
        // -1, so the 0 has to be written earlier. The answer also leaves before the download takes
        // its next step.
        MspAckResult = 0;
        SendUSPCommand(c.port, usp::SettingsReplyAddress, 0, usp::ReplyAck);
        SettingsDownload->acknowledged(c.line);
        return;
    case usp::ClassReady:
    case usp::ClassMessage:
        break;
    default:
        return;
    }
    // Comes after the settings acknowledgement, whose address is not tested. From here on the
    // address is 1..15, which counter() needs to stay within the entries of its own line.
    if (frame->address < 1 || frame->address > usp::MaxModule) {
        limiter_.log(QStringLiteral("module%1").arg(c.line),
                     QStringLiteral("USP%1 (COM%2): кадр модуля с адресом %3 вне 1..15 отброшен: %4")
                         .arg(c.line)
                         .arg(c.com)
                         .arg(frame->address)
                         .arg(hexDump(bytes, usp::MaxFrameSize)));
        return;
    }
    if (frame->cls == usp::ClassReady) {
        UspReady = true;
        // While a settings frame waits for it, the ready frame is answered by that frame; the other
        // line's device is answered as always.
        const int downloading = SettingsDownload->line();
        if (!MspSettingsSending || (downloading != 0 && downloading != c.line))
            reply(c, usp::ReplyAck, 0);
        else
            SettingsDownload->ready(c.line);
        return;
    }
    message(c);
}

void TConsoleLines::reply(const Context &c, quint8 code, quint8 data)
{
    SendUSPCommand(c.port, c.frame.address, data, code);
}

// Takes data before code, while reply() takes code before data. If the port is closed or does not
// take the block, the reply is dropped silently; the diagnostic row is written before that is
// known.
void TConsoleLines::SendUSPCommand(serial::Port *port, quint8 address, quint8 data, quint8 code)
{
    const QByteArray r = usp::BuildReply(address, data, code);
    if (CurrentIntakeSettings().diagnostics)
        WriteReceiveRow(&net_, hexDump(r, 6));
    if (port && port->isOpen() && port->putBlock(r))
        port->sendNow(); // the reply leaves at once, not after the rest of the frames read with it
}

quint8 TConsoleLines::seqData(const Context &c) const
{
    // The low half of the sequence moves to the high half of the reply byte: 0x35 becomes 0x50.
    // The free low half carries the protocol class in a registration reply.
    return quint8((c.frame.sequence << 4) & 0xFF);
}

int &TConsoleLines::counter(const Context &c)
{
    return BadCallCounters[size_t(c.frame.address + (c.line == 2 ? 15 : 0))];
}

bool TConsoleLines::testLine(const Context &c) const
{
    return c.frame.address >= c.settings.testLine;
}

bool TConsoleLines::event(const Context &c, const QString &ln, const QString &account, const QString &ev,
                          const QString &cls, const QString &group, int lnType)
{
    return intake_.DeviceEvent(
        {QString::number(c.com), ln, account, ev, QStringLiteral("E"), cls, group, lnType});
}

std::optional<usp::PanelInfo> TConsoleLines::panelByCaller(const Context &, qint64 number, bool withObj,
                                                           int *objRef)
{
    // A number of -1 or 0 is turned away before the query, so a row that holds 0 in MI or M1I
    // cannot match.
    if (number <= 0)
        return std::nullopt;
    // A panel can be found by either of two numbers. When several enabled rows match, the one with
    // the lowest rowid wins.
    db::Query q(trafic(), QStringLiteral("select \"ObjRef\", \"Account\", \"TypeRef\" from \"CentralList\" "
                                         "where \"Enabled\" = 1 and (\"MI\" = :PPM or \"M1I\" = :PPM) "
                                         "order by rowid limit 1"));
    q.setParam(QStringLiteral("PPM"), number);
    q.open();
    if (q.eof())
        return std::nullopt;
    usp::PanelInfo p;
    p.found = true;
    p.account = q.text(QStringLiteral("Account"));
    p.typeRef = q.integer(QStringLiteral("TypeRef"));
    if (withObj && objRef)
        *objRef = q.integer(QStringLiteral("ObjRef"));
    return p;
}

void TConsoleLines::message(Context &c)
{
    const usp::Frame &f = c.frame;
    // Tests the data count before a handler reads its bytes, because Frame::d() leaves that check
    // to its caller. A message that is too short is logged and gets no reply.
    auto needs = [&](int n, const char *what) {
        if (f.n() >= n)
            return true;
        limiter_.log(QStringLiteral("data%1").arg(c.line),
                     QStringLiteral("USP%1 (COM%2): сообщение вида %3 без данных (%4): %5")
                         .arg(c.line)
                         .arg(c.com)
                         .arg(f.kind)
                         .arg(QString::fromUtf8(what), hexDump(f.bytes, usp::MaxFrameSize)));
        return false;
    };
    try {
        switch (f.kind) {
        case 1:
            if (needs(11, "номер абонента"))
                kindCaller(c);
            break;
        case 2:
            if (needs(1, "байт состояния"))
                kindStatus(c);
            break;
        case 3:
            if (needs(1, "адрес модуля"))
                kind3(c);
            break;
        case 4:
            if (needs(5, "номер и код"))
                kindShortDtmf(c);
            break;
        case 5:
            // No count test here: CheckContactIdFrame accepts only 16 or 9 data bytes, and other
            // counts are answered with a failure code.
            kindContactId(c);
            break;
        case 6:
            if (needs(11, "номер абонента"))
                kindDtmfCall(c);
            break;
        case 8:
            if (needs(1, "уровень"))
                kindLevel(c);
            break;
        case 17:
            if (needs(11, "номер абонента"))
                kindRegistration(c);
            break;
        default:
            break; // 7, 9 to 16 and the rest: no reply, no event
        }
    } catch (...) {
        // A table that cannot be read: no reply, so the module sends the message again.
        LogError(QStringLiteral("USP%1 (COM%2): сообщение вида %3 не обработано: %4")
                     .arg(c.line)
                     .arg(c.com)
                     .arg(f.kind)
                     .arg(CurrentErrorText()));
    }
}

void TConsoleLines::kindCaller(Context &c)
{
    const auto caller = usp::CallerNumber(c.frame);
    // A frame without a usable number searches with -1 and finds no panel. An unknown caller gets
    // no reply here, whereas kindDtmfCall refuses it.
    const auto panel = panelByCaller(c, caller ? caller->number : -1, false, nullptr);
    if (!panel)
        return;
    if (testLine(c)) {
        reply(c, usp::ReplyRefused, seqData(c));
        return;
    }
    const quint8 dn = quint8(c.frame.d(c.frame.n()));
    if (event(c, usp::HexText(c.frame.address, 2), panel->account.left(6), usp::ByteToHexStr(dn),
              QStringLiteral("---"), QStringLiteral("0"), 2))
        reply(c, usp::ReplyAccepted, seqData(c));
}

void TConsoleLines::kindStatus(Context &c)
{
    const int M = c.frame.address;
    const int s = c.frame.d(1);
    Status().showGsmLevel(M, c.line, QString());
    const QString account = usp::DeviceAccount(c.com, c.settings.convertA0);
    const QString group = QString::number(M);
    // Module 3 with status 2 gives the code "302". Statuses above 15 are all reported alike, as
    // "310" for that module.
    bool stored = event(c, QStringLiteral("0"), account,
                        hex1(M) + (s <= 15 ? usp::ByteToHexStr(quint8(s)) : QStringLiteral("10")),
                        QStringLiteral("---"), group, 0);
    // Statuses 0, 2 and 3 leave the counter alone; the others count it down. From badCalls = 3,
    // three of them bring it to 0, and the fourth raises the extra event, "EL5" for module 5, and
    // starts the count again.
    if (s != 0 && s != 2 && s != 3) {
        int &left = counter(c);
        if (left > 0) {
            --left;
        } else {
            left = c.settings.badCalls;
            // The call stands left of the && so that this event is raised even when the first one
            // failed; stored then tells whether both went through.
            stored = event(c, QStringLiteral("0"), account, QStringLiteral("EL") + hex1(M),
                           QStringLiteral("---"), group, 0) &&
                     stored;
        }
    }
    if (stored)
        reply(c, usp::ReplyAccepted, seqData(c));
}

void TConsoleLines::kind3(Context &c)
{
    const int d1 = c.frame.d(1);
    // The limit keeps d1, shifted by four bits, within two hex digits: module 5 gives the code
    // "501". Address 0 is allowed and gives "001", but touches no level display.
    if (d1 > 15) {
        limiter_.log(QStringLiteral("data%1").arg(c.line),
                     QStringLiteral("USP%1 (COM%2): сообщение вида 3 с адресом модуля %3 отброшено")
                         .arg(c.line)
                         .arg(c.com)
                         .arg(d1));
        return;
    }
    if (d1 != 0)
        Status().showGsmLevel(d1, c.line, QString());
    if (event(c, QStringLiteral("0"), usp::DeviceAccount(c.com, c.settings.convertA0),
              usp::HexText(d1 << 4, 2) + QLatin1Char('1'), QStringLiteral("---"), QStringLiteral("0"), 0))
        reply(c, usp::ReplyAck, seqData(c));
}

void TConsoleLines::kindShortDtmf(Context &c)
{
    // Refills the counter that kindStatus runs down. It happens before decoding, so an unreadable
    // message refills it too; kindContactId does the same ahead of its checks.
    counter(c) = c.settings.badCalls;
    const usp::Decoded d = usp::DecodeShortDtmf(c.frame, c.settings.convertA0);
    if (!d.fault.isEmpty() || !d.event) {
        // Unreadable digits are still answered as accepted: decoding depends only on the frame and
        // the settings, so a repeat of the same message would fail the same way. The log keeps the
        // frame.
        reply(c, usp::ReplyAccepted, seqData(c));
        LogError(QStringLiteral("USP%1 (COM%2): DTMF-сообщение не разобрано (%3): %4")
                     .arg(c.line)
                     .arg(c.com)
                     .arg(d.fault, hexDump(c.frame.bytes, usp::MaxFrameSize)));
        return;
    }
    if (event(c, usp::HexText(c.frame.address, 2), d.event->account, d.event->event, QStringLiteral("---"),
              QStringLiteral("0"), 1))
        reply(c, usp::ReplyAccepted, seqData(c));
}

void TConsoleLines::kindContactId(Context &c)
{
    counter(c) = c.settings.badCalls;
    const usp::ContactIdCheck check = usp::CheckContactIdFrame(c.frame);
    if (check.failCode != 0) {
        reply(c, check.failCode, seqData(c));
        return;
    }
    // Keeps its defaults when no enabled row matches. The message is decoded all the same, with
    // typeRef 0, so an account without a row still raises its event.
    usp::PanelInfo panel;
    if (const auto a4 = usp::PanelAccountDigits(c.frame, c.settings.convertA0)) {
        const AccountPrefix prefix = AccountPrefixCondition(*a4);
        db::Query q(trafic(),
                    QStringLiteral("select \"Account\", \"DefCId\", \"TypeRef\", \"RF\" from \"CentralList\" "
                                   "where \"Enabled\" = 1 and ") +
                        prefix.where + QStringLiteral(" order by rowid limit 1"));
        q.setParam(QStringLiteral("PLo"), prefix.lo);
        q.setParam(QStringLiteral("PHi"), prefix.hi);
        q.open();
        if (!q.eof()) {
            panel.found = true;
            panel.account = q.text(QStringLiteral("Account"));
            panel.typeRef = q.integer(QStringLiteral("TypeRef"));
            panel.defCId = q.boolean(QStringLiteral("DefCId"));
            panel.rf = q.boolean(QStringLiteral("RF"));
        }
    }
    const usp::Decoded d =
        usp::DecodeContactIdFrame(c.frame, check.format, panel, c.settings.convertA0, CIdMasks);
    if (!d.fault.isEmpty()) {
        reply(c, usp::ReplyAccepted, seqData(c));
        LogError(QStringLiteral("USP%1 (COM%2): сообщение Contact ID не разобрано (%3): %4")
                     .arg(c.line)
                     .arg(c.com)
                     .arg(d.fault, hexDump(c.frame.bytes, usp::MaxFrameSize)));
        return;
    }
    // A rule can end without event or fault, as with d7 = 6 on a panel with defCId. The module is
    // still told accepted, or it would send the message again.
    if (!d.event) {
        reply(c, usp::ReplyAccepted, seqData(c));
        return;
    }
    if (event(c, usp::HexText(c.frame.address, 2), d.event->account, d.event->event, d.event->classCode,
              QStringLiteral("0"), 1))
        reply(c, usp::ReplyAccepted, seqData(c));
}

void TConsoleLines::kindDtmfCall(Context &c)
{
    const auto caller = usp::CallerNumber(c.frame);
    const auto panel = panelByCaller(c, caller ? caller->number : -1, false, nullptr);
    if (!panel || testLine(c)) {
        reply(c, usp::ReplyRefused, seqData(c));
        return;
    }
    const usp::Decoded d = usp::DecodeDtmfCall(c.frame, *panel, c.com, c.settings.convertA0);
    if (!d.fault.isEmpty() || !d.event) {
        reply(c, usp::ReplyAccepted, seqData(c));
        LogError(QStringLiteral("USP%1 (COM%2): DTMF-сообщение ППК %3 (тип %4) не разобрано (%5): %6")
                     .arg(c.line)
                     .arg(c.com)
                     .arg(panel->account)
                     .arg(panel->typeRef)
                     .arg(d.fault, hexDump(c.frame.bytes, usp::MaxFrameSize)));
        return;
    }
    const QString ln = usp::HexText(c.frame.address, 2);
    bool stored =
        event(c, ln, d.event->account, d.event->event, QStringLiteral("---"), QStringLiteral("0"), 2);
    // seqData() uses the low half of the sequence, this is the high half. With diagnostics on,
    // sequence 0x35 from module 4 adds a second event "430" to an event "00" or "000".
    const int high = c.frame.sequence & 0xF0;
    if (c.settings.diagnostics &&
        (d.event->event == QLatin1String("00") || d.event->event == QLatin1String("000")) && high != 0)
        stored = event(c, ln, d.event->account, hex1(c.frame.address) + usp::HexText(high, 2),
                       QStringLiteral("---"), QStringLiteral("0"), 4) &&
                 stored;
    if (stored)
        reply(c, usp::ReplyAccepted, seqData(c));
}

void TConsoleLines::kindLevel(Context &c)
{
    const int M = c.frame.address;
    const int v = c.frame.d(1);
    Status().showGsmLevel(M, c.line, usp::GsmLevelText(v));
    // Each case has its own switch in the settings: 255 gives 4, 0 gives 5, and 9 to 254 give 6.
    // Module 5 at level 255 thus raises "504". Levels 1 to 8 raise no event but are still
    // answered.
    QString digit;
    if (v == 255 && c.settings.netFind)
        digit = QStringLiteral("4");
    else if (v == 0 && c.settings.netNo)
        digit = QStringLiteral("5");
    else if (v >= 9 && v <= 254 && c.settings.netBad)
        digit = QStringLiteral("6");
    bool stored = true;
    if (!digit.isEmpty())
        stored = event(c, QStringLiteral("0"), usp::DeviceAccount(c.com, c.settings.convertA0),
                       usp::ByteToHexStr(quint8((M << 4) & 0xFF)) + digit, QStringLiteral("---"),
                       QString::number(M), 2);
    if (c.settings.levelRecord) {
        // A failed write of the level row is only logged. Holding back the reply for it would
        // bring the message again and raise its event twice.
        try {
            db::appendRow(net_.LevelTbl, [&](db::Table &t) {
                t.setValue(QStringLiteral("NetAdr"), M);
                t.setValue(QStringLiteral("DateTime"), sys::Clock::now());
                // Takes the line, 1 or 2, not the COM number.
                t.setValue(QStringLiteral("ComPort"), c.line);
                t.setValue(QStringLiteral("Level"), v);
            });
        } catch (...) {
            LogCurrentError(QStringLiteral("LevelGSM.db: уровень модуля %1 не записан").arg(M));
        }
    }
    if (stored)
        reply(c, usp::ReplyAccepted, seqData(c));
}

void TConsoleLines::kindRegistration(Context &c)
{
    const auto caller = usp::CallerNumber(c.frame);
    int objRef = 0;
    const auto panel = panelByCaller(c, caller ? caller->number : -1, true, &objRef);
    if (panel) {
        const QVariantMap pa{{QStringLiteral("PA"), panel->account}};
        // Both updates go by account and not by the row found, so all rows with that account are
        // changed. They run before the test-line branch, so a registration on a test address
        // counts as well.
        trafic()->exec(
            QStringLiteral("update \"CentralList\" set \"RT_GSM\" = \"WT_GSM\" where \"Account\" = :PA"), pa);
        trafic()->exec(
            QStringLiteral(
                "update \"ObjList\" set \"FaultLnkGSM\" = 0, \"CntM00\" = 0 "
                "where \"ID\" in (select \"ObjRef\" from \"CentralList\" where \"Account\" = :PA)"),
            pa);
        if (!testLine(c)) {
            // Sequence 3 and panel type 43, which is class 14, give the data byte 0x3E.
            reply(c, usp::ReplyRegistered, quint8(seqData(c) | usp::ProtocolClass(panel->typeRef)));
            return;
        }
        db::Table t(trafic(), QStringLiteral("TestsGSM"));
        t.open();
        db::appendRow(t, [&](db::Table &row) {
            row.setValue(QStringLiteral("TestDateTime"), sys::Clock::now());
            row.setValue(QStringLiteral("ObjRef"), objRef);
            row.setValue(QStringLiteral("Account"), panel->account);
            row.setValue(QStringLiteral("LN"), int(c.frame.address));
        });
        // The refusal follows after a pause; the line goes on reading meanwhile.
        QPointer<serial::Port> port(c.port);
        // Copied because the context is gone when the timer fires. By then the port may be
        // deleted, closed or open on another COM, and in each case the refusal is dropped.
        const int com = c.com;
        const quint8 address = c.frame.address, data = seqData(c);
        QTimer::singleShot(TestLineReplyDelayMs, this, [this, port, com, address, data] {
            if (port && port->isOpen() && port->comNumber() == com)
                SendUSPCommand(port, address, data, usp::ReplyRefused);
        });
        return;
    }
    // Unknown caller: counted in the table of unknown callers.
    const QString number = caller ? caller->text : QString();
    {
        auto local = net_.LocNetDB;
        // Counts up first and adds a row only when nothing was updated, so repeated calls raise
        // one count instead of adding rows. coalesce() covers a row whose count is null.
        const int updated = local->exec(
            QStringLiteral(
                "update \"Sabot\" set \"RepCount\" = coalesce(\"RepCount\", 0) + 1 where \"Number\" = :PPM"),
            {{QStringLiteral("PPM"), number}});
        if (updated == 0) {
            db::appendRow(net_.SabTbl, [&](db::Table &t) {
                t.setValue(QStringLiteral("CallDate"), sys::Clock::now());
                t.setValue(QStringLiteral("RepCount"), 1);
                t.setValue(QStringLiteral("USP"), c.com);
                t.setValue(QStringLiteral("MSP"), int(c.frame.address));
                t.setValue(QStringLiteral("Number"), number);
            });
        }
        try {
            net_.SabTbl.refresh();
        } catch (...) {
            // The row is written; the console's view of the table is read again with the next call.
        }
    }
    reply(c, usp::ReplyRefused, seqData(c));
}

// ---------------------------------------------------------------------------------------------
// The settings download of the GSM modules.

QByteArray MspSettingsText(const QString &apn, int port)
{
    // APN "internet" and port 5000 give "0:internet:5000;", which is 16 characters and so 16
    // acknowledged frames for one module.
    return QByteArrayLiteral("0:") + apn.toLatin1() + ':' + QByteArray::number(port) + ';';
}

// Carries a single character. The index goes high byte first (300 is 0x01, 0x2C), and the CRC
// brings the nine bytes to eleven.
QByteArray MspSettingsFrame(quint8 address, quint16 index, char character)
{
    QByteArray f;
    f.reserve(11);
    f.append(char(address));
    f.append(char(0xFE));
    f.append(char(0x01));
    f.append(char(0x00));
    f.append(char(0x50));
    f.append(char(0x03));
    f.append(char(index >> 8));
    f.append(char(index & 0xFF));
    f.append(character);
    appendCrc16(f);
    return f;
}

QString CheckMspModule(const QVariant &msp, const QVariant &apn, const QVariant &port)
{
    bool ok = false;
    // Read as a double so that 3.5 is refused and not rounded to a module address. A null leaves
    // ok false and is refused too.
    const double m = msp.isNull() ? 0 : msp.toDouble(&ok);
    if (!ok || m != std::floor(m) || m < 1 || m > usp::MaxModule)
        return QStringLiteral("Адрес МСП должен быть числом от 1 до 15.");
    const QString a = apn.isNull() ? QString() : apn.toString();
    if (a.isEmpty() || a.size() > 30)
        return QStringLiteral("APN должен содержать от 1 до 30 символов.");
    for (const QChar ch : a) {
        // Colon and semicolon separate the parts of MspSettingsText, so an APN must not contain
        // them. The limits also keep each character within what toLatin1() writes unchanged.
        if (ch.unicode() < 0x21 || ch.unicode() > 0x7E || ch == QLatin1Char(':') || ch == QLatin1Char(';'))
            return QStringLiteral("APN может содержать только латинские буквы, цифры и знаки, "
                                  "кроме пробела, \":\" и \";\".");
    }
    // For a null port ok keeps the true from the module address, and it is the value 0 that fails
    // the range test.
    const double p = port.isNull() ? 0 : port.toDouble(&ok);
    if (!ok || p != std::floor(p) || p < 1 || p > 65535)
        return QStringLiteral("Порт должен быть числом от 1 до 65535.");
    return QString();
}

TMspSettingsDownload::TMspSettingsDownload(TConsoleLines &lines) : QObject(&lines), lines_(lines)
{
    setObjectName(QStringLiteral("MspSettingsDownload"));
    readyTimer_.setSingleShot(true);
    connect(&readyTimer_, &QTimer::timeout, this, &TMspSettingsDownload::readyTimeout);
}

TMspSettingsDownload::~TMspSettingsDownload()
{
    // A download cut off by the end of the program leaves no flag behind.
    if (state_ != State::Idle)
        MspSettingsSending = false;
}

QTimer *TMspSettingsDownload::ackTimer() const
{
    return lines_.TimerWaitMSP;
}

int TMspSettingsDownload::currentMsp() const
{
    return module_ >= 0 && module_ < modules_.size() ? modules_[module_].msp : 0;
}

// All checks come before the first change of state, so a refusal leaves the object as it was. True
// means only that the download has begun; its outcome arrives with the finished signal.
bool TMspSettingsDownload::start(const QString &netName, bool enabled, const QList<Module> &modules,
                                 QString *why)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (running())
        return refuse(QStringLiteral("Запись настроек уже выполняется."));
    if (Closing)
        return refuse(QStringLiteral("Сервер завершает работу."));
    const int line = netName == QLatin1String("USP1") ? 1 : netName == QLatin1String("USP2") ? 2 : 0;
    if (line == 0)
        return refuse(netName +
                      QStringLiteral(" не является пультовым устройством сопряжения (USP1, USP2)."));
    if (!enabled)
        return refuse(netName + QStringLiteral(" отключен."));
    if (modules.isEmpty())
        return refuse(netName + QStringLiteral(": нет модулей для записи."));
    for (const Module &m : modules) {
        const QString bad = CheckMspModule(m.msp, m.apn, m.port);
        if (!bad.isEmpty())
            return refuse(netName + QStringLiteral(". МСП ") + QString::number(m.msp) + QStringLiteral(": ") +
                          bad);
    }
    serial::Port *port = lines_.linePort(line);
    if (!port || !port->isOpen())
        return refuse(netName + QStringLiteral(" не открыт."));
    if (!ackTimer())
        return refuse(QStringLiteral("Нет таймера подтверждения."));
    netName_ = netName;
    line_ = line;
    port_ = port;
    modules_ = modules;
    module_ = 0;
    pos_ = 0;
    // index_ runs on through all modules, while pos_ starts again with each text: after a first
    // text of 16 characters the second module begins at index 16.
    index_ = 0;
    tries_ = 0;
    text_ = MspSettingsText(modules_[0].apn, modules_[0].port);
    emit progress(netName_, currentMsp(), 0);
    beginTry();
    return true;
}

void TMspSettingsDownload::beginTry()
{
    // Cleared for each try, so that an acknowledgement cannot be credited to a frame sent in an
    // earlier one.
    sent_ = false;
    if (Closing) {
        finish(Result::Closed);
        return;
    }
    if (!port_ || !port_->isOpen()) {
        finish(Result::Failed);
        return;
    }
    // The shortest text that passes the checks has 6 characters, so at least 14 free bytes are
    // asked for, enough for the 11-byte frame.
    if (port_->outBuffFree() >= text_.size() + 8) {
        // The frame goes as the answer to the device's next ready frame.
        MspSettingsSending = true;
        UspReady = false;
        state_ = State::WaitReady;
        readyTimer_.start(ReadyWaitMs);
        return;
    }
    // No room for the frame: the try is spent and ends by the acknowledgement time-out.
    waitAck();
}

void TMspSettingsDownload::waitAck()
{
    state_ = State::WaitAck;
    MspAckResult = -1;
    ackTimer()->start();
}

void TMspSettingsDownload::ready(int line)
{
    if (state_ != State::WaitReady || line != line_)
        return;
    // The flag drops once the frame has been handed over, so later ready frames get the ordinary
    // answer again. After a failed send sent_ stays false, and the try is spent by the
    // acknowledgement time-out.
    readyTimer_.stop();
    sendFrame();
    MspSettingsSending = false;
    waitAck();
}

void TMspSettingsDownload::sendFrame()
{
    const Module &m = modules_[module_];
    // The character being sent already counts as done: pos_ 3 of 16 shows 25.
    emit progress(netName_, m.msp, int((pos_ + 1) * 100 / text_.size()));
    const QByteArray frame = MspSettingsFrame(quint8(m.msp), quint16(index_), text_.at(pos_));
    if (port_ && port_->isOpen() && port_->putBlock(frame)) {
        port_->sendNow();
        sent_ = true;
    }
}

void TMspSettingsDownload::acknowledged(int line)
{
    // Counts only on the download's own line, during the wait and after a frame was really sent.
    // Otherwise nothing changes here, although frameEnd has already answered the device.
    if (state_ != State::WaitAck || line != line_ || !sent_)
        return;
    ackTimer()->stop();
    tries_ = 0;
    ++index_;
    if (++pos_ >= text_.size()) {
        pos_ = 0;
        if (module_ + 1 >= modules_.size()) {
            finish(Result::Done);
            return;
        }
        ++module_;
        text_ = MspSettingsText(modules_[module_].apn, modules_[module_].port);
        emit progress(netName_, currentMsp(), 0);
    }
    beginTry();
}

void TMspSettingsDownload::ackTimedOut()
{
    if (state_ != State::WaitAck)
        return;
    if (Closing) {
        finish(Result::Closed);
        return;
    }
    // Counts time-outs in a row on one character, since each acknowledgement sets it back to 0.
    // pos_ and index_ stay as they are, so the next try repeats the same character under the same
    // index.
    if (++tries_ >= Tries) {
        finish(Result::Failed);
        return;
    }
    beginTry();
}

void TMspSettingsDownload::readyTimeout()
{
    if (state_ != State::WaitReady)
        return;
    // A device that never reports ready ends the download at once; repeated tries apply only to
    // missing acknowledgements.
    MspSettingsSending = false;
    finish(Closing ? Result::Closed : Result::Failed);
}

void TMspSettingsDownload::finish(Result result)
{
    readyTimer_.stop();
    if (ackTimer())
        ackTimer()->stop();
    MspSettingsSending = false;
    // The object is idle before the signal goes out, so a slot may call start() at once. The
    // module address is read before that, as a new start resets module_, and the callers of
    // finish() change nothing afterwards.
    state_ = State::Idle;
    const int msp = currentMsp();
    emit finished(result, netName_, msp);
}

} // namespace halvorne
