// Two strips of one image encoded on two threads at once and joined decode
// exactly as the image encoded in one piece.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "imageio/mdutils_band.h"
#include "tests/imageio/codec_fixtures.h"

using namespace codecfix;

// Both threads share one strip record and one source bitmap, while each writes only to its own
// stream and result slot, so the test needs no lock. The decoded pixels are compared, not the
// encoded bytes.
TEST(StripThreads, TwoStripsOnTwoThreadsJoin) {
  Manager m;
  Bitmap image(kI420, 96, 80);
  Paint(&image.bm, 5);
  MdStripEncoder* rec = nullptr;
  ASSERT_EQ(MdMultiThread_CreateEncoder(96, 80, 2, 90, &rec), 0u);
  MStream parts[2] = {MStreamOpenFromMemoryBlock(nullptr, 0), MStreamOpenFromMemoryBlock(nullptr, 0)};
  MUInt32 results[2] = {1, 1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Strip 0 covers rows 0 to 47 and strip 1 rows 48 to 79, so the cut falls on a multiple of
      // 16.
      const MInt32 start = i * 48;
      MInt32 rows = i ? 32 : 48;
      results[i] = MdMultiThread_Encode(m.zeko, rec, parts[i], &image.bm, &start, &rows);
    });
  // Joining comes before the ASSERT lines: an early return with a joinable std::thread would end
  // the process.
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(results[0], 0u);
  ASSERT_EQ(results[1], 0u);
  MStream joined = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MdMultiThread_AttachStream(rec, joined, parts[0], parts[1]), 0u);
  std::vector<MUInt8> j = StreamBytes(joined), whole = Save(m.zeko, image.bm, 90);
  Bitmap a(kI420, 96, 80), b(kI420, 96, 80);
  ASSERT_EQ(Load(m.zeko, j, 2, &a.bm), 0u);
  ASSERT_EQ(Load(m.zeko, whole, 2, &b.bm), 0u);
  EXPECT_EQ(std::memcmp(a.bm.plane[0], b.bm.plane[0], 96 * 80 * 3 / 2), 0);
  for (MStream s : parts) MStreamClose(s);
  MStreamClose(joined);
  MdMultiThread_DestoryEncoder(rec);
}
