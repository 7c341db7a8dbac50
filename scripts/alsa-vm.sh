#!/usr/bin/env bash
# Runs a command inside a small virtual machine that has the kernel's ALSA
# sequencer, for tests of the MIDI paths a Linux desktop really takes.
#
#   scripts/alsa-vm.sh [--timeout SECONDS] [--share DIR] [--keep] [--cpu MODEL] [--memory MB] [--usb] -- COMMAND [ARG...]
#
# The VM boots the host's own Debian kernel under software emulation and sees
# the host's root file system read-only (9p) under a throw-away tmpfs overlay,
# so the build's binaries run unchanged at their own paths. Before COMMAND the
# sound modules are loaded: snd-seq-dummy ("Midi Through") and snd-virmidi (a
# virtual raw-MIDI card: sequencer ports for the host, /dev/snd/midiC0D*
# for a unit). COMMAND runs as root in the current directory; its standard
# output and error come back on ours, and its exit status is ours.
#
# --share DIR   DIR (created if missing) is shared read-write at the same path,
#               so the command can leave files for the host to inspect
# --timeout S   the whole VM's run, boot and shutdown included [600]
# --keep        keep the control folder (console log, the command's output)
# --cpu MODEL   qemu's -cpu [max]; Wine needs max,-smap (with SMAP the kernel
#               kills every Wine process)
# --memory MB   the VM's memory [1024]
# --usb         also the kernel's USB MIDI path: a software USB controller and
#               cable (dummy_hcd, two of them), the USB MIDI gadget function and
#               snd-usb-audio, the driver of class-compliant USB MIDI devices;
#               scripts/usb-unit.sh then plugs units in and pulls them out
#
# Exit status: COMMAND's, or 124 when the VM did not end within the timeout,
# 125 when the VM could not be started or ended without reporting one.
# The kernel is the newest /boot/vmlinuz-* with modules, or $BRENLOW_VM_KERNEL.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

timeout=600 share="" keep=0 cpu=max memory=1024 usb=0
while (($#)); do
  case $1 in
    --timeout) timeout=$2; shift 2 ;;
    --share) share=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --cpu) cpu=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --usb) usb=1; shift ;;
    --) shift; break ;;
    *) echo "alsa-vm: unknown option $1 (usage: alsa-vm.sh [--timeout S] [--share DIR] [--keep] [--cpu MODEL] [--memory MB] [--usb] -- COMMAND...)" >&2; exit 125 ;;
  esac
done
(($#)) || { echo "alsa-vm: no command given" >&2; exit 125; }

fail() { echo "alsa-vm: $*" >&2; exit 125; }

for tool in qemu-system-x86_64 cc cpio; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

kernel=${BRENLOW_VM_KERNEL:-}
if [ -z "$kernel" ]; then
  for k in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    if [ -d "/lib/modules/${k#/boot/vmlinuz-}" ]; then kernel=$k; break; fi
  done
fi
[ -n "$kernel" ] && [ -r "$kernel" ] || fail "no readable kernel in /boot with modules in /lib/modules (package linux-image-amd64)"
kver=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$kver
[ -r "$moddir/modules.dep" ] || fail "$moddir/modules.dep is missing"

ctl=$(mktemp -d "${TMPDIR:-/tmp}/alsa-vm.XXXXXX")
ctl=$(cd "$ctl" && pwd -P)
cleanup() {
  if ((keep)); then echo "alsa-vm: kept $ctl" >&2; else rm -rf "$ctl"; fi
}
trap cleanup EXIT
if [ -n "$share" ]; then
  mkdir -p "$share"
  share=$(cd "$share" && pwd -P)
fi

# The initramfs: the init program and the modules it needs to reach the
# host's root, in an order where each comes after those it depends on.
stage=$ctl/initramfs
mkdir -p "$stage/lib"
cc -static -O2 -o "$stage/init" "$here/alsa-vm-init.c" || fail "cannot build the VM's init"
declare -A loaded=()
order=()
add_module() {  # add_module PATH-RELATIVE-TO-MODDIR
  local rel=$1 dep
  [ -n "${loaded[$rel]:-}" ] && return
  loaded[$rel]=1
  local line; line=$(grep -m1 "^$rel:" "$moddir/modules.dep") || fail "module $rel not in modules.dep"
  for dep in ${line#*:}; do add_module "$dep"; done
  order+=("$rel")
}
for m in virtio_pci 9pnet_virtio 9p overlay; do
  rel=$(grep -m1 -E "/$m\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | cut -d: -f1) ||
    fail "the kernel has no module $m"
  add_module "$rel"
done
: >"$stage/modules"
for rel in "${order[@]}"; do
  base=$(basename "$rel")
  case $base in
    *.ko) cp "$moddir/$rel" "$stage/lib/$base" ;;
    *.ko.xz) xz -dc "$moddir/$rel" >"$stage/lib/${base%.xz}"; base=${base%.xz} ;;
    *.ko.zst) zstd -qdc "$moddir/$rel" >"$stage/lib/${base%.zst}"; base=${base%.zst} ;;
    *) fail "unknown module format: $rel" ;;
  esac
  echo "/lib/$base" >>"$stage/modules"
done
{ echo "ctl=$ctl"; [ -z "$share" ] || echo "share=$share"; } >"$stage/vm.conf"
(cd "$stage" && find . -mindepth 1 | cpio -o -H newc --quiet) >"$ctl/initramfs.cpio"

# What the guest runs: load the sound modules, then the command, then leave
# its exit status where the host finds it.
cmd=$(printf '%q ' "$@")
cwd=$(pwd -P)
cat >"$ctl/run.sh" <<EOF
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
: >$(printf %q "$ctl/started")
if ! modprobe -a snd-seq-dummy snd-virmidi 2>$(printf %q "$ctl/stderr"); then
  echo "alsa-vm: the sound modules did not load in the VM" >>$(printf %q "$ctl/stderr")
  echo 125 >$(printf %q "$ctl/rc")
  exit
fi
EOF
if ((usb)); then
  # snd-seq-midi makes each raw card a sequencer client, as a desktop has it.
  cat >>"$ctl/run.sh" <<EOF
if ! { modprobe dummy_hcd num=2 && modprobe -a libcomposite usb_f_midi snd-usb-audio snd-seq-midi &&
       mount -t configfs none /sys/kernel/config; } 2>>$(printf %q "$ctl/stderr"); then
  echo "alsa-vm: the USB modules did not load in the VM" >>$(printf %q "$ctl/stderr")
  echo 125 >$(printf %q "$ctl/rc")
  exit
fi
EOF
fi
cat >>"$ctl/run.sh" <<EOF
{ cd $(printf %q "$cwd") && $cmd; } >$(printf %q "$ctl/stdout") 2>>$(printf %q "$ctl/stderr") </dev/null
echo \$? >$(printf %q "$ctl/rc.new") && mv $(printf %q "$ctl/rc.new") $(printf %q "$ctl/rc")
EOF

virtfs() {  # virtfs TAG PATH [readonly]
  # qemu reads a comma in a value as ",,".
  echo "local,path=${2//,/,,},mount_tag=$1,security_model=none,multidevs=remap${3:+,readonly=on}"
}
qemu_args=(
  -accel tcg -cpu "$cpu" -smp 1 -m "$memory"
  -nodefaults -no-user-config -display none -no-reboot -nic none
  -serial "file:$ctl/console.log" -monitor none
  -kernel "$kernel" -initrd "$ctl/initramfs.cpio"
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init"
  -virtfs "$(virtfs hostroot / readonly)"
  -virtfs "$(virtfs ctl "$ctl")"
)
[ -z "$share" ] || qemu_args+=(-virtfs "$(virtfs share "$share")")

start=$(date +%s.%N)
set +e
timeout --kill-after=10 "$timeout" qemu-system-x86_64 "${qemu_args[@]}" </dev/null 2>"$ctl/qemu.err"
qemu_rc=$?
set -e
end=$(date +%s.%N)

[ -f "$ctl/stdout" ] && cat "$ctl/stdout"
[ -f "$ctl/stderr" ] && cat "$ctl/stderr" >&2

# The guest's files are stamped by the host's clock: boot ends when the
# command's script started.
booted=""
if [ -f "$ctl/started" ]; then
  booted=$(python3 -c 'import os,sys; print("%.1f" % (os.path.getmtime(sys.argv[1]) - float(sys.argv[2])))' \
    "$ctl/started" "$start")
fi
whole=$(python3 -c 'import sys; print("%.1f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$start" "$end")

show_console() {
  echo "alsa-vm: the VM's console (last lines):" >&2
  tail -n 40 "$ctl/console.log" >&2 2>/dev/null || true
  [ -s "$ctl/qemu.err" ] && { echo "alsa-vm: qemu said:" >&2; cat "$ctl/qemu.err" >&2; }
  return 0
}
if ((qemu_rc == 124 || qemu_rc == 137)); then
  echo "alsa-vm: the VM did not end within $timeout s; stopped it (booted: ${booted:-no})" >&2
  show_console
  exit 124
fi
if [ ! -f "$ctl/rc" ]; then
  echo "alsa-vm: the VM ended (qemu exit $qemu_rc) without the command's exit status" >&2
  show_console
  exit 125
fi
rc=$(cat "$ctl/rc")
echo "alsa-vm: kernel $kver, boot ${booted:-?} s, whole VM run ${whole} s, exit status $rc" >&2
exit "$rc"
