/*
 * Posts a record's address to a window and gives up ownership only once the post has succeeded.
 */
#include "window_target_win32.h"

#include "window_target.h"

namespace platform {

bool Win32WindowTarget::PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) {
  if (!::PostMessageW(m_window, msg, 0, reinterpret_cast<LPARAM>(info.get()))) return false;
  info.release();  // the window's now
  return true;
}

}  // namespace platform
