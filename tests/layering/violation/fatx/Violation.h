#pragma once
// A file system that reaches into the adapter: the check must refuse it.
#include "usb/XBoxMemCardInterface.h"
