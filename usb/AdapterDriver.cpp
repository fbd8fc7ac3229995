/*
 * Tells the user how to gain access to the adapter when the system denies it. The startup call and
 * the one-argument form both lead to the two-argument form, which probes the bus and shows the
 * commands to run; nothing is installed from here.
 */
#include "usb/AdapterDriver.h"

#include <string>

#include "base/MessageRoutine.h"
#include "usb/LibusbBus.h"

#ifndef PENDREL_UDEV_RULE_PATH
// A build can define another path. It goes unquoted into the command shown, so it must be free of
// spaces and name the installed rule file.
#define PENDREL_UDEV_RULE_PATH "/usr/local/lib/udev/rules.d/70-pendrel-adapter.rules"
#endif

const char* AdapterRulePath() {
    return PENDREL_UDEV_RULE_PATH;
}

bool InstallAdapterDriver(UsbBus& bus, WindowHandle) {
    // The order matters: the notice is claimed only once access has proved to be denied, so other
    // results leave the claim untouched.
    if (bus.ProbeAdapterAccess() != AdapterAccess::PermissionDenied || !bus.ClaimAccessNotice())
        return false;
    const std::string text =
        std::string("The Xbox memory card adapter is plugged in, but your user account is not allowed "
                    "to use it.\n\n"
                    "To allow it, run these commands once, then unplug the adapter and plug it in again:\n\n"
                    "    sudo cp ") +
        AdapterRulePath() +
        " /etc/udev/rules.d/\n"
        "    sudo udevadm control --reload-rules\n"
        "    sudo udevadm trigger";
    ShowMessage(text);
    // False here too, since access changes only after the user has run the commands.
    return false;
}

bool InstallAdapterDriver(WindowHandle parent) {
    return InstallAdapterDriver(*LibusbBus::Shared(), parent);
}

void RunStartupDriverInstallation() {
    InstallAdapterDriver(nullptr);
}
