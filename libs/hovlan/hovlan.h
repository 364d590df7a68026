// Our USB device library (libHovlan.so, Hovlan.dll on Windows): a table of
// device operations. Entry 1 opens a device by its drive text (a device node
// relative to the system root): (drive, &handle, flags) -> 0 when open.
// Entry 10 closes a handle. Every other entry answers -1: not supported.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(HOVLAN_BUILD)
#define HOVLAN_API __declspec(dllexport)
#elif defined(_WIN32)
#define HOVLAN_API
#else
#define HOVLAN_API __attribute__((visibility("default")))
#endif

typedef int (*USB_Function)(void);
typedef int (*USB_OpenFunction)(const char* drive, void** handle, int flags);
typedef int (*USB_CloseFunction)(void* handle);

inline constexpr int kUsbFunctionCount = 16;
inline constexpr int kUsbOpenEntry = 1;
inline constexpr int kUsbCloseEntry = 10;

// Sets *table to the library's table of kUsbFunctionCount entries; 0.
HOVLAN_API int USB_GetFunList(void*** table);

#ifdef __cplusplus
}
#endif
