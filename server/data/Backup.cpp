#include "server/data/Boxes.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"

namespace halvorne
{

void RunShutDownBackup(bool askFirst)
{
    if (ArchiverBusy)
        return; // a backup is running already: no second one (the shut-down also checks this)
    if (askFirst &&
        ShowBox(QStringLiteral("Завершение программы"), QStringLiteral("Создать резервную копию?"),
                BoxYes | BoxNo, BoxIcon::Question) != BoxYes)
        return;
    // The backup through the archiver runs here.
}

} // namespace halvorne
