// WinINet's errors in the words the Linux fetch uses for the same cause, so
// an event log reads the same on both.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// `call` names the WinINet call that failed, for errors without words of
// their own ("HttpSendRequest (error 12152)").
std::string WinInetCause(const char* call, DWORD error);

}  // namespace platform
