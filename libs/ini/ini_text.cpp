#include "ini_text.h"

#include <cstring>

namespace ini {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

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

void WipeBytes(char* bytes, size_t n) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* p = bytes;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

void WipeString(std::string& s) {
  WipeBytes(s.data(), s.size());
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

size_t IniText::Remove(std::string_view section, std::string_view key) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  size_t removed = 0;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size();) {
    const Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection) inSection = EqualsNoCase(p.name, section);
    if (inSection && p.kind == Kind::kKey && EqualsNoCase(p.name, key)) {
      WipeString(lines_[i].body);
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
      continue;
    }
    ++i;
  }
  return removed;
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

}  // namespace ini
