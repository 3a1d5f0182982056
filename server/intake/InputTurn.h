#pragma once
// Turns of the input handlers. Everything runs on the main thread, so a handler that kept reading
// while its line, socket or port had input would hold every other line, socket and timer (the
// heartbeat among them) for as long as the input outran the disk. Each call of an input handler is
// therefore one turn: it takes a bounded batch (items and time), and when input is left it asks for
// another call through the event loop (InputRecall), so that the others are served in between.
//
// Besides its own bounds, a turn ends once the handlers together have held the event loop from its
// timers for InputPassMs: a short repeating timer (the pulse) marks each time the timers ran.
// A turn always takes its first item, so input never waits for a timer that may not be running.
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>

namespace halvorne
{

// Items (datagrams, receiver lines, TCP records, GPRS messages) one turn takes at most.
inline constexpr int InputTurnItems = 16;
// Time after which a turn takes no further item (the item begun is finished).
inline constexpr int InputTurnMs = 100;
// Time the turns together may hold the event loop between two runs of its timers.
inline constexpr int InputPassMs = 250;
// Period of the pulse that marks a run of the timers.
inline constexpr int InputPulseMs = 50;

class InputTurn
{
public:
    explicit InputTurn(int maxItems = InputTurnItems, int maxMs = InputTurnMs);
    ~InputTurn();
    InputTurn(const InputTurn &) = delete;
    InputTurn &operator=(const InputTurn &) = delete;

    // True when one more item may be taken: always before the first; afterwards while the turn's
    // items and time, the pass of all turns and the intake group under way last.
    bool more() const;
    // One item taken.
    void took() { ++taken_; }
    int taken() const { return taken_; }

    // Milliseconds the turns have held the event loop since its timers last ran.
    static qint64 passSpentMs();

private:
    int maxItems_;
    int maxMs_;
    int taken_ = 0;
    QElapsedTimer clock_;
};

// Another call of an input handler, made from the event loop (queued), for the input its turn
// left. Asks made before the call runs make one call; the call is dropped when `context` is
// destroyed first.
//
// With intake groups on, the calls asked for are made by the intake pass instead: one queued call
// that runs every handler asked for since the last pass, in the order asked, inside one intake
// group (server/data/Storage.h), so what waits on all lines, sockets and datagram services is
// stored with one commit and confirmed after it. A group that is full leaves the handlers not yet
// run to the next pass, ahead of those asked later.
class InputRecall
{
public:
    void request(QObject *context, std::function<void()> handler);
    bool pending() const { return *pending_; }
    // A notification of input: with intake groups on, the handler's call is asked for (the pass
    // makes it); off, it is made now.
    void serve(QObject *context, const std::function<void()> &handler);

private:
    std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

// Intake groups: switched on by the server program at its start. Off (modules driven directly, as
// tests do), every input handler stores and confirms each input on its own, at once.
void SetIntakeGroups(bool on);
bool IntakeGroupsOn();

} // namespace halvorne
