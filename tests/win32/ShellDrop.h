// A drop on a window as the shell makes it: an HDROP of one path, posted as
// WM_DROPFILES (the window frees it with DragFinish).
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>

namespace brenlow::test::win32 {

inline void PostDrop(HWND window, const std::wstring& path) {
  const SIZE_T bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(),
              (path.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

}  // namespace brenlow::test::win32
