# Cross-building the Windows programs on Debian: mingw-w64's GCC with the
# -posix thread model (the -win32 one has no std::thread or std::mutex), every
# program one static .exe, the tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRENLOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENLOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENLOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENLOW_MINGW_TRIPLE}-windres)

# Headers and libraries from the mingw tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BRENLOW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static a program needs libstdc++, libgcc and winpthread DLLs beside
# it, and without them it exits 53 before main, saying nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and GoogleTest's discovery) run under Wine, through a wrapper
# that keeps a wineserver warm and Wine's own chatter off the output.
get_filename_component(_brenlow_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_brenlow_root}/scripts/wine-run.sh")
