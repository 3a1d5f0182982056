// Sorvane, the compact build of the dispatcher workstation for screens 1024 pixels wide.
#include "workstation/app/Run.h"

int main(int argc, char **argv)
{
    return ws::RunWorkstation(argc, argv, ws::Layout::compactLayout());
}
