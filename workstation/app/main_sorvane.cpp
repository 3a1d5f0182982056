// Sorvane, the compact build of the dispatcher workstation for screens 1024 pixels wide.
#include "workstation/app/Run.h"
#include <sys/stat.h>

int main(int argc, char **argv)
{
    // Everything this program creates is for the station's account alone (folders 0700, files 0600).
    ::umask(077);
    return ws::RunWorkstation(argc, argv, ws::Layout::compactLayout());
}
