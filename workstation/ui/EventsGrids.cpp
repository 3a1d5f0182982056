/*
 * Shows one object's events of a given kind in a read-only table view that hides itself when it
 * has no rows. The database must be handed over first. Each later request for an object then
 * rebuilds a parameterised filter, opens the table or refreshes the model, and sets visibility
 * from the row count.
 */
#include "workstation/ui/EventsGrids.h"

#include "platform/ui/TableModel.h"
#include "workstation/data/Handling.h"

#include <QHeaderView>

namespace ws
{

namespace
{
struct Col {
    const char *field, *caption;
};
// The order here is the column numbering: the constructor adds the columns in this order and
// fieldOf indexes the array by column.
const Col kColumns[] = {
    {"DateEvent", "Дата, время"}, {"Account", "ППК"}, {"Event", "Код"}, {"Name", "Описание"}};
} // namespace

TEventsGrid::TEventsGrid(const QString &name, int kind, unsigned bgr, QWidget *parent)
    : QTableView(parent), kind_(kind), model_(new ui::TableModel(nullptr, this))
{
    setObjectName(name);
    for (const Col &c : kColumns)
        model_->addColumn(QString::fromLatin1(c.field), QString::fromUtf8(c.caption));
    setModel(model_);
    // Must follow setModel, which installs a fresh selection model of its own.
    setSelectionModel(model_->selectionModel());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Red is in the low byte: 0x0000FF gives red 255 and the style colour #ff0000.
    const QColor text(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
    setStyleSheet(QStringLiteral("QTableView { color: %1; }").arg(text.name()));
    setProperty("textColour", text);
    hide();
}

TEventsGrid::~TEventsGrid()
{
    // The model watches the table: it goes first.
    setModel(nullptr);
    // As a child it would otherwise be deleted by the QObject base destructor, after the member
    // table_ is already gone.
    delete model_;
    model_ = nullptr;
}

void TEventsGrid::setDatabase(std::shared_ptr<db::Database> db)
{
    db_ = std::move(db);
    // Closing makes the next showObject take its opening branch.
    table_.close();
    table_.setDatabase(db_);
    table_.setTableName(QStringLiteral("Re"));
    table_.setIndex(QStringLiteral("byDate"));
}

int TEventsGrid::showObject(int objRef)
{
    objRef_ = objRef;
    if (!db_) {
        hide();
        return 0;
    }
    // Object and types are bound values.
    QStringList types;
    QVariantMap params{{QStringLiteral("PObj"), objRef}};
    const QList<int> kinds = kind::typesOf(kind_);
    for (int i = 0; i < kinds.size(); ++i) {
        types << QStringLiteral("\"TypeEventRef\" = :PT%1").arg(i);
        params.insert(QStringLiteral("PT%1").arg(i), kinds.at(i));
    }
    // The parentheses matter because "and" binds tighter than "or": with two types, the second
    // would otherwise match events of other objects.
    const QString filter =
        QStringLiteral("\"ObjRef\" = :PObj and (") + types.join(QStringLiteral(" or ")) + QLatin1Char(')');
    if (!table_.isOpen()) {
        table_.setFilter(filter, params);
        table_.open();
        model_->setTable(&table_);
    } else {
        table_.setFilter(filter, params);
        model_->refresh();
    }
    const int n = count();
    setVisible(n > 0);
    return n;
}

int TEventsGrid::count() const
{
    return model_->rowCount();
}

QVariant TEventsGrid::value(int row, const QString &field) const
{
    const int c = model_->columnOfField(field);
    if (c < 0 || row < 0 || row >= model_->rowCount())
        return {};
    return model_->index(row, c).data(Qt::DisplayRole);
}

QString TEventsGrid::fieldOf(int column) const
{
    if (column < 0 || column >= int(std::size(kColumns)))
        return {};
    return QString::fromLatin1(kColumns[column].field);
}

} // namespace ws
