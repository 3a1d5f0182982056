#pragma once
// The server's event data module: the journals, the pending-state rows, the station registry and
// the other event and state tables; the request loop runs on its timer.
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace halvorne
{

class TVeskDataModule : public QObject
{
    Q_OBJECT
public:
    explicit TVeskDataModule(QObject *parent = nullptr);
    ~TVeskDataModule() override;

    void VeskDataModuleCreate();
    void DataModuleDestroy();
    void RefreshTimerTimer();

    std::shared_ptr<db::Database> TraficDB;
    db::Table EvntsTbl, ObjComboTbl, ObjListTbl, CentralListTbl, EventListTbl, QueryListTbl, CETbl,
        StationSPTbl, UnknownTbl, RETbl, InZoneTbl, ObjMonitorTbl, RemoteDataTbl, UserLoginTbl, Events_RTbl,
        SMSTbl, HandlerListTbl, TmpEventsTbl, TmpCETbl, EventTypeTbl, CentralTypeTbl;
    QTimer *RefreshTimer;

private:
    std::vector<db::Table *> tables();
    void writeServerRow();
};

extern TVeskDataModule *VeskDataModule;

} // namespace halvorne
