#pragma once
// The panels a dispatcher may ring: the three fills of the ring list, each one query over the
// object register, its panels and their types.
#include <QList>
#include <QString>
#include <memory>

namespace db
{
class Database;
}

namespace ws
{

struct RingItem {
    QString text;  // the line shown
    QString phone; // the panel's main GSM number (PhoneM)
};

enum class RingFill {
    All = 0,     // "Все": every enabled panel with GSM
    NoPanelTest, // "Нет теста ППК": objects without periodic test whose panel waits for one
    NoGsmTest,   // "Нет теста GSM": objects without GSM test whose panel waits for one
};

// The rows of a fill, by object number; throws the engine's error when the query fails. A null
// column shows empty.
QList<RingItem> RingListRows(const std::shared_ptr<db::Database> &database, RingFill fill);

} // namespace ws
