// Replays a fuzz target's corpus as an ordinary program: every file of the
// corpus folder, then a few hundred deterministic mutations of them, each
// handed to LLVMFuzzerTestOneInput. The target checks its own invariants
// (a failure traps), so a run that returns 0 found nothing.
//
//   <target>_replay CORPUS-FOLDER [MUTATIONS]
//
// A missing or empty folder replays mutations of the empty input only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
using Input = std::vector<uint8_t>;

constexpr int kDefaultMutations = 300;
constexpr int kMaxEditsPerMutation = 4;
constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ULL;

// A small generator with a fixed seed: every run makes the same inputs.
struct Random {
  uint64_t state = kSeed;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

// Bytes that parsers of this program treat specially.
const uint8_t kInteresting[] = {0, '<', '>', '/', '"', '\'', '&', ';', '#', '~', '+', '-', '*', '.', '\\',
                                ' ', '\t', '\r', '\n', '%', '|', '[', ']', '$', '(', ')', 0x7f, 0x80, 0xC3, 0xFF};

void Mutate(Input& in, const std::vector<Input>& corpus, Random& rnd) {
  int edits = 1 + static_cast<int>(rnd.Below(kMaxEditsPerMutation));
  for (int e = 0; e < edits; ++e) {
    switch (rnd.Below(7)) {
      case 0:  // flip a bit
        if (!in.empty()) in[rnd.Below(in.size())] ^= static_cast<uint8_t>(1u << rnd.Below(8));
        break;
      case 1:  // put in a byte that matters to the parsers
        in.insert(in.begin() + static_cast<long>(rnd.Below(in.size() + 1)),
                  kInteresting[rnd.Below(sizeof kInteresting)]);
        break;
      case 2:  // overwrite a byte
        if (!in.empty()) in[rnd.Below(in.size())] = static_cast<uint8_t>(rnd.Next());
        break;
      case 3: {  // cut a range
        if (in.empty()) break;
        size_t at = rnd.Below(in.size());
        size_t n = 1 + rnd.Below(std::min<size_t>(16, in.size() - at));
        in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
        break;
      }
      case 4: {  // repeat a range
        if (in.empty()) break;
        size_t at = rnd.Below(in.size());
        size_t n = 1 + rnd.Below(std::min<size_t>(32, in.size() - at));
        Input piece(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
        in.insert(in.begin() + static_cast<long>(rnd.Below(in.size() + 1)), piece.begin(), piece.end());
        break;
      }
      case 5: {  // splice in part of another input
        if (corpus.empty()) break;
        const Input& other = corpus[rnd.Below(corpus.size())];
        if (other.empty()) break;
        size_t at = rnd.Below(other.size());
        size_t n = 1 + rnd.Below(std::min<size_t>(64, other.size() - at));
        in.insert(in.begin() + static_cast<long>(rnd.Below(in.size() + 1)), other.begin() + static_cast<long>(at),
                  other.begin() + static_cast<long>(at + n));
        break;
      }
      default:  // truncate
        if (!in.empty()) in.resize(rnd.Below(in.size()));
        break;
    }
  }
}

bool ReadInput(const std::filesystem::path& file, Input& out) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER [MUTATIONS]\n", argv[0]);
    return 2;
  }
  int mutations = argc > 2 ? std::atoi(argv[2]) : kDefaultMutations;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(argv[1], ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::vector<Input> corpus;
  for (const auto& f : files) {
    Input in;
    if (!ReadInput(f, in)) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 2;
    }
    std::fprintf(stderr, "replay %s (%zu bytes)\n", f.filename().c_str(), in.size());
    LLVMFuzzerTestOneInput(in.data(), in.size());
    corpus.push_back(std::move(in));
  }
  Random rnd;
  for (int i = 0; i < mutations; ++i) {
    Input in = corpus.empty() ? Input() : corpus[rnd.Below(corpus.size())];
    Mutate(in, corpus, rnd);
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
  std::fprintf(stderr, "%zu corpus inputs and %d mutations passed\n", corpus.size(), mutations);
  return 0;
}
