// The layers, held: a file includes headers of its own folder and of lower
// layers only. Read from the tree, so a new arrow the wrong way fails here
// before it settles in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first. Folders of one layer never include each other.
const std::vector<std::pair<std::string, int>> kLayers = {
    {"libs/ini", 0},        {"libs/say", 0},       {"platform", 1},        {"libs/hovlan", 2},       {"libs/zrutil", 2},
    {"libs/porvex", 3},     {"shared", 4},         {"quenta/serial", 5},     {"quenta/engine", 6},
    {"quenta/records", 6},  {"quenta/shipping", 7}, {"quenta/shift", 7},      {"quenta/settings", 8},
    {"quenta/report", 8},   {"quenta/check", 9},    {"quenta/station", 9},    {"quenta/qt", 10},
    {"quenta/win32", 10},   {"velbind", 10},        {"tools", 11},
};

// The layer's folder a path lies in ("" none: tests, bench, build files).
std::string FolderOf(const std::string& relative) {
  std::string best;
  for (const auto& [folder, layer] : kLayers)
    if (relative.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) best = folder;
  return best;
}

int LayerOf(const std::string& folder) {
  for (const auto& [f, layer] : kLayers)
    if (f == folder) return layer;
  return -1;
}

TEST(Layers, NoFileIncludesAHigherLayer) {
  const fs::path root = QUENTA_SOURCE_DIR;
  std::map<std::string, std::set<std::string>> headers;  // name -> relative paths
  std::vector<std::string> sources;
  for (const auto& [folder, layer] : kLayers)
    for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      const std::string rel = fs::relative(e.path(), root).generic_string();
      if (ext == ".h") headers[e.path().filename().string()].insert(rel);
      sources.push_back(rel);
    }
  ASSERT_GT(sources.size(), 100u);
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> wrong;
  for (const std::string& rel : sources) {
    const std::string folder = FolderOf(rel);
    const std::string dir = fs::path(rel).parent_path().generic_string();
    std::ifstream in(root / rel);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string name = fs::path(m[1].str()).filename().string();
      const auto found = headers.find(name);
      if (found == headers.end()) continue;  // generated, or not ours
      // The file's own folder first, as the compiler looks.
      std::string target;
      for (const std::string& h : found->second)
        if (fs::path(h).parent_path().generic_string() == dir) target = h;
      if (target.empty() && found->second.size() == 1) target = *found->second.begin();
      if (target.empty()) {
        wrong.push_back(rel + " includes " + name + ", which several folders have");
        continue;
      }
      const std::string to = FolderOf(target);
      if (to == folder) continue;
      if (LayerOf(to) >= LayerOf(folder)) wrong.push_back(rel + " includes " + target);
    }
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all;
    for (const auto& w : wrong) all += w + "\n";
    return all;
  }();
}

}  // namespace
