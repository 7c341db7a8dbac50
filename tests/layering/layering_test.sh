#!/usr/bin/env bash
# The house rules that a compiler cannot see, checked on the sources:
#  - the core builds anywhere: no Qt, RtMidi, JACK, ALSA, POSIX or
#    compiler-specific header or built-in under src/core;
#  - the unit emulator is an independent peer: nothing from src/.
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

hits=$(grep -rnE '#[[:space:]]*include[[:space:]]*"(core|midi|cli|gui|platform)/' tools/unit-emulator || true)
[ -z "$hits" ] || report "the unit emulator includes product code" "$hits"
hits=$(grep -nE 'brenlow_(core|midi|cli|gui|platform)' tools/unit-emulator/CMakeLists.txt || true)
[ -z "$hits" ] || report "the unit emulator links product code" "$hits"

[ "$bad" = 0 ] && echo "layering: core and emulator keep to their rooms"
exit "$bad"
