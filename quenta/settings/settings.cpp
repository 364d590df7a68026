/*
 * Holds the table of settings and judges values against it. Check finds the row for a section and
 * key, passes the value to Judge, which picks the test by the row's type, and builds the message
 * from the reason. BadValues walks the same table over values its caller reads and puts each one
 * that is set through Check. In all of these an empty string means the value is accepted.
 */
#include "settings.h"

#include <cctype>

#include "bindingfile.h"
#include "journal.h"
#include "shiftmemory.h"
#include "shipper.h"
#include "key_location.h"

namespace settings {
namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 0x7f may be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Hex(const std::string& v, size_t digits) {
  if (v.size() != digits) return false;
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A line of the file: no control character may start another line or cut
// the value where the station reads it; the station reads at most
// kValueBufferSize - 1 bytes of a value.
std::string PlainText(const std::string& v) {
  // Taken as unsigned, so bytes from 0x80 up, as in UTF-8 text, pass; as signed chars they would
  // fall below 0x20.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return "holds a control character (a line break or a tab, say)";
  if (v.size() >= bindingfile::kValueBufferSize)
    return "is " + std::to_string(v.size()) + " bytes long; the station reads at most " +
           std::to_string(bindingfile::kValueBufferSize - 1);
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return "starts or ends with a blank, which the file drops";
  return {};
}

}  // namespace

// Built at the first call and constant from then on, so pointers to its rows, such as those in
// Bad, stay valid until the program ends.
const std::vector<Row>& Table() {
  using bindingfile::kSectionCos;
  using bindingfile::kSectionDatabase;
  static const std::vector<Row> rows = {
      {kSectionDatabase, bindingfile::kUrlKeyPrefix, true, Type::kAddress, "", "the group's package address", true},
      {kSectionDatabase, bindingfile::kKeyHashPrefix, true, Type::kKeyHash, "", "the group's terminal key hash", true},
      {kSectionCos, bindingfile::kMd5KeyPrefix, true, Type::kDigest, "", "the group's image digest", true},
      {kSectionCos, bindingfile::kFirmwareNamePrefix, true, Type::kText, "", "the group's firmware label", false},
      {kSectionDatabase, bindingfile::kKeyLocation, false, Type::kKeyUri, "the RSA_ values",
       "where the station key lives (a token)", true},
      {shift::kSlotsSection, shift::kSuspectAfterKey, false, Type::kThreshold, "3",
       "failures in a row after which a slot is suspect", true},
      {records::kSection, records::kFolderKey, false, Type::kPath, records::kDefaultFolder, "the records folder", false},
      {records::kSection, records::kStationKey, false, Type::kText, "the computer's name", "the station's name", false},
      {records::kSection, records::kRequiredKey, false, Type::kFlag, "0", "flash only with a record", false},
      {records::kSection, shipping::kShipKey, false, Type::kCollector, "", "the line's collector", true},
      {records::kSection, shipping::kShipCaKey, false, Type::kPath, shipping::kDefaultCaFile, "the line's CA", false},
      {records::kSection, shipping::kShipCertificateKey, false, Type::kPath, shipping::kDefaultCertificateFile,
       "the station's certificate", false},
      {records::kSection, shipping::kShipKeyKey, false, Type::kPath, shipping::kDefaultKeyFile,
       "the station's TLS key", false},
  };
  return rows;
}

// Check and BadValues skip empty values before they get here. Called directly, an empty digest is
// refused for its length, while an empty text passes.
std::string Judge(const Row& row, const std::string& v) {
  switch (row.type) {
    case Type::kAddress:
      if (std::string why = PlainText(v); !why.empty()) return why;
      if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0) return "is not an http:// or https:// address";
      // PlainText refuses blanks only at the ends; this finds one in the middle.
      if (v.find(' ') != std::string::npos) return "holds a blank, which an address cannot";
      return {};
    case Type::kKeyHash:
      return Hex(v, 64) ? std::string() : std::string("is not 64 hexadecimal digits");
    case Type::kDigest:
      return Hex(v, 32) ? std::string() : std::string("is not 32 hexadecimal digits");
    case Type::kText:
    case Type::kPath:
      return PlainText(v);
    case Type::kThreshold: {
      unsigned n = 0;
      // The parser of the shift memory decides, so both keep one range: "0" and "2" pass, "1" does
      // not. The number itself is dropped.
      return shift::ParseSuspectAfter(v, n) ? std::string() : std::string("is not 0 (never) or 2 to 100");
    }
    case Type::kFlag:
      // Compared exactly, so "Yes" is refused.
      for (const char* ok : {"0", "1", "yes", "no", "true", "false"})
        if (v == ok) return {};
      return "is not 1, yes or true (required) nor 0, no or false";
    case Type::kKeyUri: return package::CheckKeyLocation(v);
    case Type::kCollector: {
      std::string why;
      // Only the reason counts here; it stays empty for a collector that is accepted.
      shipping::ParseCollector(v, why);
      return why;
    }
  }
  // A type added without a case of its own would end here and accept every value.
  return {};
}

std::string Check(const std::string& section, const std::string& key, const std::string& value, Setting& out) {
  const std::string s = Upper(section), k = Upper(key);
  // Tested before the value is looked at, so clearing such a key is refused too.
  if (s == Upper(bindingfile::kSectionDatabase) && k.rfind("RSA_", 0) == 0)
    return "[" + section + "] " + key + " is part of the station key, which only \"quenta-pkg keygen\" makes; it is "
           "never set by hand";
  // These sections are refused whatever the key; the names must be in capitals to match `s`.
  for (const char* bindings : {"COUNTS", "BINDINGAT", "BINDINGDIAG", "LOCATION INFO"})
    if (s == bindings)
      return "[" + section + "] holds the bindings of the station's ports, which the binding tool (velbind) saves "
             "while the terminals are plugged in";
  for (const Row& row : Table()) {
    if (Upper(row.section) != s) continue;
    std::string spelled;
    // A numbered row is tried with each group's digit: for the prefix "URLZel-", the key
    // "urlzel-2" is found and spelled "URLZel-2", while a digit of kGroups or more matches
    // nothing.
    for (int g = 0; g < (row.numbered ? bindingfile::kGroups : 1); ++g) {
      const std::string name = row.key + (row.numbered ? std::to_string(g) : std::string());
      if (Upper(name) == k) spelled = name;
    }
    if (spelled.empty()) continue;
    // Set before the value is judged, so `out` is filled for a refused value as well; it is left
    // untouched when no row matches.
    out = {row.section, spelled};
    if (value.empty()) return {};
    if (std::string why = Judge(row, value); !why.empty()) {
      // Judge saw the whole value; the message shows its first 80 bytes, with control characters
      // as "?" so that it stays on one line.
      std::string shown = value.substr(0, 80);
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      return "[" + out.section + "] " + out.key + ": \"" + shown + "\" " + why;
    }
    return {};
  }
  return "[" + section + "] " + key + " is no setting a script sets (quenta-pkg --help lists them)";
}

std::vector<Bad> BadValues(const std::function<std::string(const char* section, const std::string& key)>& read,
                           bool apart) {
  std::vector<Bad> bad;
  for (const Row& row : Table()) {
    if (row.checkedApart && !apart) continue;
    for (int g = 0; g < (row.numbered ? bindingfile::kGroups : 1); ++g) {
      // Built the same way as in Check, which therefore finds the row again.
      const std::string key = row.key + (row.numbered ? std::to_string(g) : std::string());
      const std::string value = read(row.section, key);
      if (value.empty()) continue;
      Setting spelled;
      // Check rather than Judge, for the full message with section and key; the spelling is not
      // needed here.
      if (std::string why = Check(row.section, key, value, spelled); !why.empty()) bad.push_back({&row, why});
    }
  }
  return bad;
}

}  // namespace settings
