// A tool command that walks a pane's tree instead of calling the database.
#include "pcdb/PcDatabasePane.h"
