#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its tests need (the
# "windows" group of scripts/setup.sh), the Linux build's, whose
# brenlow-cli the Windows one is compared with, and the VM's (its ALSA
# scenarios).
exec bash "$(dirname "$0")/setup.sh" build windows vm
