# Sourced first by the scripts that start Wine (". wine-steady.sh" with the
# caller's arguments): runs the caller again with the address space laid out
# without randomisation, unless it already is. Debian's Wine has no
# preloader to keep its fixed addresses free, and a randomised heap of the
# loader now and then lies where Wine maps the shared user data: the program
# then dies before its first line ("failed to map the shared user data:
# c0000018"; seen 2 times in 6,400 starts, none in 6,400 with this).
if [ -z "${BRENLOW_WINE_STEADY:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export BRENLOW_WINE_STEADY=1
  exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
