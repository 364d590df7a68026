#include "system.h"
#include "tls.h"

namespace platform {

namespace {
constexpr uint64_t kMostPemBytes = 1 << 20;  // a chain of certificates is a few KB
}  // namespace

std::string ReadPemFile(const std::string& path, const char* what, std::string& out) {
  out.clear();
  if (path.empty()) return std::string("no ") + what + " is named";
  uint64_t size = 0;
  if (const uint32_t error = FileSize(path, size))
    return std::string(what) + " " + path + " cannot be read (" + ErrorText(error) + ")";
  if (size > kMostPemBytes) return std::string(what) + " " + path + " is too large to be one";
  if (const uint32_t error = ReadFileAt(path, 0, static_cast<size_t>(size), out))
    return std::string(what) + " " + path + " cannot be read (" + ErrorText(error) + ")";
  return {};
}

}  // namespace platform
