// Process and system services: the system root, ticks, sleeping, folders and
// error texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Folder under which every system path (sys/, dev/, var/) is read: "/" on the
// line, a simulated tree in the launchers and tests. Set once at start-up.
void SetSystemRoot(const std::string& root);
const std::string& SystemRoot();
// root + relative path, without doubled separators.
std::string RootPath(const std::string& relative);

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t GetTickCount();
void SleepMs(uint32_t ms);

// The folder the program treats as its own: where it loads its helper
// libraries from and which becomes the working folder. By default the folder
// of the executable; the simulation launchers point it at their station folder.
std::string ProgramFolder();
void SetProgramFolderOverride(const std::string& folder);
// The executable's own folder, whatever a launcher points ProgramFolder at:
// where the files shipped beside the programs lie (their translations).
std::string ExecutableFolder();

bool SetCurrentFolder(const std::string& folder);
std::string CurrentFolder();

// A machine-wide claim on a name for as long as the object lives (a named
// mutex on Windows), so that two programs that must not run side by side on
// one system root can tell. Released when the process ends, however it ends.
class InstanceClaim {
 public:
  InstanceClaim() = default;
  ~InstanceClaim() { Release(); }
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  // False when another holder has `name` on this system root.
  bool Claim(const std::string& name);
  void Release();

 private:
  intptr_t m_handle = -1;
};

// The local time of day as "HH:MM:SS", for the station's event log.
std::string ClockText();
// The present time in UTC as "2026-12-17T08:30:05Z", for reports.
std::string UtcTimeText();
// The computer's name ("" when it cannot be had), for reports.
std::string ComputerName();
// The present moment for the station's records: milliseconds since 1970 in
// UTC, and the local time's offset from UTC then, in minutes east.
struct WallTime {
  int64_t unixMs = 0;
  int utcOffsetMinutes = 0;
};
WallTime WallClock();

// Makes `folder` and any missing parent; 0 when it is there afterwards, else
// the system error.
uint32_t MakeFolders(const std::string& folder);
// Appends one line (`line` holds no newline; one is added) to `path`, made
// when missing, in one write, so two writers never mix their lines; after a
// line cut off by a full disk or a power cut it starts a line of its own.
// `durable`: returns only once the line is on disk. A file another holds (its
// lock, or on Windows a handle that shares no writing, as a spreadsheet
// keeps one) is waited for about kAppendPatienceMs, never for ever. 0 or the
// system error (a short write is the error of a full disk).
inline constexpr uint32_t kAppendPatienceMs = 1000;
uint32_t AppendLine(const std::string& path, const std::string& line, bool durable);
// The names (not paths) of the files in `folder` whose names end in
// `suffix`, sorted by name. 0 or the system error.
uint32_t ListFiles(const std::string& folder, const std::string& suffix, std::vector<std::string>& names);
// Up to `most` bytes of `path` from byte `offset` into `out` (fewer at the
// end), sharing the file with its writers. 0 or the system error.
uint32_t ReadFileAt(const std::string& path, uint64_t offset, size_t most, std::string& out);
// The size of `path` in bytes; 0 or the system error.
uint32_t FileSize(const std::string& path, uint64_t& size);
// Replaces `path` with `data` as one step: a new file beside it, flushed to
// disk, moved over the old one; the old one stays whole until then. 0 or the
// system error.
uint32_t ReplaceFileWhole(const std::string& path, const std::string& data);
// Whether files can be written into `folder` now: a probe file of its own
// name made there, written, flushed to disk and removed. 0 or the system
// error (a folder that is a file, missing rights, a full disk).
uint32_t ProbeWritable(const std::string& folder);

// 0 when the file can be opened for reading, else the system error.
uint32_t CheckReadable(const std::string& path);
// Whether an error of CheckReadable means the file is not there at all.
bool IsNoSuchFile(uint32_t error);
// Who besides the file's owner may read it (a file that holds a private key
// should be the owner's alone): mode bits (kGroup: the file's group), or on
// Windows the file's access list (kGroup: named accounts or groups besides
// SYSTEM and the administrators; kOthers: every user, through Everyone, Users,
// Authenticated Users or the like, or a right to change the list). kUnknown
// when that cannot be read: never a pass.
enum class FileReaders { kOwnerOnly, kGroup, kOthers, kUnknown };
FileReaders WhoMayRead(const std::string& path);

// Who may use the station's key file besides SYSTEM and the administrators.
struct KeyAccess {
  std::string group;      // the station's accounts: read the key (and write records)
  std::string engineers;  // the line engineers: read and write the file (bindings, configuration)
};
// What the station's accounts (`group`) and the line engineers may do with a
// path; SYSTEM and the administrators may do everything, nobody else
// anything. Which path gets which is the caller's policy.
enum class Access : uint8_t { kNone, kRead, kReadWrite, kReadWriteRemove };
struct AccessRights {
  Access group = Access::kNone;
  Access engineers = Access::kNone;
  bool folder = false;               // what is made in it gets the same rights
  bool engineersRemoveAny = false;   // a folder: an engineer removes files others made in it
  bool ownerHeld = false;            // whoever owns or makes a file reads and writes it, never changes its rights
};
// "" when the names can be given the key: accounts or groups of this
// computer or its domain that are not every user (Users, Everyone,
// Authenticated Users and the like are refused), else why not.
std::string CheckKeyAccess(const KeyAccess& who);
// Sets the rights of a path: on Windows a protected access list (SYSTEM and
// Administrators full, the rest as `rights` says, nothing inherited from the
// folder above, no account by name) and the owner Administrators; elsewhere
// mode bits: one group, the engineers' when named (0640 when it only reads,
// 0660 when it writes, 2770 for a folder), 0600 / 0700 when nobody else
// may. "" when done, else why not.
std::string RestrictAccess(const std::string& path, const KeyAccess& who, const AccessRights& rights);
// Makes a new file holding `data` (never over an existing one), flushed,
// with `rights` from the moment it exists. 0 or a system error; where the
// list could not be made (a group refused, say), `why` says why.
uint32_t CreateProtectedFile(const std::string& path, const std::string& data, const KeyAccess& who,
                             const AccessRights& rights, std::string* why = nullptr);
// On Windows an owner may change the list unless the list says what the
// owner may do (an OWNER RIGHTS entry): a key file's owner must be the
// administrators or SYSTEM, or be held to read and write by such an entry.
// An owner that stands for every user reads through that entry too.
struct OwnerProblem {
  std::string owner;       // "" when the owner is no problem (always where mode bits decide)
  bool everyUser = false;  // the owner is Users, Everyone or the like
};
OwnerProblem KeyFileOwnerProblem(const std::string& path);
// The single accounts the key file's access list names as readers ("" none,
// and always where mode bits decide): an account by name keeps the key when
// it leaves the station's groups.
std::string KeyFileNamedAccounts(const std::string& path);
// Who besides the owner and the administrators (SYSTEM, TrustedInstaller)
// may change `path`: write it, or add, remove or replace files in a folder.
// "" nobody; else their names ("every user", "the group staff",
// "BUILTIN\Users"). `known` false when the rights could not be read.
std::string OtherWriters(const std::string& path, bool& known);
// Who besides the administrators may take `child` out of its folder
// `parent` and put another in its place: remove or rename entries of the
// parent that are not theirs, or give themselves that right (the parent's
// list or its owner). "" nobody; `known` false when the rights could not
// be read. A folder everyone writes that keeps others' entries (the
// sticky bit) lets nobody but the entry's owner take it.
std::string Swappers(const std::string& parent, const std::string& child, bool& known);
// How the administrator lets only the administrators change the station's
// folder and what it runs.
std::string ProgramFolderAdvice(const std::string& folder);
// How the line engineer sets the key file's rights here.
std::string ProtectAdvice();
// Whether the INI writer rewrites a file in place through a journal folder
// beside it (Windows, where the line's groups may not add files beside the
// programs).
bool SavesInPlaceKeepAJournal();

// The calling thread's last system error (errno) and its text.
uint32_t LastError();
std::string ErrorText(uint32_t code);

}  // namespace platform
