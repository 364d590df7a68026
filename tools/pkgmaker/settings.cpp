/*
 * Decides whether a script may set one value of the station's INI file, and says why when it may
 * not. Check compares section and key without regard to case, turns away the station key and the
 * port bindings, then finds the matching row from Rows and hands the value to that row's judge. An
 * empty string means accepted, in the judges as in Check; nothing is written to a file here.
 */
#include "settings.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bindingfile.h"
#include "journal.h"
#include "shipper.h"

namespace settings {
namespace {

std::string Upper(std::string s) {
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
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, pass instead of comparing as
  // negative.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return "holds a control character (a line break or a tab, say)";
  if (v.size() >= bindingfile::kValueBufferSize)
    return "is " + std::to_string(v.size()) + " bytes long; the station reads at most " +
           std::to_string(bindingfile::kValueBufferSize - 1);
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return "starts or ends with a blank, which the file drops";
  return {};
}

using Judge = std::function<std::string(const std::string&)>;

// A judge's reason continues the sentence that Check starts with the key and the quoted value,
// hence wordings such as "is not" and "holds".
struct Row {
  const char* section;
  std::string key;
  Judge judge;  // "" or why not
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const Judge url = [](const std::string& v) -> std::string {
    if (std::string why = PlainText(v); !why.empty()) return why;
    if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0) return "is not an http:// or https:// address";
    if (v.find(' ') != std::string::npos) return "holds a blank, which an address cannot";
    return {};
  };
  // Five numbered groups, 0 to 4, each with four rows: two in the database section and two in COS.
  for (int g = 0; g < 5; ++g) {
    const std::string n = std::to_string(g);
    rows.push_back({bindingfile::kSectionDatabase, bindingfile::kUrlKeyPrefix + n, url});
    rows.push_back({bindingfile::kSectionDatabase, bindingfile::kKeyHashPrefix + n, [](const std::string& v) {
                      return Hex(v, 64) ? std::string() : std::string("is not 64 hexadecimal digits");
                    }});
    rows.push_back({"COS", bindingfile::kMd5KeyPrefix + n, [](const std::string& v) {
                      return Hex(v, 32) ? std::string() : std::string("is not 32 hexadecimal digits");
                    }});
    rows.push_back({"COS", bindingfile::kFirmwareNamePrefix + n, PlainText});
  }
  rows.push_back({"SLOTS", "SuspectAfter", [](const std::string& v) -> std::string {
                    char* end = nullptr;
                    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
                    // strtoul itself would take leading blanks or a sign, so the first character
                    // must be a digit; "12x" fails because parsing stops at the x. "0" passes, "1"
                    // and "101" do not, and an overflowing number becomes ULONG_MAX, which is
                    // above 100.
                    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || *end != '\0' ||
                        (n != 0 && (n < 2 || n > 100)))
                      return "is not 0 (never) or 2 to 100";
                    return {};
                  }});
  rows.push_back({records::kSection, records::kFolderKey, PlainText});
  rows.push_back({records::kSection, records::kStationKey, PlainText});
  rows.push_back({records::kSection, records::kRequiredKey, [](const std::string& v) -> std::string {
                    for (const char* ok : {"0", "1", "yes", "no", "true", "false"})
                      if (v == ok) return {};
                    return "is not 1, yes or true (required) nor 0, no or false";
                  }});
  rows.push_back({records::kSection, shipping::kShipKey, [](const std::string& v) {
                    std::string why;
                    // Only `why` counts here: left empty, it accepts the value.
                    shipping::ParseCollector(v, why);
                    return why;
                  }});
  // Judged as text only; whether such a file exists is not looked at.
  for (const char* file : {shipping::kShipCaKey, shipping::kShipCertificateKey, shipping::kShipKeyKey})
    rows.push_back({records::kSection, file, PlainText});
  return rows;
}

}  // namespace

std::string Check(const std::string& section, const std::string& key, const std::string& value, Setting& out) {
  const std::string s = Upper(section), k = Upper(key);
  if (s == Upper(bindingfile::kSectionDatabase) && k.rfind("RSA_", 0) == 0)
    return "[" + section + "] " + key + " is part of the station key, which only \"quenta-pkg keygen\" makes; it is "
           "never set by hand";
  for (const char* bindings : {"COUNTS", "BINDINGAT", "BINDINGDIAG", "LOCATION INFO"})
    if (s == bindings)
      return "[" + section + "] holds the bindings of the station's ports, which the binding tool (velbind) saves "
             "while the terminals are plugged in";
  for (const Row& row : Rows()) {
    if (Upper(row.section) != s || Upper(row.key) != k) continue;
    // Takes the table's spelling, so "cos" becomes "COS". It is set before the value is judged, so
    // a refused value fills it too; the refusals outside this loop leave it alone.
    out = {row.section, row.key};
    // An empty value is accepted for every key in the table and never reaches a judge.
    if (value.empty()) return {};
    if (std::string why = row.judge(value); !why.empty()) {
      std::string shown = value.substr(0, 80);
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      return "[" + out.section + "] " + out.key + ": \"" + shown + "\" " + why;
    }
    return {};
  }
  return "[" + section + "] " + key + " is no setting a script sets (quenta-pkg --help lists them)";
}

}  // namespace settings
