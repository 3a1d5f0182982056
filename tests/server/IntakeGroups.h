#pragma once
// A small station whose registration runs in intake groups, driven through the real intake pass:
// inputs of several sources wait at once (handlers asked for through InputRecall), each registers
// its event and gives its confirmation as a line does; the pass stores them in one group.
#include "RoadStation.h"

#include "platform/sys/Wait.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/InputTurn.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport
{

using namespace halvorne;

struct Confirmed {
    int input = 0;
    bool stored = false;
    // Journal rows another connection saw when the confirmation went out (-1: it could not read them).
    int journalSeen = 0;
};

class IntakeGroups : public testsupport::RoadStation
{
protected:
    IntakeGroups() { withWindow_ = false; }
    void SetUp() override
    {
        RoadStation::SetUp();
        SetIntakeGroups(true);
        // What a case offers together is one group, however slow this build registers.
        IntakeGroupMinMs = IntakeGroupMaxMs = 600000;
        // Every event is journalled, recognised or not.
        Settings().setRecordUnknown(true);
        sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, "
            "Prior) "
            "values (1, '1234', 'R401', 8, 1, 1, 1, 'Снятие', 3), (1, '1234', 'E401', 4, 1, 1, 1, "
            "'Постановка', 3)");
    }
    void TearDown() override
    {
        SetIntakeGroups(false);
        IntakeGroupMinMs = 2;
        IntakeGroupMaxMs = 50;
        RoadStation::TearDown();
    }

    db::Database &trafic() { return *registration->DataModule().TraficDB; }

    // One input of a source: its event is registered and its confirmation given, as a line does.
    struct Input {
        QString account, event;
    };

    // The inputs, each of its own source, wait at once; the intake pass takes them. Returns the
    // confirmations in the order they went out.
    std::vector<Confirmed> serve(const std::vector<Input> &inputs,
                                 const std::function<void(int)> &afterRegistration = nullptr)
    {
        std::vector<Confirmed> out;
        std::vector<std::unique_ptr<InputRecall>> sources;
        QObject context;
        for (size_t i = 0; i < inputs.size(); ++i) {
            sources.push_back(std::make_unique<InputRecall>());
            const Input in = inputs[i];
            sources.back()->serve(&context, [this, i, in, &out, afterRegistration] {
                const bool stored = registration->ReceiverEvent(
                    {QStringLiteral("01"), QStringLiteral("1"), in.account, in.event, QString(),
                     QStringLiteral("---"), QStringLiteral("01"), 3});
                if (afterRegistration)
                    afterRegistration(int(i));
                ConfirmAfterCommit([this, i, stored, &out](bool committed) {
                    int seen = -1;
                    try {
                        seen = count("Events");
                    } catch (const db::DbError &) {
                        // The database cannot be read (its server is down): the confirmation counts.
                    }
                    out.push_back({int(i), stored && committed, seen});
                });
            });
        }
        EXPECT_TRUE(sys::waitUntil([&] { return out.size() == inputs.size(); }, 20000));
        return out;
    }
    int journalOf(const QString &account)
    {
        return count("Events", QStringLiteral("Account = '%1'").arg(account));
    }
};

} // namespace testsupport
