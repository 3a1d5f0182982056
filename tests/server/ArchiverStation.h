#pragma once
// A running server in this process (RoadStation) whose program folder holds the real console
// archiver "rar", with the backup drive "C:" (the program folder).
#include "RoadStation.h"
#include "support/Paths.h"

#include "server/data/Globals.h"

#include <QFile>

namespace testsupport
{

class ArchiverStation : public RoadStation
{
protected:
    void SetUp() override
    {
        RoadStation::SetUp();
        root = env->station.root();
        ASSERT_TRUE(QFile::link(program(QStringLiteral("rar")), root + QStringLiteral("/rar")));
        halvorne::LocDrive = QStringLiteral("C:");
    }

    // Puts in an archiver that starts, writes no log and ends well: its runs can only be judged bad.
    void breakArchiver()
    {
        QFile::remove(root + QStringLiteral("/rar"));
        QFile script(root + QStringLiteral("/rar"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString root; // the program folder
};

} // namespace testsupport
