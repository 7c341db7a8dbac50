// The application's main window as the MIDI driver's thread sees it: the one
// place a device event can be posted to. Posting must be safe from any thread.
#pragma once

#include <cstdint>

namespace brenlow {

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Queues the window message for the owning thread and returns at once.
  // (Not named PostMessage: <windows.h> makes that a macro.)
  virtual void PostWindowMessage(unsigned int msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Registers (or, with nullptr, removes) the main window. Remove it only after
// the MIDI ports are closed, so no callback can still be posting to it.
void SetMainWindow(IMainWindow* window);
// The current main window, or nullptr when there is none; safe from any thread.
IMainWindow* GetMainWindow();

}  // namespace brenlow
