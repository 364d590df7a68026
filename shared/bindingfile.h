// DevPath.ini: section and key names, and the readers and the writer that
// both programs use. Everything goes through the bound helper library with
// the bare file name, so both programs reach the file in their own folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text.h"

namespace bindingfile {

inline constexpr char kFileName[] = "DevPath.ini";

inline constexpr char kSectionCounts[] = "COUNTS";
inline constexpr char kKeyDiag[] = "DIAG";
inline constexpr char kKeyAt[] = "AT";
inline constexpr char kKeyZel[] = "Zel";
inline constexpr char kSectionBindingDiag[] = "BINDINGDIAG";
inline constexpr char kSectionBindingAt[] = "BINDINGAT";
inline constexpr char kSectionLocationInfo[] = "LOCATION INFO";

inline constexpr char kSectionDatabase[] = "DATABASE";
inline constexpr char kSectionCos[] = "COS";
inline constexpr const char* kRsaKeys[8] = {"RSA_N", "RSA_E", "RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"};
// [DATABASE] Key: where the station key lives when not in the RSA_ values
// (a pkcs11: URI); the RSA_N and RSA_E values stay for building packages.
inline constexpr char kKeyLocation[] = "Key";
// The terminals' key groups: URLZel-, KEYHASH-, MD5- and NAME- 0 to 4.
inline constexpr int kGroups = 5;
inline constexpr char kUrlKeyPrefix[] = "URLZel-";  // + group digit, in DATABASE
inline constexpr char kMd5KeyPrefix[] = "MD5-";     // + group digit, in COS
inline constexpr char kSha256KeyPrefix[] = "SHA256-";  // + group digit, in COS: beside MD5-, when set
inline constexpr char kFirmwareNamePrefix[] = "NAME-";  // + group digit, in COS: the firmware's label
inline constexpr char kKeyHashPrefix[] = "KEYHASH-";  // + group digit, in DATABASE
// The language the windows, boxes and log pane speak: "en" or "zh-CN"; unset,
// the system's.
inline constexpr char kSectionStation[] = "STATION";
inline constexpr char kLanguageKey[] = "Language";

inline constexpr unsigned kStationSlots = 10;
// The slots' names, as the records name them and the window labels them
// (in the line's language: say::Find("Quenta", kSlotLabels[i])).
inline constexpr const char* kSlotLabels[kStationSlots] = {
    SAY_NOOP("Quenta", "One"), SAY_NOOP("Quenta", "Two"),   SAY_NOOP("Quenta", "Three"), SAY_NOOP("Quenta", "Four"),
    SAY_NOOP("Quenta", "Five"), SAY_NOOP("Quenta", "Six"),  SAY_NOOP("Quenta", "Seven"), SAY_NOOP("Quenta", "Eight"),
    SAY_NOOP("Quenta", "Nine"), SAY_NOOP("Quenta", "Ten")};
// The name of a terminal's AT port: only ports of this name start jobs and
// are bound.
inline constexpr char kAtPortName[] = "Unisoc Usb Serial Port 0";
inline constexpr uint32_t kBindingBufferSize = 260;
inline constexpr uint32_t kValueBufferSize = 1024;

enum class BindMode { kDiag, kAt, kZel };
const char* CountKey(BindMode mode);
const char* BindingSection(BindMode mode);

// Thin calls of the helper library on DevPath.ini. The string reader takes
// no default text: a missing key or file gives the empty text.
std::string ReadString(const char* section, const std::string& key, uint32_t capacity = kValueBufferSize);
// A text people write (a station's or a firmware's name) in UTF-8, as the
// records and windows carry it: read through the wide entry point, so that
// what the system's code page lacks is not lost on the way.
std::string ReadText(const char* section, const std::string& key, uint32_t capacity = kValueBufferSize);
// How DevPath.ini is saved; kUnreadable where it cannot be read or the
// library cannot tell.
enum class FileEncoding { kAnsi, kUtf8, kUtf8Bom, kUtf16, kUnreadable };
FileEncoding ReadFileEncoding();
// "DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8", in the line's
// language where it is shown.
say::Text Utf16Words();
// Reads into the caller's buffer (key material stays out of heap strings).
void ReadStringInto(const char* section, const std::string& key, char* buffer, uint32_t capacity);
uint32_t ReadUInt(const char* section, const char* key, uint32_t def);
int WriteString(const char* section, const std::string& key, const std::string& value);

// The station's start-up reader: COUNTS/AT, then BINDINGAT keys "0" up to
// the count - 1, but never more than the station's ten slots.
struct AtBindings {
  uint32_t countInFile = 0;          // as written, for the trace
  std::vector<std::string> names;    // at most kStationSlots entries
};
AtBindings ReadAtBindings();

// The binding tool's save of one mode.
// kSavedAsUtf16: nothing written, the file is saved as UTF-16 (Utf16Words).
enum class SaveResult { kSaved, kCountWriteFailed, kNothingToSave, kSavedAsUtf16 };
SaveResult WriteBindings(BindMode mode, const std::vector<std::string>& rows);

}  // namespace bindingfile
