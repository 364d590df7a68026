// Our location library (libPorvex.so, "Porvex.dll" on Windows): finds a USB
// device again from its device-interface name. Texts are zero-terminated and
// at most 39 characters; buffers hold 40 bytes. Results: non-zero on success.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(PORVEX_BUILD)
#define PORVEX_API __declspec(dllexport)
#elif defined(_WIN32)
#define PORVEX_API
#else
#define PORVEX_API __attribute__((visibility("default")))
#endif

// The device's USB location ("1-2.3"): the same physical port always gives
// the same text, different ports different texts.
PORVEX_API int QR_GetLocationInfoFromDevicePath(const char* devicePath, char* location);
// The text the USB device library opens the device by: its device node
// relative to the system root ("dev/bus/usb/001/005").
PORVEX_API int QR_GetDriverFromDevicePath(const char* devicePath, char* drive);
// "COM<n>" of the device's first serial interface.
PORVEX_API int QR_GetComPortFromDevicePath(const char* devicePath, char* comPort);

#ifdef __cplusplus
}
#endif
