// The tag model: defaults, get/set sizes and errors, implied tags, and the
// refusal of records that are not tag models.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/exif/exif_fixture.h"

using namespace exiftest;

// Checks the tag model through its public calls: tags are set by number, then asked for by size,
// by value or by presence, and in some tests written out as a block of bytes. A field can hold a
// value and still count as absent, because presence is tracked apart from the value. Setting a GPS
// or interoperability tag also brings in the matching version tag. The calls tell a full model
// from the small record by its contents and refuse the latter. The table-driven test covers sizes
// and refusals, and the single tests cover clearing, implied tags and flags.
TEST(ExifModel, NewModelHoldsDefaultsButNoCounts) {
  Model m = newModel();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, 1u);
  EXPECT_EQ(0, std::memcmp(m->exifVersion, "0210", 4));
  EXPECT_EQ(Bytes(m->componentsConfiguration, m->componentsConfiguration + 4), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(0, std::memcmp(m->flashpixVersion, "0100", 4));
  EXPECT_EQ(m->colorSpace, 1);
  EXPECT_EQ(m->pixelXDimension, 1);
  EXPECT_EQ(m->pixelYDimension, 1);
  int32_t size = 0;
  // The version bytes were just seen in the model, yet the getter reports no tag: defaults stay
  // hidden until something marks the field as present.
  EXPECT_EQ(MeGetExifFieldData(m.get(), 36864, nullptr, &size), ME_ERR_NOTAG);
  EXPECT_EQ(MeIsTagHas(m.get(), 40961), 0);
}

TEST(ExifModel, CreateModes) {
  // Starts as a made-up non-null address, so the null check below proves that the failed call
  // itself reset the pointer.
  ExifTagModel* m = reinterpret_cast<ExifTagModel*>(uintptr_t(8));
  EXPECT_EQ(MeCreateExifInfo(&m, 7), ME_ERR_NOMEM);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(MeCreateExifInfo(nullptr, 1), ME_ERR_PARAM);
  ASSERT_EQ(MeCreateExifInfo(&m, 0), 0);
  const uint32_t* w = reinterpret_cast<const uint32_t*>(m);
  const uint32_t expect[7] = {0, 0, 0, 0, 300, 300, 2};
  EXPECT_EQ(0, std::memcmp(w, expect, sizeof(expect)));
  // The small record is 28 bytes: no model call may read it as a model.
  int32_t size = 0;
  const uint16_t v = 3;
  EXPECT_EQ(MeGetExifFieldData(m, 274, nullptr, &size), ME_ERR_PARAM);
  EXPECT_EQ(MeSetExifFieldData(m, 274, &v, 2), ME_ERR_PARAM);
  // This call and bExistGps have no error code to give, so for a record that is not a model they
  // answer 0, the same as for an absent tag.
  EXPECT_EQ(MeIsTagHas(m, 274), 0);
  EXPECT_EQ(MeSetDeleteTagFlag(m, 274, 1), ME_ERR_PARAM);
  EXPECT_EQ(bExistGps(m), 0);
  uint8_t* data = nullptr;
  int32_t len = 0;
  EXPECT_EQ(MeMakeExifData(m, 0, &data, &len), ME_ERR_PARAM);
  MeFreeExifInfo(m);
  // Freeing null must be harmless.
  MeFreeExifInfo(nullptr);
}

// A row sets data under a tag and then asks for the size. Empty data is passed as a null pointer,
// so the row with no data and size 2 tests a null source with a positive size.
struct SetCase {
  const char* name;
  uint32_t tag;
  Bytes data;
  int32_t size;     // -1: data.size()
  int32_t setResult;
  int32_t getSize;  // size the getter answers after the set; -1: not present
};

class ExifModelSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(ExifModelSet, SetThenAskSize) {
  const SetCase& c = GetParam();
  Model m = newModel();
  // Any negative size stands for the data's own length, so this table cannot pass a negative size
  // to the setter; the clearing test below does that directly.
  const int32_t size = c.size < 0 ? int32_t(c.data.size()) : c.size;
  EXPECT_EQ(MeSetExifFieldData(m.get(), c.tag, c.data.empty() ? nullptr : c.data.data(), size),
            c.setResult);
  // No row expects -7, so a getter that reports success without storing a size fails the row.
  int32_t got = -7;
  const int32_t r = MeGetExifFieldData(m.get(), c.tag, nullptr, &got);
  if (c.getSize < 0) {
    EXPECT_NE(r, 0);
  } else {
    ASSERT_EQ(r, 0);
    EXPECT_EQ(got, c.getSize);
  }
}

// Strings such as 271 count a terminator, added when missing: three bytes of "ABC" read back as 4.
// The GPS reference keeps its single byte. A successful set does not promise a readable tag: an
// empty string is absent afterwards, and three ISO values are stored but refused by the getter.
INSTANTIATE_TEST_SUITE_P(
    Table, ExifModelSet,
    ::testing::Values(
        SetCase{"MakeAb", 271, text("Ab"), -1, 0, 3},
        SetCase{"MakeWithoutTerminator", 271, text("ABC", false), -1, 0, 4},
        SetCase{"MakeEmpty", 271, text(""), -1, 0, -1},
        SetCase{"XResolutionSize9", 282, Bytes(9, 1), -1, ME_ERR_PARAM, -1},
        SetCase{"XResolution", 282, u32s(true, {72, 1}), -1, 0, 8},
        SetCase{"OrientationNull", 274, {}, 2, ME_ERR_PARAM, -1},
        SetCase{"IsoTwo", 34855, u16s(true, {100, 200}), -1, 0, 4},
        SetCase{"IsoThreeRefusedByGetter", 34855, u16s(true, {1, 2, 3}), -1, 0, -1},
        SetCase{"MakerNote", 37500, Bytes(70, 9), -1, 0, 70},
        SetCase{"MakerNoteTooLongForCount", 37500, Bytes(70000, 9), -1, ME_ERR_PARAM, -1},
        SetCase{"UserComment", 37510, text("hello"), -1, 0, 6},
        SetCase{"InteropIndex", ME_TAG_INTEROP_INDEX, text("R98", false), -1, 0, 4},
        SetCase{"GpsRef", 1, text("N", false), -1, 0, 1},
        SetCase{"Unsupported259", 259, u16s(true, {6}), -1, ME_ERR_UNSUPPORTED, -1},
        SetCase{"GetOnly34665", 34665, u32s(true, {8}), -1, ME_ERR_UNSUPPORTED, -1},
        SetCase{"GetOnly513", 513, u32s(true, {8}), -1, ME_ERR_UNSUPPORTED, -1},
        SetCase{"Hidden34853", 34853, u32s(true, {8}), -1, ME_ERR_UNSUPPORTED, -1},
        SetCase{"Gps27", 27, text("GPS"), -1, ME_ERR_UNSUPPORTED, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifModel, GetErrors) {
  Model m = newModel();
  int32_t size = 0;
  // Two kinds of missing: 259 is not a tag the model supports, while 271 is supported but has no
  // value yet.
  EXPECT_EQ(MeGetExifFieldData(m.get(), 259, nullptr, &size), ME_ERR_UNSUPPORTED);
  EXPECT_EQ(MeGetExifFieldData(m.get(), 271, nullptr, &size), ME_ERR_NOTAG);
  EXPECT_EQ(MeGetExifFieldData(m.get(), 271, nullptr, nullptr), ME_ERR_PARAM);
  EXPECT_EQ(MeGetExifFieldData(nullptr, 271, nullptr, &size), ME_ERR_PARAM);
  // The presence call answers 1 for the unsupported 259, so a 1 alone does not mean that the
  // getter will deliver a value.
  EXPECT_EQ(MeIsTagHas(m.get(), 259), 1);
  EXPECT_EQ(MeIsTagHas(nullptr, 271), 0);

  const uint16_t o = 6;
  ASSERT_EQ(MeSetExifFieldData(m.get(), 274, &o, 2), 0);
  uint8_t buf[8] = {};
  size = 4;
  EXPECT_EQ(MeGetExifFieldData(m.get(), 274, buf, &size), ME_ERR_PARAM);  // fixed: exact size
  size = 2;
  ASSERT_EQ(MeGetExifFieldData(m.get(), 274, buf, &size), 0);
  EXPECT_EQ(buf[0] | (buf[1] << 8), 6);

  ASSERT_EQ(MeSetExifFieldData(m.get(), 272, "Model", 6), 0);
  // The stored string is 6 bytes with its terminator, so a buffer of 5 is refused whole rather
  // than filled with a cut string, and 8 is accepted.
  size = 5;
  EXPECT_EQ(MeGetExifFieldData(m.get(), 272, buf, &size), ME_ERR_PARAM);  // variable: at least
  size = 8;
  ASSERT_EQ(MeGetExifFieldData(m.get(), 272, buf, &size), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "Model");
}

// The table's accessor reads owned fields of every pointer type; a plain
// store to the field between two reads must be seen by the second, whatever
// type the accessor is asked for.
template <typename As, typename Field>
__attribute__((noinline)) bool storeIsSeen(ExifTagModel* m, uint32_t tag, Field*& field, Field* value) {
  // As is chosen to differ from the field's real type. An accessor that read the pointer through
  // the wrong type would break the aliasing rules, and the compiler could then reuse the first
  // read after the store. Keeping the function out of line stops it from being folded into the
  // caller.
  const zkexif::TagDesc& d = *zkexif::findTag(tag);
  const As* before = zkexif::ownedPtr<As>(m, d);
  field = value;
  const As* after = zkexif::ownedPtr<As>(m, d);
  return before != after && static_cast<const void*>(after) == static_cast<const void*>(value);
}

TEST(ExifModel, OwnedFieldAccessSeesPlainStores) {
  Model m = newModel();
  char text[2] = "a";
  uint16_t iso[1] = {100};
  uint8_t note[1] = {7};
  EXPECT_TRUE((storeIsSeen<uint8_t>(m.get(), 271, m->make, text)));
  EXPECT_TRUE((storeIsSeen<uint8_t>(m.get(), 34855, m->isoSpeedRatings, iso)));
  EXPECT_TRUE((storeIsSeen<char>(m.get(), 37500, m->makerNote, note)));
  // The fields point at local arrays that the model does not own. They must be cleared before m
  // goes out of scope, or the model would try to free stack memory.
  m->make = nullptr;
  m->isoSpeedRatings = nullptr;
  m->makerNote = nullptr;
}

// A string set empty is absent for the model, and the writer agrees: the
// block is the default one, without the tag.
TEST(ExifModel, EmptyStringIsAbsentForModelAndWriter) {
  // The temporary model lives until the end of this statement, long enough for the block to be
  // made from it.
  const Block plain = makeBlock(newModel().get());
  ASSERT_EQ(plain.result, 0);
  for (uint32_t tag : {271u, 270u, 33432u, 37510u, 28u, ME_TAG_INTEROP_INDEX}) {
    Model m = newModel();
    // A real value goes in first, so the empty string has something to clear. Its size of 1 is the
    // terminator alone.
    ASSERT_EQ(MeSetExifFieldData(m.get(), tag, "x", 2), 0);
    ASSERT_EQ(MeSetExifFieldData(m.get(), tag, "", 1), 0) << tag;
    EXPECT_EQ(MeIsTagHas(m.get(), tag), 0) << tag;
    int32_t size = 0;
    EXPECT_EQ(MeGetExifFieldData(m.get(), tag, nullptr, &size), ME_ERR_NOTAG) << tag;
    // A GPS or interoperability tag set before still implies its version;
    // the block is compared for tags that imply nothing.
    if (tag == 28 || tag == ME_TAG_INTEROP_INDEX) continue;
    const Block b = makeBlock(m.get());
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b.bytes, plain.bytes) << tag;
  }
}

TEST(ExifModel, ClearingATagImpliesNoVersion) {
  Model m = newModel();
  // Nothing was set before, and neither way of clearing, a null pointer or an empty string, may
  // count as setting the tag. Otherwise the version tag would appear and the block would gain a
  // GPS IFD.
  ASSERT_EQ(MeSetExifFieldData(m.get(), 28, nullptr, 0), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 28, "", 1), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), ME_TAG_INTEROP_INDEX, nullptr, 0), 0);
  EXPECT_EQ(MeIsTagHas(m.get(), 0), 0);
  EXPECT_EQ(MeIsTagHas(m.get(), ME_TAG_INTEROP_VERSION), 0);
  EXPECT_EQ(bExistGps(m.get()), 0);
  const Block b = makeBlock(m.get());
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(b.bytes, makeBlock(newModel().get()).bytes);  // 138 bytes, no GPS IFD
  EXPECT_EQ(b.bytes.size(), 138u);
}

TEST(ExifModel, ImpliedVersions) {
  Model m = newModel();
  const uint32_t alt[2] = {100, 1};
  ASSERT_EQ(MeSetExifFieldData(m.get(), 6, alt, 8), 0);
  uint8_t v[4] = {};
  int32_t size = 4;
  // Only tag 6 was set; tag 0, the GPS version, came with it as 2, 2, 0, 0.
  ASSERT_EQ(MeGetExifFieldData(m.get(), 0, v, &size), 0);
  EXPECT_EQ(Bytes(v, v + 4), (Bytes{2, 2, 0, 0}));
  EXPECT_EQ(bExistGps(m.get()), 1);

  // Still 0 here, so a GPS tag brings in the GPS version only and not the interoperability one.
  EXPECT_EQ(bExistInteroperabilty(m.get()), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), ME_TAG_INTEROP_INDEX, "R98", 4), 0);
  ASSERT_EQ(MeGetExifFieldData(m.get(), ME_TAG_INTEROP_VERSION, v, &size), 0);
  EXPECT_EQ(0, std::memcmp(v, "0100", 4));
  EXPECT_EQ(bExistInteroperabilty(m.get()), 1);
}

TEST(ExifModel, ClearingOwnedFields) {
  Model m = newModel();
  ASSERT_EQ(MeSetExifFieldData(m.get(), 305, "Soft", 5), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 305, nullptr, 0), 0);
  EXPECT_EQ(MeIsTagHas(m.get(), 305), 0);

  const uint16_t iso[2] = {100, 200};
  ASSERT_EQ(MeSetExifFieldData(m.get(), 34855, iso, 4), 0);
  // A negative size clears even though the pointer is valid.
  ASSERT_EQ(MeSetExifFieldData(m.get(), 34855, iso, -1), 0);
  int32_t size = -1;
  // Clearing works differently by tag: the ISO values still answer with success and size 0, while
  // the cleared 305 and 37500 are reported as absent.
  ASSERT_EQ(MeGetExifFieldData(m.get(), 34855, nullptr, &size), 0);  // count kept, no values
  EXPECT_EQ(size, 0);

  ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, "abc", 3), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, nullptr, 0), 0);
  EXPECT_EQ(MeIsTagHas(m.get(), 37500), 0);
}

TEST(ExifModel, UpdateTagLengthAndDeleteFlags) {
  Model m = newModel();
  EXPECT_EQ(MeUpdateTagLength(m.get(), 259), ME_ERR_UNSUPPORTED);
  // Marks fixed-size fields as present without any of them having been set, so the defaults that a
  // new model hides become visible to the getter.
  ASSERT_EQ(MeUpdateTagLengthAll(m.get()), 0);
  // Every fixed field is now present; strings without a buffer stay absent.
  EXPECT_EQ(MeIsTagHas(m.get(), 36864), 1);
  EXPECT_EQ(MeIsTagHas(m.get(), 271), 0);
  int32_t size = 0;
  ASSERT_EQ(MeGetExifFieldData(m.get(), 41492, nullptr, &size), 0);
  EXPECT_EQ(size, 4);

  EXPECT_EQ(MeSetDeleteTagFlag(m.get(), 34853, 1), 0);
  // The flag for 34853 sits in slot 62, so this line notices when the order of the slots changes.
  EXPECT_EQ(m->deleted[62], 1u);
  // An unsupported tag is accepted here without complaint, whereas MeUpdateTagLength above reports
  // an error for the same tag.
  EXPECT_EQ(MeSetDeleteTagFlag(m.get(), 259, 1), 0);
  EXPECT_EQ(MeSetDeleteTagFlag(nullptr, 271, 1), ME_ERR_PARAM);
}
