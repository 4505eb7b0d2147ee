// The layers point one way: a file includes headers of its own layer and of
// the layers below it, never of one above. The layers and their order are
// read from the build (the fq_layer lines of CMakeLists.txt, each naming
// the layer below it) and the stand-ins' layers from staging/CMakeLists.txt,
// so that this check and the link order cannot drift apart. The programs
// and modules under platform/ are the platform's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Layers {
  std::map<std::string, int> rankOfLibrary;  // fq_core -> 1
  std::vector<std::pair<std::string, int>> folders;  // "core/engine/" -> 4, longest first
  std::map<std::string, int> standIns;      // "disc" -> rank of fq_sources
};

Layers ReadLayers() {
  Layers l;
  const std::string root = Slurp(fs::path(FQ_SOURCE_DIR) / "CMakeLists.txt");
  const std::regex layer(R"(\nfq_layer\((\w+) ([\w/]+)(?: (\w+))?\))");
  std::map<std::string, std::string> below, folder;
  for (auto it = std::sregex_iterator(root.begin(), root.end(), layer); it != std::sregex_iterator(); ++it) {
    below[(*it)[1]] = (*it)[3];
    folder[(*it)[1]] = (*it)[2];
  }
  for (const auto& [name, under] : below) {
    int rank = 0;
    for (std::string n = under; !n.empty(); n = below[n]) ++rank;
    l.rankOfLibrary[name] = rank;
    l.folders.emplace_back(folder[name] + "/", rank);
  }
  std::sort(l.folders.begin(), l.folders.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  const std::string staging = Slurp(fs::path(FQ_SOURCE_DIR) / "staging" / "CMakeLists.txt");
  const std::regex standins(R"(\nfq_standins\((\w+)((?: \w+)+)\))");
  for (auto it = std::sregex_iterator(staging.begin(), staging.end(), standins); it != std::sregex_iterator(); ++it) {
    std::istringstream names((*it)[2].str());
    for (std::string n; names >> n;) l.standIns[n] = l.rankOfLibrary.at((*it)[1]);
  }
  return l;
}

// The layer of a file below the source folder; -1 for a file of no layer.
int RankOf(const Layers& l, const std::string& path) {
  if (path.rfind("staging/", 0) == 0) {
    const std::string name = fs::path(path).stem().string();
    const size_t cut = name.rfind("_standin");
    auto it = l.standIns.find(cut == std::string::npos ? name : name.substr(0, cut));
    return it == l.standIns.end() ? -1 : it->second;
  }
  for (const auto& [prefix, rank] : l.folders)
    if (path.rfind(prefix, 0) == 0) return rank;
  return -1;
}

TEST(Layers, TheBuildNamesEveryLayerInOneChain) {
  const Layers l = ReadLayers();
  std::vector<std::string> order(l.rankOfLibrary.size());
  for (const auto& [name, rank] : l.rankOfLibrary) {
    ASSERT_LT(static_cast<size_t>(rank), order.size()) << name;
    EXPECT_TRUE(order[rank].empty()) << name << " and " << order[rank] << " share a rank";
    order[rank] = name;
  }
  const std::vector<std::string> expected = {"fq_platform", "fq_core",   "fq_sources", "fq_encoders",
                                             "fq_engine",   "fq_server", "fq_gui",     "fq_app"};
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(l.standIns.empty());
}

TEST(Layers, NoFileIncludesALayerAboveItsOwn) {
  const Layers l = ReadLayers();
  const fs::path top(FQ_SOURCE_DIR);
  const std::regex include(R"re(#include\s+"([^"]+)")re");
  int files = 0;
  for (const char* dir : {"platform", "core", "sources", "encoders", "server", "gui", "app", "staging"}) {
    for (const auto& e : fs::recursive_directory_iterator(top / dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string path = fs::relative(e.path(), top).generic_string();
      const int own = RankOf(l, path);
      ASSERT_GE(own, 0) << path << " belongs to no layer";
      ++files;
      const std::string text = Slurp(e.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        if (!fs::exists(top / target)) continue;  // a header beside the file, or a system one
        const int rank = RankOf(l, target);
        EXPECT_LE(rank, own) << path << " includes " << target << ", a layer above its own";
      }
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
