#pragma once
// What the benchmarks of the workstation in this process share: a station folder of this computer in
// a temporary directory, and the workstation over it in local mode with its timers quiet.
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/devices/DevicePorts.h"
#include "workstation/ui/AForm.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace wsbench
{

// The station's folders, named to the programs through the environment as an installation names
// them; `vesk` is the shared folder's database, `veskAlias` the value the workstation's alias of it
// gets (the folder, or "postgres:veskdb" once the folder was moved into a schema).
struct LocalStation {
    QTemporaryDir dir, config;
    std::shared_ptr<db::Database> vesk;
    QString veskAlias;

    LocalStation()
    {
        qputenv("STATION_HOME", dir.path().toLocal8Bit());
        qputenv("STATION_CONFIG_DIR", config.path().toLocal8Bit());
        qputenv("STATION_RUNTIME_DIR", config.path().toLocal8Bit());
        db::Session::instance().setConfigFile(QString());
        station::createStationFolder(dir.path());
        veskAlias = dir.path() + QStringLiteral("/VeskDB");
        vesk = db::Database::openFolder(veskAlias);
    }
};

// The workstation in local mode over `st`: the data module and the main window made as the
// program's start makes them; the timers stay quiet (the benchmark calls the handlers).
struct LocalWorkstation {
    ws::TWorkStDataModule *dm;
    ws::TA_Form *form;

    explicit LocalWorkstation(const LocalStation &st)
    {
        // No serial port of this computer is offered to the devices (a present one would make the
        // window ask which port the modem is on).
        for (int n = 1; n <= ws::LastChoicePort; ++n)
            qputenv(qPrintable(QStringLiteral("STATION_COM%1").arg(n)),
                    QFile::encodeName(st.dir.filePath(QStringLiteral("no-port"))));
        ws::Settings &s = ws::settings();
        s.refreshMs = s.spMs = s.soundMs = s.sheetMs = s.astrMs = 3600000;
        ws::ComputerName = QStringLiteral("DSP1");
        ws::ModeText = QStringLiteral("(локальный)");
        ws::LogsPath = st.dir.path() + QStringLiteral("/logs");
        db::Session::instance().addAlias(QStringLiteral("WorkStDB"), st.veskAlias, false);
        dm = new ws::TWorkStDataModule;
        dm->WorkStDataModuleCreate();
        form = new ws::TA_Form;
        form->FormCreate();
    }
};

} // namespace wsbench
