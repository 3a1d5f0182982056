#pragma once
// Putting objects and panels into observation from the register tree: F6 starts (question, log-in
// at the LvlTO level, minutes) or ends (at once) the period of the selected node; F9 is the search
// of the register view. Both keys act only while the register view is open.
#include "workstation/data/Monitoring.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ws
{

class TA_Form;

// The selected node of the register tree as the observation sees it (its node record).
struct ObservedNode {
    int level = 0; // 0 the root, 1 an object, 2 a panel
    int objRef = 0;
    QString account; // a panel's account
    bool inObservation = false;
};

// The log-in at an access level for `purpose` (also the caption); sets CurrentOperator. The one
// place the observation asks for a log-in.
bool ObservationLogin(int level, const QString &purpose);

class TObservation : public QObject
{
    Q_OBJECT
public:
    explicit TObservation(TA_Form *form);

    // The main window's keys while the register view is open: F6 the observation of the selected
    // node, F9 the search. True when the key was taken.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // F6 on the selected node.
    void ObservationKey();

    // What the register view hands in: its selected node (none: nothing selected), the change of
    // that node's record and state icon (1 in observation, none after), and its search (F9).
    std::function<std::optional<ObservedNode>()> selectedNode;
    std::function<void(bool inObservation)> markSelectedNode;
    std::function<void()> findClick;
    // The log-in (tests answer it through the boxes of the platform).
    std::function<bool(int level, const QString &purpose)> login = ObservationLogin;

private:
    void start(const ObservedItem &item, const QString &question);
    void end(const ObservedItem &item);
    // Runs a write; a failure ends the workstation with its place code. False on failure.
    bool write(const std::function<void()> &work);
    void afterWrite();

    TA_Form *form_;
};

} // namespace ws
