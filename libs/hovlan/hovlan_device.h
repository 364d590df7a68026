// What each platform's USB device library provides to the entry table.
#pragma once

namespace hovlan {
// Entry 1: (drive, &handle, flags) -> 0 when open.
int Open(const char* drive, void** handle, int flags);
// Entry 10: the handle's close.
int Close(void* handle);
}  // namespace hovlan
