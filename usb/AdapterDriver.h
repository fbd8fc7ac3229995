#pragma once
// Making the adapter reachable. On Linux the adapter needs no driver of its own: what can stand
// in its way is a missing device-permission rule, which the user is told how to install.

#include "usb/UsbPipe.h"

// An opaque parent window for anything the installation shows; may be null.
using WindowHandle = void*;

// The installed rule that grants the logged-in user access to the adapter.
const char* AdapterRulePath();

// Looks for an adapter that is present but cannot be opened for lack of permission and then
// tells the user, once per bus, how to install the rule. True only when a driver was updated,
// which never happens on Linux.
bool InstallAdapterDriver(UsbBus& bus, WindowHandle parent);
// The same on the real USB bus.
bool InstallAdapterDriver(WindowHandle parent = nullptr);
// The installation run once at program start.
void RunStartupDriverInstallation();
