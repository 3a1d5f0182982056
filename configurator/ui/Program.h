#pragma once
// The configurator's windows, created in their order: the main window, the reserve-server list,
// the import dialog and the start dialog. The record capacity (300 for Quillon, 600 for Quillon600)
// is the program's: its main gives it, and the windows take every limit and caption from it.
#include <memory>

namespace quillon
{

class TA_Form;
class TForm_AL;
class TA_Form1;
class TB_Form;
class UsbLink;
class LanLink;

struct Program {
    // Throws std::invalid_argument for a capacity other than 300 or 600.
    explicit Program(int records);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    std::unique_ptr<TA_Form> A_Form;
    std::unique_ptr<TForm_AL> Form_AL;
    std::unique_ptr<TA_Form1> A_Form1;
    std::unique_ptr<TB_Form> B_Form;
    // The links behind the menu's "USB", "LAN" and "Прочитать".
    std::unique_ptr<UsbLink> Usb;
    std::unique_ptr<LanLink> Lan;
};

} // namespace quillon
