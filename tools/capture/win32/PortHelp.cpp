// --port on Windows: the system's own COM number.
#include "tools/capture/PortHelp.h"

const char kCapturePortHelp[] =
    "  --port N      the port as typed into Open COM Port (3 is COM3, 12 is \\\\.\\COM12)\n";
