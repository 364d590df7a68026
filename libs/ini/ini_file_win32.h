// The seam of the INI writer's last step on Windows: replacing the file.
#pragma once

namespace ini {

// ReplaceFileA(replaced, replacement, backup) as the writer calls it.
using ReplaceFileFn = int (*)(const char* replaced, const char* replacement, const char* backup);
// Tests play ReplaceFile's documented failures through this; nullptr
// restores the system's.
void SetReplaceFileForTesting(ReplaceFileFn fn);

}  // namespace ini
