/*
 * Reads and writes kFileName through the function pointers in g_ZRUtil, each checked before it is
 * called, so a missing entry point gives an empty, default or error answer. A binding list is
 * stored as a count under kSectionCounts and rows keyed "0", "1" and so on in the mode's own
 * section. WriteBindings lays a list out that way, and ReadAtBindings reads the AT list back,
 * count first.
 */
#include "bindingfile.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>
#include <system_error>

#include "ini_text.h"
#include "system.h"
#include "texts.h"
#include "trace.h"
#include "zrutil_binding.h"

namespace bindingfile {

const char* CountKey(BindMode mode) {
  switch (mode) {
    case BindMode::kDiag: return kKeyDiag;
    case BindMode::kAt: return kKeyAt;
    case BindMode::kZel: return kKeyZel;
  }
  // A value outside the enumerators counts as kDiag; BindingSection falls back the same way, so a
  // count and its rows stay paired.
  return kKeyDiag;
}

const char* BindingSection(BindMode mode) {
  switch (mode) {
    case BindMode::kDiag: return kSectionBindingDiag;
    case BindMode::kAt: return kSectionBindingAt;
    case BindMode::kZel: return kSectionLocationInfo;
  }
  return kSectionBindingDiag;
}

// The returned text ends at the first zero character, not at the size the library hands back. The
// buffer starts zeroed, so if nothing is written the result is empty.
std::string ReadString(const char* section, const std::string& key, uint32_t capacity) {
  std::string buf(capacity, '\0');
  if (!g_ZRUtil.GetIniStringA || capacity == 0) return {};
  uint32_t size = capacity;
  g_ZRUtil.GetIniStringA(section, key.c_str(), nullptr, buf.data(), &size, kFileName);
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// Like ReadString, but through the wide call and returned as UTF-8. The capacity counts wide
// characters, so the result can be longer in bytes: one Chinese character may take three.
std::string ReadText(const char* section, const std::string& key, uint32_t capacity) {
  if (!g_ZRUtil.GetIniStringW || capacity == 0 || !section) return {};
  const std::wstring wideSection = ini::Utf8ToWide(section), wideKey = ini::Utf8ToWide(key),
                     wideFile = ini::Utf8ToWide(kFileName);
  std::wstring buf(capacity, L'\0');
  uint32_t size = capacity;
  g_ZRUtil.GetIniStringW(wideSection.c_str(), wideKey.c_str(), nullptr, buf.data(), &size, wideFile.c_str());
  buf.resize(std::char_traits<wchar_t>::length(buf.c_str()));
  return ini::WideToUtf8(buf);
}

FileEncoding ReadFileEncoding() {
  // A library without this call gives the same answer as an unknown code.
  if (!g_ZRUtil.GetIniEncodingA) return FileEncoding::kUnreadable;
  switch (g_ZRUtil.GetIniEncodingA(kFileName)) {
    case 0: return FileEncoding::kAnsi;
    case 1: return FileEncoding::kUtf8;
    case 2: return FileEncoding::kUtf8Bom;
    case 3: return FileEncoding::kUtf16;
    default: return FileEncoding::kUnreadable;
  }
}

say::Text Utf16Words() { return say::Tr("Quenta", "DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8"); }

void ReadStringInto(const char* section, const std::string& key, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return;
  // Cleared before the library check, so the caller finds an empty string even when nothing can be
  // read.
  std::memset(buffer, 0, capacity);
  if (!g_ZRUtil.GetIniStringA) return;
  uint32_t size = capacity;
  g_ZRUtil.GetIniStringA(section, key.c_str(), nullptr, buffer, &size, kFileName);
}

uint32_t ReadUInt(const char* section, const char* key, uint32_t def) {
  return g_ZRUtil.GetIniUIntA ? g_ZRUtil.GetIniUIntA(section, key, def, kFileName) : def;
}

// Returns 0 on success, -1 when the library has no write call, otherwise the library's own code.
// The UTF-16 code is tested first because it has its own message; only positive codes are looked
// up as errno values.
int WriteString(const char* section, const std::string& key, const std::string& value) {
  if (!g_ZRUtil.WriteIniStringA) return -1;
  const int result = g_ZRUtil.WriteIniStringA(section, key.c_str(), value.c_str(), kFileName);
  // The helper library answers with errno values, not system error codes.
  if (result == ini::kSavedAsUtf16)
    platform::Trace("%s: %s/%s not written", Utf16Words().English().c_str(), section, key.c_str());
  else if (result != 0)
    platform::Trace("%s: %s/%s not written: %s", kFileName, section, key.c_str(),
                    result > 0 ? std::generic_category().message(result).c_str() : "refused");
  return result;
}

// countInFile keeps the number as the file has it, while names stops at the station's slots: a
// count of 12 gives countInFile 12 and ten names. After an exception the names read so far are
// still returned.
AtBindings ReadAtBindings() {
  AtBindings b;
  try {
    b.countInFile = ReadUInt(kSectionCounts, kKeyAt, 0);
    // A count above ten reads the first ten: the station has ten slots.
    uint32_t count = std::min<uint32_t>(b.countInFile, kStationSlots);
    if (count != b.countInFile)
      platform::Trace("COUNTS/AT is %u; the station reads the first %u bindings", b.countInFile, count);
    for (uint32_t k = 0; k < count; ++k)
      b.names.push_back(ReadString(kSectionBindingAt, std::to_string(k), kBindingBufferSize));
  } catch (const std::exception& e) {
    platform::Trace("reading the AT bindings stopped: %s", e.what());
  }
  return b;
}

SaveResult WriteBindings(BindMode mode, const std::vector<std::string>& rows) {
  // The count and its rows in one write where the library can: a power
  // failure mid-save never pairs a new count with old rows.
  if (g_ZRUtil.WriteIniStringsA) {
    const std::string count = std::to_string(rows.size());
    // The entries below hold bare pointers into these strings, so every key is made before the
    // first pointer is taken; a growing vector could move them.
    std::vector<std::string> keys;
    for (size_t k = 0; k < rows.size(); ++k) keys.push_back(std::to_string(k));
    // A flat list of section, key and value triples: two rows make nine pointers, passed as 9 / 3
    // = 3 entries.
    std::vector<const char*> entries{kSectionCounts, CountKey(mode), count.c_str()};
    for (size_t k = 0; k < rows.size(); ++k) {
      entries.push_back(BindingSection(mode));
      entries.push_back(keys[k].c_str());
      entries.push_back(rows[k].c_str());
    }
    const int result = g_ZRUtil.WriteIniStringsA(entries.data(), static_cast<uint32_t>(entries.size() / 3), kFileName);
    if (result == ini::kSavedAsUtf16) {
      platform::Trace("%s: the %s bindings not written", Utf16Words().English().c_str(), CountKey(mode));
      return SaveResult::kSavedAsUtf16;
    }
    if (result != 0) {
      platform::Trace("%s: the %s bindings not written: %s", kFileName, CountKey(mode),
                      std::generic_category().message(result).c_str());
      return SaveResult::kCountWriteFailed;
    }
    return rows.empty() ? SaveResult::kNothingToSave : SaveResult::kSaved;
  }
  if (const int result = WriteString(kSectionCounts, CountKey(mode), std::to_string(rows.size())); result != 0)
    return result == ini::kSavedAsUtf16 ? SaveResult::kSavedAsUtf16 : SaveResult::kCountWriteFailed;
  // The count of 0 is already written by now, so a reader that goes by the count sees an empty
  // list.
  if (rows.empty()) return SaveResult::kNothingToSave;
  for (size_t k = 0; k < rows.size(); ++k) WriteString(BindingSection(mode), std::to_string(k), rows[k]);
  return SaveResult::kSaved;
}

}  // namespace bindingfile
