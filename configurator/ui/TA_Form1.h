#pragma once
// The object import: the objects assigned to the transceiver (by its factory number) from the
// server's tables, as a check list; "Выполнить" takes the GSM panels of the checked objects into
// the object list.
#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace quillon
{

class RadioGroup;
class TA_Form;
enum class ImportMode;

class TA_Form1 : public QDialog
{
    Q_OBJECT
public:
    explicit TA_Form1(TA_Form &main, QWidget *parent = nullptr);

    ImportMode mode() const { return mode_; }
    // FormShow: runs the object query for the factory number; shows the dialog (not modally).
    // False when the server's tables could not be read (a box was shown, nothing else changed).
    bool showFor(ImportMode mode);
    void RxSpeedButton1Click();
    void SelAllClick();
    void UnselAllClick();
    void OLListBoxClick();
    // Shift with End, Home, Up or Down toggles items.
    void OLListBoxKeyUp(int key, Qt::KeyboardModifiers modifiers);
    void FormClose();

    // The object query of a program of `records` records (PTN: the factory number in decimal).
    static QString OLQrSql(int records);
    static QString CLQrSql();

    QPushButton *RxSpeedButton1 = nullptr, *SelAll = nullptr, *UnselAll = nullptr;
    QListWidget *OLListBox = nullptr;
    RadioGroup *ModeGroup = nullptr;
    QLabel *StatusTotal = nullptr, *StatusSelected = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showSelected();
    void serverNotRunning();

    TA_Form &main_;
    ImportMode mode_;
};

} // namespace quillon
