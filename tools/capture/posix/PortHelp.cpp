// --port on Linux: a COM number, looked up in the device directory, else the n-th serial port.
#include "tools/capture/PortHelp.h"

const char kCapturePortHelp[] =
    "  --port N      the port as typed into Open COM Port, 1 to 256: the entry comN of the device\n"
    "                directory ($OMBRIX_DOSDEVICES, else ~/.config/ombrix/dosdevices) when there\n"
    "                is one, else /dev/ttyS(N-1) (3 is /dev/ttyS2)\n";
