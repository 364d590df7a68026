// INI reading and writing: any text parses; a write that is accepted reads
// back as written and changes no other key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ini_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line names section, key and value; the rest is the file.
  const size_t nl = input.find('\n');
  const std::string head = nl == std::string::npos ? input : input.substr(0, nl);
  const std::string file = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  const size_t a = head.find('\t'), b = a == std::string::npos ? a : head.find('\t', a + 1);
  const std::string section = a == std::string::npos ? "S" : head.substr(0, a);
  const std::string key = b == std::string::npos ? "K" : head.substr(a + 1, b - a - 1);
  const std::string value = b == std::string::npos ? head : head.substr(b + 1);

  ini::IniText text(file);
  if (text.Text() != file) std::abort();  // nothing is lost by reading
  const auto otherBefore = text.Get("COUNTS", "AT");
  if (text.Set(section, key, value)) {
    ini::IniText again(text.Text());
    const auto got = again.Get(section, key);
    if (!got || *got != std::string(ini::TrimBlanks(value))) std::abort();
    if (!ini::EqualsNoCase(ini::TrimBlanks(section), "COUNTS") || !ini::EqualsNoCase(ini::TrimBlanks(key), "AT"))
      if (again.Get("COUNTS", "AT") != otherBefore) std::abort();
  } else if (text.Text() != file) {
    std::abort();  // a refused write changes nothing
  }
  return 0;
}
