#pragma once
// The settings page "GPRS": the console-interface ports (DBGrid10 on the ports table), the GSM
// modules of the chosen port with the access point name and port each is to use for GPRS (DBGrid11,
// DBNavigator9, Portedit), and the download of these settings into the modules over the port's line
// (SendSettingsBtn, WrtPB, WrtLbl). The download itself runs in the console-interface lines
// (TMspSettingsDownload); the page starts it, shows its progress and its result.
#include "server/data/EditDataModule.h"
#include "server/intake/ConsoleLines.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>

namespace ui
{
class TableModel;
class DbNavigator;
class DbEdit;
} // namespace ui

namespace halvorne
{

class TNetDataModule;

class TGprsPage : public QWidget
{
    Q_OBJECT
public:
    // The ports and modules tables are `module`'s CommTbl and GprsTbl; the modules follow the
    // current port (USP = ComNumber) and are checked at every post.
    explicit TGprsPage(TEditDataModule *module, QWidget *parent = nullptr);
    ~TGprsPage() override;

    // "Записать настройки": downloads the settings of the current port's modules.
    void SendSettingsBtnClick();
    // Portedit is editable after Insert and Edit of DBNavigator9, and not after any other button.
    void DBNavigator9Click(int button);

    QTableView *DBGrid10, *DBGrid11;
    ui::TableModel *CommModel, *GprsModel;
    ui::DbNavigator *DBNavigator8, *DBNavigator9;
    ui::DbEdit *Portedit;
    QPushButton *SendSettingsBtn;
    QProgressBar *WrtPB;
    QLabel *WrtLbl;

    // The transport module whose console-interface lines run the download (handed by the server
    // once the module is made).
    void setTransport(TNetDataModule *net);
    TNetDataModule *transport() const;
    // The download this page started (the transport module's); none while the module is missing.
    TMspSettingsDownload *download() const;

    // The box captions and texts of the download.
    static QString resultText(const QString &netName, const QString &msp, bool done);

private:
    void onProgress(const QString &netName, int msp, int percent);
    void onFinished(TMspSettingsDownload::Result result, const QString &netName, int msp);
    void endDownload();

    QPointer<TEditDataModule> m_;
    QPointer<TNetDataModule> net_;
    QPointer<TMspSettingsDownload> download_; // connected while it runs
    QList<int> written_;                      // the modules of the running download
};

extern TGprsPage *GprsPage;

// Adds the page "GPRS" to the settings pages (once). The page (none without the sheet).
TGprsPage *AttachGprsPage(QWidget *sheet, TEditDataModule *module);

} // namespace halvorne
