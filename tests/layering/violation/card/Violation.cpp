// A room below the windows that shows a skinned box itself: the check must refuse it.
#include "ui/CSkinMessageBox.h"
