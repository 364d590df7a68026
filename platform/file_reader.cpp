#include "file_reader.h"

namespace platform {

uint32_t ReadWholeFile(const std::string& path, size_t most, std::string& out, bool& tooLarge) {
  out.clear();
  tooLarge = false;
  ReadOnlyFile file;
  if (const uint32_t error = file.Open(path); error != 0) return error;
  // One byte past the bound tells a longer file, grown or not since its size was read.
  std::string text(most + 1, '\0');
  size_t got = 0;
  if (const uint32_t error = file.ReadAt(0, text.data(), text.size(), got); error != 0) return error;
  if (got > most) return tooLarge = true, 0;
  text.resize(got);
  out = std::move(text);
  return 0;
}

}  // namespace platform
