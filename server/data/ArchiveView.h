#pragma once
// The console's archive view "Выбор архива": a backup or clean-up archive chosen by the operator is
// unpacked into the program folder's "Archiv" folder, its shared-folder database becomes that
// folder's database, and the view shows its object list through the temporary alias "ArchivDB".
#include "platform/db/Table.h"

#include <QString>
#include <functional>

namespace halvorne
{

// The view's object table (`ObjList` on "ArchivDB"); read-only: edits, appends and deletions are
// refused.
db::Table &ArchiveObjList();

// `RunArchBtnClick`. `label` shows the view's name label. True when an archive was opened. The
// caller disables the button around it.
bool RunArchBtnClick(const std::function<void(const QString &)> &label = {});

// How long the unpacking may take.
extern int ArchiveViewTimeoutMs;

} // namespace halvorne
