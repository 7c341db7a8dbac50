#!/usr/bin/env bash
# A USB MIDI unit with no hardware: the kernel's USB MIDI gadget function
# (usb_f_midi) on a software USB controller and cable (dummy_hcd), seen by
# the computer through snd-usb-audio, the class driver of every
# class-compliant USB MIDI device. Root only; scripts/alsa-vm.sh --usb loads
# the modules (dummy_hcd num=2: two controllers, for two units at once).
#
#   scripts/usb-unit.sh plug NAME PRODUCT [UDC]   plug the unit NAME in
#   scripts/usb-unit.sh power NAME PRODUCT [UDC]  the unit on, its cable not in
#   scripts/usb-unit.sh connect NAME              the cable in (after power)
#   scripts/usb-unit.sh unplug NAME               pull it out (a USB disconnect)
#   scripts/usb-unit.sh raw NAME                  its raw MIDI device
#
# plug makes the gadget NAME (once), names it PRODUCT (the computer then
# shows the port "PRODUCT MIDI 1"), binds it to the controller UDC
# [dummy_udc.0] and waits until both sides are there; it prints the unit's
# side, the raw device a unit program reads and writes (/dev/snd/midiC<n>D0).
# Plugged in again after unplug, under the same or another PRODUCT, the unit
# is enumerated anew: card and client numbers may change, as when a real unit
# restarts into its loader.
# power and connect split plug in two, for a unit program that must listen
# before the computer can send (a real unit's firmware runs before its
# enumeration ends): power plugs the unit in with the computer's USB bus
# told to authorize no new device, so no driver takes it, and gives the raw
# device; connect authorizes it and waits until the computer's side is there.
set -euo pipefail

gadgets=/sys/kernel/config/usb_gadget
fail() { echo "usb-unit: $*" >&2; exit 1; }

configfs() {
  [ -d "$gadgets" ] && return
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config ||
    fail "cannot mount configfs"
  [ -d "$gadgets" ] || fail "no $gadgets: load libcomposite (scripts/alsa-vm.sh --usb)"
}

# The unit's side is the gadget's own sound card, found by the card id the
# gadget was given (its name).
raw_device() {
  local link card
  link=$(readlink "/proc/asound/$1" 2>/dev/null) || return 1
  card=${link#card}
  [ -c "/dev/snd/midiC${card}D0" ] || return 1
  echo "/dev/snd/midiC${card}D0"
}

# until SECONDS COMMAND...: polls COMMAND until it succeeds.
until_true() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

host_port_listed() { grep -q "$1" /proc/asound/cards 2>/dev/null; }

# The computer's USB bus (usbN) that the controller UDC (dummy_udc.K) is
# plugged into: its root hub's serial is dummy_hcd.K.
host_bus() {
  local hub
  for hub in /sys/bus/usb/devices/usb*; do
    [ "$(cat "$hub/serial" 2>/dev/null)" = "dummy_hcd.${1#dummy_udc.}" ] && { basename "$hub"; return 0; }
  done
  return 1
}

# bind PRODUCT UDC: the gadget $g made (once), named PRODUCT and bound.
bind() {
  local product=$1 udc=$2
  [ -n "$product" ] || fail "$cmd needs a PRODUCT name"
  configfs
  [ -e "/sys/class/udc/$udc" ] || fail "no USB controller $udc (dummy_hcd loaded?)"
  if [ ! -d "$g" ]; then
    mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/midi.usb0"
    echo 0x1d6b >"$g/idVendor"   # the Linux Foundation's, as its gadgets use
    echo 0x0104 >"$g/idProduct"
    echo "$name" >"$g/functions/midi.usb0/id"
    echo 1 >"$g/functions/midi.usb0/in_ports"
    echo 1 >"$g/functions/midi.usb0/out_ports"
    ln -s "$g/functions/midi.usb0" "$g/configs/c.1/"
  fi
  [ -z "$(cat "$g/UDC")" ] || fail "$name is plugged in already"
  echo "$product" >"$g/strings/0x409/product"
  mkdir -p /run/usb-unit && echo "$product" >"/run/usb-unit/$name"
  echo "$udc" >"$g/UDC"
}

wait_both_sides() {
  local product; product=$(cat "/run/usb-unit/$name" 2>/dev/null) || product=
  until_true 20 raw_device "$name" >/dev/null || fail "$name: the unit's raw device did not appear"
  # The computer's side: snd-usb-audio names its card after the product.
  until_true 20 host_port_listed "USB-Audio - $product" ||
    fail "$name: the computer did not see '$product'"
}

cmd=${1:-}
name=${2:-}
[ -n "$cmd" ] && [ -n "$name" ] ||
  fail "usage: usb-unit.sh plug|power NAME PRODUCT [UDC] | connect|unplug|raw NAME"
[[ $name =~ ^[A-Za-z0-9_]{1,15}$ ]] || fail "NAME is letters, digits and _, up to 15 (it is the card id)"
g=$gadgets/$name
case $cmd in
  plug)
    bind "${3:-}" "${4:-dummy_udc.0}"
    wait_both_sides
    raw_device "$name"
    ;;
  power)
    udc=${4:-dummy_udc.0}
    bus=$(host_bus "$udc") || fail "no host controller for $udc"
    # The computer enumerates the unit but binds no driver to it yet.
    echo 0 >"/sys/bus/usb/devices/$bus/authorized_default"
    bind "${3:-}" "$udc"
    until_true 20 test -e "/sys/bus/usb/devices/${bus#usb}-1" || fail "$name: not enumerated"
    echo 1 >"/sys/bus/usb/devices/$bus/authorized_default"
    until_true 20 raw_device "$name" >/dev/null || fail "$name: the unit's raw device did not appear"
    raw_device "$name"
    ;;
  connect)
    udc=$(cat "$g/UDC" 2>/dev/null) && [ -n "$udc" ] || fail "$name is not powered (usb-unit.sh power)"
    bus=$(host_bus "$udc") || fail "no host controller for $udc"
    echo 1 >"/sys/bus/usb/devices/${bus#usb}-1/authorized"
    wait_both_sides
    ;;
  unplug)
    [ -d "$g" ] || fail "no unit $name"
    echo "" >"$g/UDC"
    ;;
  raw)
    raw_device "$name" || fail "$name is not plugged in"
    ;;
  *) fail "unknown command $cmd" ;;
esac
