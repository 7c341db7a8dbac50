// What a command-line program needs from the system around it: its arguments,
// its console, and a word when the user or the system asks it to stop. One
// implementation per system (posix/, win32/); CMake picks the room.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brenlow::platform {

// The arguments after the program's name, in UTF-8 whatever the system's
// own encoding of the command line.
std::vector<std::string> Arguments(int argc, char** argv);

// Call first, before anything opens a file: a standard stream the program
// was started without (`>&-`) is given a stand-in that refuses its use, so
// the next file opened (a library's database) never becomes standard output
// or error by accident, and our writes to a closed stream fail and count as
// lost output.
void GuardStandardStreams();

// Sets standard output and error up for UTF-8 text (and, on a console that
// needs it, for the escape sequences a progress bar redraws with). A reader
// that goes away (`| head`) then makes the next write fail, never ends the
// program: an update ends through its normal path with its ports closed (a
// JACK client that vanishes unclosed stalls the server), and the lost
// output counts as a write error.
void PrepareConsole();

// Ends the program at once with `status`, from any thread, without the exit
// handlers (other threads may still use what they would tear down); the
// console is put back as PrepareConsole found it.
[[noreturn]] void LeaveNow(int status);

// Whether standard error is a terminal (a progress bar can be drawn there).
bool StderrIsTerminal();

// The width of the terminal on standard error in columns; 0 when it does not say.
int StderrColumns();

// From now on the program notices being stopped (SIGSTOP, Ctrl+Z) and
// continued. Call once, before any other thread starts.
void WatchForStops();
// True when the program was continued after a stop since the last call (and
// WatchForStops was called); false where a program cannot be stopped so.
bool ResumedSinceAsked();

// From now on, a request to stop (Ctrl+C and the like, or the system ending
// the program) calls `onStop` on a thread of its own with the number of the
// POSIX signal it stands for (2 interrupt, 1 hang-up, 15 terminate), for the
// numbers in `numbers`; the program's exit status for it is 128 + that
// number. Call once, before any other thread starts.
void OnStopRequest(const std::vector<int>& numbers, std::function<void(int number)> onStop);

}  // namespace brenlow::platform
