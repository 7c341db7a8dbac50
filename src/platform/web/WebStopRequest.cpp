// platform/Process.h's requests to stop in WebAssembly: there are no threads
// to take signals on, and nothing of ours runs while the code is busy, so the
// runtime keeps its own handling. Under node a signal ends the process as it
// ends ours natively (status 128 + its number to the shell); a page is never
// asked to stop, it is closed.
#include "platform/Process.h"

namespace brenlow::platform {

void OnStopRequest(const std::vector<int>&, std::function<void(int)>) {}

}  // namespace brenlow::platform
