/*
 * Fills the settings pages and the object page with grids, navigators and a lookup combo bound to
 * the edit data module's tables, and turns clicks on them into template and assignment steps. On
 * the service page a click on a template file goes through a file dialog to the page's own
 * TZoneTemplates, whose templateChanged signal brings the template grid, its navigator and the
 * save button back in step. Both transceiver views work on one transceiver table, so its current
 * row is the one a new assignment copies. AttachTemplatePages is the entry point and may be called
 * again, as it builds just what is not there yet.
 */
#include "server/console/TemplatePages.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/console/ConsoleWidgets.h"
#include "server/console/ObjectEditor.h"
#include "server/console/VeskForm.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace halvorne
{

// Null means the page is not built. AttachTemplatePages sets both pointers and the pages'
// destructors clear them; they do not own the pages, which belong to the widget tree of the
// settings window.
TServicePage *ServicePage = nullptr;
TTransceiverPage *TransceiverPage = nullptr;

namespace
{

using Nav = ui::DbNavigator;

// The full button set. The transceiver navigators pass shorter lists of their own.
const QList<Nav::Button> kAllButtons = {Nav::First,  Nav::Prior, Nav::Next, Nav::Last,   Nav::Insert,
                                        Nav::Delete, Nav::Edit,  Nav::Post, Nav::Cancel, Nav::Refresh};

const QString kPickCaption = QStringLiteral("Выбор файла шаблона описания шлейфов");
// Limits both the open and the save dialog to template names: Tp5.db is listed, Zones.db is not.
const QString kTemplateFilter = QStringLiteral("Файлы описания шлейфов (Tp*.db)");

// The handler keeps a copy of the pointer `m`, so the data module has to outlive the navigator. A
// null `m` is allowed and means there is no module report to compare with.
Nav *navigator(const char *name, db::Table *t, const QList<Nav::Button> &buttons, TEditDataModule *m)
{
    auto *n = named(new Nav, name);
    n->setTable(t);
    n->setVisibleButtons(buttons);
    // One error-log row and one box for each failure: what the data module reported already is
    // neither written nor shown again.
    n->setErrorHandler([m](const QString &text) {
        const TEditDataModule::ReportedFailure reported =
            m ? m->TakeReportedFailure() : TEditDataModule::ReportedFailure{};
        if (reported.text == text && reported.boxShown)
            return;
        // Three outcomes for a failure text: reported with a box, nothing happens; reported
        // without a box, just the box is shown here; not reported, or reported with another text,
        // it is both logged and shown.
        if (reported.text != text)
            LogError(text);
        ShowBox(QStringLiteral("Ошибка"), text, BoxOk, BoxIcon::Stop);
    });
    return n;
}

// The parent owns the model but the table is merely borrowed, so a page has to detach its models
// before the table goes away.
ui::TableModel *model(db::Table *t, QObject *parent, bool editable)
{
    auto *md = new ui::TableModel(t, parent);
    md->setReadOnly(!editable);
    return md;
}

// Shared by the settings page and the object page, so both lists show the same columns. The type
// is stored as a number and shown as a name: a row with TrTypeRef 2 shows the TrType of the
// TrnType row whose IdType is 2.
void addTransceiverColumns(ui::TableModel *md, TEditDataModule *m)
{
    md->addColumn(QStringLiteral("TrName"), QStringLiteral("Номер"));
    md->addLookupColumn(QStringLiteral("TrType"), QStringLiteral("Тип"), QStringLiteral("TrTypeRef"),
                        m->EditDB, QStringLiteral("TrnType"), QStringLiteral("IdType"),
                        QStringLiteral("TrType"));
    md->addColumn(QStringLiteral("TrIp"), QStringLiteral("IP-адрес"));
}

QLabel *caption(const QString &text)
{
    auto *l = new QLabel(text);
    l->setStyleSheet(QStringLiteral("font-weight: bold"));
    return l;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// "Сервис".

TServicePage::TServicePage(TEditDataModule *module, QWidget *parent)
    : QWidget(parent), Templates(std::make_unique<TZoneTemplates>(*module)), m_(module)
{
    setObjectName(QStringLiteral("ServicePage"));
    auto *layout = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    layout->addLayout(left, 1);
    layout->addLayout(right, 2);

    // Panel types and their template files.
    CntrTypeModel = model(&m_->CntrlTypeTbl, this, true);
    CntrTypeModel->addColumn(QStringLiteral("NameCentral"), QStringLiteral("Тип оборудования"));
    CntrTypeModel->addColumn(QStringLiteral("DescrFile"), QStringLiteral("Файл шаблона"));
    CntrTypeGrid = rowGrid("CntrTypeGrid", CntrTypeModel, true);
    CntrTypeNav = navigator("CntrTypeNav", &m_->CntrlTypeTbl, kAllButtons, m_);
    left->addWidget(caption(QStringLiteral("Типы оборудования")));
    left->addWidget(CntrTypeGrid, 2);
    left->addWidget(CntrTypeNav, 0, Qt::AlignLeft);
    connect(CntrTypeGrid, &QTableView::clicked, this, &TServicePage::CntrTypeGridCellClick);
    connect(CntrTypeNav, &Nav::clicked, this, &TServicePage::CntrTypeNavClick);

    // Object types.
    ObjTypeModel = model(&m_->ObjTypeTbl, this, true);
    ObjTypeModel->addColumn(QStringLiteral("Priority"), QStringLiteral("Приоритет"));
    ObjTypeModel->addColumn(QStringLiteral("TypeName"), QStringLiteral("Тип объекта"));
    DBGrid2 = rowGrid("DBGrid2", ObjTypeModel, true);
    DBNavigator1 = navigator("DBNavigator1", &m_->ObjTypeTbl, kAllButtons, m_);
    left->addWidget(caption(QStringLiteral("Типы объектов")));
    left->addWidget(DBGrid2, 1);
    left->addWidget(DBNavigator1, 0, Qt::AlignLeft);

    // The open template, edited in place.
    DescModel = model(&Templates->TemplateZoneTbl, this, true);
    DescModel->addColumn(QStringLiteral("Event"), QStringLiteral("ШС"));
    DescModel->addColumn(QStringLiteral("Name"), QStringLiteral("Описание"));
    // The same kind of lookup: TypeEventRef holds the number, and the grid shows the Name of the
    // EventType row with that TypeEventID.
    DescModel->addLookupColumn(QStringLiteral("NameTER"), QStringLiteral("Тип"),
                               QStringLiteral("TypeEventRef"), m_->EditDB, QStringLiteral("EventType"),
                               QStringLiteral("TypeEventID"), QStringLiteral("Name"));
    DescModel->addColumn(QStringLiteral("Qualifier"), QStringLiteral("К-р"));
    DescGrid = rowGrid("DescGrid", DescModel, true);
    // This table belongs to Templates and not to the data module, so there is no module to ask
    // about failures; the navigator's handler logs and shows them itself.
    DBNavigator5 = navigator("DBNavigator5", &Templates->TemplateZoneTbl, kAllButtons, nullptr);
    SaveBtn = named(new QPushButton(QStringLiteral("Сохр. как..")), "SaveBtn");
    SaveBtn->setToolTip(QStringLiteral("Сохранить с новым именем"));
    right->addWidget(caption(QStringLiteral("Шаблон описания шлейфов")));
    right->addWidget(DescGrid, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(DBNavigator5);
    buttons->addWidget(SaveBtn);
    buttons->addStretch(1);
    right->addLayout(buttons);
    connect(SaveBtn, &QPushButton::clicked, this, &TServicePage::SaveBtnClick);
    connect(Templates.get(), &TZoneTemplates::templateChanged, this, &TServicePage::followTemplate);
    // No signal has come yet at this point, so the first state of the navigator and the save
    // button is set by hand.
    followTemplate();
}

TServicePage::~TServicePage()
{
    // The models outlive the tables they show (they are children): they let go first.
    for (ui::TableModel *md : {CntrTypeModel, ObjTypeModel, DescModel})
        md->setTable(nullptr);
    // Templates is a member and goes before the child widgets do, so the navigator must drop its
    // pointer to the template table as well.
    DBNavigator5->setTable(nullptr);
    // Has to come before the reset: a templateChanged sent while Templates is being destroyed
    // would run followTemplate, which attaches the dying table again.
    disconnect(Templates.get(), nullptr, this, nullptr);
    Templates.reset();
    if (ServicePage == this)
        ServicePage = nullptr;
}

void TServicePage::followTemplate()
{
    // The grid and its navigator read the table again (it was opened, closed or changed files).
    DescModel->setTable(&Templates->TemplateZoneTbl);
    // The pointer is the same each time; setting it again is what makes the navigator take up the
    // table's new state.
    DBNavigator5->setTable(&Templates->TemplateZoneTbl);
    DBNavigator5->setEnabled(Templates->IsOpen());
    SaveBtn->setEnabled(Templates->IsOpen());
}

void TServicePage::CntrTypeGridCellClick(const QModelIndex &index)
{
    // The column is found by its field name, so reordering the columns does not break the check.
    // Clicks elsewhere in the grid open no dialog.
    if (!index.isValid() || index.column() != CntrTypeModel->columnOfField(QStringLiteral("DescrFile")))
        return;
    db::Table &t = m_->CntrlTypeTbl;
    if (!t.isOpen() || t.isEmpty())
        return;
    try {
        // Grid rows and record numbers count from the same base, so a click on row 3 makes record
        // 3 current. Everything below reads the current record, not the index.
        if (index.row() != t.recNo())
            t.setRecNo(index.row());
    } catch (...) {
        const QString why = ExceptionMessage(std::current_exception());
        LogError(why);
        ShowBox(QStringLiteral("Ошибка"), why, BoxOk, BoxIcon::Stop);
        // Going on would offer the template of whichever row stayed current instead of the clicked
        // one.
        return;
    }
    // The dialog starts at the row's template, when the row names one a template may have.
    QString start = Templates->VeskFolder();
    const QString current = t.text(QStringLiteral("DescrFile"));
    if (!current.isEmpty()) {
        if (Templates->ValidTemplateName(current)) {
            start += QLatin1Char('/') + current;
        } else {
            // A bad name does not stop the choice: it is logged with its panel type and shown,
            // then the dialog opens at the plain folder, so the user can still pick another file.
            LogError(QStringLiteral("Тип оборудования \"%1\": %2 \"%3\"")
                         .arg(t.text(QStringLiteral("NameCentral")), TZoneTemplates::BadNameText(), current));
            ShowBox(kPickCaption, TZoneTemplates::BadNameText(), BoxOk, BoxIcon::Warning);
        }
    }
    const QString chosen = ui::Dialogs::openFileName(
        kPickCaption + QLatin1Char(' ') + t.text(QStringLiteral("NameCentral")), start, {kTemplateFilter});
    // An empty name means the dialog was cancelled; the open template and the row stay as they
    // are.
    if (chosen.isEmpty())
        return;
    Templates->PickTemplate(chosen);
}

void TServicePage::CntrTypeNavClick(ui::DbNavigator::Button)
{
    // The navigator may have moved to another panel type or changed the row, and the template grid
    // would then show a template that no longer goes with the current row.
    Templates->CloseTemplate();
}

void TServicePage::SaveBtnClick()
{
    // The title names the current panel type, which is read from the table when the button is
    // pressed.
    const QString title = QStringLiteral("Создание файла шаблона описания шлейфов ") +
                          m_->CntrlTypeTbl.text(QStringLiteral("NameCentral"));
    const QString chosen =
        ui::Dialogs::saveFileName(title, Templates->VeskFolder(), {kTemplateFilter}, QStringLiteral("db"));
    if (chosen.isEmpty())
        return;
    Templates->SaveTemplateAs(chosen);
}

// ---------------------------------------------------------------------------------------------
// "Список тран-ов".

TTransceiverPage::TTransceiverPage(TEditDataModule *module, QAbstractItemModel *live, QWidget *parent)
    : QWidget(parent), m_(module)
{
    setObjectName(QStringLiteral("TransceiverPage"));
    auto *layout = new QVBoxLayout(this);
    TrnModel = model(&m_->TrnTbl, this, true);
    addTransceiverColumns(TrnModel, m_);
    TrnGrid = rowGrid("TrnGrid", TrnModel, true);
    TrnNav = navigator("TrnNav", &m_->TrnTbl,
                       {Nav::First, Nav::Prior, Nav::Next, Nav::Last, Nav::Insert, Nav::Delete, Nav::Edit,
                        Nav::Post, Nav::Cancel},
                       m_);
    TrTypeEdit = named(new ui::DbLookupCombo, "TrTypeEdit");
    // Edits the TrTypeRef of the current row of the same table as the grid, so the combo follows
    // the grid's selection.
    TrTypeEdit->bind(&m_->TrnTbl, QStringLiteral("TrTypeRef"));
    TrTypeEdit->setLookup(m_->EditDB, QStringLiteral("TrnType"), QStringLiteral("IdType"),
                          QStringLiteral("TrType"));
    layout->addWidget(caption(QStringLiteral("Трансиверы")));
    layout->addWidget(TrnGrid, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(TrnNav);
    row->addWidget(new QLabel(QStringLiteral("Тип")));
    row->addWidget(TrTypeEdit);
    row->addStretch(1);
    layout->addLayout(row);
    connect(TrnNav, &Nav::clicked, this, &TTransceiverPage::TrnNavClick);

    // The transceivers heard since the start (the IP transceiver servers' list).
    DBGrid13 = named(new QTableView, "DBGrid13");
    DBGrid13->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid13->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view does not take ownership of `live`, so its owner must keep it alive while the page
    // shows it. Without a model the grid stays empty.
    if (live)
        DBGrid13->setModel(live);
    layout->addWidget(caption(QStringLiteral("Состояние трансиверов")));
    layout->addWidget(DBGrid13, 1);
}

TTransceiverPage::~TTransceiverPage()
{
    TrnModel->setTable(nullptr);
    if (TransceiverPage == this)
        TransceiverPage = nullptr;
}

void TTransceiverPage::TrnNavClick(ui::DbNavigator::Button button)
{
    if (button != Nav::Delete)
        return;
    db::Table &a = m_->TrnObjTbl;
    // Only a table at rest is read again; an assignment being entered or edited on the object page
    // is left alone. A failed refresh is logged without a box, since the delete itself is not in
    // question.
    if (a.isOpen() && a.state() == db::State::Browse) {
        try {
            a.refresh();
        } catch (...) {
            LogError(std::current_exception());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The object page "Трансиверы".

TObjTransceivers::TObjTransceivers(TEditDataModule *module, QWidget *parent) : QWidget(parent), m_(module)
{
    setObjectName(QStringLiteral("ObjTransceivers"));
    auto *layout = new QHBoxLayout(this);
    auto *assigned = new QVBoxLayout;
    // Read-only: the assignment's fields are filled by ObjTrnNavClick and not typed in.
    TrnObjModel = model(&m_->TrnObjTbl, this, false);
    TrnObjModel->addColumn(QStringLiteral("TrName"), QStringLiteral("Номер"));
    TrnObjModel->addColumn(QStringLiteral("TrTypeName"), QStringLiteral("Режим"));
    TrnObjGrid = rowGrid("TrnObjGrid", TrnObjModel, false);
    ObjTrnNav =
        navigator("ObjTrnNav", &m_->TrnObjTbl, {Nav::Insert, Nav::Delete, Nav::Post, Nav::Cancel}, m_);
    assigned->addWidget(TrnObjGrid, 1);
    assigned->addWidget(ObjTrnNav, 0, Qt::AlignLeft);
    TrnListModel = model(&m_->TrnTbl, this, false);
    addTransceiverColumns(TrnListModel, m_);
    DBGrid12 = rowGrid("DBGrid12", TrnListModel, false);
    layout->addLayout(assigned, 1);
    layout->addWidget(DBGrid12, 1);
    connect(ObjTrnNav, &Nav::clicked, this, &TObjTransceivers::ObjTrnNavClick);
}

TObjTransceivers::~TObjTransceivers()
{
    TrnObjModel->setTable(nullptr);
    TrnListModel->setTable(nullptr);
}

void TObjTransceivers::ObjTrnNavClick(ui::DbNavigator::Button button)
{
    db::Table &a = m_->TrnObjTbl;
    // The click arrives after the navigator has acted, so the table is already in Insert state
    // when a new row was opened. If the insert was refused there is no row to fill, and writing
    // would hit an existing one.
    if (button != Nav::Insert || a.state() != db::State::Insert)
        return;
    db::Table &tr = m_->TrnTbl;
    const QString caption = QStringLiteral("Приписка трансиверов");
    if (!tr.isOpen() || tr.isEmpty()) {
        // The row just opened is dropped first, so no blank assignment is left pending behind the
        // box.
        db::cancelRow(a);
        ShowBox(caption, QStringLiteral("Нет трансивера для приписки"), BoxOk, BoxIcon::Warning);
        return;
    }
    try {
        // Ties the assignment to the object that is current in the object list. The new row is
        // filled here but not posted; that is left to the navigator's Post button, and Cancel
        // discards it.
        a.setValue(QStringLiteral("ObjRef"), m_->ObjListTbl.integer(QStringLiteral("ID")));
        a.setValue(QStringLiteral("TrName"), tr.text(QStringLiteral("TrName")));
        a.setValue(QStringLiteral("TrIP"), tr.text(QStringLiteral("TrIp")));
        a.setValue(QStringLiteral("IdType"), tr.value(QStringLiteral("TrTypeRef")));
        // The type's name is stored in the assignment beside its number, so the assignment grid
        // needs no lookup column. With TrTypeRef 2, IdType becomes 2 and TrTypeName the matching
        // TrType text.
        a.setValue(QStringLiteral("TrTypeName"),
                   m_->EditDB
                       ->scalar(QStringLiteral("select \"TrType\" from \"TrnType\" where \"IdType\"=:PType"),
                                {{QStringLiteral("PType"), tr.integer(QStringLiteral("TrTypeRef"))}})
                       .toString());
    } catch (...) {
        const QString why = ExceptionMessage(std::current_exception());
        // A fault halfway through would leave a partly filled row that could still be posted, so
        // the whole row is cancelled.
        db::cancelRow(a);
        LogError(why);
        ShowBox(caption, why, BoxOk, BoxIcon::Stop);
    }
}

// ---------------------------------------------------------------------------------------------

void AttachTemplatePages(TVeskForm *form, TEditDataModule *module, QAbstractItemModel *live)
{
    if (!form || !module)
        return;
    // The sheet must already have a layout, as the page is added to it unchecked; adding it also
    // gives the page its parent.
    if (!ServicePage) {
        ServicePage = new TServicePage(module);
        form->settingSheet(QStringLiteral("Сервис"))->layout()->addWidget(ServicePage);
    }
    if (!TransceiverPage) {
        // `live` is used just when the page is created; a later call with another model changes
        // nothing while the page exists.
        TransceiverPage = new TTransceiverPage(module, live);
        form->settingSheet(QStringLiteral("Список тран-ов"))->layout()->addWidget(TransceiverPage);
    }
    // The object editor may not be there yet, in which case this part is skipped and a later call
    // can add it. The search for an existing child keeps a repeated call from adding a second set.
    if (ObjectEditorPage && ObjectEditorPage->TrSheet &&
        !ObjectEditorPage->TrSheet->findChild<TObjTransceivers *>()) {
        auto *l = new QVBoxLayout(ObjectEditorPage->TrSheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new TObjTransceivers(module));
    }
}

} // namespace halvorne
