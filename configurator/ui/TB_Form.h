#pragma once
// The start dialog: database mode (the server's tables) or stand-alone. A click on an item closes
// it with the item's index + 1.
#include <QDialog>
#include <functional>

namespace quillon
{

class RadioGroup;

class TB_Form : public QDialog
{
    Q_OBJECT
public:
    // `records`: the record capacity of the program, named in the first item.
    explicit TB_Form(int records, QWidget *parent = nullptr);
    // Shows the dialog over the application without a nested event loop; `done` gets the result
    // (0 when the dialog is closed without a choice).
    void ask(std::function<void(int)> done);

    RadioGroup *StartGroup = nullptr;

private:
    std::function<void(int)> done_;
};

} // namespace quillon
