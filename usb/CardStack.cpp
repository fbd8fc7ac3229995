/*
 * Turns a choice of image and options into a file system over a block device, trying the real
 * adapter first, then a hard disk, a plain card image and the emulated adapter. Each refusal
 * returns early with a null card and the reason in the stack's error. For images the lock is taken
 * before the device is opened, and a later failure drops it, so a failed stack that is kept around
 * doesn't block the image.
 */
#include "usb/CardStack.h"

#include "disk/ForeignImage.h"
#include "disk/HardDisk.h"
#include "fatx/ImageBlockDevice.h"
#include "usb/LibusbBus.h"
#include "usb/XBoxMemCardInterface.h"

namespace {
CardStack OpenHardDiskStack(const std::string& image, const CardStackOptions& options) {
    CardStack stack;
    // Both options act on adapter traffic, which a hard disk has none of, so they are refused
    // rather than ignored.
    if (options.emulateAdapter || options.unplugAfter) {
        stack.error = "a hard disk is not behind the adapter";
        return stack;
    }
    const std::optional<hdd::ImageFormat> format = hdd::ProbeImage(image, stack.error);
    if (!format)
        return stack;
    // qemu-nbd takes QEMU's own lock on a qcow2 image, which ours would keep it from taking.
    if (*format == hdd::ImageFormat::Raw) {
        stack.lock = ImageLock::Acquire(image, options.readOnly ? ImageLock::Use::Read : ImageLock::Use::Write,
                                        stack.error);
        if (!stack.lock)
            return stack;
    }
    // For a qcow2 image the stack's lock is still null here, so a null lock alone doesn't mean
    // failure.
    std::unique_ptr<BlockDevice> partition = hdd::OpenPartitionE(image, *format, options.readOnly, true, stack.error);
    if (!partition) {
        stack.lock.reset();
        return stack;
    }
    stack.card = std::make_unique<FatXFilesystem>(std::move(partition), FatXDialect::HardDisk);
    return stack;
}
} // namespace

CardStack OpenCardStack(const std::optional<std::string>& image, const CardStackOptions& options) {
    CardStack stack;
    // Without an image the options are ignored, and a non-null card doesn't prove that an adapter
    // is plugged in.
    if (!image) {
        stack.bus = LibusbBus::Shared();
        stack.card = OpenAdapterCard(stack.bus);
        return stack;
    }
    if (options.hardDisk)
        return OpenHardDiskStack(*image, options);
    // The block count is the image size divided by this, so zero must stop here.
    if (options.blockSize == 0) {
        stack.error = "block size 0";
        return stack;
    }
    // A disk image is never read as a card: any command might end in a format of it.
    if (std::optional<std::string> foreign = hdd::NotACardImage(*image)) {
        stack.error = std::move(*foreign);
        return stack;
    }
    stack.lock = ImageLock::Acquire(*image, options.readOnly ? ImageLock::Use::Read : ImageLock::Use::Write,
                                    stack.error);
    if (!stack.lock)
        return stack;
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
    // Armed before the card exists, so mounting counts too: with 3, the third transfer is the last
    // before the cable is pulled.
    if (options.unplugAfter)
        stack.adapter->InjectFault(EmulatedFault::Unplug, *options.unplugAfter);
    stack.bus = stack.adapter;
    stack.card = OpenAdapterCard(stack.adapter);
    return stack;
}

std::unique_ptr<FatXFilesystem> OpenAdapterCard(std::shared_ptr<UsbBus> bus) {
    return std::make_unique<FatXFilesystem>(std::make_unique<XBoxMemCardInterface>(std::move(bus)));
}
