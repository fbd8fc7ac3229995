#!/bin/busybox sh
# /init of the test guest: loads the USB modules, serves /card.img through the kernel's
# mass-storage gadget with the adapter's ids and runs /steps against it. Every result goes to
# the second serial port between "@@" markers (the first is the kernel's console); the host
# reads them back.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /run /etc
chmod 1777 /tmp
# An ordinary user, for the adapter without permission to open it.
echo "root:x:0:0::/tmp:/bin/sh" > /etc/passwd
echo "user:x:1000:1000::/tmp:/bin/sh" >> /etc/passwd
printf 'root:x:0:\nuser:x:1000:\n' > /etc/group
export HOME=/tmp TMPDIR=/tmp XDG_RUNTIME_DIR=/run
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

exec > /dev/ttyS1 2>&1
say() { echo "@@$*"; }
finish() { say "DONE"; sync; poweroff -f; }

for m in usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_mass_storage; do
    insmod /modules/$m.ko || { say "FATAL insmod $m"; finish; }
done
mount -t configfs none /sys/kernel/config
# udevd relays the kernel's device events to libusb's hotplug monitor.
/bin/systemd-udevd --daemon || say "NOTE no udevd"

g=/sys/kernel/config/usb_gadget/adapter
mkdir $g $g/strings/0x409 $g/configs/c.1 $g/functions/mass_storage.0
echo 0x05fd > $g/idVendor
echo 0x9001 > $g/idProduct
echo 0x0100 > $g/bcdDevice
echo 0123456789 > $g/strings/0x409/serialnumber
echo Pendrel > $g/strings/0x409/manufacturer
echo "Memory unit adapter" > $g/strings/0x409/product
echo /card.img > $g/functions/mass_storage.0/lun.0/file
ln -s $g/functions/mass_storage.0 $g/configs/c.1/
udc=$(ls /sys/class/udc | head -n 1)

# Waits until the host side lists (or stops listing) the adapter.
adapter_present() { grep -qs 05fd /sys/bus/usb/devices/*/idVendor; }
wait_for() {
    for i in $(seq 100); do
        if [ "$1" = present ]; then adapter_present && return 0; else adapter_present || return 0; fi
        sleep 0.1
    done
    return 1
}
echo $udc > $g/UDC
wait_for present || { say "FATAL the adapter did not enumerate"; dmesg | tail -n 30; finish; }
# Only the device node remains to appear.
for i in $(seq 50); do [ -e /dev/bus/usb/001/002 ] && break; sleep 0.1; done

cd /work
# The memory unit taken out of the adapter and put back: the gadget reports the new medium
# with a UNIT ATTENTION (6/28/00) to the next command.
swap_card() {
    echo "" > $g/functions/mass_storage.0/lun.0/file
    echo /card.img > $g/functions/mass_storage.0/lun.0/file
}

# The adapter pulled out while the probe reads or writes, then plugged in again.
pull_adapter() {
    /pendrel/pendrel-adapter-probe $1 > /tmp/pull 2>&1 &
    local reader=$!
    for i in $(seq 100); do grep -qs reading /tmp/pull && break; sleep 0.1; done
    echo "" > $g/UDC
    wait $reader
    local rc=$?
    cat /tmp/pull
    echo $udc > $g/UDC
    wait_for present || echo "the adapter did not come back"
    for i in $(seq 50); do [ -n "$(ls /dev/bus/usb/001 | grep -v 001)" ] && break; sleep 0.1; done
    return $rc
}

# A second program while the probe holds the adapter: it must be turned away without
# disturbing the first.
while_held() {
    rm -f /tmp/release
    /pendrel/pendrel-adapter-probe hold > /tmp/hold 2>&1 &
    local holder=$!
    for i in $(seq 100); do grep -qs holding /tmp/hold && break; sleep 0.1; done
    /pendrel/pendrel-cli "$@" > /tmp/held.out 2> /tmp/err
    local rc=$?
    touch /tmp/release
    wait $holder && echo "holder ok" || echo "holder failed"
    cat /tmp/hold
    return $rc
}

# steps: one command a line, "NAME ARGS...": runs "pendrel-cli ARGS", records status, stdout and
# stderr. A NAME starting with "=" is a guest action instead: "=abandon" leaves a read half
# done, "=swap" swaps the card and opens it with the probe, "=pull" ("=pull-write") pulls the
# adapter out during a read (a write) and plugs it in again, "=user ARGS" runs "pendrel-cli ARGS" as a user who may
# not open the adapter, "=busy ARGS" runs it while the probe holds the adapter.
while read -r name args; do
    [ -n "$name" ] || continue
    eval "set -- $args"
    case $name in
        =abandon) /pendrel/pendrel-adapter-probe abandon > /tmp/out 2> /tmp/err ;;
        =swap) swap_card; /pendrel/pendrel-adapter-probe open > /tmp/out 2> /tmp/err ;;
        =pull) pull_adapter pull > /tmp/out 2> /tmp/err ;;
        =pull-write) pull_adapter pull-write > /tmp/out 2> /tmp/err ;;
        =busy) while_held "$@" > /tmp/out ;;
        =user) su -s /bin/sh user -c "/pendrel/pendrel-cli $args" > /tmp/out 2> /tmp/err ;;
        *) /pendrel/pendrel-cli "$@" > /tmp/out 2> /tmp/err ;;
    esac
    rc=$?
    say "STEP $name $rc"
    echo "step $name ended at $(cut -d' ' -f1 /proc/uptime) s" >> /tmp/times
    base64 /tmp/out; say "END"
    say "ERR $name"; cat /tmp/err; say "END"
done < /steps
for f in /work/*.zip; do
    [ -f "$f" ] || continue
    say "FILE ${f##*/}"; base64 "$f"; say "END"
done

# The device watch: unbinding the gadget is a removal, binding it again an arrival.
/pendrel/pendrel-adapter-probe watch > /tmp/watch 2>&1 &
probe=$!
for i in $(seq 100); do grep -qs watching /tmp/watch && break; sleep 0.1; done
echo "" > $g/UDC
wait_for absent || say "NOTE the adapter did not leave"
for i in $(seq 50); do grep -qs left /tmp/watch && break; sleep 0.1; done
echo $udc > $g/UDC
wait $probe
rc=$?
say "STEP watch $rc"; base64 /tmp/watch; say "END"
say "TIMES"; cat /tmp/times; say "END"
say "DMESG"; dmesg | grep -i -E 'usb|gadget|storage' | tail -n 40; say "END"
finish
