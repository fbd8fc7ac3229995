/*
 * Gives each BlockError code a text in the shared error registry, all of the silent kind. A code
 * added to the header needs its own call here to have a text.
 */
#include "fatx/BlockDevice.h"

#include "base/ErrorRegistry.h"

void BlockError::RegisterErrors() {
    ErrorRegistry& registry = ErrorRegistry::Instance();
    registry.RegisterError(NotOpen, ErrorRegistry::KindSilent, "The block device is not open");
    registry.RegisterError(OutOfRange, ErrorRegistry::KindSilent,
                           "The blocks lie beyond the end of the device");
    registry.RegisterError(ReadFailed, ErrorRegistry::KindSilent, "The block device could not be read");
    registry.RegisterError(WriteFailed, ErrorRegistry::KindSilent, "The block device could not be written");
    registry.RegisterError(FailedBefore, ErrorRegistry::KindSilent,
                           "The block device failed at a previous point");
}
