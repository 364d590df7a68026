// Reading files other accounts may write (a share of records, a
// collector's folders), and the user's own cache of what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What tells a reader that a file changed: its size, when it was last
// written (the system's own units) and which file it is (device and inode,
// or volume and file index).
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;
  uint64_t id = 0;
  bool operator==(const FileStamp&) const = default;
};

// A plain file open for reading, shared with its writers. A link, a
// folder, a device or a pipe under the name is refused, never opened
// through: a name planted in a share reads nothing it points at, and a
// pipe never holds the reader.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  // 0, or the system error (one of its own for what is no plain file).
  uint32_t Open(const std::string& path);
  uint32_t Stamp(FileStamp& stamp) const;
  // Up to `n` bytes from `offset` into `into`; `got` of them (fewer at the
  // end). 0 or the system error.
  uint32_t ReadAt(uint64_t offset, char* into, size_t n, size_t& got) const;

 private:
  intptr_t m_handle = -1;
};

// The whole of a small plain file, opened as ReadOnlyFile opens it (never
// through a link): at most `most` bytes; a longer one is not read and
// `tooLarge` says so. 0 or the system error.
uint32_t ReadWholeFile(const std::string& path, size_t most, std::string& out, bool& tooLarge);

// The folder of the user's caches: $XDG_CACHE_HOME or ~/.cache, on Windows
// the local application data folder; "" when there is none.
std::string UserCacheFolder();
// Makes `folder` and any missing parent, the ones made readable by their
// owner alone. 0 or the system error; a link in the folder's place is
// refused.
uint32_t MakePrivateFolders(const std::string& folder);

// Writes a file of the user's cache as one step: a new file under a name of
// its own beside it, moved over the old one, a link under the name replaced,
// never written through. Not waited for on disk: a cache file cut by a power
// cut is told by its own check and made again. 0 or the system error.
uint32_t WriteCacheFile(const std::string& path, const std::string& data);

// The processor cores this process may run on (an affinity set by the line
// PC's administrator or taskset counts), at least 1.
unsigned UsableCores();

}  // namespace platform
