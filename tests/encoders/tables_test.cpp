// The descriptor tables of the three families (audio encoders, video
// encoders, muxers): one row per value of the family's enum, in index
// order, and the factory gives each object what its row holds.
#include "core/codecdefs.h"
#include "support/testprefs.h"
#include "core/encodertypes.h"
#include "core/preftree.h"
#include "core/prefs.h"
#include "encoders/audioencoder.h"
#include "encoders/muxers.h"
#include "encoders/videoencoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

// The size check comes first and leaves the helper on failure, which keeps table[i] in bounds
// below. With the size equal to count and each index from 0 to count - 1 found once, no row can
// carry an index outside the enum.
template <class T>
void ExpectOneRowPerIndex(std::span<const BackEndDesc<T>> table, int count, const char* family) {
  ASSERT_EQ(table.size(), static_cast<size_t>(count)) << family;
  for (int i = 0; i < count; ++i) {
    // The count tells a duplicate from a gap. With indexes 0, 1, 1 it finds two rows for 1 and
    // none for 2, while the position check fails only at place 2.
    auto rows = std::count_if(table.begin(), table.end(), [i](const BackEndDesc<T>& r) { return r.index == i; });
    EXPECT_EQ(rows, 1) << family << " index " << i;
    EXPECT_EQ(table[static_cast<size_t>(i)].index, i) << family << " rows in index order";
    EXPECT_NE(table[static_cast<size_t>(i)].name, nullptr) << family << " index " << i;
    EXPECT_NE(table[static_cast<size_t>(i)].create, nullptr) << family << " index " << i;
  }
}

// The path is built from adjacent string literals, so FQ_SOURCE_DIR has to be a literal itself.
// The function returns void because ASSERT_EQ requires that.
void LoadShippedDefinitions() {
  ASSERT_EQ(LoadShippedPrefs(), 0);
  ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
}

TEST(FamilyTables, EveryIndexHasExactlyOneRow) {
  ExpectOneRowPerIndex(AudioEncoderTable(), kAudioEncCount, "audio encoders");
  ExpectOneRowPerIndex(VideoEncoderTable(), kVideoEncCount, "video encoders");
  ExpectOneRowPerIndex(MuxerTable(), kMuxerCount, "muxers");
  // The count is the first value past the last row, so these calls test the upper bound; -1 tests
  // the lower one for the muxers.
  EXPECT_EQ(FindAudioEncoder(kAudioEncCount), nullptr);
  EXPECT_EQ(FindVideoEncoder(kVideoEncCount), nullptr);
  EXPECT_EQ(FindMuxer(kMuxerCount), nullptr);
  EXPECT_EQ(FindMuxer(-1), nullptr);
}

// The definitions are loaded before any object is created because the objects' names are compared
// with the shipped entry texts.
TEST(FamilyTables, EachObjectGetsItsRow) {
  LoadShippedDefinitions();
  for (const BackEndDesc<CAudioEncoder>& row : AudioEncoderTable()) {
    std::unique_ptr<CAudioEncoder> e = CreateAudioEncoder(row.index);
    // A null object has to stop the test here, since the next lines dereference it.
    ASSERT_TRUE(e) << row.name;
    EXPECT_EQ(e->name, row.name) << "the shipped entry text of overall.audio.encoder";
    EXPECT_EQ(e->flags, row.flags) << row.name;
    EXPECT_EQ(e->accepts, row.accepts) << row.name;
  }
  // Video rows also carry a preference prefix and a framing that have to reach the object; the
  // other two loops do not compare these.
  for (const BackEndDesc<CVideoEncoder>& row : VideoEncoderTable()) {
    std::unique_ptr<CVideoEncoder> e = CreateVideoEncoder(row.index);
    ASSERT_TRUE(e) << row.name;
    // GetName is compared by its characters; EXPECT_EQ on two C strings would compare addresses.
    EXPECT_STREQ(e->GetName(), row.name);
    EXPECT_EQ(e->name, row.name);
    EXPECT_EQ(e->flags, row.flags) << row.name;
    EXPECT_EQ(e->prefPrefix, row.prefPrefix) << row.name;
    EXPECT_EQ(e->framing, row.framing) << row.name;
    EXPECT_EQ(e->accepts, row.accepts) << row.name;
  }
  for (const BackEndDesc<CMuxer>& row : MuxerTable()) {
    std::unique_ptr<CMuxer> m = CreateMuxer(row.index);
    ASSERT_TRUE(m) << row.name;
    EXPECT_STREQ(m->GetName(), row.name);
    EXPECT_EQ(m->name, row.name) << "the shipped entry text of overall.container.muxer";
    EXPECT_EQ(m->flags, row.flags) << row.name;
    EXPECT_EQ(m->accepts, row.accepts) << row.name;
  }
}

// A row's preference prefix names a group of the shipped definitions.
TEST(FamilyTables, PreferencePrefixesAreShippedGroups) {
  LoadShippedDefinitions();
  // A null prefix means that the row has no group, and it passes. Any other has to be found in
  // g_prefTree, so the definitions must be loaded before the first call.
  auto check = [](const char* prefix, const char* name) {
    if (!prefix) return;
    EXPECT_NE(g_prefTree.FindNode(prefix), nullptr) << name << ": " << prefix;
  };
  for (const auto& row : AudioEncoderTable()) check(row.prefPrefix, row.name);
  for (const auto& row : VideoEncoderTable()) check(row.prefPrefix, row.name);
  for (const auto& row : MuxerTable()) check(row.prefPrefix, row.name);
}

}  // namespace
