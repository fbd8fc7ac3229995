#include "online/ValueEncoding.h"
