// Decoder objects created on two threads at once register the raw-bitmap
// decoder once, without racing the lookups of the other thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imageio/micodec.h"
#include "tests/imageio/codec_fixtures.h"

using namespace codecfix;

// Two threads create and destroy decoders on one shared manager, up to twenty times each, and the
// test then walks the manager's component list to count the raw-bitmap decoder's entries.
TEST(ObjectThreads, CreationsRegisterTheRawDecoderOnce) {
  Manager m;
  std::vector<MUInt8> jpeg = MakeJpeg(m.zeko, kI420, 32, 32);
  MUInt32 results[2] = {1, 1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20 && results[i]; ++k) {
        MStream s = MStreamOpenFromMemoryBlock(jpeg.data(), MUInt32(jpeg.size()));
        MIDec* d = nullptr;
        results[i] = MIDec_Create(m.zeko, s, 0, &d);
        MIDec_Destroy(d);
        MStreamClose(s);
        // A 0 before the last round is put back to 1, because the loop runs only while the result
        // is nonzero; round k = 19 keeps its 0 for the checks after the join.
        if (results[i] == 0 && k < 19) results[i] = 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  ZEKO_ENUMERATOR* e = nullptr;
  ASSERT_EQ(ZEKO_EnumComponentStart(m.zeko, &e), 0);
  ZEKO_COMPONENT_INFO info{};
  int raw = 0;
  while (ZEKO_EnumComponentNext(m.zeko, e, &info) == 0) raw += info.id == MCODEC_ID_MBITMAP_DECODER;
  ZEKO_EnumComponentEnd(m.zeko, e);
  EXPECT_EQ(raw, 1);
}
