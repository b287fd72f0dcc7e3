// Which device a COM number stands for on a POSIX system.
#pragma once

#include <string>

#include "platform/comm/comm_names.h"

namespace comm {

// $OMBRIX_DOSDEVICES when set, else ${XDG_CONFIG_HOME:-$HOME/.config}/ombrix/dosdevices.
std::string DosDevicesDir();

// The path that COMn opens: the entry "comn" of the device directory when there
// is one, else /dev/ttyS(n-1). Built from the number only.
std::string ComDevicePath(unsigned n);

}  // namespace comm
