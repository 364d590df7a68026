/*
 * Turns the text of a pkcs11: URI into a TokenUri, or gives one reason why the station cannot use
 * it. The text is cut at the first '?' into a path of ';' items and a query of '&' items, and one
 * loop walks both, the path first. Values are percent-decoded only after the cutting, so an
 * encoded separator stays part of its value. The first item refused ends the parse.
 */
#include "token_key.h"

namespace package {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 percent-decoding; false for a '%' not followed by two hex digits.
bool Decode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // In "%4" the index i + 2 is past the end, so it is refused before a digit is read. "%2F"
    // passes and gives 2 * 16 + 15 = 47, a slash.
    if (i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0) return false;
    out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
    i += 2;
  }
  return true;
}

}  // namespace

std::optional<TokenUri> ParseTokenUri(const std::string& text, std::string& why) {
  const std::string scheme = "pkcs11:";
  if (text.compare(0, scheme.size(), scheme) != 0) return why = "not a pkcs11: URI", std::nullopt;
  const size_t q = text.find('?');
  const std::string path = text.substr(scheme.size(), q == std::string::npos ? std::string::npos : q - scheme.size());
  const std::string query = q == std::string::npos ? std::string() : text.substr(q + 1);
  TokenUri uri;
  auto each = [&](const std::string& list, char separator, bool inQuery) {
    // With <= an empty list or a trailing separator yields one empty item, which is skipped; at
    // then becomes size() + 1 and ends the loop.
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(separator, at);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(at, end - at);
      at = end + 1;
      if (item.empty()) continue;
      const size_t eq = item.find('=');
      if (eq == std::string::npos) return why = "\"" + item + "\" has no value", false;
      const std::string name = item.substr(0, eq);
      std::string value;
      if (!Decode(item.substr(eq + 1), value)) return why = "\"" + item + "\" is not percent-encoded right", false;
      if (!inQuery && name == "token") uri.token = value;
      else if (!inQuery && name == "object") uri.object = value;
      else if (!inQuery && name == "id") uri.id = value;
      else if (!inQuery && name == "type") {
        if (value != "private") return why = "type=" + value + ": the station's key is a private key", false;
      } else if (inQuery && name == "module-path") uri.modulePath = value;
      else if (inQuery && name == "pin-source") {
        uri.pinFile = value.compare(0, 5, "file:") == 0 ? value.substr(5) : value;
        // file:///etc/quenta/pin and file:/etc/quenta/pin alike
        if (uri.pinFile.compare(0, 2, "//") == 0) uri.pinFile.erase(0, 2);
      } else if (inQuery && name == "pin-value") {
        return why = "pin-value: a PIN is never written in DevPath.ini; give pin-source=file:<path>", false;
      }
      // Other attributes (manufacturer, serial, library-*) narrow nothing here.
    }
    return true;
  };
  if (!each(path, ';', false) || !each(query, '&', true)) return std::nullopt;
  if (uri.token.empty()) return why = "no token=<label>", std::nullopt;
  if (uri.object.empty() && uri.id.empty()) return why = "no object=<label> or id=<id> of the key", std::nullopt;
  return uri;
}

}  // namespace package
