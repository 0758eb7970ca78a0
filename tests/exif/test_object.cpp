// The MExif object: filling it from a stream, its pseudo-tags, edits,
// locking, the life of its locked blocks and its memory context.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/exif/stream_fixture.h"

using namespace exiftest;

namespace {

// Owns one MExif object for the scope of a test. A failed ASSERT returns from the test body, and
// the destructor still runs then. Pass it by reference: a copy would destroy the same handle
// twice.
struct Handle {
  MExifHandle h = nullptr;
  Handle() { EXPECT_EQ(MExif_Create(0, &h), 0); }
  ~Handle() { MExif_Destroy(h); }
};

// A header of an EXIF APP1 with a model, an IFD1 thumbnail and FPXR data.
Bytes reference(const Bytes& thumb, const Bytes& fpxr) {
  Model m = newModel();
  // The size 6 counts the terminating NUL: five letters and one zero byte.
  MeSetExifFieldData(m.get(), 271, "Maker", 6);
  const Block b = makeBlock(m.get(), &thumb, &fpxr);
  EXPECT_EQ(b.result, 0);
  // A block starts at its first marker and has no SOI, so the SOI goes in front and the rest of a
  // JPEG behind.
  return cat({{0xFF, 0xD8}, b.bytes, imageTail(640, 480)});
}

TEST(MExif, InitWithoutExif) {
  Handle o;
  MemStream s(jpegOf({segment(0xE0, Bytes(14, 1))}));
  ASSERT_EQ(MExif_InitFromStream(o.h, s.get()), 0);
  EXPECT_EQ(o.h->model, nullptr);
  // Starts at 9 so that the 0 expected below can only come from the call.
  MUInt32 has = 9;
  MInt32 size = 4;
  ASSERT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_HAS_EXIF, &has, &size), 0);
  EXPECT_EQ(has, 0u);
  MUInt16 v;
  size = 2;
  EXPECT_EQ(MExif_GetFieldData(o.h, 274, &v, &size), ME_ERR_NOMODEL);
  // Deleting a tag without a model is no failure: the empty set is written.
  EXPECT_EQ(MExif_DeleteFieldData(o.h, 33434), 0);
  // The odd pointer and the length 5 show that the lock itself writes null and 0. The pointer is
  // compared, never dereferenced.
  MUInt8* block = reinterpret_cast<MUInt8*>(1);
  MInt32 len = 5;
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(len, 0);
}

TEST(MExif, InitKeepsThumbnailSizeAndFlashPix) {
  const Bytes thumb = jpegOf({}, 160, 120);
  const Bytes fpxr = {1, 2, 3, 4, 5, 6, 7};
  MemStream s(reference(thumb, fpxr));
  Handle o;
  ASSERT_EQ(MExif_InitFromStream(o.h, s.get()), 0);
  MInt32 size = 0;
  // A null buffer asks for the size alone: 8 bytes, for two 32-bit numbers, width then height.
  ASSERT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_THUMB_SIZE, nullptr, &size), 0);
  EXPECT_EQ(size, 8);
  MUInt32 wh[2] = {};
  // A buffer of 4 for a value of 8 is refused, not filled in part.
  size = 4;
  EXPECT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_THUMB_SIZE, wh, &size), ME_ERR_PARAM);
  size = 8;
  ASSERT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_THUMB_SIZE, wh, &size), 0);
  EXPECT_EQ(wh[0], 160u);
  EXPECT_EQ(wh[1], 120u);
  // Size still holds 8 from the call before. The query replaces it with the thumbnail's length,
  // which then sizes the buffer.
  ASSERT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_THUMB, nullptr, &size), 0);
  ASSERT_EQ(size, int32_t(thumb.size()));
  Bytes got(size);
  ASSERT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_THUMB, got.data(), &size), 0);
  EXPECT_EQ(got, thumb);
  size = 3;
  EXPECT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_FPXR, got.data(), &size), ME_ERR_PARAM);
  // The buffer is still as long as the thumbnail, so just its first 7 bytes are compared.
  size = 7;
  ASSERT_EQ(MExif_GetFieldData(o.h, ME_PSEUDO_FPXR_GET, got.data(), &size), 0);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 7), fpxr);
  // The lock carries the model, the thumbnail and the FlashPix data.
  MUInt8* block = nullptr;
  MInt32 len = 0;
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  Model back;
  ASSERT_EQ(readModel(cat({{0xFF, 0xD8}, Bytes(block, block + len), imageTail(8, 8)}), back), 0);
  EXPECT_STREQ(back->make, "Maker");
  MemStream again(cat({{0xFF, 0xD8}, Bytes(block, block + len), imageTail(8, 8)}));
  // The call hands over a buffer of its own, which MeFreeExifData has to release.
  MUInt8* d = nullptr;
  MInt32 n = 0;
  ASSERT_EQ(MeGetExternStreamData(again.get(), &d, &n), 0);
  EXPECT_EQ(Bytes(d, d + n), fpxr);
  MeFreeExifData(d);
  MExif_UnLockExifData(o.h);
}

TEST(MExif, SettingTheThumbnail) {
  Handle o;
  // 65536 is one more than 16 bits can count. The size gives ME_ERR_PARAM, while the short data
  // below that is no JPEG gives ME_ERR_UNSUPPORTED.
  const Bytes big(65536, 0);
  EXPECT_EQ(MExif_SetFieldData(o.h, ME_PSEUDO_THUMB, big.data(), 65536), ME_ERR_PARAM);
  const Bytes thumb = jpegOf({}, 40, 30);
  ASSERT_EQ(MExif_SetFieldData(o.h, ME_PSEUDO_THUMB, thumb.data(), int32_t(thumb.size())), 0);
  EXPECT_EQ(o.h->thumbWidth, 40u);
  EXPECT_EQ(o.h->thumbChanged, 1u);
  const Bytes notJpeg(100, 0x42);
  EXPECT_EQ(MExif_SetFieldData(o.h, ME_PSEUDO_THUMB, notJpeg.data(), 100), ME_ERR_UNSUPPORTED);
  // The refused data also costs the object its earlier 40 x 30 thumbnail: pointer and width are
  // both cleared.
  EXPECT_EQ(o.h->thumb, nullptr);
  EXPECT_EQ(o.h->thumbWidth, 0u);
  // These pseudo-tags can be read but not set.
  for (MUInt32 t : {ME_PSEUDO_HAS_EXIF, ME_PSEUDO_THUMB_SIZE, ME_PSEUDO_FPXR_GET})
    EXPECT_EQ(MExif_SetFieldData(o.h, t, thumb.data(), 4), ME_ERR_UNSUPPORTED);
}

TEST(MExif, EmptyObjectLocksTheDefaults) {
  Handle o;
  MUInt8* block = nullptr;
  MInt32 len = 0;
  // With nothing set yet the lock succeeds and gives no block.
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  EXPECT_EQ(block, nullptr);
  const MUInt16 scene = 2;
  // One edit is enough to get a full block. It must equal, byte for byte, that of a new model
  // given the same tag.
  ASSERT_EQ(MExif_SetFieldData(o.h, 41990, &scene, 2), 0);
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  Model m = newModel();
  MeSetExifFieldData(m.get(), 41990, &scene, 2);
  EXPECT_EQ(Bytes(block, block + len), makeBlock(m.get()).bytes);
  // A second lock frees the first block once the new one is made.
  MUInt8* second = nullptr;
  // From here block dangles, until the next lock into it.
  ASSERT_EQ(MExif_LockExifData(o.h, &second, &len), 0);
  EXPECT_EQ(o.h->locked, second);
  // A deleted tag is left out until it is set again.
  const MUInt32 exposure[2] = {1, 60};
  ASSERT_EQ(MExif_SetFieldData(o.h, 33434, exposure, 8), 0);
  ASSERT_EQ(MExif_DeleteFieldData(o.h, 33434), 0);
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  Model back;
  ASSERT_EQ(readModel(cat({{0xFF, 0xD8}, Bytes(block, block + len), imageTail(8, 8)}), back), 0);
  // Index 1 is the denominator: 0 when the tag was left out, 60 once 1/60 is set again.
  EXPECT_EQ(back->exposureTime[1], 0u);
  ASSERT_EQ(MExif_SetFieldData(o.h, 33434, exposure, 8), 0);
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  ASSERT_EQ(readModel(cat({{0xFF, 0xD8}, Bytes(block, block + len), imageTail(8, 8)}), back), 0);
  EXPECT_EQ(back->exposureTime[1], 60u);
  MExif_UnLockExifData(o.h);
  EXPECT_EQ(MExif_UnLockExifData(nullptr), 0);
}

TEST(MExif, UnInitKeepsContextAndLockedBlocks) {
  // The object's record lives in this pool, so the pool must outlast MExif_Destroy.
  alignas(16) static MUInt8 pool[4096];
  MMemContext ctx = MMemMgrCreate(pool, sizeof(pool));
  ASSERT_NE(ctx, MMemContext(0));
  MExifHandle h = nullptr;
  ASSERT_EQ(MExif_Create(ctx, &h), 0);
  const MUInt16 scene = 2;
  ASSERT_EQ(MExif_SetFieldData(h, 41990, &scene, 2), 0);
  MUInt8* block = nullptr;
  MInt32 len = 0;
  ASSERT_EQ(MExif_LockExifData(h, &block, &len), 0);
  // UnInit drops the model but keeps the context, which Destroy needs to return the record, and
  // the locked block, so a caller's pointer stays good.
  ASSERT_EQ(MExif_UnInit(h), 0);
  EXPECT_EQ(h->context, ctx);
  EXPECT_EQ(h->locked, block);
  EXPECT_EQ(h->model, nullptr);
  // The record goes back to its pool, the locked block to the C heap.
  EXPECT_EQ(MExif_Destroy(h), 0);
  // The context goes last, after the record has been returned to it.
  MMemMgrDestroy(ctx);
  EXPECT_EQ(MExif_Destroy(nullptr), 0);
  EXPECT_EQ(MExif_UnInit(nullptr), ME_ERR_PARAM);
}

TEST(MExif, InsertionLeavesTheBlockUnchanged) {
  Handle o;
  const MUInt16 scene = 2;
  ASSERT_EQ(MExif_SetFieldData(o.h, 41990, &scene, 2), 0);
  MUInt8* block = nullptr;
  MInt32 len = 0;
  ASSERT_EQ(MExif_LockExifData(o.h, &block, &len), 0);
  // A copy, because the calls below work on the locked block itself.
  const Bytes fresh(block, block + len);
  // The target already holds an EXIF APP1, made with a size 300 above the new block's length.
  const Bytes jpeg = jpegOf({exifApp1(size_t(len) + 300)}, 320, 240);
  MemStream a(jpeg), b(jpeg);
  ASSERT_EQ(MExif_AddExifToJpegFile(a.get(), block, len), 0);
  EXPECT_EQ(Bytes(block, block + len), fresh);
  ASSERT_EQ(MExif_AddExifToJpegFile(b.get(), block, len), 0);
  // Equal results from equal files show that the first insertion left nothing behind in the block.
  EXPECT_EQ(a.bytes(), b.bytes());
  Model back;
  ASSERT_EQ(readModel(a.bytes(), back), 0);
  // The width comes from the target, 320 x 240, though the block in memory has not changed.
  EXPECT_EQ(back->pixelXDimension, 320);
  EXPECT_EQ(back->sceneCaptureType, 2);
  EXPECT_EQ(MExif_AddExifToJpegFile(a.get(), block, 0), ME_ERR_PARAM);
  EXPECT_EQ(MExif_AddExifToJpegFile(nullptr, block, len), ME_ERR_PARAM);
  MExif_UnLockExifData(o.h);
}

TEST(MExif, ExtendedRecord) {
  Handle o;
  const Bytes data = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(MExif_SetFieldData(o.h, ME_EXT_IMAGE, data.data(), 6), 0);
  MUInt8* block = nullptr;
  MInt32 len = 0;
  ASSERT_EQ(MExif_LockExtExifData(o.h, &block, &len), 0);
  // The 6 data bytes and 12 more that the record adds.
  ASSERT_EQ(len, 18);
  MemStream s(jpegOf({}));
  ASSERT_EQ(MExif_AddExtExifToJpegFile(s.get(), block, len), 0);
  // Unlocked only after the insertion has used the block.
  MExif_UnLockExtExifData(o.h);
  Handle r;
  ASSERT_EQ(MExif_InitExtExifFromStream(r.h, s.get()), 0);
  MInt32 size = 0;
  ASSERT_EQ(MExif_GetFieldData(r.h, ME_EXT_IMAGE, nullptr, &size), 0);
  ASSERT_EQ(size, 6);
  Bytes got(6);
  ASSERT_EQ(MExif_GetFieldData(r.h, ME_EXT_IMAGE, got.data(), &size), 0);
  EXPECT_EQ(got, data);
  // A length of 7 goes beyond the 6 bytes held and is refused.
  const uint32_t tooLong = 7;
  EXPECT_EQ(MExif_SetFieldData(r.h, ME_EXT_LENGTH, &tooLong, 4), ME_ERR_PARAM);
}

}  // namespace
