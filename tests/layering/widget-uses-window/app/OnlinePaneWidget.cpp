// A pane widget that calls the window directly instead of its host.
#include "app/MainDialog.h"
