#pragma once
// The export of the dispatch queue to the 112 service, as a queue driven by the channels' results:
// a pass takes the unsent rows in RecId order and offers one row at a time to channel 1 (up to two
// tries) and then channel 2; a delivered row is marked sent and "01" registered, an undelivered one
// "FF". Asking for an export never waits: a pass starts after the caller has returned, and a request
// made while a pass runs starts another pass after it.
#include "server/data/DispatchMessage.h"
#include "server/data/EventIntake.h"

#include <QObject>
#include <QPointer>
#include <deque>

namespace halvorne
{

class TDispatchChannels;
class TVeskDataModule;

class TDispatchExport : public QObject
{
    Q_OBJECT
public:
    // The rows are read from and marked in the tables of `data`; the results of the passes go to
    // `intake` as events of the server.
    TDispatchExport(EventIntake &intake, TVeskDataModule &data, QObject *parent = nullptr);

    // The channels the rows are offered to (the transport module's); without them every row ends
    // undelivered.
    void SetChannels(TDispatchChannels *channels);

    // Asks for a pass (returns at once). Ignored while the dispatch code registers its own events:
    // rows those queue wait for the next pass.
    void Request();
    // A pass runs or is about to start.
    bool Running() const { return running_; }
    // Ends the running pass after the row in hand (shut-down): nothing more is offered.
    void Stop();
    // Number of passes finished (for the tests and the benchmark).
    int PassesDone() const { return passes_; }

private:
    void startPass();
    void nextRow();
    void offer(int channel, int attempt);
    void result(int channel, int attempt, int code);
    void delivered(int channel);
    void rowDone();
    void endPass();
    bool loadRow(int recId);

    bool running_ = false, again_ = false;
    int generation_ = 0;
    int passes_ = 0;
    std::deque<int> ids_;
    // The row in hand.
    int recId_ = 0;
    QByteArray message_;
    int results_[2] = {20, 20};
    EventIntake &intake_;
    TVeskDataModule &data_;
    QPointer<TDispatchChannels> channels_;
};

} // namespace halvorne
