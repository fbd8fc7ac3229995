#!/usr/bin/env bash
# The card commands of pendrel-cli against a real kernel USB stack: a QEMU guest serves a blank
# card image through the Linux mass-storage gadget (dummy_hcd) with the adapter's ids, and runs
# the same steps as a host run over the emulated adapter. Listings, check results and the
# exported archive must agree; the guest also unplugs and replugs the gadget under a device watch.
#
#   run-vm-test.sh PENDREL_CLI ADAPTER_PROBE
# Exit status 0 passed, 1 failed, 77 skipped (no qemu-system-x86, linux-image-amd64,
# busybox-static, cpio or udev; scripts/install-deps installs them for CI or with PENDREL_VM_TEST=1).
set -euo pipefail

cli=$(readlink -f "$1")
probe=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "vm test skipped: $*"; exit 77; }
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64"
command -v cpio >/dev/null || skip "no cpio"
busybox=/bin/busybox
file_is_static() { ! LC_ALL=C ldd "$1" >/dev/null 2>&1; }
[ -x $busybox ] && file_is_static $busybox || skip "no static busybox"
kernel=""
for k in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    v=${k#/boot/vmlinuz-}
    [ -r "$k" ] && compgen -G "/lib/modules/$v/kernel/drivers/usb/gadget/udc/dummy_hcd.ko*" >/dev/null &&
        kernel=$k && version=$v
done
[ -n "$kernel" ] || skip "no readable kernel with dummy_hcd under /boot"
# libusb hears of devices arriving and leaving from udev, as on a desktop.
udevadm=$(command -v udevadm || true)
[ -n "$udevadm" ] || skip "no udevadm (udev)"

work=$(mktemp -d "${TMPDIR:-/tmp}/pendrel-vm.XXXXXX")
# PENDREL_VM_KEEP=1 keeps the folder (guest tree, console log, outputs) for a look afterwards.
if [ "${PENDREL_VM_KEEP:-}" = 1 ]; then echo "vm: keeping $work"; else trap 'rm -rf "$work"' EXIT; fi
root=$work/root
mkdir -p "$root"/{bin,modules,pendrel,work,proc,sys,dev}
log() { echo "vm: $*"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
started=$(date +%s.%N)

# The kernel as an uncompressed ELF boots without the decompressor's seconds under emulation.
boot=$kernel
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel" | head -n 1 | cut -d: -f1 || true)
if [ -n "$offset" ]; then
    tail -c +$((offset + 1)) "$kernel" | xz -dc > "$work/vmlinux" 2>/dev/null || true
    [ -s "$work/vmlinux" ] && [ "$(head -c 4 "$work/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ] &&
        boot=$work/vmlinux
fi

cp $busybox "$root/bin/busybox"
modules=/lib/modules/$version/kernel
for m in drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/gadget/udc/udc-core \
         drivers/usb/gadget/udc/dummy_hcd fs/configfs/configfs drivers/usb/gadget/libcomposite \
         drivers/usb/gadget/function/usb_f_mass_storage; do
    src=$(ls $modules/$m.ko* | head -n 1)
    case $src in
        *.ko) cp "$src" "$root/modules/" ;;
        *.ko.xz) xz -dc "$src" > "$root/modules/$(basename "$m").ko" ;;
        *.ko.zst) zstd -qdc "$src" > "$root/modules/$(basename "$m").ko" ;;
        *) echo "vm: cannot read module $src"; exit 1 ;;
    esac
done
cp "$cli" "$root/pendrel/pendrel-cli"
cp "$probe" "$root/pendrel/pendrel-adapter-probe"
cp "$udevadm" "$root/bin/udevadm"
ln -s udevadm "$root/bin/systemd-udevd"
for lib in $( (ldd "$cli"; ldd "$probe"; ldd "$udevadm") | awk '/=>/ && $3 ~ /^\// {print $3} /^\t\/[^ ]+ \(/ {print $1}' | sort -u); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
cp "$here/guest-init.sh" "$root/init"
chmod +x "$root/init"

# The host side: a blank card, an archive exported from the demo card, and the reference run.
cd "$work"
"$cli" image create blank.img >/dev/null
"$cli" image demo demo.img >/dev/null
save=$("$cli" --image demo.img card list --tsv 2>/dev/null | awk -F'\t' '$1 == "save" {print $2 "\t" $3; exit}')
title=${save%%$'\t'*}
folder=${save#*$'\t'}
"$cli" --image demo.img card export "$title" "$folder" source.zip 2>/dev/null
cp source.zip "$root/work/source.zip"
cp blank.img "$root/card.img"
cat > steps <<STEPS
info-blank card info
format card format --yes
info card info
import card import source.zip --yes
list card list --tsv
export card export $title $folder exported.zip
check card check
info-after card info
=abandon
check-again card check
=swap
list-again card list --tsv
=pull
check-replugged card check
=pull-write
check-rewritten card check
list-rewritten card list --tsv
=user card info
=busy card info
STEPS
cp steps "$root/steps"

mkdir -p host
cp blank.img host/card.img
cp source.zip host/source.zip
while read -r name args; do
    case $name in =*) continue ;; esac
    eval "set -- $args"
    rc=0
    (cd host && "$cli" --image card.img "$@" > "../host.$name.out" 2> "../host.$name.err") || rc=$?
    echo $rc > "host.$name.rc"
done < steps

(cd "$root" && find . | cpio -o -H newc --quiet) > initramfs.cpio
prepared=$(date +%s.%N)
log "guest prepared in $(seconds "$started" "$prepared") s ($(du -m initramfs.cpio | cut -f1) MB initramfs)"

status=0
timeout 240 qemu-system-x86_64 -nodefaults -display none -no-reboot -m 1024 \
    -kernel "$boot" -initrd initramfs.cpio \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
    -serial file:console.log -serial file:results.log -monitor none < /dev/null || status=$?
booted=$(date +%s.%N)
log "guest ran in $(seconds "$prepared" "$booted") s (qemu status $status)"
tr -d '\r' < results.log > results.txt

# Sections of the results: "@@STEP name rc" then base64 until "@@END".
section() { awk -v head="$1" '$0 == head {on = 1; next} on && $0 == "@@END" {exit} on {print}' results.txt; }
failed=0
fail() { echo "vm: FAIL $*"; failed=1; }
if ! grep -q '^@@DONE$' results.txt; then
    fail "the guest did not finish; console and results:"
    tail -n 40 console.log
    tail -n 40 results.txt
    exit 1
fi
grep '^@@FATAL\|^@@NOTE' results.txt || true

# The tool's own messages on stderr (the keyring notice of a guest without a desktop aside).
messages() { grep '^pendrel-cli:' || true; }
while read -r name args; do
    line=$(grep "^@@STEP $name " results.txt || true)
    [ -n "$line" ] || { fail "$name: no result from the guest"; continue; }
    rc=${line##* }
    section "$line" | base64 -d > "guest.$name.out"
    section "@@ERR $name" | messages > "guest.$name.msg"
    case $name in
        =abandon)
            [ "$rc" = 0 ] || { fail "could not leave a read half done: $(cat "guest.$name.out")"; continue; }
            log "$(cat "guest.$name.out")" ;;
        =user)
            # Without the udev rule the device node is root's: the tool says how to allow it.
            section "@@ERR $name" > "guest.$name.err"
            if [ "$rc" = 1 ] && grep -q 'not allowed' "guest.$name.err" && grep -q '70-pendrel-adapter.rules' "guest.$name.err"; then
                log "as a user without access: status 1 and the notice about the udev rule"
            else
                fail "as a user without access: status $rc, messages:"
                cat "guest.$name.err"
            fi ;;
        =busy)
            # The holder's claim on the interface turns the second program away; its reads go on.
            if [ "$rc" = 1 ] && grep -q '^holder ok$' "guest.$name.out" && grep -q 'cannot be read' "guest.$name.msg"; then
                log "while another program holds the adapter: status 1; the holder: $(grep held: "guest.$name.out")"
            else
                fail "while another program holds the adapter: status $rc"
                cat "guest.$name.out" "guest.$name.msg"
            fi ;;
        =pull | =pull-write)
            if [ "$rc" = 0 ]; then
                log "$(grep pulled "guest.$name.out")"
            else
                fail "pulling the adapter during a $([ "$name" = =pull ] && echo read || echo write):"
                cat "guest.$name.out"
            fi ;;
        =swap)
            if [ "$rc" = 0 ] && grep -q 'open=1 blocks=16384 block_size=512 ' "guest.$name.out"; then
                log "card swapped: $(tr '\n' ' ' < "guest.$name.out")"
            else
                fail "the adapter did not answer after a card swap:"
                cat "guest.$name.out"
            fi ;;
        *)
            want=$(cat "host.$name.rc")
            messages < "host.$name.err" > "host.$name.msg"
            # A listing ends in the folders' stamps on the card: when each side imported the save.
            case "$name" in list*)
                for side in host guest; do
                    cut -f1-6 "$side.$name.out" > "$side.$name.cut" && mv "$side.$name.cut" "$side.$name.out"
                done ;;
            esac
            if [ "$rc" != "$want" ]; then
                fail "$name ($args): exit status $rc in the guest, $want on the emulated adapter"
                section "@@ERR $name"
            elif ! cmp -s "guest.$name.out" "host.$name.out" || ! cmp -s "guest.$name.msg" "host.$name.msg"; then
                fail "$name ($args): output differs from the emulated adapter"
                diff "host.$name.out" "guest.$name.out" || true
                diff "host.$name.msg" "guest.$name.msg" || true
            else
                log "$name: status $rc, same output as on the emulated adapter"
            fi ;;
    esac
done < steps

# The exported archive: same entries with the same contents (times may differ between runs).
section "@@FILE exported.zip" | base64 -d > guest.exported.zip
if [ ! -s guest.exported.zip ] || [ ! -s host/exported.zip ]; then
    fail "no exported archive to compare"
elif ! python3 - host/exported.zip guest.exported.zip <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
entries = lambda z: [(i.filename, z.read(i)) for i in z.infolist()]
ea, eb = entries(a), entries(b)
if [n for n, _ in ea] != [n for n, _ in eb]:
    print("entries differ:", [n for n, _ in ea], [n for n, _ in eb]); sys.exit(1)
diff = [n for (n, x), (_, y) in zip(ea, eb) if x != y]
if diff:
    print("contents differ:", diff); sys.exit(1)
print("vm: exported archive: %d entries, same contents as on the emulated adapter" % len(ea))
PY
then
    fail "the exported archive differs"
fi

watch=$(grep '^@@STEP watch ' results.txt || true)
section "${watch:-@@STEP watch}" | base64 -d > guest.watch.out || true
if [ "${watch##* }" != 0 ]; then
    fail "device watch (status ${watch##* }):"
    cat guest.watch.out
else
    log "device watch: $(tr '\n' ' ' < guest.watch.out)"
fi

if [ $failed -ne 0 ]; then
    section "@@DMESG"
    exit 1
fi
log "passed in $(seconds "$started" "$(date +%s.%N)") s"
