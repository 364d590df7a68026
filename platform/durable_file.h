// Files the line's collector keeps: each line it acknowledges is on disk,
// whole, before the acknowledgement leaves, and nothing it writes or reads
// goes through a link planted beneath its folder. The collector runs on a
// Debian machine: a POSIX backend only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One file beneath a root folder, open to append and locked against the
// other writers of the same file (another process of the collector) while
// it is held.
class DurableAppend {
 public:
  DurableAppend() = default;
  ~DurableAppend() { Close(); }
  DurableAppend(const DurableAppend&) = delete;
  DurableAppend& operator=(const DurableAppend&) = delete;

  // Opens `root`/`folder`/`name` (folder one name, no separators), making
  // the folder (0750) and the file (0640) when missing, and waits for its
  // lock. No link is followed beneath `root`. 0 or the system error.
  uint32_t Open(const std::string& root, const std::string& folder, const std::string& name);
  // The file's size now (the lock keeps others from changing it).
  uint64_t Size() const { return m_size; }
  // Up to `most` bytes from `at` (fewer at the end). 0 or the system error.
  uint32_t ReadAt(uint64_t at, size_t most, std::string& out) const;
  // Writes `data` at the end and returns once it is on disk, with the folder
  // entries Open made. All or nothing: after any failure (a full disk, an
  // error of the disk) the file is cut back to what it held before, and the
  // error is returned.
  uint32_t AppendDurably(std::string_view data);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  int m_folder = -1;
  int m_root = -1;
  uint64_t m_size = 0;
  bool m_madeFile = false;    // its entry in the folder still to be synced
  bool m_madeFolder = false;  // the folder's entry in the root still to be synced
};

// The names of the folders directly in `root` (not links), sorted. 0 or the
// system error.
uint32_t ListFolders(const std::string& root, std::vector<std::string>& names);
// Up to `most` bytes of `path` from `offset`, where `path` is no link.
// 0 or the system error.
uint32_t ReadFileNoLink(const std::string& path, uint64_t offset, size_t most, std::string& out);
// Waits up to `ms` for the program's standard input to end (its writer gone:
// the collector that started this program stopped or died) with nothing
// left to read. True once it has.
bool InputEnded(uint32_t ms);
// Whether `error` is that of a full disk (or a full quota).
bool IsDiskFull(uint32_t error);

}  // namespace platform
