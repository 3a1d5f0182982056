// The dispatch queue to the 112 service: the unsent rows are offered to the dispatch channels.
#include "server/intake/DispatchExport.h"

#include "common/Cp1251.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/DispatchChannels.h"
#include "server/intake/DispatchFraming.h"
#include "server/intake/DispatchSettings.h"
#include "server/intake/EventRegistration.h"

#include <QPointer>
#include <QTimer>

namespace halvorne
{

namespace
{

// The unsent rows whose object and panel exist, with the fields of the message.
const char *const kRowSql =
    "select R.\"RecId\", R.\"ObjRef\", R.\"Account\", R.\"EventType\", R.\"ObjAdr\", R.\"EventDateTime\", "
    "R.\"EventName\", R.\"EventCode\", "
    "R.\"Message\", R.\"SendOper\", C.\"DefCId\", L.\"Comment\", L.\"Name\" as \"ObjName\", L.\"ObjAreal\" "
    "from \"RemoteData\" R, \"ObjList\" L, \"CentralList\" C "
    "where coalesce(R.\"Send\", 0) = 0 and L.\"ID\" = R.\"ObjRef\" and C.\"Account\" = R.\"Account\"";

// Event "01" reports a delivered row and "FF" one that was not; `group` names the channel, "01" or
// "02", or is "00" when none delivered.
void raiseResult(EventIntake &intake, const QString &event, const QString &group)
{
    RaiseDispatchEvent(intake, {QStringLiteral("SAV3"), QStringLiteral("LC"), QStringLiteral("0000"), event,
                                QStringLiteral("E"), QStringLiteral("100"), group, 55});
}

} // namespace

// Created on first use and owned by the module. Returns null when no exporter exists and alive_ is
// no longer set, so callers must check.
TDispatchExport *TEventRegistration::DispatchExporter()
{
    if (!exporter_ && alive_) {
        exporter_ = new TDispatchExport(module_.Intake(), module_, &module_);
        exporter_->SetChannels(channels_);
    }
    return exporter_;
}

// Works in either order: channels set before the exporter exists are handed over by
// DispatchExporter, later ones directly here.
void TEventRegistration::SetDispatchChannels(TDispatchChannels *channels)
{
    channels_ = channels;
    if (exporter_)
        exporter_->SetChannels(channels);
}

void TEventRegistration::R_DTblAfterPost()
{
    if (DispatchEventRunning())
        return;
    if (TDispatchExport *e = DispatchExporter())
        e->Request();
}

TDispatchExport::TDispatchExport(EventIntake &intake, TVeskDataModule &data, QObject *parent)
    : QObject(parent), intake_(intake), data_(data)
{
    setObjectName(QStringLiteral("DispatchExport"));
}

void TDispatchExport::SetChannels(TDispatchChannels *channels)
{
    channels_ = channels;
}

void TDispatchExport::Request()
{
    // A failed row raises "FF". If a row queued by that event could request a pass, the rows still
    // unsent would be offered again at once and fail again, without end.
    if (DispatchEventRunning())
        return;
    // Requests during a pass are merged: three of them lead to one further pass, started by
    // endPass.
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    const int generation = ++generation_;
    // Deferred so that the caller, such as the after-post handler, returns before the queue is
    // read. A Stop in between changes the generation and the start is skipped.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_)
            startPass();
    });
}

// Raising the generation voids the queued start, the queued next row and the callback of a send in
// progress. The send itself is not cancelled on its channel.
void TDispatchExport::Stop()
{
    ++generation_;
    ids_.clear();
    again_ = false;
    running_ = false;
}

void TDispatchExport::startPass()
{
    ids_.clear();
    if (Closing || !channels_) {
        endPass();
        return;
    }
    try {
        // Only the ids are collected; loadRow reads the contents when a row's turn comes.
        // "distinct" is needed because the join can return one RecId several times, which would
        // offer it more than once.
        db::Query q(data_.TraficDB, QStringLiteral("select distinct \"RecId\" from (") +
                                        QString::fromLatin1(kRowSql) +
                                        QStringLiteral(") as q order by \"RecId\""));
        q.open();
        for (q.first(); !q.eof(); q.next())
            ids_.push_back(q.integer(QStringLiteral("RecId")));
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("ДП112: очередь не прочитана"));
        ids_.clear();
    }
    // Also taken after a failed read: the list is empty then, and nextRow ends the pass.
    nextRow();
}

// False means there is nothing to offer and the row is skipped silently. True with an empty
// message_ means the row exists but cannot be sent; nextRow then reports it with "FF".
bool TDispatchExport::loadRow(int recId)
{
    db::Query q(data_.TraficDB, QString::fromLatin1(kRowSql) + QStringLiteral(" and R.\"RecId\" = :PId"));
    q.setParam(QStringLiteral("PId"), recId);
    q.open();
    if (q.eof())
        return false; // sent meanwhile, or its object or panel is gone
    const TDispatchSettings s = DispatchSettings();
    if (s.Protocol == dispatch::SosAccess) {
        dispatch::AlarmRow row;
        row.RecId = recId;
        row.ObjRef = q.integer(QStringLiteral("ObjRef"));
        row.EventType = q.integer(QStringLiteral("EventType"));
        row.Account = q.text(QStringLiteral("Account"));
        row.EventCode = q.text(QStringLiteral("EventCode"));
        row.EventName = q.text(QStringLiteral("EventName"));
        row.ObjName = q.text(QStringLiteral("ObjName"));
        row.ObjAdr = q.text(QStringLiteral("ObjAdr"));
        row.ObjAreal = q.text(QStringLiteral("ObjAreal"));
        row.Comment = q.text(QStringLiteral("Comment"));
        row.EventDateTime = q.dateTime(QStringLiteral("EventDateTime"));
        row.DefCId = q.boolean(QStringLiteral("DefCId"));
        row.SendOper = q.boolean(QStringLiteral("SendOper"));
        message_ = dispatch::AlarmRequest(row, {s.AreaCode, s.StationCode}, sys::Clock::now());
        // The limit does not apply to the SosTextOnly version. An oversized message is dropped
        // whole, not cut.
        if (s.Version != dispatch::SosTextOnly && message_.size() > dispatch::MaxSosMessage) {
            LogError(QStringLiteral("ДП112: сообщение записи %1 длиннее %2 байт")
                         .arg(recId)
                         .arg(dispatch::MaxSosMessage));
            message_.clear();
        }
    } else {
        message_ = cp1251::encode(q.text(QStringLiteral("Message")));
        if (message_.isEmpty())
            LogError(QStringLiteral("ДП112: запись %1 без текста сообщения не передана").arg(recId));
    }
    return true;
}

// Starts at most one row per call and returns; the row's outcome comes back through result, and
// rowDone calls here again. The loop runs on only past rows that are gone or could not be read.
void TDispatchExport::nextRow()
{
    if (Closing) {
        endPass();
        return;
    }
    TDispatchChannels *channels = channels_;
    while (!ids_.empty()) {
        const int recId = ids_.front();
        ids_.pop_front();
        bool found = false;
        try {
            found = loadRow(recId);
        } catch (const std::exception &) {
            LogCurrentError(QStringLiteral("ДП112: запись %1 не прочитана").arg(recId));
        }
        if (!found)
            continue;
        recId_ = recId;
        results_[0] = results_[1] = SendNoConnection;
        if (message_.isEmpty() || !channels) {
            raiseResult(intake_, QStringLiteral("FF"), QStringLiteral("00"));
            rowDone();
            return;
        }
        // With channel 1 off, a result for attempt 2 is reported straight away: that skips the
        // retry and leads on to channel 2.
        const TDispatchSettings s = DispatchSettings();
        if (s.Channel[0].On)
            offer(1, 1);
        else
            result(1, 2, SendNoConnection);
        return;
    }
    endPass();
}

void TDispatchExport::offer(int channel, int attempt)
{
    TDispatchChannels *channels = channels_;
    if (!channels) {
        result(channel, 2, SendOff);
        return;
    }
    // Remembered for the callback, so a result arriving after Stop is not booked to a row of a
    // later pass.
    const int generation = generation_;
    auto done = [this, channel, attempt, generation](int code) {
        if (generation == generation_)
            result(channel, attempt, code);
    };
    if (channel == 1)
        channels->Send2SAV3_C1(message_, done);
    else
        channels->Send2SAV3_C2(message_, done);
}

// Decides the next step after each attempt. With both channels on and failing, the order is
// channel 1 twice, channel 2 twice, then "FF": four sends. The row keeps its unsent mark, so a
// later pass offers it again.
void TDispatchExport::result(int channel, int attempt, int code)
{
    if (Closing) {
        // Shut-down: the row stays unsent and nothing more is offered.
        endPass();
        return;
    }
    results_[channel - 1] = code;
    if (code == SendDelivered) {
        delivered(channel);
        return;
    }
    if (attempt < 2) {
        offer(channel, attempt + 1);
        return;
    }
    // Channel 2 is looked up in the settings at this moment, so switching it on or off during the
    // attempts on channel 1 counts.
    if (channel == 1 && DispatchSettings().Channel[1].On) {
        offer(2, 1);
        return;
    }
    raiseResult(intake_, QStringLiteral("FF"), QStringLiteral("00"));
    rowDone();
}

void TDispatchExport::delivered(int channel)
{
    // A failed update does not stop the pass: "01" is still raised, as the service has the
    // message, but the row remains unsent in the table and a later pass will find it.
    try {
        data_.TraficDB->exec(
            QStringLiteral("update \"RemoteData\" set \"AckDateTime\"=:PDT, \"Send\"=1 where \"RecId\"=:PId"),
            {{QStringLiteral("PDT"), sys::Clock::now()}, {QStringLiteral("PId"), recId_}});
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("ДП112: запись %1 передана, но не отмечена").arg(recId_));
    }
    raiseResult(intake_, QStringLiteral("01"), channel == 1 ? QStringLiteral("01") : QStringLiteral("02"));
    rowDone();
}

// Sockets are closed between rows. The next row starts from the event loop, so a long queue of
// rows that fail at once does not nest calls ever deeper.
void TDispatchExport::rowDone()
{
    if (channels_)
        channels_->CloseAll();
    const int generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_)
            nextRow();
    });
}

void TDispatchExport::endPass()
{
    ids_.clear();
    // Must be cleared before Request below, which would otherwise only set again_ and start
    // nothing.
    running_ = false;
    ++passes_;
    if (again_ && !Closing) {
        again_ = false;
        Request();
    }
    again_ = false;
}

} // namespace halvorne
