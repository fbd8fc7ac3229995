#pragma once
// The atomic file replacement lives with the archive writer, its first user.
#include "archive/AtomicFile.h"
