// The seams of the INI writer's file steps on Windows, for tests that play
// what Wine cannot: ReplaceFile's documented failures, a file whose
// creation or writing fails part-way, and the access list a new file gets.
#pragma once

#include <windows.h>

namespace ini {

// ReplaceFileW(replaced, replacement, backup) as the writer calls it, the
// paths in UTF-8.
using ReplaceFileFn = int (*)(const char* replaced, const char* replacement, const char* backup);
// Tests play ReplaceFile's documented failures through this; nullptr
// restores the system's.
void SetReplaceFileForTesting(ReplaceFileFn fn);

// CreateFileW and WriteFile as the writer calls them for every file it
// makes or rewrites (the new file, the journal, the file itself); MoveFileExW
// for its moves. nullptr restores the system's.
using CreateFileFn = HANDLE (*)(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                DWORD disposition, DWORD flags);
using WriteFileFn = BOOL (*)(HANDLE file, const void* data, DWORD size, DWORD* written);
using MoveFileFn = BOOL (*)(const char* from, const char* to, DWORD flags);
void SetFileCallsForTesting(CreateFileFn create, WriteFileFn write, MoveFileFn move);

// The list of a file the writer makes beside the key file: the key file's
// own list `kept` and an OWNER RIGHTS entry that lets whoever made it finish
// with it (remove it; for the new file that ReplaceFile puts in the key
// file's place, also give it the old list). LocalFree it; nullptr for a null
// list or on failure.
enum class OwnFile { kReplacement, kJournal };
PACL ListForOwnFile(const ACL* kept, OwnFile kind);

}  // namespace ini
