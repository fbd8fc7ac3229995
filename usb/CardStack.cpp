/*
 * Builds one of three stacks from the options and reports a failure through the error text with no
 * card set. Both image routes take the lock before opening the file and drop it again if the
 * opening fails.
 */
#include "usb/CardStack.h"

#include "fatx/ImageBlockDevice.h"
#include "usb/LibusbBus.h"
#include "usb/XBoxMemCardInterface.h"

CardStack OpenCardStack(const std::optional<std::string>& image, const CardStackOptions& options) {
    CardStack stack;
    if (!image) {
        stack.bus = LibusbBus::Shared();
        stack.card = std::make_unique<XBoxMemCardInterface>(stack.bus);
        return stack;
    }
    if (options.blockSize == 0) {
        stack.error = "block size 0";
        return stack;
    }
    stack.lock = ImageLock::Acquire(*image, options.readOnly ? ImageLock::Use::Read : ImageLock::Use::Write,
                                    stack.error);
    if (!stack.lock)
        return stack;
    // A requested unplug goes through the emulated adapter even without emulateAdapter, since the
    // plain image route has no cable to pull.
    if (!options.emulateAdapter && !options.unplugAfter) {
        std::unique_ptr<ImageBlockDevice> device = ImageBlockDevice::OpenFile(*image, options.blockSize);
        if (!device) {
            stack.error = "cannot open card image " + *image;
            stack.lock.reset();
            return stack;
        }
        stack.card = std::make_unique<FatXFilesystem>(std::move(device));
        return stack;
    }
    EmulatedAdapterOptions adapterOptions;
    adapterOptions.blockSize = options.blockSize;
    stack.adapter = EmulatedAdapter::OverImage(*image, adapterOptions);
    if (!stack.adapter) {
        stack.error = "cannot open card image " + *image;
        stack.lock.reset();
        return stack;
    }
    // A count of 0 pulls the cable right here, before the card can be mounted.
    if (options.unplugAfter)
        stack.adapter->InjectFault(EmulatedFault::Unplug, *options.unplugAfter);
    stack.bus = stack.adapter;
    stack.card = std::make_unique<XBoxMemCardInterface>(stack.adapter);
    return stack;
}
