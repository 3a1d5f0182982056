#pragma once
// The server's settings: one object that the data and intake code read, loaded from the settings
// store ("Password" of the shared folder) and the registry store. The main window's controls edit it
// and follow its `changed` signal; no logic reads a widget.
#include "common/SettingsStore.h"

#include <QObject>
#include <QString>

namespace db
{
class Table;
}
namespace sys
{
class Registry;
}

namespace halvorne
{

// The 112 dispatch channels' values of the channel page, as typed (checked where they are used).
struct DispatchLink {
    QString address, port, wait; // "IP-адрес", "Порт", "Ожидание, с"
    bool operator==(const DispatchLink &) const = default;
};
struct DispatchValues {
    DispatchLink channel[2];       // channel 1 and channel 2
    QString netTest;               // "Тест связи, с"
    int protocol = 1;              // `AppProt`: 0 the maker's protocol, 1 SOS Access
    int version = -1;              // `VerSA`: SOS Access framing 0, 1, 2; -1 nothing chosen
    QString areaCode, stationCode; // "Код района", "Код ПЦН"
    bool operator==(const DispatchValues &) const = default;
};

class ServerSettings : public QObject
{
    Q_OBJECT
public:
    explicit ServerSettings(QObject *parent = nullptr);

    // Settings store (its row must be current) and registry store. Loading emits `changed` for
    // every value that differs.
    void loadStore(const db::Table &store);
    void loadRegistry(sys::Registry &registry);
    // Back to the values of a fresh start (tests).
    void reset();

    // "Автоматический" (`AutoCB`): dispatcher events are recorded at once as "Авто-пульт". Its value
    // at start is the registry's AutoVesk.
    bool autoHandling() const { return autoHandling_; }
    void setAutoHandling(bool on);
    // "Оповещение отв. лиц" (`On_SMS`, store `SendSMS`): notification rows are queued.
    bool notification() const { return notification_; }
    void setNotification(bool on);
    // "Канал 1", "Канал 2" (`C1_On`, `C2_On`): the 112 dispatch channels.
    bool channel1() const { return channel1_; }
    void setChannel1(bool on);
    bool channel2() const { return channel2_; }
    void setChannel2(bool on);
    // "Зап. НИ" (`ShortPeriod`): unrecognised events are registered too.
    bool recordUnknown() const { return recordUnknown_; }
    void setRecordUnknown(bool on);
    // The supervision switch (`CheckFQ`).
    bool supervision() const { return supervision_; }
    void setSupervision(bool on);
    // "Вкл. диагностику": raw received data into Receive.DB.
    bool diagnostics() const { return diagnostics_; }
    void setDiagnostics(bool on);
    // "Номер ППК" (`ConvertA0`): 0 "A" to "0", 1 "0" to "A", 2 none; -1 nothing chosen.
    int convertA0() const { return convertA0_; }
    void setConvertA0(int item);
    // "Ложных вызовов в сутки" (`BadCallEdit`, 0..99, not stored): failed calls a GSM test line may
    // make a day.
    int badCalls() const { return badCalls_; }
    void setBadCalls(int count);
    // The GSM page's event boxes ("Поиск сети", "Нет сети", "Хуже -80 дБм") and "Вкл. запись уровня";
    // not stored, off at start.
    bool netFind() const { return netFind_; }
    void setNetFind(bool on);
    bool netNo() const { return netNo_; }
    void setNetNo(bool on);
    bool netBad() const { return netBad_; }
    void setNetBad(bool on);
    bool levelRecord() const { return levelRecord_; }
    void setLevelRecord(bool on);
    // The channel page of the 112 dispatch (loaded from the store; the page's button stores it).
    const DispatchValues &dispatch() const { return dispatch_; }
    void setDispatch(const DispatchValues &values);

    // The backups through the archiver: priority `Rar_P` (0..10), compression `Rar_M` (0..5), idle
    // time `Rar_S` (0..100), each clamped to its range; and "Копия на удалённом АРМ" (`R_PC`, not
    // stored, on at start): a backup of the network mode is copied to the workstations too.
    int rarPriority() const { return rarP_; }
    int rarCompression() const { return rarM_; }
    int rarIdle() const { return rarS_; }
    void setRarPriority(int value);
    void setRarCompression(int value);
    void setRarIdle(int value);
    bool copyToWorkstations() const { return copyToWorkstations_; }
    void setCopyToWorkstations(bool on);
    // "Период копии" (`AutoSave`, 0..144 periods of the backup timer; 0: a backup at every period).
    int backupPeriods() const { return backupPeriods_; }
    void setBackupPeriods(int periods);
    // "Число вызовов" (`CallCount`, store `RepCount`): a caller no panel owns is reported once it
    // called this many times; kept as typed (its reader checks it is a number).
    const QString &callCount() const { return callCount_; }
    void setCallCount(const QString &text);

signals:
    // The name of the value that changed: "AutoCB", "On_SMS", "C1_On", "C2_On", "ShortPeriod",
    // "CheckFQ", "DiagCheck", "ConvertA0", "BadCallEdit", "NetFind", "NetNo", "NetBad", "LevelCheck",
    // "Dispatch", "Rar_P", "Rar_M", "Rar_S", "R_PC", "AutoSave", "CallCount".
    void changed(const QString &name);

private:
    void setFlag(bool &flag, bool on, const char *name);
    bool autoHandling_ = false, notification_ = false, channel1_ = false, channel2_ = false,
         recordUnknown_ = false, supervision_ = false, diagnostics_ = false;
    int convertA0_ = -1;
    int rarP_ = 0, rarM_ = 0, rarS_ = 0;
    bool copyToWorkstations_ = true;
    int backupPeriods_ = settings::DefaultAutoSave;
    void setNumber(int &member, int value, int low, int high, const char *name);
    int badCalls_ = DefaultBadCalls;
    bool netFind_ = false, netNo_ = false, netBad_ = false, levelRecord_ = false;
    DispatchValues dispatch_;
    QString callCount_ = QString::fromLatin1(DefaultCallCount);

public:
    static constexpr int DefaultBadCalls = 7;
    static constexpr const char *DefaultCallCount = "03";
};

// The server's one settings object (main thread).
ServerSettings &Settings();

} // namespace halvorne
