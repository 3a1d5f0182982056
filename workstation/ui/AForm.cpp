/*
 * Runs the dispatcher's main window: tabs, problem grid and status bars, tied to the data module,
 * modem, UPS line, keep-alive and event handling. The constructor only creates the parts;
 * FormCreate then joins the database and FormShow starts the timers, in that order. Afterwards the
 * timers refresh the clock and the fault lists. Link failures are funnelled into LinkLost, which
 * stops the timers and closes the window; closeEvent decides whether a close goes through. Pages
 * are addressed by tag, and tag - 1 is the index of the tab, the stack page and the entry in
 * pages_ alike.
 */
#include "workstation/ui/AForm.h"

#include "common/DateTexts.h"
#include "common/EngineConfig.h"
#include "common/JournalArchive.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/QuitChannel.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/KeepAlive.h"
#include "workstation/data/LockWait.h"
#include "workstation/data/Registration.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/devices/DevicePorts.h"
#include "workstation/devices/GsmModem.h"
#include "workstation/devices/UpsLine.h"
#include "workstation/ui/ArmedSheets.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/JournalSheets.h"
#include "workstation/ui/MonSheet.h"
#include "workstation/ui/ObjGrid.h"
#include "workstation/ui/Observation.h"
#include "workstation/ui/RegUserForms.h"
#include "workstation/ui/RegisterView.h"
#include "workstation/ui/Violations.h"
#include "workstation/ui/Reports.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QSplitter>
#include <QVBoxLayout>

namespace ws
{

// Set by the constructor and cleared by the destructor, so it is null whenever no main window
// exists.
TA_Form *A_Form = nullptr;

namespace
{

// The name is the key that page() looks up and the object name of the page widget. The caption
// holds UTF-8 text and has to be read with fromUtf8.
struct PageDef {
    const char *name;
    const char *caption;
};
// In Tag order (Tag = position + 1).
const PageDef kPages[16] = {
    {"RecSheet", "Журнал регистрации"},
    {"EventSheet", "Пожар"},
    {"PolSheet", "Тревога"},
    {"TroubleSheet", "Неисправность"},
    {"AllSheet", "Очередь"},
    {"LoginSheet", "Журнал обработки"},
    {"DCSheet", "Отказ РИП"},
    {"EnabledSheet", "Отказ ОИП"},
    {"FaultPowerSheet", "Обесточены"},
    {"GSMSheet", "Нет теста по GSM"},
    {"LnkSheet", "Нет период. теста"},
    {"ArmedSheet", "Под охраной "},
    {"NoArmedSheet", "Сняты с охраны "},
    {"MonitSheet", "Наблюдение"},
    {"MonSheet", "Опрос"},
    {"SetSheet", "Настройки"},
};

// The TroubleSheet tab gathers five event kinds, so it needs this longer condition where the fire
// and alarm tabs compare with one value.
const QString kTroubleFilter =
    QStringLiteral("(\"TypeEventRef\" = 64) or (\"TypeEventRef\" = 512) or (\"TypeEventRef\" = 1024) "
                   "or (\"TypeEventRef\" = 2048) or (\"TypeEventRef\" = 4096)");

// In start mode 1 the logs lie beside the program, and the name is appended without a separator,
// so ProgramFolder() has to end with one. In the other modes the shared LogsPath is mapped to a
// local path; an empty result makes CopyArchives do nothing.
QString localLogsFolder()
{
    return StartMode == 1 ? ProgramFolder() + QStringLiteral("logs") : LocalPathOfNetDir(LogsPath);
}

} // namespace

QString MainCaption()
{
    return QStringLiteral("Vesk АРМ диспетчера Orvel (Версия 04.07.15_31.05.16)  ") + ModeText;
}

// ---- PanelBar ------------------------------------------------------------------------------------

PanelBar::PanelBar(const QString &name, int panels, QWidget *parent) : QWidget(parent)
{
    setObjectName(name);
    // Without this the Window colour that setColor puts into the palette would not be painted.
    setAutoFillBackground(true);
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(2, 1, 2, 1);
    for (int i = 0; i < panels; ++i) {
        auto *l = new QLabel;
        l->setObjectName(name + QStringLiteral("Panel") + QString::number(i));
        l->setFrameShape(QFrame::StyledPanel);
        panels_ << l;
        // The last panel takes the spare width; the ones before it stay as wide as their text.
        h->addWidget(l, i == panels - 1 ? 1 : 0);
    }
}

// An index outside the bar is ignored here and reads as an empty text in panelText, so callers
// need not know how many panels a bar has.
void PanelBar::setPanelText(int panel, const QString &text)
{
    if (panel >= 0 && panel < panels_.size())
        panels_[panel]->setText(text);
}

QString PanelBar::panelText(int panel) const
{
    return panel >= 0 && panel < panels_.size() ? panels_[panel]->text() : QString();
}

void PanelBar::setColor(const QColor &color)
{
    color_ = color;
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

// The release of any mouse button counts as a click, including one over a label, since plain
// labels pass the event up to the bar.
void PanelBar::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    emit clicked();
}

// ---- TA_Form -------------------------------------------------------------------------------------

TA_Form::TA_Form(QWidget *parent)
    : QMainWindow(parent), AstrTimer(new QTimer(this)), Sheet_Timer(new QTimer(this)),
      TimerAckMRC(new QTimer(this)), TimerAckRMRC(new QTimer(this)), TimerDisp(new QTimer(this)),
      KeepAlive(nullptr)
{
    // Published before the child objects are created, so that code they run can already reach the
    // window.
    A_Form = this;
    setObjectName(QStringLiteral("A_Form"));
    AstrTimer->setObjectName(QStringLiteral("AstrTimer"));
    Sheet_Timer->setObjectName(QStringLiteral("Sheet_Timer"));
    AstrTimer->setInterval(settings().astrMs);
    Sheet_Timer->setInterval(settings().sheetMs);
    connect(AstrTimer, &QTimer::timeout, this, &TA_Form::AstrTimerTimer);
    connect(Sheet_Timer, &QTimer::timeout, this, &TA_Form::Sheet_TimerTimer);
    // Kept as a replaceable function: the three colour handlers call it and do not open the dialog
    // themselves.
    chooseColor = [this](const QColor &c) { return QColorDialog::getColor(c, this); };
    Modem = new TGsmModem(this);
    Ups = new TUpsLine(this);
    // Must exist before buildWindow, which places its O_Btn in the header and lets it add rows to
    // the settings page. The database is passed as a function, so it is looked up at the time of
    // use and not now. The modem above has to come first for a similar reason: the MonSheet page
    // takes it.
    Reports = new TReports({[] { return WorkStDataModule->WorkStDB; }, [] { return localLogsFolder(); },
                            [](const QString &m) { WorkStDataModule->LogError(m); }, this},
                           this);
    TimerAckMRC->setObjectName(QStringLiteral("TimerAckMRC"));
    connect(TimerAckMRC, &QTimer::timeout, Reports, &TReports::TimerAckMRCTimer);
    buildWindow();
    // Created after buildWindow because it works on the grid built there; the destructor keeps the
    // reverse order.
    Dispatch = new TDispatch(this);
    createLoginAndViolationForms();
    Observation = new TObservation(this);
    registerViewOpen = [this] { return Register && Register->isOpen(); };
    Observation->selectedNode = [this]() -> std::optional<ObservedNode> {
        // The register's index may be negative or past the end of its nodes, for instance with an
        // empty register; both count as nothing selected.
        const int i = Register->currentIndex();
        if (i < 0 || i >= int(Register->nodes().size()))
            return std::nullopt;
        const TreeNode &n = Register->nodes()[size_t(i)];
        return ObservedNode{n.level, n.data.ObjRef, n.data.Account, n.data.InObservation};
    };
    Observation->markSelectedNode = [this](bool on) { Register->markCurrentNode(on); };
    Observation->findClick = [this] { Register->FindBtnClick(); };
    // The server and the start dialogs of this computer ask the window to quit through this channel.
    quit_ = std::make_unique<sys::QuitListener>(QStringLiteral("TA_Form"));
    connect(quit_.get(), &sys::QuitListener::quitRequested, this, &TA_Form::closeWithoutQuestion);
}

TA_Form::~TA_Form()
{
    // The handling watches the grid's events: it goes before the grid does.
    delete Dispatch;
    // Cleared at once because the rest of the teardown may still come back here: pollDone,
    // arrivalNotified and postUpsChange test this pointer.
    Dispatch = nullptr;
    // Only the window that still owns the global clears it and the log-in level; if a later window
    // has taken the global over, both are left alone.
    if (A_Form == this) {
        A_Form = nullptr;
        SetLevelLogin({});
    }
    // The data module outlives this window here, so it must not keep a pointer to it.
    if (WorkStDataModule && WorkStDataModule->view() == this)
        WorkStDataModule->setView(nullptr);
}

// Builds all widgets once, from CurrentLayout, without touching the database. Some objects have to
// exist before others: Reports and Modem before this call, Sheets and Journals before the page
// loop, and the header and events layouts before Register is attached to them.
void TA_Form::buildWindow()
{
    const Layout &l = CurrentLayout;
    setGeometry(l.left, l.top, l.width, l.height);
    auto *central = new QWidget;
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(2, 2, 2, 2);

    auto *split = new QSplitter(Qt::Vertical);
    split->setObjectName(QStringLiteral("EventTriSplit"));
    // Problem grid and its button panel.
    ObjGridPanel = new QWidget;
    ObjGridPanel->setObjectName(QStringLiteral("ObjGridPanel"));
    ObjGridPanel->setFixedWidth(l.gridPanelWidth);
    auto *gv = new QVBoxLayout(ObjGridPanel);
    ObjCount = new QLabel;
    ObjCount->setObjectName(QStringLiteral("ObjCount"));
    WarnBtn = new QPushButton(QStringLiteral("Нарушения"));
    WarnBtn->setObjectName(QStringLiteral("WarnBtn"));
    // Stays hidden until setWarnButtonVisible learns that there are violations.
    WarnBtn->hide();
    auto *head = new QHBoxLayout;
    head->addWidget(ObjCount);
    head->addStretch();
    head->addWidget(Reports->O_Btn);
    head->addWidget(WarnBtn);
    RegBtn = new QPushButton(QStringLiteral("Регистрация"));
    RegBtn->setObjectName(QStringLiteral("RegBtn"));
    RegBtn->setToolTip(QStringLiteral("Регистрация оператора"));
    head->addWidget(RegBtn);
    gv->addLayout(head);
    ObjGrid = new ObjGridView;
    // The same limit caps the model's rows and sets the fixed height of the view below, so the two
    // have to change together.
    ObjGrid->gridModel()->setMaxRows(l.maxProblemRows);
    ObjGrid->setFixedHeight(l.maxProblemRows * ObjGridModel::RowHeight + 4);
    gv->addWidget(ObjGrid);
    BtnPanel = new QWidget;
    BtnPanel->setObjectName(QStringLiteral("BtnPanel"));
    BtnPanel->hide();
    gv->addWidget(BtnPanel);
    // The top of the splitter: the grid's panel, then room to its right (the handled object's persons).
    auto *top = new QWidget;
    top->setObjectName(QStringLiteral("TopPanel"));
    auto *th = new QHBoxLayout(top);
    th->setContentsMargins(0, 0, 0, 0);
    th->addWidget(ObjGridPanel);
    th->addStretch(1);
    split->addWidget(top);

    // Events area.
    auto *events = new QWidget;
    auto *ev = new QVBoxLayout(events);
    StaticControl = new QTabBar;
    StaticControl->setObjectName(QStringLiteral("StaticControl"));
    StaticPages = new QStackedWidget;
    StaticPages->setObjectName(QStringLiteral("StaticPages"));
    RecCount = new QLabel;
    RecCount->setObjectName(QStringLiteral("RecCount"));
    ObjName = new QLabel;
    ObjName->setObjectName(QStringLiteral("ObjName"));
    ev->addWidget(StaticControl);
    ev->addWidget(StaticPages, 1);
    PhonesLbl = new QLabel;
    PhonesLbl->setObjectName(QStringLiteral("PhonesLbl"));
    ev->addWidget(PhonesLbl);
    ev->addWidget(RecCount);
    ev->addWidget(ObjName);
    // Both are asked for page widgets inside the loop below, so they are created before it.
    Sheets = new TArmedSheets(this);
    Journals = new TJournalSheets(this);
    for (int i = 0; i < 16; ++i) {
        StaticPage p;
        p.name = QString::fromLatin1(kPages[i].name);
        p.caption = QString::fromUtf8(kPages[i].caption);
        p.tag = i + 1;
        // The first branch that claims the name supplies the widget: the pages built here, then
        // Sheets, then Journals, and a plain list if none does. Sheet_TimerTimer later tells that
        // plain list apart with a cast, so a page moved to another branch changes how it is
        // refreshed.
        QWidget *w;
        if (p.name == QLatin1String("SetSheet")) {
            w = new QWidget;
            auto *f = new QFormLayout(w);
            // Each box clamps to its range. A stored value outside it, such as a TestARM of 100
            // with a minimum of 200, shows as 200 and is written back as 200 at the next save.
            const auto spin = [&](const char *name, int lo, int hi, int step, const char *label) {
                auto *s = new QSpinBox;
                s->setObjectName(QString::fromLatin1(name));
                s->setRange(lo, hi);
                s->setSingleStep(step);
                f->addRow(QString::fromUtf8(label), s);
                return s;
            };
            WaitAckMRC = spin("WaitAckMRC", 1, 90, 1, "Время ожидания ответа от МРЦ, сек ");
            WaitAckRMRC = spin("WaitAckRMRC", 1, 90, 1, "Время ожидания ответа от РМРЦ, сек ");
            DispAck = spin("DispAck", 1, 90, 1, "Время ожидания реакции диспетчера, сек ");
            TestARM = spin("TestARM", 200, 90000, 100, "Период передачи теста, мсек ");
            LvlTO = spin("LvlTO", 2, 4, 1, "Уровень доступа для перевода в ТО");
            SaveTimeSet = new QPushButton(QStringLiteral("Сохранить настройки"));
            SaveTimeSet->setObjectName(QStringLiteral("SaveTimeSet"));
            f->addRow(SaveTimeSet);
            ShedBtn = new QPushButton(QStringLiteral("Расписание наблюдения"));
            ShedBtn->setObjectName(QStringLiteral("ShedBtn"));
            ShedBtn->setToolTip(QStringLiteral("Ожидаемый режим наблюдения"));
            f->addRow(ShedBtn);
            connect(SaveTimeSet, &QPushButton::clicked, this, &TA_Form::SaveTimeSetClick);
            Reports->addProtocolControls(f);
        } else if (p.name == QLatin1String("LoginSheet")) {
            w = new QWidget;
            auto *f = new QVBoxLayout(w);
            SelectBox = new QComboBox;
            SelectBox->setObjectName(QStringLiteral("SelectBox"));
            SelectBox->addItems({QStringLiteral("Постановка/Снятие"), QStringLiteral("Тревоги"),
                                 QStringLiteral("Заявки"), QStringLiteral("Все события"),
                                 QStringLiteral("Тестовые извещения"), QStringLiteral("Пожар")});
            f->setContentsMargins(0, 0, 0, 0);
            // The same SelectBox is also offered to Journals in the last branch of the chain, so
            // it must be created by then; LoginSheet comes sixth, ahead of the pages that reach
            // that branch later.
            f->addWidget(Journals->pageWidget(p.name, SelectBox));
            connect(SelectBox, &QComboBox::currentIndexChanged, this, [this](int) { SelectBoxChange(); });
        } else if (p.name == QLatin1String("PolSheet") || p.name == QLatin1String("EventSheet") ||
                   p.name == QLatin1String("TroubleSheet")) {
            // The events grids of the handled kinds are placed here by the handling.
            w = new QWidget;
            (new QVBoxLayout(w))->setContentsMargins(0, 0, 0, 0);
        } else if (p.name == QLatin1String("MonSheet")) {
            w = Mon = new TMonSheet(Modem);
            // Read at each use, so the page follows the data module's current database.
            Mon->database = [] { return WorkStDataModule->WorkStDB; };
            Mon->linkLost = [this](int code) { LinkLost(code); };
        } else if (QWidget *own = Sheets->pageWidget(p.name)) {
            w = own;
        } else if (!(w = Journals->pageWidget(p.name, SelectBox))) {
            w = new QListWidget;
        }
        w->setObjectName(p.name);
        p.widget = w;
        // Pushed in tag order, which is what makes pages_[tag - 1] valid throughout the class.
        pages_.push_back(p);
    }
    ApplyPageLayout(QString());
    // Connected only after the first layout, so that filling the tab bar cannot run the page
    // handler, which needs the database.
    connect(StaticControl, &QTabBar::currentChanged, this, [this](int) { StaticControlChange(); });
    split->addWidget(events);
    v->addWidget(split, 1);
    Register = new TRegisterView(this);
    // Adds the register's own controls to the grid header and to the events area, so both layouts
    // must be filled by now.
    Register->attach(head, ev);

    FolderBar = new PanelBar(QStringLiteral("FolderBar"), 4);
    ArmedStatusBar = new PanelBar(QStringLiteral("ArmedStatusBar"), 3);
    LogStatusBar = new PanelBar(QStringLiteral("LogStatusBar"), 1);
    v->addWidget(ArmedStatusBar);
    v->addWidget(LogStatusBar);
    v->addWidget(FolderBar);
    setCentralWidget(central);

    ColorMenu = new QMenu(this);
    ColorMenu->setObjectName(QStringLiteral("ColorMenu"));
    connect(ColorMenu->addAction(QStringLiteral("Пожар")), &QAction::triggered, this, &TA_Form::N19Click);
    connect(ColorMenu->addAction(QStringLiteral("Тревога")), &QAction::triggered, this, &TA_Form::N20Click);
    connect(ColorMenu->addAction(QStringLiteral("Заявка")), &QAction::triggered, this, &TA_Form::N21Click);
    connect(FolderBar, &PanelBar::clicked, this, &TA_Form::FolderBarClick);
}

// Works in two passes: it first updates the visible flags, then empties and refills the tab bar
// and the page stack side by side so that their indexes stay equal. Pages that setS does not name
// keep their flag, and an empty text merely rebuilds. Captions return to those in pages_, so
// counts written on the tabs are gone until Sheet_TimerTimer writes them again.
void TA_Form::ApplyPageLayout(const QString &setS)
{
    // Every page at position Tag - 1; SetS shows ("A".."P") or hides ("!".."0") pages by Tag.
    for (const QChar c : setS.left(16)) {
        const int code = c.unicode();
        // Both forms lead to the same tag: "C" is 67, and 67 - 64 gives 3, shown; "#" is 35, and
        // 35 - 32 gives 3, hidden. An "@" (64) gives 32 and is passed over by the range check.
        const int tag = code > 64 ? code - 64 : code - 32;
        if (tag < 1 || tag > 16)
            continue; // a character naming no page
        pages_[size_t(tag - 1)].visible = code > 64;
    }
    // Removing and adding tabs changes the current tab; unblocked, each change would run
    // StaticControlChange against a half-filled bar.
    const QSignalBlocker block(StaticControl);
    // Taken before the tabs go, since the index is lost with them; 0 means that no page was
    // current and none is restored.
    const int current = currentPageTag();
    while (StaticControl->count() > 0)
        StaticControl->removeTab(0);
    // removeWidget only takes the page out of the stack without deleting it, so the widgets held
    // in pages_ can be added again below.
    while (StaticPages->count() > 0)
        StaticPages->removeWidget(StaticPages->widget(0));
    std::vector<StaticPage *> ordered;
    for (auto &p : pages_)
        ordered.push_back(&p);
    std::sort(ordered.begin(), ordered.end(), [](auto *a, auto *b) { return a->tag < b->tag; });
    for (StaticPage *p : ordered) {
        const int i = StaticControl->addTab(p->caption);
        StaticPages->addWidget(p->widget);
        // A hidden page keeps its tab and so its index. Leaving the tab out would shift the later
        // ones away from tag - 1.
        StaticControl->setTabVisible(i, p->visible);
    }
    if (current > 0)
        setCurrentPage(pages_[size_t(current - 1)].name);
}

// Gives null for an unknown name. The fault-list code uses the result unchecked, so the names in
// its tables must match kPages exactly.
StaticPage *TA_Form::page(const QString &name)
{
    for (auto &p : pages_)
        if (p.name == name)
            return &p;
    return nullptr;
}

// The texts as they stand on the tabs, with counts where the timer has added them, not the plain
// captions.
QStringList TA_Form::visibleTabs() const
{
    QStringList r;
    for (int i = 0; i < StaticControl->count(); ++i)
        if (StaticControl->isTabVisible(i))
            r << StaticControl->tabText(i);
    return r;
}

// Returns 0 when no tab is selected or the tab bar is not built yet; callers must test for it
// before using tag - 1 as an index.
int TA_Form::currentPageTag() const
{
    const int i = StaticControl ? StaticControl->currentIndex() : -1;
    return i < 0 ? 0 : i + 1;
}

// Moves the tab bar and the stack itself and does not count on the signal, because ApplyPageLayout
// calls it with signals blocked. An unknown name changes nothing.
void TA_Form::setCurrentPage(const QString &name)
{
    StaticPage *p = page(name);
    if (!p)
        return;
    StaticControl->setCurrentIndex(p->tag - 1);
    StaticPages->setCurrentIndex(p->tag - 1);
}

// Reads one row; an empty table leaves the settings as they are. Errors of the query are thrown,
// and both callers log them and go on with the values they have.
void TA_Form::readStoreSettings()
{
    auto *dm = WorkStDataModule;
    db::Query q(dm->WorkStDB, QStringLiteral("select \"Path2Bmp\", \"CheckFQ\", \"SetS\" from \"Password\""));
    q.open();
    if (q.eof())
        return;
    Settings &s = settings();
    s.Path2BMP = q.text(QStringLiteral("Path2Bmp"));
    s.CheckFQ = q.boolean(QStringLiteral("CheckFQ"));
    // One character for each of the 16 pages, the same limit that ApplyPageLayout applies.
    s.SetS = q.text(QStringLiteral("SetS")).left(16);
}

// Sets periods without starting any timer that is at rest. DispAck is held in seconds, so 30
// becomes 30000, while TestARM is already in milliseconds. KeepAlive is missing until FormCreate
// makes it.
void TA_Form::applyTimerPeriods()
{
    const TimeSettings &t = settings().time;
    TimerAckMRC->setInterval(60000);
    TimerAckRMRC->setInterval(60000);
    TimerDisp->setInterval(t.DispAck * 1000);
    if (KeepAlive)
        KeepAlive->TimerTestARM->setInterval(t.TestARM);
}

// Joins the window to the database and registers this workstation. Trouble with the settings row
// is only logged, but a failure in the main block, or a server that is missing or stopped, fills
// startFailure_, shows a box and queues the close. The window is therefore still whole when this
// returns, and the caller gets no exception from the database work.
void TA_Form::FormCreate()
{
    auto *dm = WorkStDataModule;
    dm->setView(this);
    // 1. Caption.
    setWindowTitle(MainCaption());
    // 2. The settings store; a minimized window with pending rows is restored (changeEvent).
    try {
        readStoreSettings();
    } catch (const std::exception &e) {
        dm->LogError(QStringLiteral("Password: ") + QString::fromLocal8Bit(e.what()));
    }
    // 3. Names.
    sys::Registry reg;
    // A name set beforehand is kept. A fallback is needed because the name is part of the key of
    // the registry row and of the workstation filter.
    if (ComputerName.isEmpty()) {
        ComputerName = sys::computerName(reg).trimmed();
        if (ComputerName.isEmpty())
            ComputerName = QStringLiteral("NoName");
    }
    // The program's base name and the computer, for example "station_DUTY1" for a program
    // "station" on DUTY1. It identifies the start row and, with ComputerName, the row in
    // HandlerList.
    ApplName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QLatin1Char('_') +
               ComputerName;
    // 4-5. Time settings and periods.
    ReadTimeSettings(reg, settings());
    const TimeSettings &t = settings().time;
    // SaveTimeSetClick reads the values back from these boxes, so they have to be loaded before
    // the operator can save.
    WaitAckMRC->setValue(t.WaitAckMRC);
    WaitAckRMRC->setValue(t.WaitAckRMRC);
    DispAck->setValue(t.DispAck);
    TestARM->setValue(t.TestARM);
    LvlTO->setValue(t.LevelTO);
    // 12. The keep-alive socket (ready before anything can fail below).
    KeepAlive = new TKeepAlive(this);
    // A lost connection is reported with its own place code and ends in the same LinkLost as the
    // database failures.
    KeepAlive->setOnLinkLost([this](int code) { LinkLost(code); });
    // Mode 1 talks to the server's address; otherwise the server is looked for on this computer,
    // named by the first four characters of the computer name.
    if (StartMode == 1)
        KeepAlive->setTarget(QHostAddress(ServerAddress), ServerHost);
    else
        KeepAlive->setTarget(QHostAddress::LocalHost, ComputerName.left(4));
    applyTimerPeriods();
    // 6.
    CurrentOperator = QStringLiteral("Не зарегистрирован");
    FolderBar->setPanelText(3, CurrentOperator);
    try {
        // 7. Start row; the server's row.
        dm->WorkStDB->exec(
            QStringLiteral("insert into \"StationWS1\" (\"Station\", \"DateTimeOn\") values (:PSt, :POn)"),
            {{QStringLiteral("PSt"), ApplName}, {QStringLiteral("POn"), db::isoDateTime(sys::Clock::now())}});
        dm->HLTbl.refresh();
        db::Query srv(
            dm->WorkStDB,
            QStringLiteral("select \"ALive\", \"EndAppl\" from \"HandlerList\" where \"Handler\" = 0"));
        srv.open();
        // Handler 0 marks the server's row and 1 a workstation's, as written by writeRegistryRow.
        bool serverMissing = srv.eof();
        // A server row with its end time is the row of a server that has stopped.
        const bool serverStopped = !serverMissing && !srv.value(QStringLiteral("EndAppl")).isNull();
        if (!serverMissing && StartMode == 1) {
            const QDateTime alive = srv.dateTime(QStringLiteral("ALive"));
            // The offset is the server's time minus the local time: ALive 10:00:05 against
            // 10:00:00 here gives +5000 ms. It is set before writeRegistryRow so that the row
            // carries the shifted time; the start row above was stamped without it.
            if (alive.isValid())
                sys::Clock::setOffset(QDateTime::currentDateTime().msecsTo(alive));
        }
        // 8. This workstation's registry row, added or reused.
        writeRegistryRow();
        // 9.
        setWarnButtonVisible(
            dm->WorkStDB->scalar(QStringLiteral("select count(*) from \"ObjMode\"")).toInt() > 0);
        // The filter, the grid's database and its workstation name have to be in place before
        // refreshKeepingCurrent reads the rows further down.
        dm->setWorkstationFilter(ComputerName);
        ObjGrid->gridModel()->setDatabase(dm->WorkStDB);
        ObjGrid->gridModel()->setWorkstation(ComputerName);
        Dispatch->attach();
        Sheets->attach(dm->WorkStDB, &dm->ObjMonitorTbl);
        const int total = ObjGrid->refreshKeepingCurrent();
        // The number shown is capped at the grid's row limit while the total stays whole: 25
        // problems with a limit of 10 give 10 and 25.
        showProblemGrid(std::min(total, CurrentLayout.maxProblemRows), total);
        if (serverMissing) {
            SoundFile = QStringLiteral("Alarm.wav");
            // Set for the time the box is open and cleared right after it.
            SoundOn = true;
            startFailure_ = QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !");
            Box(QStringLiteral("Отказ оборудования"), startFailure_, ui::Button::Ok, ui::Icon::Error, true);
            SoundOn = false;
            // Queued, so that the close runs from the event loop after FormCreate has returned.
            // With the server missing the operator is asked first; with the server stopped the
            // window closes without a question.
            QTimer::singleShot(0, this, &TA_Form::closeWithQuestion);
        } else if (serverStopped) {
            // The server's shut-down stamped its row: nothing would ever reach this workstation.
            // It says so and ends at once; its own row gets its end time as it closes.
            startFailure_ = QStringLiteral("Приложение \"Сервер извещений\" не выполняется.");
            Box(QStringLiteral("Завершение работы"), startFailure_, ui::Button::Ok, ui::Icon::Error, true);
            QTimer::singleShot(0, this, &TA_Form::closeWithoutQuestion);
        }
    } catch (const std::exception &e) {
        // 10.
        dm->LogError(QStringLiteral("FormCreate: ") + QString::fromLocal8Bit(e.what()));
        // Also keeps the GSM port from being opened below. The full text with the error stays
        // here, while the box shows only its first sentence.
        startFailure_ = QStringLiteral("Недоступны рабочие таблицы! ") + QString::fromLocal8Bit(e.what());
        Box(QStringLiteral("Отказ оборудования"), QStringLiteral("Недоступны рабочие таблицы!"),
            ui::Button::Ok, ui::Icon::Error, true);
        QTimer::singleShot(0, this, &TA_Form::closeWithoutQuestion);
    }
    // 11. The GSM modem's port (a failure only leaves it not ready).
    if (startFailure_.isEmpty())
        openGsmPort();
}

namespace
{

// The port choice: answered by a script, else the program's own window.
ui::ChoiceResult choosePort(const QString &caption, const QStringList &items)
{
    // Asks the dialog service first; the input window opens only if that gave no answer.
    ui::ChoiceResult r = ui::Dialogs::choice(caption, items, 0);
    if (r.answered)
        return r;
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(A_Form, caption, QStringLiteral("Порт:"), items, 0, false, &ok);
    r.answered = true;
    // Accepted only if the operator confirmed and the text is one of the items; for anything else
    // the index is -1.
    r.ok = ok && items.contains(chosen);
    r.index = items.indexOf(chosen);
    return r;
}

} // namespace

// The result of OpenPort is not needed here, because GsmPortReady keeps it. PortNumber is handed
// the name of the stored value and choosePort as the way to ask for a port.
void TA_Form::openGsmPort()
{
    Modem->OpenPort(
        PortNumber(QString::fromLatin1(GsmPortValue), QStringLiteral("Порт GSM-модема"), choosePort));
}

// Gives the UPS line its callbacks before the timer starts, because the first sample already calls
// supervision. Only start mode 1 samples the line; the other modes stop the timer and release the
// port.
void TA_Form::startUpsLine()
{
    Ups->supervision = [] { return settings().CheckFQ; };
    Ups->post = [this](const QString &code) { return postUpsChange(code); };
    if (StartMode != 1) {
        Ups->TimerIBP->stop();
        Ups->ClosePort();
        return;
    }
    // Started whatever the switch says: with supervision off, the first sample stops the timer by
    // itself.
    Ups->TimerIBP->start();
    if (!settings().CheckFQ)
        return;
    const int com =
        PortNumber(QString::fromLatin1(UpsPortValue), QStringLiteral("Порт контроля питания"), choosePort);
    // The sampling goes on after a failed open, and a port that is not open reads as low.
    if (!Ups->OpenPort(com))
        Box(QStringLiteral("Оборудование"), QStringLiteral("Отключен контроль основного источника питания."),
            ui::Button::Ok, ui::Icon::Error, true);
}

// Returns true only when the request was written, which lets TUpsLine remember the code. No
// handling yet, or a table locked by another program, gives a quiet false and a later retry; other
// errors are logged and treated as a lost link.
bool TA_Form::postUpsChange(const QString &code)
{
    if (!Dispatch || !Dispatch->handling())
        return false;
    try {
        // The sampling never waits for another program's write lock.
        BriefLockWait brief(WorkStDataModule->WorkStDB.get());
        // Only a positive result counts as written; zero or less sends the code again at a later
        // sample.
        return Dispatch->handling()->PostRequest(code, 3) > 0;
    } catch (const db::DbError &e) {
        // Another program holds the table: the change is asked again at the next sample.
        if (e.category() == db::ErrorCategory::RecordLocked || e.category() == db::ErrorCategory::TableBusy)
            return false;
        WorkStDataModule->LogError(QStringLiteral("TimerIBPTimer: ") + e.message());
    } catch (const std::exception &e) {
        WorkStDataModule->LogError(QStringLiteral("TimerIBPTimer: ") + QString::fromLocal8Bit(e.what()));
    }
    // Reached only by errors other than a held lock, since that case has returned above.
    LinkLost(22);
    return false;
}

// Keeps one row per computer and program: counts the rows with this key, then updates or inserts.
// A restart therefore reuses its old row, and clearing EndAppl marks it as running again. Errors
// go up to FormCreate, which ends the start.
void TA_Form::writeRegistryRow()
{
    auto &dbh = *WorkStDataModule->WorkStDB;
    const QString now = db::isoDateTime(sys::Clock::now());
    const QVariantMap key{{QStringLiteral("PWS"), ComputerName}, {QStringLiteral("PAN"), ApplName}};
    const int n =
        dbh.scalar(QStringLiteral("select count(*) from \"HandlerList\" where \"WorkStation\" = :PWS and "
                                  "\"ApplName\" = :PAN and \"Handler\" = 1"),
                   key)
            .toInt();
    // Both statements share this map; the count above gets the key alone, since it has no use for
    // the other two values.
    QVariantMap p = key;
    p.insert(QStringLiteral("PNow"), now);
    // Cut to 150 characters before it is stored; a longer path is not kept whole in the row.
    p.insert(QStringLiteral("PLogs"), LogsPath.left(150));
    if (n > 0) {
        dbh.exec(
            QStringLiteral(
                "update \"HandlerList\" set \"StartAppl\" = :PNow, \"ALive\" = :PNow, \"EndAppl\" = NULL, "
                "\"LogsDir\" = :PLogs where \"WorkStation\" = :PWS and \"ApplName\" = :PAN and \"Handler\" = "
                "1"),
            p);
    } else {
        dbh.exec(QStringLiteral("insert into \"HandlerList\" (\"Handler\", \"Event\", \"WorkStation\", "
                                "\"ApplName\", \"StartAppl\", \"ALive\", "
                                "\"EndAppl\", \"ARMWork\", \"LogsDir\") values (1, 0, :PWS, :PAN, :PNow, "
                                ":PNow, NULL, 1, :PLogs)"),
                 p);
    }
    // The module's own view of the table is read again so that it contains the row just written.
    WorkStDataModule->HLTbl.refresh();
}

void TA_Form::showFaultTabsFirst()
{
    // The first captions; the fault-list timer replaces them within its first period.
    struct First {
        const char *page;
        db::Query *q;
        const char *caption;
    } firsts[] = {
        {"LnkSheet", &WorkStDataModule->FaultLnkQr, "Нет связи с ППК-"},
        {"GSMSheet", &WorkStDataModule->FaultLnkGSMQr, "Нет связи GSM -"},
        {"EnabledSheet", &WorkStDataModule->FaultACQr, "Отказ ОИП-"},
        {"DCSheet", &WorkStDataModule->FaultDCQr, "Отказ РИП-"},
    };
    // Only counts what the queries already hold; a query that is not open counts as empty and its
    // tab is hidden. The tab index is tag - 1.
    for (const auto &f : firsts) {
        StaticPage *p = page(QString::fromLatin1(f.page));
        const int n = f.q->isOpen() ? f.q->recordCount() : 0;
        if (n > 0)
            StaticControl->setTabText(p->tag - 1, QString::fromUtf8(f.caption) + QString::number(n));
        StaticControl->setTabVisible(p->tag - 1, n > 0);
    }
}

// Second half of the start, to be run after FormCreate, since it uses KeepAlive and the database
// joined there. The settings are read again first, because the page layout, the UPS line and the
// keep-alive below depend on them.
void TA_Form::FormShow()
{
    auto *dm = WorkStDataModule;
    // 1. Keyboard layouts.
    KeyboardLayouts = std::make_unique<sys::KeyboardLayouts>();
    // 2-3.
    setCurrentPage(QStringLiteral("EventSheet"));
    showFaultTabsFirst();
    // 6. Settings, hidden button panel, the data module's timers; the journal table closes.
    try {
        readStoreSettings();
    } catch (const std::exception &e) {
        dm->LogError(QStringLiteral("Password: ") + QString::fromLocal8Bit(e.what()));
    }
    BtnPanel->hide();
    dm->startTimers();
    // Hooked only at this point, so moves of the journal cursor during the start run without the
    // handler.
    dm->RETbl.afterScroll = [dm](db::Table &) { dm->RETblBeforeScroll(); };
    AstrTimer->start();
    Sheet_Timer->start();
    TimerAckMRC->start(); // the nightly arming table
    try {
        dm->Evnts.close();
    } catch (...) {
        // Closed only to free the journal table; one that stays open is closed with the module.
    }
    // 9. No page active.
    {
        // Clearing the selection emits currentChanged; blocked, it does not run the page handler
        // for a page that nobody chose.
        const QSignalBlocker block(StaticControl);
        StaticControl->setCurrentIndex(-1);
    }
    // 10. Journal archives of the server.
    CopyArchives();
    // 7. The modem type's routines.
    Mon->SMGroupClick();
    // 11. Page layout.
    ApplyPageLayout(settings().SetS);
    // 12. The UPS line.
    startUpsLine();
    // 13. Keep-alive while the supervision switch is on.
    if (settings().CheckFQ)
        KeepAlive->TimerTestARM->start(settings().time.TestARM);
    Journals->attachFontDialogs();
    // Fills the clock, date and keyboard panels at once, without waiting for the timer's first
    // period.
    AstrTimerTimer();
}

QString TA_Form::logsFolder() const
{
    return localLogsFolder();
}

// Brings the server's archives that are not yet in the local log folder and returns the names
// copied in this run. Files already present are passed over, so a later start takes only new ones.
// One failed file is logged and the rest go on.
QStringList TA_Form::CopyArchives()
{
    QStringList copied;
    const QString local = localLogsFolder();
    if (local.isEmpty())
        return copied;
    QDir().mkpath(local);
    // Makes the log folder the current directory of the whole process, and this holds even when
    // nothing is copied.
    QDir::setCurrent(local);
    const QString source = LocalPathOfNetDir(ServerLogsDir);
    // No source, or a source that is the local folder itself, leaves nothing to copy.
    if (source.isEmpty() || QDir(source) == QDir(local))
        return copied;
    // Only the server's archives count: named by the rule, regular files.
    QStringList others;
    const QStringList files = journal::ArchiveFiles(source, &others);
    for (const QString &f : others)
        WorkStDataModule->LogError(QStringLiteral("Файл ") + f +
                                   QStringLiteral(" не скопирован: имя не по правилу архивов"));
    for (const QString &f : files) {
        if (QFileInfo::exists(local + QLatin1Char('/') + f))
            continue;
        // A temporary name first: a copy cut short never passes for an archive.
        const QString part = local + QLatin1Char('/') + f + QStringLiteral(".part");
        QFile in(source + QLatin1Char('/') + f), out(part);
        bool ok = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        while (ok) {
            // An empty block means either the end of the file or a read error; the check of
            // in.error() after the loop tells them apart.
            const QByteArray block = in.read(4096);
            if (block.isEmpty())
                break;
            ok = out.write(block) == block.size();
        }
        // The flush pushes buffered data out now, so a full disk is noticed before the file gets
        // its final name.
        ok = ok && in.error() == QFileDevice::NoError && out.flush();
        // Closed before the rename, because Windows does not rename a file that is still open.
        out.close();
        // QFile::rename does not replace an existing file, so an archive that appeared under the
        // name meanwhile is kept and the part file is removed.
        if (ok && QFile::rename(part, local + QLatin1Char('/') + f)) {
            copied << f;
        } else {
            QFile::remove(part);
            WorkStDataModule->LogError(QStringLiteral("Архив ") + f + QStringLiteral(" не скопирован"));
        }
    }
    return copied;
}

// Refreshes the status panels that follow the time: keyboard language, clock and date. FormShow
// also calls it directly.
void TA_Form::AstrTimerTimer()
{
    if (KeyboardLayouts) {
        // Only the first two letters decide: "ru" is Russian, "en", "us" or "gb" English, and any
        // other code gets the third text.
        const QString lang = KeyboardLayouts->currentName().left(2).toLower();
        ArmedStatusBar->setPanelText(
            2, lang == QLatin1String("ru") ? QStringLiteral("Русский")
               : (lang == QLatin1String("en") || lang == QLatin1String("us") || lang == QLatin1String("gb"))
                   ? QStringLiteral("Англ.")
                   : QStringLiteral("Украин."));
    }
    // Taken from sys::Clock and not from the computer, so in mode 1 it carries the offset set in
    // FormCreate.
    const QDateTime now = sys::Clock::now();
    FolderBar->setPanelText(0, now.time().toString(QStringLiteral("hh:mm:ss")));
    FolderBar->setPanelText(2,
                            LongDateText(now.date()) + QStringLiteral(", ") + LowerWeekdayText(now.date()));
}

// Runs the five fault queries again and brings their pages, tab captions and tab visibility up to
// date. A failing query ends in LinkLost, whereas a failed refresh of ObjMonitor is only logged.
void TA_Form::Sheet_TimerTimer()
{
    if (LinkFailed) {
        // LinkLost stops this timer too; its box has already been shown by the call that set
        // LinkFailed.
        LinkLost(8);
        return;
    }
    // Stopped for the whole pass so that slow queries cannot pile up; restarted at the end only if
    // the link still holds.
    Sheet_Timer->stop();
    auto *dm = WorkStDataModule;
    try {
        dm->ObjMonitorTbl.refresh();
    } catch (const std::exception &e) {
        dm->LogError(QStringLiteral("ObjMonitor: ") + QString::fromLocal8Bit(e.what()));
    }
    struct List {
        const char *page;
        db::Query *q;
        const char *caption;
        // The place code shown in LinkLost's box, which tells the lists apart: 804 means that the
        // query for LnkSheet failed.
        int code;
    } lists[] = {
        {"EnabledSheet", &dm->FaultACQr, "Отказ ОИП-", 801},
        {"DCSheet", &dm->FaultDCQr, "Отказ РИП-", 802},
        {"FaultPowerSheet", &dm->FaultPwrQr, "Без охраны-", 803},
        {"LnkSheet", &dm->FaultLnkQr, "Нет теста от ППК-", 804},
        {"GSMSheet", &dm->FaultLnkGSMQr, "Нет теста по GSM-", 805},
    };
    for (const auto &l : lists) {
        StaticPage *p = page(QString::fromLatin1(l.page));
        // Null for a page whose widget came from Sheets or Journals; such a page is served by
        // refreshFaultGrid alone.
        auto *list = qobject_cast<QListWidget *>(p->widget);
        const bool active = currentPageTag() == p->tag;
        // The selected row is remembered only for the page on view, because clearing the list
        // loses it. It is restored by position, so after a change it may stand on another object.
        const int keep = active && list ? list->currentRow() : -1;
        try {
            // Closing and opening runs the query anew, so the count and rows below are current.
            l.q->close();
            l.q->open();
            const int n = l.q->recordCount();
            Journals->refreshFaultGrid(QString::fromLatin1(l.page), *l.q);
            if (list) {
                list->clear();
                for (l.q->first(); !l.q->eof(); l.q->next())
                    list->addItem(l.q->text(QStringLiteral("ID")) + QStringLiteral(" - ") +
                                  l.q->text(QStringLiteral("Name")) + QStringLiteral(" - ") +
                                  l.q->text(QStringLiteral("Adres")));
                if (keep >= 0 && keep < list->count())
                    list->setCurrentRow(keep);
            }
            if (n == 0) {
                StaticControl->setTabVisible(p->tag - 1, false);
            } else {
                StaticControl->setTabText(p->tag - 1, QString::fromUtf8(l.caption) + QString::number(n));
                StaticControl->setTabVisible(p->tag - 1, true);
            }
        } catch (const std::exception &e) {
            dm->LogError(QString::fromLatin1(l.page) + QStringLiteral(": ") +
                         QString::fromLocal8Bit(e.what()));
            // The loop goes on with the remaining lists. Further failures in this pass are logged,
            // but LinkLost shows no second box because LinkFailed is already set.
            LinkLost(l.code);
        }
    }
    if (!LinkFailed)
        Sheet_Timer->start();
}

// Brings the page stack in line with the chosen tab and prepares its data. The event pages share
// the one table RETbl, so each sets its own filter on it; pages that are not named here return
// without touching the table.
void TA_Form::StaticControlChange()
{
    auto *dm = WorkStDataModule;
    const int tag = currentPageTag();
    if (tag > 0)
        StaticPages->setCurrentIndex(tag - 1);
    ObjName->hide();
    const QString name = tag > 0 ? pages_[size_t(tag - 1)].name : QString();
    // For the two arming pages this reads their list again, and a false result ends the handler;
    // other names give true at once.
    if (!refreshArmedPage(name))
        return;
    try {
        if (name == QLatin1String("PolSheet"))
            dm->RETbl.setFilter(QStringLiteral("\"TypeEventRef\" = 1"));
        else if (name == QLatin1String("EventSheet"))
            dm->RETbl.setFilter(QStringLiteral("\"TypeEventRef\" = 2"));
        else if (name == QLatin1String("TroubleSheet"))
            dm->RETbl.setFilter(kTroubleFilter);
        else if (name == QLatin1String("AllSheet"))
            dm->RETbl.clearFilter();
        else if (name == QLatin1String("LoginSheet")) {
            ObjName->show();
            // Puts back the choice that SelectBoxChange stored, so that the page opens with the
            // same selection.
            SelectBox->setCurrentIndex(SelType);
            Journals->SelObj->setFocus();
            return;
        } else
            return;
        // Only the event pages get here; after the new filter the cursor goes to the first row and
        // the count is taken from the filtered rows.
        dm->RETbl.first();
        const int n = dm->RETbl.recordCount();
        // An empty list shows a blank, not a zero.
        RecCount->setText(n > 0 ? QString::number(n) : QString());
    } catch (const std::exception &e) {
        dm->LogError(QStringLiteral("StaticControlChange: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TA_Form::SaveTimeSetClick()
{
    // Asked at each save; without the log-in nothing is read from the boxes or written.
    if (!AdmRegUserLogin(QStringLiteral("Настройка АРМ"), 3, QStringLiteral("Настройка АРМ"))) {
        Box(QStringLiteral("Ошибка пароля администратора"),
            QStringLiteral("Ошибка пароля. Возможен только просмотр настроек."), ui::Button::Ok,
            ui::Icon::Error, true);
        return;
    }
    // The changes go into a copy first, so a failed registry write leaves the running settings
    // untouched.
    Settings edited = settings();
    edited.time.WaitAckMRC = WaitAckMRC->value();
    edited.time.WaitAckRMRC = WaitAckRMRC->value();
    edited.time.DispAck = DispAck->value();
    edited.time.TestARM = TestARM->value();
    edited.time.LevelTO = LvlTO->value();
    sys::Registry reg;
    if (!WriteTimeSettings(reg, edited)) {
        Box(QStringLiteral("Сохранение параметров настройки"), QStringLiteral("Данные не сохранены!"),
            ui::Button::Ok, ui::Icon::Error);
        return;
    }
    // Only the time part is taken over, after the write has succeeded.
    settings().time = edited.time;
    TimerAckRMRC->setInterval(edited.time.WaitAckRMRC * 1000);
    applyTimerPeriods();
}

// Remembers the choice in SelType for the next visit to the LoginSheet page.
void TA_Form::SelectBoxChange()
{
    SelType = SelectBox->currentIndex();
}

void TA_Form::FormKeyPress(const QString &text)
{
    if (text == QLatin1String("+") && Register)
        Register->ListBtnClick();
}

void TA_Form::FolderBarClick()
{
    // The position is counted from the window's top left corner on the screen, not from the bar
    // that was clicked.
    ColorMenu->popup(QPoint(x() + 10, y() + 25));
}

void TA_Form::N19Click()
{
    // A cancelled dialog gives an invalid colour, and the old one stays. The new colour goes into
    // settings() only; this handler does not store it. The two handlers below work alike.
    const QColor c = chooseColor(settings().FireColor);
    if (c.isValid())
        settings().FireColor = c;
}

void TA_Form::N20Click()
{
    const QColor c = chooseColor(settings().AlarmColor);
    if (c.isValid())
        settings().AlarmColor = c;
}

void TA_Form::N21Click()
{
    const QColor c = chooseColor(settings().TroubleColor);
    if (c.isValid())
        settings().TroubleColor = c;
}

// Keeps the window from staying minimized while rows are waiting. showNormal changes the window
// state and so leads back here through changeEvent, where the isMinimized test ends the chain.
void TA_Form::RestoreIfPending()
{
    if (!isMinimized() || !WorkStDataModule)
        return;
    try {
        if (WorkStDataModule->pendingRowCount() > 0)
            showNormal();
    } catch (...) {
        // A window-state change cannot fail: unread pending rows leave the window as the operator set it.
    }
}

void TA_Form::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        RestoreIfPending();
}

// Observation gets the key first, and a key it takes goes no further. Others are tried as typed
// text, where "+" presses the register's list button, and then go on to the base class.
void TA_Form::keyPressEvent(QKeyEvent *event)
{
    if (Observation && Observation->FormKeyDown(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    FormKeyPress(event->text());
    QMainWindow::keyPressEvent(event);
}

// May be called repeatedly and from several places. Each call stops the timers, but only the first
// shows the box and closes the window. The place code appears in the box and tells which caller
// noticed the failure.
void TA_Form::LinkLost(int placeCode)
{
    const bool first = !LinkFailed;
    // Set before the box opens, because events still run while it is shown and a further failure
    // must not open a second box.
    LinkFailed = true;
    stopWindowTimers();
    if (WorkStDataModule) {
        WorkStDataModule->RefreshTimer->stop();
        WorkStDataModule->SPTimer->stop();
        WorkStDataModule->SoundTimer->stop();
    }
    if (!first || closed_)
        return;
    Box(QStringLiteral("АРМ диспетчера"),
        QStringLiteral("Нет связи с сервером извещений! (%1)").arg(placeCode), ui::Button::Ok,
        ui::Icon::Error, true);
    // Sets closeAllowed_, so closeEvent skips FormCloseQuery and the operator is not asked.
    closeWithoutQuestion();
}

// Decides whether the window may close; true lets it go. In the normal case both the confirmation
// and a log-in are needed, and either refusal returns before anything has been stopped.
bool TA_Form::FormCloseQuery()
{
    // 1. After a link failure the close goes through, with the alarm.
    if (LinkFailed) {
        stopWindowTimers();
        if (WorkStDataModule)
            WorkStDataModule->stopAllTimers();
        SoundOn = true;
        ui::sound().play(QStringLiteral("Alarm.wav"));
        Box(QStringLiteral("Отказ канала связи с трансивером"),
            QStringLiteral("Завершение работы программы !"), ui::Button::Ok, ui::Icon::Error, true);
        return true;
    }
    // 2-3. The question and a log-in.
    if (Box(QStringLiteral("Выход"), QStringLiteral("Завершить работу программы ?"),
            ui::Button::Yes | ui::Button::No, ui::Icon::Question, true, ui::Button::No) != ui::Button::Yes)
        return false;
    // A refused log-in keeps the window open with its timers still running.
    if (!AdmRegUserLogin(QStringLiteral("Уровень доступа 2 - пользователь"), 1,
                         QStringLiteral("Закрытие приложения АРМ")))
        return false;
    // 4.
    AstrTimer->stop();
    SoundOn = false;
    ui::sound().stop();
    // In mode 1 the rows of ObjCombo held by this computer are released by setting WS to NULL,
    // which the empty QVariant binds. An error here is logged and does not hold up the close.
    if (StartMode == 1 && WorkStDataModule) {
        try {
            WorkStDataModule->WorkStDB->exec(
                QStringLiteral("update \"ObjCombo\" set \"WS\" = :PWS_D where \"WS\" = :PWS"),
                {{QStringLiteral("PWS_D"), QVariant()}, {QStringLiteral("PWS"), ComputerName}});
        } catch (const std::exception &e) {
            WorkStDataModule->LogError(QStringLiteral("FormCloseQuery: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    return true;
}

// Decides each close in a fixed order: already closed, question still open, closing permitted
// without a question, and last the question itself. Only an accepted close sets closed_ and stops
// the timers.
void TA_Form::closeEvent(QCloseEvent *event)
{
    if (closed_) {
        event->accept();
        return;
    }
    // Events run while the question is on screen; a second close in that time is dropped, so the
    // question cannot open twice.
    if (inCloseQuery_) {
        event->ignore();
        return;
    }
    bool allow = closeAllowed_;
    if (!allow) {
        inCloseQuery_ = true;
        try {
            allow = FormCloseQuery();
        } catch (...) {
            // An exception counts as a refusal, so it does not leave the Qt event handler and the
            // window stays open.
            allow = false;
        }
        inCloseQuery_ = false;
    }
    if (!allow) {
        event->ignore();
        return;
    }
    closed_ = true;
    stopWindowTimers();
    if (WorkStDataModule)
        WorkStDataModule->stopAllTimers();
    event->accept();
}

void TA_Form::closeWithQuestion()
{
    if (!closed_)
        close();
}

// The flag stays set, so later closes also pass without a question.
void TA_Form::closeWithoutQuestion()
{
    closeAllowed_ = true;
    if (!closed_)
        close();
}

// Stops the window's own timers, the UPS sampling and the keep-alive. It may run before FormCreate
// has made KeepAlive, hence the checks.
void TA_Form::stopWindowTimers()
{
    AstrTimer->stop();
    Sheet_Timer->stop();
    TimerAckMRC->stop();
    if (Ups)
        Ups->TimerIBP->stop();
    if (KeepAlive) {
        KeepAlive->TimerTestARM->stop();
        KeepAlive->TimerWaitAckSI->stop();
    }
}

// With no problems left, the grid, its button panel and the count all disappear together.
void TA_Form::showProblemGrid(int shown, int total)
{
    if (total > 0) {
        ObjGrid->show();
        ObjCount->setText(QString::number(total));
    } else {
        ObjGrid->hide();
        BtnPanel->hide();
        ObjCount->clear();
    }
}

void TA_Form::pollDone()
{
    if (Dispatch)
        Dispatch->afterPoll();
}

// Without a handling object, as during construction and teardown, the answer is true.
bool TA_Form::arrivalNotified()
{
    return !Dispatch || Dispatch->ArrivalNotification();
}

// False comes only from the two arming pages; any other name, including the empty one for no page,
// returns true and reads nothing.
bool TA_Form::refreshArmedPage(const QString &name)
{
    // The counts show on their own pages only: the list of the page on view is read again.
    if (name == QLatin1String("ArmedSheet"))
        return Sheets->ArmedControlChange();
    if (name == QLatin1String("NoArmedSheet"))
        return Sheets->NoArmedControlChange();
    return true;
}

// Reads the list again only if an arming page is on view; a hidden one catches up through
// StaticControlChange when it is opened.
void TA_Form::armingChanged()
{
    const int tag = currentPageTag();
    refreshArmedPage(tag > 0 ? pages_[size_t(tag - 1)].name : QString());
}

void TA_Form::refreshProblemGrid()
{
    ObjGrid->refreshKeepingCurrent();
}

// Locks the grid and its whole panel while work is going on, with a wait cursor on both grid and
// window. Each call with true needs a later one with false; calls are not counted, so a single
// false unlocks.
void TA_Form::setGridBusy(bool busy)
{
    ObjGrid->setEnabled(!busy);
    ObjGridPanel->setEnabled(!busy);
    if (busy) {
        ObjGrid->setCursor(Qt::WaitCursor);
        setCursor(Qt::WaitCursor);
    } else {
        // Repaints the rows after the lock, since their contents may have changed meanwhile.
        ObjGrid->viewport()->update();
        ObjGrid->unsetCursor();
        unsetCursor();
    }
}

void TA_Form::setFolderBarColor(const QColor &color)
{
    FolderBar->setColor(color);
}

void TA_Form::setArmedStatus(const QColor &color, const QString &panel0, const QString &panel1)
{
    ArmedStatusBar->setColor(color);
    ArmedStatusBar->setPanelText(0, panel0);
    ArmedStatusBar->setPanelText(1, panel1);
}

void TA_Form::setJournalView(bool mainJournal, const QString &statusText)
{
    LogStatusBar->setPanelText(0, statusText);
}

void TA_Form::setPhonesText(const QString &text)
{
    PhonesLbl->setText(text);
}

void TA_Form::setWarnButtonVisible(bool visible)
{
    WarnBtn->setVisible(visible);
    // The open violations dialog follows every poll; without violations it closes.
    if (!WarnForm)
        return;
    if (!visible)
        WarnForm->close();
    else if (WarnForm->isVisible())
        WarnForm->RefreshWarnList();
}

} // namespace ws
