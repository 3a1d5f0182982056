/*
 * Shows the ports and the modules of the current port, and sends the modules' settings out through
 * the transport's download object. A click on the send button posts a pending row, checks the
 * rows, connects to the download and starts it; onProgress then feeds the label and bar, and
 * onFinished resets the page and reports the result. The tables belong to the data module and the
 * download to the transport, so the page holds all of them through QPointer and tests for null
 * before use.
 */
#include "server/console/GprsPage.h"

#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/intake/NetDataModule.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace halvorne
{

TGprsPage *GprsPage = nullptr;

namespace
{

const QString kCaption = QStringLiteral("Настройка GPRS-канала");

QTableView *grid(QWidget *parent, const char *name, ui::TableModel *model, bool editable)
{
    auto *g = new QTableView(parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setModel(model);
    // This must follow setModel, which installs a selection model of its own and would replace the
    // shared one.
    g->setSelectionModel(model->selectionModel());
    // An editable grid selects single cells, so the user can see which one is typed in; a
    // read-only grid marks the whole row.
    g->setSelectionBehavior(editable ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    if (!editable)
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->hide();
    return g;
}

void box(const QString &text, ui::Icon icon)
{
    ui::Dialogs::noticeBox({kCaption, text, ui::Button::Ok, icon}, nullptr, {});
}

} // namespace

TGprsPage::TGprsPage(TEditDataModule *module, QWidget *parent) : QWidget(parent), m_(module)
{
    setObjectName(QStringLiteral("GprsPage"));
    auto *layout = new QVBoxLayout(this);

    // The ports.
    layout->addWidget(new QLabel(QStringLiteral("Устройства сопряжения пультовые"), this));
    CommModel = new ui::TableModel(nullptr, this);
    CommModel->addColumn(QStringLiteral("ComNumber"), QStringLiteral("Порт"));
    CommModel->addColumn(QStringLiteral("NetName"), QStringLiteral("Устройство"));
    CommModel->addColumn(QStringLiteral("Enabled"), QStringLiteral("Включен"));
    DBGrid10 = grid(this, "DBGrid10", CommModel, false);
    layout->addWidget(DBGrid10, 1);
    DBNavigator8 = new ui::DbNavigator(this);
    DBNavigator8->setObjectName(QStringLiteral("DBNavigator8"));
    // The ports can only be walked through here; the buttons that change rows are left out.
    DBNavigator8->setVisibleButtons(
        {ui::DbNavigator::First, ui::DbNavigator::Prior, ui::DbNavigator::Next, ui::DbNavigator::Last});
    layout->addWidget(DBNavigator8);

    // The modules of the current port.
    layout->addWidget(new QLabel(QStringLiteral("Модули сопряжения пультовые"), this));
    GprsModel = new ui::TableModel(nullptr, this);
    GprsModel->addColumn(QStringLiteral("MSP"), QStringLiteral("МСП"));
    GprsModel->addColumn(QStringLiteral("APN"), QStringLiteral("APN"));
    GprsModel->setReadOnly(false);
    DBGrid11 = grid(this, "DBGrid11", GprsModel, true);
    layout->addWidget(DBGrid11, 1);
    DBNavigator9 = new ui::DbNavigator(this);
    DBNavigator9->setObjectName(QStringLiteral("DBNavigator9"));
    DBNavigator9->setVisibleButtons({ui::DbNavigator::First, ui::DbNavigator::Prior, ui::DbNavigator::Next,
                                     ui::DbNavigator::Last, ui::DbNavigator::Insert, ui::DbNavigator::Delete,
                                     ui::DbNavigator::Edit, ui::DbNavigator::Post, ui::DbNavigator::Cancel});
    // A refused row keeps its edit: the box says why.
    DBNavigator9->setErrorHandler([](const QString &why) { box(why, ui::Icon::Warning); });
    connect(DBNavigator9, &ui::DbNavigator::clicked, this,
            [this](ui::DbNavigator::Button b) { DBNavigator9Click(int(b)); });
    layout->addWidget(DBNavigator9);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(QStringLiteral("Порт"), this));
    Portedit = new ui::DbEdit(this);
    Portedit->setObjectName(QStringLiteral("Portedit"));
    Portedit->setEnabled(false);
    portRow->addWidget(Portedit);
    portRow->addStretch(1);
    layout->addLayout(portRow);

    // The download.
    SendSettingsBtn = new QPushButton(QStringLiteral("Записать настройки"), this);
    SendSettingsBtn->setObjectName(QStringLiteral("SendSettingsBtn"));
    connect(SendSettingsBtn, &QPushButton::clicked, this, &TGprsPage::SendSettingsBtnClick);
    layout->addWidget(SendSettingsBtn);
    WrtPB = new QProgressBar(this);
    WrtPB->setObjectName(QStringLiteral("WrtPB"));
    WrtPB->setRange(0, 100);
    WrtPB->setValue(0);
    layout->addWidget(WrtPB);
    WrtLbl = new QLabel(this);
    WrtLbl->setObjectName(QStringLiteral("WrtLbl"));
    layout->addWidget(WrtLbl);

    // Without a module the page still appears, but its controls stay unbound and
    // SendSettingsBtnClick returns at once.
    if (!m_)
        return;
    // The modules follow the current port; a module row is checked before it is written.
    m_->GprsTbl.setMasterLink(&m_->CommTbl, {QStringLiteral("ComNumber")}, {QStringLiteral("USP")});
    // CheckMspModule answers with an empty text for an acceptable row; any other text goes to
    // abort, which refuses the post. The handler captures nothing, so it does not depend on the
    // page's members.
    m_->GprsTbl.beforePost = [](db::Table &t) {
        const QString bad = CheckMspModule(t.value(QStringLiteral("MSP")), t.value(QStringLiteral("APN")),
                                           t.value(QStringLiteral("Port")));
        if (!bad.isEmpty())
            db::Table::abort(bad);
    };
    // A table opened before the link was set is read again, so that it shows the modules of the
    // current port.
    if (m_->GprsTbl.isOpen())
        m_->GprsTbl.refresh();
    CommModel->setTable(&m_->CommTbl);
    GprsModel->setTable(&m_->GprsTbl);
    DBNavigator8->setTable(&m_->CommTbl);
    DBNavigator9->setTable(&m_->GprsTbl);
    Portedit->bind(&m_->GprsTbl, QStringLiteral("Port"));
}

TGprsPage::~TGprsPage()
{
    if (m_) {
        // The handler sits on the module's table, which can outlive the page. If the module went
        // first, m_ is already null and nothing is touched.
        m_->GprsTbl.beforePost = nullptr;
    }
}

// Looked up at each call, since the transport is handed over after the page is built and may
// disappear before it.
TMspSettingsDownload *TGprsPage::download() const
{
    return net_ && net_->Console ? net_->Console->SettingsDownload : nullptr;
}

// The address is a text so that success can name the whole list, such as "1, 2, 5", while a
// failure names one module.
QString TGprsPage::resultText(const QString &netName, const QString &msp, bool done)
{
    return netName + QStringLiteral(". Запись настроек Lindar адрес: ") + msp +
           (done ? QStringLiteral("  ВЫПОЛНЕНА!") : QStringLiteral(" НЕ ВЫПОЛНЕНА!!!"));
}

void TGprsPage::DBNavigator9Click(int button)
{
    Portedit->setEnabled(button == ui::DbNavigator::Insert || button == ui::DbNavigator::Edit);
}

void TGprsPage::SendSettingsBtnClick()
{
    TMspSettingsDownload *d = download();
    // A running download is left alone: starting over would replace written_ and connect the
    // signals a second time.
    if (!m_ || !d || d->running())
        return;
    db::Table &ports = m_->CommTbl;
    db::Table &modules = m_->GprsTbl;
    if (!ports.isOpen() || ports.isEmpty() || !modules.isOpen())
        return;
    // A module row still in edit is posted (and checked) first.
    if (modules.state() == db::State::Edit || modules.state() == db::State::Insert) {
        try {
            // Posting runs the beforePost check. A refused row shows its reason and nothing is
            // sent, so the devices never get settings that differ from the table.
            modules.post();
        } catch (...) {
            box(CurrentErrorText(), ui::Icon::Warning);
            return;
        }
    }
    const QString netName = ports.text(QStringLiteral("NetName"));
    // The flag is not tested here, only passed on to start.
    const bool enabled = ports.boolean(QStringLiteral("Enabled"));
    QList<TMspSettingsDownload::Module> list;
    const db::TableDef &def = modules.def();
    const int fMsp = def.fieldIndex(QStringLiteral("MSP")), fApn = def.fieldIndex(QStringLiteral("APN")),
              fPort = def.fieldIndex(QStringLiteral("Port"));
    QString bad;
    // Rows are read by position, which leaves the cursor alone; the master link has already
    // limited them to the current port.
    for (int i = 0; i < modules.recordCount(); ++i) {
        const QVariantList row = modules.rowAt(i);
        if (row.isEmpty())
            continue;
        // beforePost covers only rows posted while it is installed, so rows stored earlier are
        // checked again here.
        const QString why = CheckMspModule(row.at(fMsp), row.at(fApn), row.at(fPort));
        // Only the first bad row is reported, counted from one: index 2 gives row 3. A single bad
        // row stops the whole download, so the loop may go on filling the list without effect.
        if (!why.isEmpty() && bad.isEmpty())
            bad = netName + QStringLiteral(". Строка ") + QString::number(i + 1) + QStringLiteral(": ") + why;
        list.append({row.at(fMsp).toInt(), row.at(fApn).toString(), row.at(fPort).toInt()});
    }
    if (!bad.isEmpty()) {
        box(bad + QStringLiteral("\nНастройки не записаны."), ui::Icon::Warning);
        return;
    }
    // The finished signal carries one module number, so the full list is kept here for the success
    // text.
    written_.clear();
    for (const auto &m : list)
        written_.append(m.msp);
    download_ = d;
    // Both connections are made before start, so that signals sent while it runs are not missed.
    // They are made anew for each download and endDownload removes them; left in place, they would
    // run the handlers twice next time.
    connect(d, &TMspSettingsDownload::progress, this, &TGprsPage::onProgress);
    // The result is shown after the line's handler that ended the download has returned.
    connect(d, &TMspSettingsDownload::finished, this, &TGprsPage::onFinished, Qt::QueuedConnection);
    SendSettingsBtn->setEnabled(false);
    QString why;
    if (!d->start(netName, enabled, list, &why)) {
        // A refused start undoes the connections and enables the button again before the reason is
        // shown.
        endDownload();
        box(why + QStringLiteral("\nНастройки не записаны."), ui::Icon::Warning);
    }
}

void TGprsPage::onProgress(const QString &netName, int msp, int percent)
{
    WrtLbl->setText(netName + QStringLiteral(". Запись настроек Lindar адрес: ") + QString::number(msp));
    // The bar ignores a value outside its range of 0 to 100 and keeps the previous one.
    WrtPB->setValue(percent);
}

void TGprsPage::endDownload()
{
    // The null arguments stand for every signal and every slot, so both connections go at once. If
    // the download object was destroyed meanwhile, the pointer is null and its connections are
    // already gone.
    if (download_)
        disconnect(download_, nullptr, this, nullptr);
    download_ = nullptr;
    SendSettingsBtn->setEnabled(true);
    WrtLbl->clear();
    WrtPB->setValue(0);
}

void TGprsPage::onFinished(TMspSettingsDownload::Result result, const QString &netName, int msp)
{
    // The page is reset before any box opens, so the button and the bar are ready again whatever
    // the result.
    endDownload();
    switch (result) {
    case TMspSettingsDownload::Result::Done: {
        QStringList addresses;
        for (int a : written_)
            addresses << QString::number(a);
        // The cursor moves only in the browse state, so a row the user began to edit during the
        // download is not disturbed.
        if (m_ && m_->GprsTbl.isOpen() && m_->GprsTbl.state() == db::State::Browse)
            m_->GprsTbl.first();
        box(resultText(netName, addresses.join(QStringLiteral(", ")), true), ui::Icon::None);
        break;
    }
    case TMspSettingsDownload::Result::Failed:
        box(resultText(netName, QString::number(msp), false), ui::Icon::None);
        break;
    case TMspSettingsDownload::Result::Closed:
    // These two results get no box; the reset above is all that happens.
    case TMspSettingsDownload::Result::Refused:
        break;
    }
    written_.clear();
}

void TGprsPage::setTransport(TNetDataModule *net)
{
    net_ = net;
}

TNetDataModule *TGprsPage::transport() const
{
    return net_;
}

TGprsPage *AttachGprsPage(QWidget *sheet, TEditDataModule *module)
{
    // There is one page at most: a later call returns it even for another sheet or module. Without
    // a sheet and without a page the result is null.
    if (!sheet || GprsPage)
        return GprsPage;
    GprsPage = new TGprsPage(module);
    // The sheet must already have a layout. Adding the page makes the sheet its parent, which then
    // deletes it.
    sheet->layout()->addWidget(GprsPage);
    // Clearing the global keeps it from dangling and lets a later call build a new page.
    QObject::connect(GprsPage, &QObject::destroyed, [] { GprsPage = nullptr; });
    return GprsPage;
}

} // namespace halvorne
