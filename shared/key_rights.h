// Who may do what with the station's key and the files that go with it: the
// one place that decides it, for every tool that makes or mends those files.
#pragma once

#include "system.h"

// What a protected path is, which decides the rights each gets.
enum class Protected {
  kKeyFile,        // DevPath.ini: engineers read and write, the group reads
  kKeyCopy,        // a copy of the key: the administrators only
  kRecordsFolder,  // the job records: the group and the engineers make and write files, not run them
  kJournalFolder,  // the journal of saves in place: the engineers write, the group reads
};

constexpr platform::AccessRights RightsOf(Protected what) {
  using platform::Access;
  switch (what) {
    case Protected::kKeyFile:
      return {.group = Access::kRead, .engineers = Access::kReadWrite, .ownerHeld = true};
    case Protected::kKeyCopy:
      return {};
    case Protected::kRecordsFolder:
      return {.group = Access::kReadWriteRemove, .engineers = Access::kReadWriteRemove, .folder = true,
              .ownerHeld = true};
    case Protected::kJournalFolder:
      // Any engineer removes a journal another engineer's cut save left.
      return {.group = Access::kRead, .engineers = Access::kReadWriteRemove, .folder = true,
              .engineersRemoveAny = true};
  }
  return {};
}
