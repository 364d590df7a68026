#include "ini_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string.h>

namespace ini {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Closes a descriptor on every path out of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

void WipeString(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

IniText::~IniText() {
  for (Line& line : lines_) WipeString(line.body);
}

IniText::IniText(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.body = std::string(text.substr(pos));
      pos = text.size();
    } else {
      size_t end = nl;
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.body = std::string(text.substr(pos, end - pos));
      pos = nl + 1;
    }
    lines_.push_back(std::move(line));
  }
}

IniText::Parsed IniText::Parse(const std::string& body) {
  Parsed p;
  std::string_view s = TrimBlanks(body);
  if (s.empty() || s.front() == ';') return p;
  if (s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return p;
    p.kind = Kind::kSection;
    p.name = TrimBlanks(s.substr(1, close - 1));
    return p;
  }
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return p;
  std::string_view key = TrimBlanks(s.substr(0, eq));
  if (key.empty()) return p;
  p.kind = Kind::kKey;
  p.name = key;
  p.value = TrimBlanks(s.substr(eq + 1));
  return p;
}

size_t IniText::FindSection(std::string_view section) const {
  section = TrimBlanks(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection && EqualsNoCase(p.name, section)) return i;
  }
  return std::string::npos;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  size_t start = FindSection(section);
  if (start == std::string::npos) return std::nullopt;
  for (size_t i = start + 1; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection) break;
    if (p.kind == Kind::kKey && EqualsNoCase(p.name, TrimBlanks(key))) return std::string(p.value);
  }
  return std::nullopt;
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  size_t start = FindSection(section);
  if (start == std::string::npos) return keys;
  for (size_t i = start + 1; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection) break;
    if (p.kind == Kind::kKey) keys.emplace_back(p.name);
  }
  return keys;
}

std::vector<std::string> IniText::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    Parsed p = Parse(line.body);
    if (p.kind == Kind::kSection) names.emplace_back(p.name);
  }
  return names;
}

std::string IniText::NewLineEnding() const {
  for (const Line& line : lines_)
    if (!line.eol.empty()) return line.eol;
  return "\n";
}

bool IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[')
    return false;
  const std::string eol = NewLineEnding();
  const std::string newKeyLine = std::string(key) + "=" + std::string(TrimBlanks(value));

  size_t start = FindSection(section);
  if (start == std::string::npos) {
    if (!lines_.empty() && lines_.back().eol.empty()) {
      if (lines_.back().body.empty())
        lines_.pop_back();
      else
        lines_.back().eol = eol;
    }
    lines_.push_back({"[" + std::string(section) + "]", eol});
    lines_.push_back({newKeyLine, eol});
    return true;
  }
  size_t lastContent = start;
  for (size_t i = start + 1; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection) break;
    if (p.kind == Kind::kKey && EqualsNoCase(p.name, key)) {
      // Keep the key as the file spells it.
      lines_[i].body = std::string(p.name) + "=" + std::string(TrimBlanks(value));
      return true;
    }
    if (!TrimBlanks(lines_[i].body).empty()) lastContent = i;
  }
  if (lines_[lastContent].eol.empty()) lines_[lastContent].eol = eol;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1, Line{newKeyLine, eol});
  return true;
}

std::string IniText::Text() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.body;
    out += line.eol;
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  out.clear();
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

namespace {

// The file a path names, through any symbolic links (a link's target may not
// exist yet). False with errno set on a loop or an unreadable link.
bool ResolveLinks(std::string path, std::string& out) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = path;
      return true;
    }
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return false;
}

// Rewrites the file itself: its inode, owner, links and mode stay. Not
// atomic, so used only where a replacement cannot be made.
int WriteInPlace(const std::string& path, const std::string& data) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (f.fd < 0) return errno;
  if (!WriteAll(f.fd, data)) return errno ? errno : EIO;
  if (::ftruncate(f.fd, static_cast<off_t>(data.size())) != 0 || ::fsync(f.fd) != 0) return errno;
  return 0;
}

}  // namespace

int UpdateIniFile(const std::string& given, const std::function<bool(IniText&)>& change) {
  // A link is written through to its target, as the platform's profile
  // writer does; replacing the link would leave the target with old values.
  std::string path;
  if (!ResolveLinks(given, path)) return errno;
  size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return EINVAL;

  // The folder, not the file, is locked: the rename replaces the file's inode.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  while (::flock(dir.fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;

  std::string old, data;
  // Both copies may hold the station's key.
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      WipeString(a);
      WipeString(b);
    }
  } wipe{old, data};
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists) {
    // A read-only file is refused, also for an administrator, as the
    // platform refuses a file with its read-only attribute.
    if ((st.st_mode & 0222) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (!ReadWholeFile(path, old)) return errno ? errno : EIO;
  }

  IniText text(old);
  if (!change(text)) return EINVAL;
  data = text.Text();

  // A file that the writer may write in a folder it may not: written in place.
  if (exists && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return WriteInPlace(path, data);

  std::string tmp = folder + "/." + name + ".XXXXXX";
  Fd out(::mkstemp(tmp.data()));
  if (out.fd < 0) return exists ? WriteInPlace(path, data) : errno;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    // The replacement keeps the file's owner and group, or the station's
    // account may lose its own key file to whoever ran the binding tool.
    // Where that cannot be done, the file is written in place instead.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(out.fd, st.st_uid, st.st_gid) != 0) {
      ::unlink(tmp.c_str());
      return WriteInPlace(path, data);
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  if (::fchmod(out.fd, mode) != 0 || !WriteAll(out.fd, data) || ::fsync(out.fd) != 0) err = errno ? errno : EIO;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  ::fsync(dir.fd);
  return 0;
}

}  // namespace ini
