// The layers, held: a file includes headers of its own folder and of lower
// layers only. Read from the tree, so a new arrow the wrong way fails here
// before it settles in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers as DEVELOPERS.md draws them, highest first: each indented line
// of the drawing under "## Layers" names its folders ("quenta/qt",
// "platform/"), then says what they hold (a line without folders goes on
// with the one above). Returned lowest first, with each
// line's number from 0. One list, read by people and by this test.
std::vector<std::pair<std::string, int>> Layers() {
  std::ifstream in(fs::path(QUENTA_SOURCE_DIR) / "DEVELOPERS.md");
  std::string line;
  bool inSection = false, inDrawing = false;
  std::vector<std::vector<std::string>> lines;  // highest first
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == "## Layers";
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("    ", 0) != 0) {
      if (inDrawing) break;
      continue;
    }
    inDrawing = true;
    std::istringstream words(line);
    std::vector<std::string> folders;
    for (std::string w; words >> w && w.find('/') != std::string::npos;) {
      while (!w.empty() && w.back() == '/') w.pop_back();
      folders.push_back(w);
    }
    if (!folders.empty()) lines.push_back(folders);  // else the line above goes on
  }
  std::vector<std::pair<std::string, int>> layers;
  for (size_t i = 0; i < lines.size(); ++i)
    for (const std::string& folder : lines[lines.size() - 1 - i]) layers.emplace_back(folder, static_cast<int>(i));
  return layers;
}
const std::vector<std::pair<std::string, int>> kLayers = Layers();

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

// A folder of the product that no layer holds would pass the include
// check unseen: every folder with source files lies in a drawn layer, and
// every drawn folder is there.
TEST(Layers, EveryFolderHasALayer) {
  const fs::path root = QUENTA_SOURCE_DIR;
  ASSERT_GT(kLayers.size(), 15u) << "DEVELOPERS.md's drawing of the layers was not found";
  for (const auto& [folder, layer] : kLayers) EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
  // Not the product: its tests and benchmarks, build and package output.
  auto outside = [](const std::string& top) {
    return top.empty() || top[0] == '.' || top == "tests" || top == "bench" || top.rfind("build", 0) == 0 ||
           top == "dist";
  };
  std::set<std::string> unlayered;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory() && it.depth() == 0 && outside(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".rc")) continue;
    if (FolderOf(rel).empty()) unlayered.insert(fs::path(rel).parent_path().generic_string());
  }
  EXPECT_TRUE(unlayered.empty()) << [&] {
    std::string all = "folders in no layer (draw them under \"## Layers\" in DEVELOPERS.md):\n";
    for (const auto& f : unlayered) all += "  " + (f.empty() ? std::string("(the top folder)") : f) + "\n";
    return all;
  }();
}

}  // namespace
