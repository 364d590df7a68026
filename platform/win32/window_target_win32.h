// A window as the target of a hound's records: each record posted with the
// window's message, wParam 0, lParam the record's address. From a
// successful post on, the record is the window's, which releases it (delete)
// after its handler; a failed post leaves it with the hound.
#pragma once

#include <windows.h>

#include "window_target.h"

namespace platform {

class Win32WindowTarget : public IDevInfoTarget {
 public:
  explicit Win32WindowTarget(HWND window) : m_window(window) {}
  bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) override;

 private:
  HWND m_window;
};

}  // namespace platform
