// The front end's crop encodes on several threads at once over one
// component manager: semi-planar crops converted in strips through each
// thread's own post-processor handle pool come out as the same file.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imageio/codecfactory.h"

namespace {

// Encodes the whole bitmap as JPEG into an in-memory stream and returns the bytes. Each step runs
// only while r is 0, so the first failure skips the rest and an empty vector comes back; the
// caller tests for that.
std::vector<MUInt8> encodeCrop(ZEKO_HANDLE zeko, const MBITMAP& nv) {
  std::vector<MUInt8> out;
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  const MUInt32 codec = 0x70001002, quality = 98;
  MCodecEncodeParam record = {s, nv.width, nv.height, codec, {1000, 1000}};
  MCodecHandle* h = nullptr;
  MUInt32 r = MCodec_EncodeCreate(zeko, &record, IMG_FILE_JPEG, 0, &h);
  if (!r) r = MCodec_SetProp(h, MCODEC_PROP_QUALITY, &quality, 4);
  if (!r) r = MCodec_SetProp(h, MCODEC_PROP_INPUT_COLOR, &codec, 4);
  const MUInt8* const planes[3] = {nv.plane[0], nv.plane[1], nv.plane[2]};
  MInt32 lines = nv.height;
  if (!r) r = MCodec_EncodeScanlines(h, planes, nv.pitch, &lines);
  // The encoder is destroyed before the stream is measured, and a failing destroy also discards
  // the output. The null test covers a create that gave no handle.
  if (h && MCodec_Destroy(h) != 0) r = 1;
  if (!r) {
    const MInt32 n = MInt32(MStreamGetSize(s));
    out.resize(size_t(n));
    // Writing left the position behind the data, so reading starts with a seek.
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    MStreamRead(s, out.data(), n);
  }
  MStreamClose(s);
  return out;
}

TEST(ConvertThreads, SemiPlanarCropsEncodeAtOnce) {
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  MBITMAP nv{};
  nv.pixelFormat = 0x70000002;
  nv.width = 96;
  nv.height = 70;
  ASSERT_EQ(MdBitmapAlloc(&nv), 0u);
  for (int y = 0; y < 70; y++)
    for (int x = 0; x < 96; x++) nv.plane[0][y * nv.pitch[0] + x] = MUInt8(x * 2 + y);
  // 35 chroma rows serve 70 luma rows; each still holds 96 bytes, since the two chroma samples
  // share a row.
  for (int y = 0; y < 35; y++)
    for (int x = 0; x < 96; x++) nv.plane[2][y * nv.pitch[2] + x] = MUInt8(120 + (x ^ y));
  // The reference is encoded before any thread exists.
  const std::vector<MUInt8> want = encodeCrop(zeko, nv);
  ASSERT_FALSE(want.empty());
  // Sized up front: each thread writes its own element, so no lock is needed.
  std::vector<std::vector<MUInt8>> got(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) got[size_t(t)] = encodeCrop(zeko, nv);
    });
  for (std::thread& t : threads) t.join();
  for (const std::vector<MUInt8>& g : got) EXPECT_EQ(g, want);
  MdBitmapFree(&nv);
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);
}

}  // namespace
