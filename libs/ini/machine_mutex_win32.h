// Named mutexes that hold across the whole machine: every session, every
// user, elevated or not. Header-only: the helper library's INI writers use
// it too, and that library stands apart from the platform layer.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <string>

namespace platform::win32 {

enum class MutexOutcome {
  kCreated,        // ours, new
  kExisted,        // opened: another process made it
  kHeldElsewhere,  // exists, but its maker's access list keeps us out
  kFailed,         // none could be had for another reason
};

// What CreateMutex's result and last error say. Access denied means the
// mutex exists and was made by a holder we may not open (an elevated
// program, another user): it is held, not absent.
inline MutexOutcome ClassifyCreateMutex(HANDLE handle, DWORD error) {
  if (handle) return error == ERROR_ALREADY_EXISTS ? MutexOutcome::kExisted : MutexOutcome::kCreated;
  return error == ERROR_ACCESS_DENIED ? MutexOutcome::kHeldElsewhere : MutexOutcome::kFailed;
}

// "Global\<name>", open to every signed-in user, the system and
// administrators, so a second program of any user sees it.
inline HANDLE CreateMachineMutex(const std::string& name, MutexOutcome& outcome) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // AU: authenticated users (MUTEX_ALL_ACCESS), SY: system, BA: administrators.
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x001F0001;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)",
                                                             SDDL_REVISION_1, &descriptor, nullptr))
    attributes.lpSecurityDescriptor = descriptor;
  const std::string full = "Global\\" + name;
  HANDLE handle = ::CreateMutexA(&attributes, FALSE, full.c_str());
  const DWORD error = ::GetLastError();
  if (descriptor) ::LocalFree(descriptor);
  outcome = ClassifyCreateMutex(handle, error);
  if (outcome == MutexOutcome::kHeldElsewhere) {
    // Made by an older program with a narrower list: waiting on it may
    // still be allowed.
    handle = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, full.c_str());
    if (handle) outcome = MutexOutcome::kExisted;
  }
  ::SetLastError(error);
  return handle;
}

}  // namespace platform::win32
