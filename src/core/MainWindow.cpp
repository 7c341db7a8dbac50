/*
 * The release store and acquire load make a window's setup before registration visible to threads
 * that fetch it.
 */
#include "core/MainWindow.h"

#include <atomic>

namespace brenlow {

namespace {
std::atomic<IMainWindow*> g_mainWindow{nullptr};
}

void SetMainWindow(IMainWindow* window) { g_mainWindow.store(window, std::memory_order_release); }

IMainWindow* GetMainWindow() { return g_mainWindow.load(std::memory_order_acquire); }

}  // namespace brenlow
