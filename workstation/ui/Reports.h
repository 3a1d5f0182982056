#pragma once
// The workstation's reports: the print protocol of the settings page (`LogoGroup`, the period
// `SelBegT`, `SelBegDT`, `SelEndT`, `SelEndDT` and `PrinBtn`), the weekly arming table (`O_Btn`
// "С/П") and its nightly run on the main window's timer `TimerAckMRC`.
//
// The controls edit the protocol settings (`ProtocolSettings`); the handlers read only those.
#include "workstation/data/NightlyRun.h"

#include <QDate>
#include <QObject>
#include <QTime>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QDateEdit;
class QFormLayout;
class QGroupBox;
class QPushButton;
class QTimeEdit;
class QWidget;

namespace db
{
class Database;
}

namespace ws
{

struct ProtocolSettings {
    int kind = 0;
    QDate begDate, endDate;
    QTime begTime = QTime(0, 0), endTime = QTime(23, 59);
};

class TReports : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<std::shared_ptr<db::Database>()> database;
        std::function<QString()> logsFolder;
        std::function<void(const QString &)> logError;
        QWidget *window = nullptr; // the previews' parent
    };
    // `registryFile` empty: the computer's registry store (the nightly run's date).
    explicit TReports(Hooks hooks, QObject *parent = nullptr, const QString &registryFile = QString());
    ~TReports() override;

    // The protocol's controls, added to the settings page's form.
    void addProtocolControls(QFormLayout *form);

    ProtocolSettings &protocol() { return protocol_; }
    // Shows the settings in the controls.
    void showProtocolSettings();

    // Builds and previews the print protocol.
    void PrinBtnClick();
    // Updates the arming tables for today; previews the table when `O_Btn` is enabled.
    void O_BtnClick();
    // The arming run for `day`; previews when `O_Btn` is enabled.
    void armingRun(const QDate &day);
    // The nightly tick: once per day at 23:59 (a missed day made up at once), `O_BtnClick` for that
    // day with `O_Btn` disabled; on a Sunday the week's table is saved in the logs folder.
    std::optional<QDate> TimerAckMRCTimer();

    QGroupBox *LogoGroup = nullptr;
    QButtonGroup *LogoButtons = nullptr;
    QTimeEdit *SelBegT = nullptr, *SelEndT = nullptr;
    QDateEdit *SelBegDT = nullptr, *SelEndDT = nullptr;
    QPushButton *PrinBtn = nullptr;
    QPushButton *O_Btn; // placed by the main window

    // The budget of one protocol (tests lower it).
    int protocolBudget;

private:
    void nightly(const QDate &day);
    void logError(const QString &where, const std::exception &e);

    Hooks hooks_;
    ProtocolSettings protocol_;
    NightlyRun nightly_;
};

} // namespace ws
