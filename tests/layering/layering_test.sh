#!/usr/bin/env bash
# The house rules that a compiler cannot see, checked on the sources:
#  - the core builds anywhere: no Qt, RtMidi, JACK, ALSA, POSIX or
#    compiler-specific header or built-in under src/core;
#  - the command-line program reaches the system only through src/platform:
#    no POSIX or Windows header under src/cli;
#  - <mmsystem.h> (whose macros rename our MIDI constants) only in
#    src/midi/winmm/WinMmApi.cpp, and <windows.h> nowhere else in src/midi;
#  - the unit emulator is an independent peer: nothing from src/;
#  - a dialog face decides nothing: it calls none of the engine's deciding
#    functions and lists no folder itself (the dialog model does both).
# Prints each offending line; exits 1 if there is any.
set -u
root=${1:?usage: layering_test.sh SOURCE_DIR}
cd "$root" || exit 2
bad=0
report() { echo "$1:"; printf '%s\n' "$2" | sed 's/^/    /'; bad=1; }

core_forbidden='#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]*|qt[a-z]*/|rtmidi/|RtMidi|jack/|alsa/|unistd\.h|fcntl\.h|sys/|pthread\.h|dlfcn\.h|poll\.h|signal\.h|termios\.h|windows\.h|immintrin\.h|x86intrin\.h|[a-z]*mmintrin\.h|cpuid\.h|intrin\.h|arm_neon\.h)'
hits=$(grep -rnE "$core_forbidden" src/core || true)
[ -z "$hits" ] || report "src/core includes a header of a toolkit, a MIDI system, the platform or a compiler" "$hits"
hits=$(grep -rnE '__builtin_|__attribute__|_mm[0-9]*_|__asm|#[[:space:]]*pragma[[:space:]]+(GCC|clang)' src/core || true)
[ -z "$hits" ] || report "src/core uses a compiler-specific built-in" "$hits"

system_headers='#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/|pthread\.h|signal\.h|poll\.h|termios\.h|windows\.h|io\.h|shellapi\.h|mmsystem\.h)'
hits=$(grep -rnE "$system_headers" src/cli || true)
[ -z "$hits" ] || report "src/cli includes a system header (src/platform is the place)" "$hits"
hits=$(grep -rnE '#[[:space:]]*include[[:space:]]*<(mmsystem|windows)\.h>' src/midi | grep -v '^src/midi/winmm/WinMmApi\.cpp:' || true)
[ -z "$hits" ] || report "a MIDI source besides winmm/WinMmApi.cpp sees <windows.h> or <mmsystem.h>" "$hits"

hits=$(grep -rnE '#[[:space:]]*include[[:space:]]*"(core|midi|cli|gui|platform)/' tools/unit-emulator || true)
[ -z "$hits" ] || report "the unit emulator includes product code" "$hits"
hits=$(grep -nE 'brenlow_(core|midi|cli|gui|platform)' tools/unit-emulator/CMakeLists.txt || true)
[ -z "$hits" ] || report "the unit emulator links product code" "$hits"

faces="src/gui"
[ -d src/win32 ] && faces="$faces src/win32"
[ -d src/web ] && faces="$faces src/web"
deciding='((\.|->)(ConfirmAbandon|UpdateLocked|TransferUnderWay|Transferring|StartDownload|ReadyToUpdate|CheckSelections|CheckSelectedFile|OnSelchange(MidiOut|MidiIn|File)|DispatchDeviceMessage|OnUpdateFirmware)\(|\b(DeviceChoice|ListHexFiles|opendir|readdir|FindFirstFileExW?)\b)'
hits=$(grep -rnE "$deciding" $faces || true)
[ -z "$hits" ] || report "a dialog face makes a decision of the dialog model's" "$hits"

[ "$bad" = 0 ] && echo "layering: core and emulator keep to their rooms"
exit "$bad"
