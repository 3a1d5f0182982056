/*
 * Reads the pending problem rows from the database into a flat model and paints each one as a
 * block of marks and text lines. A refresh replaces the rows in a single model reset, and the
 * delegate then paints straight from the ProblemRow, taking only the background through data(). A
 * reset makes the view forget its current index, so refreshKeepingCurrent remembers the object
 * number and looks the row up again afterwards.
 */
#include "workstation/ui/ObjGrid.h"

#include "platform/db/Query.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>

namespace ws
{

ObjGridModel::ObjGridModel(QObject *parent) : QAbstractListModel(parent) {}

int ObjGridModel::refresh()
{
    // The rows are gathered in a local vector, so an exception from a query leaves the shown rows
    // and total_ as they were. Without a database the model becomes empty and the total is 0.
    std::vector<ProblemRow> rows;
    int total = 0;
    if (db_) {
        const QVariantMap p{{QStringLiteral("PWS"), ws_}};
        // Takes this workstation's rows and those with no workstation. Null needs its own test,
        // because in SQL a comparison with '' is not true for null.
        const QString where = QStringLiteral("((c.\"WS\" = :PWS) or (c.\"WS\" = '') or (c.\"WS\" is null))");
        // Counted without the limit, so the total can exceed the rows held: with 9 matching rows
        // and maxRows_ at 6, refresh returns 9 while rowCount() is 6.
        total = db_->scalar(QStringLiteral("select count(*) from \"ObjCombo\" c where ") + where, p).toInt();
        // The left joins keep a pending row even if its object, district or type is not found;
        // those texts just have no source. The sort order also decides which rows survive the
        // limit: those with the lowest Prior, then the lowest ObjRef.
        db::Query q(
            db_,
            QStringLiteral(
                "select c.\"Prior\", c.\"ObjRef\", c.\"TypeEvent\", c.\"ArmState\", c.\"NewAlarm\", "
                "c.\"NewFire\", "
                "c.\"NewTrouble\", c.\"RecMN\", c.\"NumberMN\", c.\"CallMN\", c.\"ArrivalMN\", c.\"Motive\", "
                "o.\"Name\", o.\"Adres\", o.\"Armed\", d.\"District\", t.\"TypeName\" "
                "from \"ObjCombo\" c left join \"ObjList\" o on o.\"ID\" = c.\"ObjRef\" "
                "left join \"District\" d on d.\"DistrictID\" = c.\"DistrictRef\" "
                "left join \"ObjType\" t on t.\"ObjType\" = c.\"ObjType\" where ") +
                where + QStringLiteral(" order by c.\"Prior\", c.\"ObjRef\" limit :PMax"));
        q.setParam(QStringLiteral("PWS"), ws_);
        q.setParam(QStringLiteral("PMax"), maxRows_);
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            ProblemRow r;
            r.prior = q.integer(QStringLiteral("Prior"));
            r.objRef = q.integer(QStringLiteral("ObjRef"));
            r.typeEvent = q.integer(QStringLiteral("TypeEvent"));
            r.armState = q.integer(QStringLiteral("ArmState"));
            r.newAlarm = q.boolean(QStringLiteral("NewAlarm"));
            r.newFire = q.boolean(QStringLiteral("NewFire"));
            r.newTrouble = q.boolean(QStringLiteral("NewTrouble"));
            r.armed = q.boolean(QStringLiteral("Armed"));
            r.recMN = q.text(QStringLiteral("RecMN"));
            r.numberMN = q.text(QStringLiteral("NumberMN"));
            r.callMN = q.dateTime(QStringLiteral("CallMN"));
            r.arrivalMN = q.dateTime(QStringLiteral("ArrivalMN"));
            r.motive = q.text(QStringLiteral("Motive"));
            r.name = q.text(QStringLiteral("Name"));
            r.address = q.text(QStringLiteral("Adres"));
            r.district = q.text(QStringLiteral("District"));
            r.typeName = q.text(QStringLiteral("TypeName"));
            rows.push_back(std::move(r));
        }
    }
    // Only the swap happens between begin and end, so the views never see new rows with an old
    // count.
    beginResetModel();
    rows_ = std::move(rows);
    total_ = total;
    endResetModel();
    return total;
}

int ObjGridModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

// paint picks these texts by position, 0 to 9, so a change in their order or number has to be made
// there too. An invalid time leaves its label standing with nothing after it.
QStringList ObjGridModel::rowTexts(const ProblemRow &r)
{
    const auto time = [](const QDateTime &t) {
        return t.isValid() ? t.toString(QStringLiteral("hh:mm")) : QString();
    };
    return {r.district,
            QString::number(r.objRef),
            r.name,
            r.address,
            r.recMN,
            r.numberMN,
            QStringLiteral("Вызов ") + time(r.callMN),
            QStringLiteral("Прибытие ") + time(r.arrivalMN),
            r.typeName,
            r.motive};
}

QVariant ObjGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const ProblemRow &r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return rowTexts(r).join(QLatin1Char('\n'));
    case Qt::ToolTipRole:
        return QStringLiteral("Рекомендуемая группа");
    case Qt::BackgroundRole:
        // Without a colour hook the variant is invalid, and paint then fills nothing.
        return rowColour_ ? QVariant(rowColour_(r)) : QVariant();
    case ObjRefRole:
        return r.objRef;
    case RowRole:
        return index.row();
    default:
        return {};
    }
}

namespace
{

// Draws a 32 by 32 mark on a transparent ground, with an outline darker than its fill. When filled
// is false only the outline remains, which is how a seen mark differs from a new one. Any shape
// other than 0, 1 or 2 gives the shield.
QPixmap picture(const QColor &fill, bool filled, int shape)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(fill.darker(150), 2));
    p.setBrush(filled ? QBrush(fill) : QBrush(Qt::NoBrush));
    if (shape == 0) { // bell for alarm
        p.drawEllipse(QRectF(4, 4, 24, 24));
    } else if (shape == 1) { // flame for fire
        QPainterPath path;
        path.moveTo(16, 3);
        path.cubicTo(28, 14, 26, 29, 16, 29);
        path.cubicTo(6, 29, 4, 14, 16, 3);
        p.drawPath(path);
    } else if (shape == 2) { // triangle for trouble
        p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(29, 28), QPointF(3, 28)}));
    } else { // shield for arming
        p.drawRoundedRect(QRectF(6, 4, 20, 24), 6, 6);
    }
    return pm;
}

} // namespace

// In each pair the even index is the filled picture and the odd one the outline: 2 is a solid
// flame, 3 an empty one. Any index outside 0 to 4 ends as the outlined triangle.
QPixmap ObjGridDelegate::markPicture(int index)
{
    switch (index) {
    case 0:
    case 1:
        return picture(QColor(0xD6, 0x3F, 0x4A), index == 0, 0);
    case 2:
    case 3:
        return picture(QColor(0xFF, 0x00, 0x00), index == 2, 1);
    default:
        return picture(QColor(0xFF, 0xD0, 0x00), index == 4, 2);
    }
}

// 1 gives the green shield, any other index the olive one; both are filled.
QPixmap ObjGridDelegate::armPicture(int index)
{
    return picture(index == 1 ? QColor(0x20, 0xA0, 0x20) : QColor(0xA0, 0xA0, 0x20), true, 3);
}

QSize ObjGridDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(option.rect.width(), ObjGridModel::RowHeight);
}

void ObjGridDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row is read from the model itself, so the delegate has to sit directly on an
    // ObjGridModel. With a proxy model in between, the cast fails and nothing is painted.
    const auto *model = qobject_cast<const ObjGridModel *>(index.model());
    if (!model)
        return;
    const ProblemRow &r = model->row(index.row());
    // The painter is shared with the other cells, so the font and pen set below must not leak out.
    p->save();
    const QRect rc = option.rect;
    const QVariant bg = index.data(Qt::BackgroundRole);
    if (bg.canConvert<QColor>() && bg.value<QColor>().isValid())
        p->fillRect(rc, bg.value<QColor>());
    // Painted after the row colour and before the marks and texts, so a selected row hides its own
    // colour but keeps its content readable.
    if (option.state & QStyle::State_Selected)
        p->fillRect(rc, option.palette.highlight().color().lighter(170));
    // Arming mark, then trouble, fire and alarm.
    if (r.armed)
        p->drawPixmap(rc.left() + 5, rc.top() + 5, armPicture(1));
    else if (r.armState == 2)
        p->drawPixmap(rc.left() + 5, rc.top() + 5, armPicture(2));
    // The bits of typeEvent decide whether a mark appears, and the new-flags only whether it is
    // filled. A typeEvent of 66 (64 + 2) shows trouble and fire but no alarm; with newFire false
    // the flame is an outline.
    if (r.hasTrouble())
        p->drawPixmap(rc.left() + 160, rc.top() + 5, markPicture(r.newTrouble ? 4 : 5));
    if (r.hasFire())
        p->drawPixmap(rc.left() + 125, rc.top() + 5, markPicture(r.newFire ? 2 : 3));
    if (r.hasAlarm())
        p->drawPixmap(rc.left() + 85, rc.top() + 5, markPicture(r.newAlarm ? 0 : 1));
    const QStringList t = ObjGridModel::rowTexts(r);
    const int x = rc.left() + 200;
    // The texts start right of the last mark, which ends at 160 + 32 = 192, and leave 5 pixels
    // free on the right. A row 500 wide gives them 295 pixels, from 200 to 495.
    const int w = rc.width() - 205;
    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->drawText(QRect(x, rc.top() + 2, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                t[0] + QStringLiteral("  ") + t[1] + QStringLiteral("  ") + t[2]);
    p->setFont(option.font);
    p->drawText(QRect(x, rc.top() + 20, w, 18), Qt::AlignLeft | Qt::AlignVCenter, t[3]);
    p->drawText(QRect(x, rc.top() + 38, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                t[4] + QStringLiteral("  ") + t[5] + QStringLiteral("  ") + t[6] + QStringLiteral("  ") +
                    t[7]);
    p->drawText(QRect(x, rc.top() + 56, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                t[8] + QStringLiteral("  ") + t[9]);
    p->setPen(option.palette.mid().color());
    p->drawLine(rc.bottomLeft(), rc.bottomRight());
    p->restore();
}

ObjGridView::ObjGridView(QWidget *parent) : QTableView(parent), model_(new ObjGridModel(this))
{
    setObjectName(QStringLiteral("ObjGrid"));
    setModel(model_);
    setItemDelegate(new ObjGridDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // The only column takes the whole width of the view.
    horizontalHeader()->setStretchLastSection(true);
    // The row height comes from here; a table view does not ask the delegate's sizeHint unless it
    // is told to fit rows to their contents.
    verticalHeader()->setDefaultSectionSize(ObjGridModel::RowHeight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

// 0 stands for no current row.
int ObjGridView::currentObjRef() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.data(ObjGridModel::ObjRefRole).toInt() : 0;
}

int ObjGridView::refreshKeepingCurrent()
{
    // Has to be read before refresh, because the reset drops the current index.
    const int keep = currentObjRef();
    const int total = model_->refresh();
    for (int i = 0; i < model_->rowCount(); ++i) {
        if (model_->row(i).objRef == keep && keep != 0) {
            setCurrentIndex(model_->index(i, 0));
            return total;
        }
    }
    // The former object is gone or there was none, so the first row becomes current. An empty grid
    // is left without a current row.
    if (model_->rowCount() > 0)
        setCurrentIndex(model_->index(0, 0));
    return total;
}

} // namespace ws
