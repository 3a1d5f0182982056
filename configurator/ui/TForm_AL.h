#pragma once
// The list of reserve servers: at most 80 addresses, checked on post; on close the list can be
// written into the image's reserve slots.
#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quillon
{

class ConfigImage;
class Navigator;
enum class NavButton;

class TForm_AL : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_AL(ConfigImage &image, QWidget *parent = nullptr);

    // The list TrListDB.
    QStringList addresses() const { return TrListDB_; }
    void setAddresses(const QStringList &addresses);
    bool editing() const { return editing_; }

    // Shown over the main window without a nested event loop.
    void showModal();

    void FormActivate();
    void Button1Click();
    // Insert: refused at 80 addresses.
    bool TrListDBBeforeInsert();
    // Post of the edited row: refused when the address is malformed.
    bool post();
    void cancel();
    // Close: pending edits are posted, then the save question.
    void FormClose();

    QListWidget *TrGrid = nullptr;
    Navigator *TrNav = nullptr;
    QLineEdit *TrnIP = nullptr;
    QLabel *TrCnt = nullptr;
    QPushButton *Button1 = nullptr;

protected:
    void done(int result) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void navClicked(NavButton b);
    void refresh();

    ConfigImage &image_;
    QStringList TrListDB_;
    bool editing_ = false;
    bool inserting_ = false;
    bool closingHandled_ = false;
};

} // namespace quillon
