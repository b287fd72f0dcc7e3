// Which device a COM number stands for on a POSIX system, and what the kernel says of a device.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/comm/comm_names.h"
#include "platform/wintypes.h"

namespace comm {

// $OMBRIX_DOSDEVICES when set, else ${XDG_CONFIG_HOME:-$HOME/.config}/ombrix/dosdevices.
std::string DosDevicesDir();

// The path that COMn opens: the entry "comn" of the device directory when there
// is one, else /dev/ttyS(n-1). Built from the number only.
std::string ComDevicePath(unsigned n);

// Where the kernel's sysfs is read: $OMBRIX_SYSFS when set (a test's tree of
// its own), else /sys. Everything below finds a device's entry by its device
// number, never by a name, so a misnamed or stale node says nothing.
std::string SysfsRoot();
// The kernel's entry of a character device: SysfsRoot()/dev/char/MAJ:MIN.
std::string SysfsCharEntry(dev_t rdev);

enum class TtyKind {
    None,      // no device of the kernel's tty class
    Virtual,   // of the tty class with nothing behind it: a virtual console, a software terminal
    Hardware,  // of the tty class with a device behind it: a UART, a USB adapter, ...
};
TtyKind SysfsTtyKind(dev_t rdev);

// The kernel's name of a tty device ("ttyS1"); empty when sysfs has none.
std::string SysfsTtyName(dev_t rdev);

// The fastest rate a built-in UART takes, its clock / 16 (the 8250 driver's
// baud_base); 0 when the device has no UART clock (USB adapters, pseudo-terminals).
DWORD SysfsUartTopSpeed(dev_t rdev);

}  // namespace comm
