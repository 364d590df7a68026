// Our helper library (libZRUtil.so, ZRUtil.dll on Windows): the INI access
// both programs use, plus the terminal maker's other utility entry points.
//
// All texts are zero-terminated; "A" functions take the system's narrow code
// page (UTF-8 on Linux, the ANSI code page on Windows), "W" functions wide
// texts. The profile functions read and write a file in the encoding it is
// saved in (ANSI, UTF-8 with or without a byte-order mark) and keep it. Every entry point accepts null
// pointers and short buffers without crashing: it then does nothing and
// returns 0 (counts) or -1 (status results).
#pragma once

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ZRUTIL_BUILD)
#define ZRUTIL_API __declspec(dllexport)
#elif defined(_WIN32)
#define ZRUTIL_API
#else
#define ZRUTIL_API __attribute__((visibility("default")))
#endif

// Text conversion; the result counts the characters written, terminator
// included; 0 when a pointer is null or the output does not fit.
ZRUTIL_API int ZRUtil_AnsiToUnicode(const char* src, wchar_t* dst, int dstChars);
ZRUTIL_API int ZRUtil_UnicodeToAnsi(const wchar_t* src, char* dst, int dstBytes);

// Profile functions. GetIniString copies the value (or the default, or the
// empty text) cut to *size - 1 characters and terminated; *size receives the
// count copied, which the function also returns. A file name without a folder
// is taken from the current folder.
ZRUTIL_API uint32_t ZRUtil_GetIniStringA(const char* section, const char* key, const char* def, char* buf,
                                         uint32_t* size, const char* file);
ZRUTIL_API uint32_t ZRUtil_GetIniStringW(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                                         wchar_t* buf, uint32_t* size, const wchar_t* file);
// 0 when written, else an errno value.
ZRUTIL_API int ZRUtil_WriteIniStringA(const char* section, const char* key, const char* value, const char* file);
ZRUTIL_API int ZRUtil_WriteIniStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                      const wchar_t* file);
// Several values in one write of the whole file, so that a power failure
// leaves all of them or none: `entries` holds `count` triples section, key,
// value. 0 when written, else an errno value (then none is). Not among the
// entry points every helper library has: looked up on its own.
ZRUTIL_API int ZRUtil_WriteIniStringsA(const char* const* entries, uint32_t count, const char* file);
// How the file is saved: 0 ANSI, 1 UTF-8, 2 UTF-8 with a byte-order mark,
// 3 UTF-16 (which no profile function here reads or writes: reads give the
// default, writes EILSEQ); -1 when it cannot be read. A value that the
// file's encoding cannot hold (a Chinese name in an ANSI file of code page
// 1252) is not written: ERANGE. Not among the entry points every helper
// library has: looked up on its own.
ZRUTIL_API int ZRUtil_GetIniEncodingA(const char* file);
// The value's leading decimal digits (blanks before them skipped, anything
// after ignored, saturating at 4294967295); the default otherwise.
ZRUTIL_API uint32_t ZRUtil_GetIniUIntA(const char* section, const char* key, uint32_t def, const char* file);
ZRUTIL_API uint32_t ZRUtil_GetIniUIntW(const wchar_t* section, const wchar_t* key, uint32_t def,
                                       const wchar_t* file);
ZRUTIL_API int ZRUtil_WriteIniUIntA(const char* section, const char* key, uint32_t value, const char* file);
ZRUTIL_API int ZRUtil_WriteIniUIntW(const wchar_t* section, const wchar_t* key, uint32_t value,
                                    const wchar_t* file);
// Key names of a section, each terminated, the list ended by a second
// terminator; returns the characters used without the final terminator.
// Names that do not fit whole are left out.
ZRUTIL_API uint32_t ZRUtil_GetIniKeyNamesA(const char* section, char* buf, uint32_t size, const char* file);
ZRUTIL_API uint32_t ZRUtil_GetIniKeyNamesW(const wchar_t* section, wchar_t* buf, uint32_t size,
                                           const wchar_t* file);

// One trace line.
ZRUTIL_API void ZRUtil_DebugTraceA(const char* text);
ZRUTIL_API void ZRUtil_DebugTraceW(const wchar_t* text);

// Reverses the order of `length` bytes in place.
ZRUTIL_API void ZRUtil_SwapBytes(void* data, uint32_t length);

// Bytes to upper-case hexadecimal text and back; characters or bytes
// written, -1 when the output does not fit or the text is not hexadecimal.
ZRUTIL_API int ZRUtil_AnsiToHexA(const unsigned char* data, uint32_t length, char* out, uint32_t outSize);
ZRUTIL_API int ZRUtil_AnsiToHexW(const unsigned char* data, uint32_t length, wchar_t* out, uint32_t outSize);
ZRUTIL_API int ZRUtil_HexToAnsiA(const char* hex, unsigned char* out, uint32_t outSize);
ZRUTIL_API int ZRUtil_HexToAnsiW(const wchar_t* hex, unsigned char* out, uint32_t outSize);

// The folder configuration files are read from (the current folder, with a
// trailing '/'); characters written, 0 when it does not fit.
ZRUTIL_API uint32_t ZRUtil_GetConfigPathA(char* buf, uint32_t size);
ZRUTIL_API uint32_t ZRUtil_GetConfigPathW(wchar_t* buf, uint32_t size);

// Not supported on this platform (no language packs, no display-text
// tables): the buffer is made empty and 0 is returned.
ZRUTIL_API uint32_t ZRUtil_GetCurrentLanguagePathA(char* buf, uint32_t size);
ZRUTIL_API uint32_t ZRUtil_GetCurrentLanguagePathW(wchar_t* buf, uint32_t size);
ZRUTIL_API uint32_t ZRUtil_GetDisplayTextA(const char* id, char* buf, uint32_t size);
ZRUTIL_API uint32_t ZRUtil_GetDisplayTextW(const wchar_t* id, wchar_t* buf, uint32_t size);

// A random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 bytes with
// the terminator); 0 on success, -1 when the buffer is too small.
ZRUTIL_API int ZRUtil_CreateGUIDA(char* buf, uint32_t size);
ZRUTIL_API int ZRUtil_CreateGUIDW(wchar_t* buf, uint32_t size);

// Kernel version as major * 100 + minor; its text ("Linux 6.1.0"), characters
// written.
ZRUTIL_API uint32_t ZRUtil_GetOSVerCode(void);
ZRUTIL_API uint32_t ZRUtil_GetOSVersionA(char* buf, uint32_t size);
ZRUTIL_API uint32_t ZRUtil_GetOSVersionW(wchar_t* buf, uint32_t size);

// Not supported: there is no browser cipher strength to report; returns 0.
ZRUTIL_API uint32_t ZRUtil_GetIEBitlenA(void);
ZRUTIL_API uint32_t ZRUtil_GetIEBitlenW(void);

// Not supported: widening a file's access rights is left to the
// administrator; returns -1 and changes nothing.
ZRUTIL_API int ZRUtil_AddAccessFileA(const char* path);
ZRUTIL_API int ZRUtil_AddAccessFileW(const wchar_t* path);

#ifdef __cplusplus
}
#endif
