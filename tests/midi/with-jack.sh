#!/usr/bin/env bash
# with-jack.sh TAG -- CMD...
# Runs CMD over a private JACK dummy server of its own. The server's name
# carries the tag and this shell's process id, so ctest entries running at once,
# or two build trees testing at once, never share or stop each other's server.
set -euo pipefail
tag=$1
shift
[ "${1:-}" = "--" ] && shift
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../scripts/jack-dummy.sh" run "brenlow-$tag-$$" -- "$@"
