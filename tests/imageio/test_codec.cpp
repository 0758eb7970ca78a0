// Codec framework over the JPEG components, on files made by this project's
// encoder: the decoder component's scale, regions and edge repairs, the
// encoder component's properties, the handle layer, the zoom path's direct
// decode and its refusals, and bitmap load and save with their error codes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec_fixtures.h"
#include "imageio/mdutils_crop.h"
#include "imageio/mdutils_resize.h"
#include "imageio/jpgsh_decode.h"
#include "jpeg/cjpeg_api.h"
#include "platform/mcode.h"

using namespace codecfix;

namespace {

struct Bare {
  std::vector<MUInt8> plane[3];
  MInt32 pitch[3] = {0, 0, 0};
  MUInt32 result = 0xFFFF;
  Bare(std::vector<MUInt8>& bytes, MInt32 scale) {
    MStream s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d = nullptr;
    result = ovxJpgDecoderCreate(&d, &p);
    if (result == 0) {
      ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &scale, 4);
      MInt32 size[2], mcu[2];
      ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, size, 8);
      ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUSIZE, mcu, 8);
      const MInt32 w = (size[0] + mcu[0] - 1) / mcu[0] * mcu[0], h = (size[1] + mcu[1] - 1) / mcu[1] * mcu[1];
      MUInt8* planes[3];
      for (int i = 0; i < 3; ++i) {
        pitch[i] = w / scale;
        plane[i].assign(size_t(pitch[i]) * (h / scale), 0);
        planes[i] = plane[i].data();
      }
      MInt32 rows = size[1];
      result = ovxJpgDecoderScanlines(d, planes, pitch, nullptr, &rows);
      ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
  }
};

class Codec : public ::testing::Test {
 protected:
  Manager m;
  ZEKO_HANDLE z() { return m.zeko; }
};

// ---- Decoder component ---------------------------------------------------

TEST_F(Codec, DecoderOpensAndPicksScale) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 2592, 1944);
  ASSERT_FALSE(f.empty());
  Dec d(z(), f);
  ASSERT_EQ(d.init, 0u);
  MUInt32 native = 0;
  EXPECT_EQ(d.get(MCODEC_PROP_NATIVE_COLOR, &native), 0u);
  EXPECT_EQ(native, 15u);
  EXPECT_EQ(d.c->hFactor, 2);
  EXPECT_EQ(d.c->vFactor, 2);
  MInt32 mcu[2], out[2];
  EXPECT_EQ(d.get(MCODEC_PROP_MCU_SIZE, &mcu), 0u);
  EXPECT_EQ(mcu[0], 16);
  EXPECT_EQ(mcu[1], 16);
  EXPECT_EQ(d.get(MCODEC_PROP_OUTPUT_SIZE, &out), 0u);
  EXPECT_EQ(out[0], 2592);
  EXPECT_EQ(out[1], 1944);
  EXPECT_EQ(d.c->sequential, 1);

  const MInt32 half[2] = {1296, 972};
  EXPECT_EQ(d.set(MCODEC_PROP_OUTPUT_SIZE, half), 0u);
  EXPECT_EQ(d.c->scale, 2);
  __tag_rect r;
  EXPECT_EQ(d.get(MCODEC_PROP_SOURCE_REGION, &r), 0u);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 1296);
  EXPECT_EQ(r.bottom, 972);

  // No power of two gives 1000 x 1000: 3, and the component is back at full
  // size with a region laid out for it, so a decode stays inside its buffer.
  const MInt32 odd[2] = {1000, 1000};
  EXPECT_EQ(d.set(MCODEC_PROP_OUTPUT_SIZE, odd), 3u);
  EXPECT_EQ(d.c->scale, 1);
  EXPECT_EQ(d.get(MCODEC_PROP_SOURCE_REGION, &r), 0u);
  EXPECT_EQ(r.right, 2592);
  EXPECT_EQ(r.bottom, 1944);
  std::vector<MUInt8> buf[3];
  MInt32 pitches[3];
  EXPECT_EQ(d.decode(buf, pitches), 0u);
  Bare bare(f, 1);
  ASSERT_EQ(bare.result, 0u);
  for (int y = 0; y < 1944; y += 97)
    EXPECT_EQ(std::memcmp(&buf[0][size_t(y) * pitches[0]], &bare.plane[0][size_t(y) * bare.pitch[0]], 2592), 0)
        << y;
}

// At every scale the component delivers the decoder's own samples, up to
// the last column and row (the one that reaches past the image included).
TEST_F(Codec, DecoderKeepsTheDecodersEdgeSamplesAtEveryScale) {
  struct Case {
    MUInt32 format;
    MInt32 w, h;
  } cases[] = {{kI420, 101, 75}, {kI420, 15, 9}, {kI422, 45, 33}};
  for (const Case& k : cases) {
    std::vector<MUInt8> f = MakeJpeg(z(), k.format, k.w, k.h, 3);
    const MInt32 hf = 2, vf = k.format == kI420 ? 2 : 1;
    for (MInt32 scale : {1, 2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " 1/" << scale);
      Dec d(z(), f);
      ASSERT_EQ(d.init, 0u);
      const MInt32 w = (k.w + scale - 1) / scale, h = (k.h + scale - 1) / scale;
      const MInt32 size[2] = {w, h};
      ASSERT_EQ(d.set(MCODEC_PROP_OUTPUT_SIZE, size), 0u);
      std::vector<MUInt8> buf[3];
      MInt32 pt[3];
      ASSERT_EQ(d.decode(buf, pt), 0u);
      Bare bare(f, scale);
      ASSERT_EQ(bare.result, 0u);
      for (int p = 0; p < 3; ++p) {
        const MInt32 pw = p ? (w + hf - 1) / hf : w, ph = p ? (h + vf - 1) / vf : h;
        for (int y = 0; y < ph; ++y)
          EXPECT_EQ(std::memcmp(&buf[p][size_t(y) * pt[p]], &bare.plane[p][size_t(y) * bare.pitch[p]], size_t(pw)), 0)
              << "plane " << p << " row " << y;
      }
    }
  }
}

TEST_F(Codec, DecoderRegionWidensToMcus) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 160, 96, 5);
  Dec d(z(), f);
  ASSERT_EQ(d.init, 0u);
  EXPECT_EQ(d.set(MCODEC_PROP_SOURCE_REGION, __tag_rect{10, 10, 50, 50}), 0u);
  const __tag_rect want = {0, 0, 64, 64};
  EXPECT_EQ(std::memcmp(&d.c->decodeRegion, &want, sizeof want), 0);
  EXPECT_EQ(std::memcmp(&d.c->outRegion, &want, sizeof want), 0);
  EXPECT_EQ(d.c->sequential, 0);
  std::vector<MUInt8> buf[3];
  MInt32 pt[3];
  ASSERT_EQ(d.decode(buf, pt), 0u);
  Bare bare(f, 1);
  for (int y = 0; y < 64; ++y) {
    EXPECT_EQ(std::memcmp(&buf[0][y * pt[0]], &bare.plane[0][y * bare.pitch[0]], 64), 0) << y;
    if (y < 32) {
      for (int p = 1; p < 3; ++p)
        EXPECT_EQ(std::memcmp(&buf[p][y * pt[p]], &bare.plane[p][y * bare.pitch[p]], 32), 0) << y;
    }
  }
  // A region that is not one, and a size other than a rectangle's: 2.
  EXPECT_EQ(d.set(MCODEC_PROP_SOURCE_REGION, __tag_rect{50, 10, 10, 50}), 2u);
  const MInt32 twelve[3] = {0, 0, 16};
  EXPECT_EQ(d.set(MCODEC_PROP_SOURCE_REGION, twelve), 2u);
  EXPECT_EQ(std::memcmp(&d.c->outRegion, &want, sizeof want), 0);
}

TEST_F(Codec, DecoderPropertyAnswers) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 64, 48);
  Dec d(z(), f);
  ASSERT_EQ(d.init, 0u);
  void* ix = &d;
  EXPECT_EQ(d.get(MCODEC_PROP_INDEX, &ix), 0x8040u);
  EXPECT_EQ(ix, static_cast<void*>(&d));
  MInt32 level = 0;
  EXPECT_EQ(d.get(MCODEC_PROP_INTERFACE, &level), 0u);
  EXPECT_EQ(level, 4);
  MUInt8 small[2];
  EXPECT_EQ(d.get(MCODEC_PROP_INTERFACE, &small), 2u);
  EXPECT_EQ(d.set(MCODEC_PROP_SIZE, level), 3u);
  EXPECT_EQ(d.set(0x7777, level), 2u);
  MInt32 major = 0, minor = 9, build = 0;
  char text[32] = {};
  EXPECT_EQ(d.c->head.table->s_GetVersionInfo(d.c, &major, &minor, &build, text, 32), 0u);
  EXPECT_STREQ(text, "2.0.2.01252007");
  // Before s_Init there is no decoder: 5.
  void* o = nullptr;
  ASSERT_EQ(ZEKO_CreateComponent(z(), MCODEC_ID_JPEG_DECODER, &o), 0);
  MCodecComponent* fresh = static_cast<MCodecComponent*>(o);
  EXPECT_EQ(fresh->table->s_SetProp(fresh, MCODEC_PROP_OUTPUT_SIZE, &level, 8), 5u);
  EXPECT_EQ(fresh->table->s_Destroy(fresh), 0u);
  EXPECT_EQ(MDecoder_OVX2Create(nullptr, &o), 2);
}

TEST_F(Codec, DecoderRefusesDamagedStreams) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 64, 48);
  for (size_t cut : {size_t(0), size_t(2), size_t(20), size_t(100), f.size() / 2, f.size() - 2}) {
    std::vector<MUInt8> part(f.begin(), f.begin() + std::ptrdiff_t(cut));
    part.reserve(1);
    Bitmap b(kI420, 64, 48);
    const MUInt32 r = Load(z(), part, 2, &b.bm);
    const bool allowed = r == 0 || r == 2 || r == 3 || r == 0x1005 || r == 0x1006;
    EXPECT_TRUE(allowed) << cut << " " << r;
  }
}

// ---- Encoder component ---------------------------------------------------

TEST_F(Codec, EncoderBufferSizes) {
  EXPECT_EQ(MdJpgEncOutputBufferSize(2592, 1944), 65536);
  EXPECT_EQ(MdJpgEncOutputBufferSize(100, 100), 16384);
  EXPECT_EQ(MdJpgEncOutputBufferSize(320, 240), 30720);
}

TEST_F(Codec, EncoderProperties) {
  void* o = nullptr;
  ASSERT_EQ(ZEKO_CreateComponent(z(), MCODEC_ID_JPEG_ENCODER, &o), 0);
  MCodecComponent* c = static_cast<MCodecComponent*>(o);
  const MCodecComponentTable* t = c->table;
  // Before s_Init: the colour word is rewritten, the encoder's refusal is 2.
  MUInt32 colour = 2;
  EXPECT_EQ(t->s_SetProp(c, MCODEC_PROP_INPUT_COLOR, &colour, 4), 2u);
  EXPECT_EQ(colour, 15u);
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MCodecEncodeParam rgb = {s, 32, 32, 2, {1000, 1000}};
  EXPECT_EQ(t->s_Init(c, &rgb), 3u);
  MCodecEncodeParam rec = {s, 32, 32, 20, {1000, 1000}};
  ASSERT_EQ(t->s_Init(c, &rec), 0u);
  colour = 20;
  EXPECT_EQ(t->s_SetProp(c, MCODEC_PROP_INPUT_COLOR, &colour, 4), 0u);
  EXPECT_EQ(colour, 20u);
  colour = 2;
  EXPECT_EQ(t->s_SetProp(c, MCODEC_PROP_INPUT_COLOR, &colour, 4), 0u);
  EXPECT_EQ(colour, 15u);
  MInt32 q[2] = {90, 0};
  EXPECT_EQ(t->s_SetProp(c, MCODEC_PROP_QUALITY, q, 8), 2u);
  EXPECT_EQ(t->s_SetProp(c, MCODEC_PROP_QUALITY, q, 4), 0u);
  EXPECT_EQ(t->s_SetProp(c, 0x2003, q, 4), 3u);
  EXPECT_EQ(t->s_SetProp(c, 0x2001, q, 4), 3u);
  EXPECT_EQ(t->s_SetProp(c, 0x2305, q, 8), 3u);
  EXPECT_EQ(t->s_SetProp(c, 0x7777, q, 4), 2u);
  EXPECT_EQ(t->s_GetProp(c, 0x2101, q, 4), 3u);
  MInt32 preview[2] = {-1, -1};
  EXPECT_EQ(t->s_GetProp(c, 0x2305, preview, 8), 0u);
  EXPECT_EQ(preview[0], -1);
  void* ix = nullptr;
  EXPECT_EQ(t->s_GetProp(c, MCODEC_PROP_INDEX, &ix, MInt32(sizeof ix)), 0x8040u);
  MUInt32 id = 0;
  EXPECT_EQ(t->s_GetTypeID(c, &id), 0u);
  EXPECT_EQ(id, MCODEC_ID_JPEG_ENCODER);
  char text[32] = {};
  MInt32 a, b, d;
  EXPECT_EQ(t->s_GetVersionInfo(c, &a, &b, &d, text, 32), 0u);
  EXPECT_STREQ(text, "2.0.2.01252007");
  EXPECT_EQ(t->s_Destroy(c), 0u);
  MStreamClose(s);
}

// The index and strip properties reach the encoder under its own ids.
TEST_F(Codec, EncoderIndexAndStripProperties) {
  Bitmap b(kI420, 64, 64);
  Paint(&b.bm, 8);
  for (int strip = 0; strip < 2; ++strip) {
    MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
    MCodecEncodeParam rec = {s, 64, 64, 15, {1000, 1000}};
    MCodecHandle* h = nullptr;
    ASSERT_EQ(MCodec_EncodeCreate(z(), &rec, 2, 0, &h), 0u);
    const MInt32 interval = 2, on = 1;
    MInt32 size = 0;
    if (strip) {
      EXPECT_EQ(MCodec_SetProp(h, 0x1609, &on, 4), 0u);
      EXPECT_EQ(MCodec_SetProp(h, 0x1609, &on, 2), 3u);
    } else {
      EXPECT_EQ(MCodec_SetProp(h, 0x1606, &interval, 4), 0u);
      EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_INDEX_SIZE, &size, 4), 0x8040u);
    }
    const MUInt8* const planes[3] = {b.bm.plane[0], b.bm.plane[1], b.bm.plane[2]};
    MInt32 lines = 64;
    ASSERT_EQ(MCodec_EncodeScanlines(h, planes, b.bm.pitch, &lines), 0u);
    if (!strip) {
      EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_INDEX_SIZE, &size, 4), 0u);
      EXPECT_GT(size, 0);
    }
    EXPECT_EQ(MCodec_Destroy(h), 0u);
    const std::vector<MUInt8> bytes = StreamBytes(s);
    // Without the strip trailer the file ends at EOI; with it, after.
    ASSERT_GT(bytes.size(), 4u);
    const bool endsAtEoi = bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9;
    EXPECT_EQ(endsAtEoi, strip == 0);
    MStreamClose(s);
  }
}

TEST_F(Codec, GreyEncoderWritesOneComponent) {
  std::vector<MUInt8> f = MakeJpeg(z(), kGrey, 40, 24);
  ASSERT_FALSE(f.empty());
  Dec d(z(), f);
  ASSERT_EQ(d.init, 0u);
  MUInt32 native = 0;
  d.get(MCODEC_PROP_NATIVE_COLOR, &native);
  EXPECT_EQ(native, 29u);
  EXPECT_EQ(d.c->componentCount, 1);
}

// ---- Handles -------------------------------------------------------------

// Fake decoders: the first fails in Init, the second works; a third
// creator fails outright.
int g_destroyed = 0;
struct Fake {
  MCodecComponent head;
  MUInt32 id;
  MCodecComponentTable table;
};
MUInt32 fakeInitFail(void*, void*) { return 0x1006; }
MUInt32 fakeInitOk(void*, void*) { return 0; }
MUInt32 fakeDestroy(void* self) {
  ++g_destroyed;
  return MCodecComponentDestroy(self);
}
MUInt32 fakeTypeId(void* self, MUInt32* id) {
  *id = static_cast<Fake*>(self)->id;
  return 0;
}
MUInt32 g_refuse = 0;  // the property id the fake refuses, with 4
MUInt32 fakeGetProp(void*, MUInt32 id, void* buffer, MInt32 size) {
  if (id == MCODEC_PROP_NATIVE_COLOR) {
    const MUInt32 v = 2;
    std::memcpy(buffer, &v, 4);
    return 0;
  }
  if (id == MCODEC_PROP_SIZE) {
    const MInt32 v[2] = {1, 1};
    std::memcpy(buffer, v, 8);
    return 0;
  }
  if (id == MCODEC_PROP_GIF_FRAME && size >= 32) {
    std::memset(buffer, 0, size_t(size));
    return 0;
  }
  return 2;
}
MUInt32 fakeSetProp(void*, MUInt32 id, const void*, MInt32) { return id == g_refuse ? 4 : 0; }
MUInt32 fakeDecode(void*, MUInt8**, MInt32*, MInt32*, MInt32* lines) {
  *lines = 0;
  return 0;
}
template <MCodecInitProc Init, MUInt32 Id>
MRESULT fakeCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponentTable t{};
  t.s_Init = Init;
  t.s_Destroy = fakeDestroy;
  t.s_GetTypeID = fakeTypeId;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = fakeGetProp;
  t.s_SetProp = fakeSetProp;
  t.s_DecScanlines = fakeDecode;
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(Fake), offsetof(Fake, table), &t, &c);
  if (r) return MRESULT(r);
  reinterpret_cast<Fake*>(c)->id = Id;
  *out = c;
  return 0;
}
MRESULT failingCreate(ZEKO_HANDLE, void**) { return 4; }

const MUInt8 kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                       0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
                       0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

TEST_F(Codec, CreationTriesCandidatesInOrder) {
  std::vector<MUInt8> gif(kGif, kGif + sizeof kGif);
  MStream s = MStreamOpenFromMemoryBlock(gif.data(), MUInt32(gif.size()));
  // Equal priority: the higher id is offered first.
  ZEKO_RegisterEx(z(), 0x81001005, MCODEC_CLASS_DECODER, 3, 3, fakeCreate<fakeInitFail, 0x81001005>);
  ZEKO_RegisterEx(z(), 0x81001004, MCODEC_CLASS_DECODER, 3, 3, fakeCreate<fakeInitOk, 0x81001004>);
  g_destroyed = 0;
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(z(), s, 0, &h), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(h->componentId, 0x81001004u);
  EXPECT_EQ(h->fileType, 4u);
  // The same colour again: 0, nothing rebuilt; another one the component
  // refuses gets a colour-convert context; one no context can serve gives 3
  // and the handle keeps its own colour.
  MUInt32 colour = 2;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &colour, 4), 0u);
  EXPECT_EQ(h->mcc, nullptr);
  colour = 5;
  g_refuse = MCODEC_PROP_COLOR;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &colour, 4), 0u);
  EXPECT_NE(h->mcc, nullptr);
  EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_COLOR, &colour, 4), 0u);
  EXPECT_EQ(colour, 5u);
  colour = 9;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &colour, 4), 3u);
  g_refuse = 0;
  EXPECT_EQ(h->mcc, nullptr);
  EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_COLOR, &colour, 4), 0u);
  EXPECT_EQ(colour, 2u);
  const MUInt32 variant = 0x4000;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_YUV_VARIANT, &variant, 4), 2u);
  std::vector<MUInt8> table(1023);
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_U_ADJUST, table.data(), 1023), 2u);
  EXPECT_EQ(MCodec_Destroy(h), 0u);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(MCodec_Destroy(nullptr), 2u);

  // A creator that fails ends creation with its code; out stays untouched.
  ZEKO_RegisterEx(z(), 0x81001006, MCODEC_CLASS_DECODER, 3, 3, failingCreate);
  h = reinterpret_cast<MCodecHandle*>(&colour);
  EXPECT_EQ(MCodec_DecodeCreate(z(), s, 0, &h), 4u);
  EXPECT_EQ(h, reinterpret_cast<MCodecHandle*>(&colour));
  MStreamClose(s);
}

TEST_F(Codec, UnknownTypeLeavesOutUntouched) {
  std::vector<MUInt8> junk(64, 0x11);
  MStream s = MStreamOpenFromMemoryBlock(junk.data(), MUInt32(junk.size()));
  MCodecHandle* h = reinterpret_cast<MCodecHandle*>(&junk);
  EXPECT_EQ(MCodec_DecodeCreate(z(), s, 0, &h), 3u);
  EXPECT_EQ(h, reinterpret_cast<MCodecHandle*>(&junk));
  MStreamClose(s);
}

TEST_F(Codec, EncodeCreateRefusals) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MCodecEncodeParam rec = {s, 0, 16, 15, {1000, 1000}};
  MCodecHandle* h = nullptr;
  EXPECT_EQ(MCodec_EncodeCreate(z(), &rec, 2, 0, &h), 2u);
  rec.width = 16;
  EXPECT_EQ(MCodec_EncodeCreate(z(), &rec, 16, 0, &h), 3u);
  EXPECT_EQ(MCodec_EncodeCreate(z(), &rec, 8, 0, &h), 0x80000u);
  EXPECT_EQ(h, nullptr);
  // An input colour the encoder does not take: it answers 4:2:0, and the
  // handle's conversion is left to the strip path.
  rec.colour = 2;
  ASSERT_EQ(MCodec_EncodeCreate(z(), &rec, 2, 0, &h), 0u);
  EXPECT_EQ(rec.colour, 15u);
  EXPECT_EQ(h->nativeColor, 15u);
  const MUInt32 colour = 15;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &colour, 4), 3u);
  MUInt32 got = 0;
  EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_COLOR, &got, 4), 0u);
  EXPECT_EQ(got, 15u);
  EXPECT_EQ(MCodec_Destroy(h), 0u);
  MStreamClose(s);
}

TEST_F(Codec, ChromaAdjustByLuma) {
  MUInt8 y[4 * 4], u[2 * 2], v[2 * 2];
  for (int i = 0; i < 16; ++i) y[i] = MUInt8(i);
  for (int i = 0; i < 4; ++i) u[i] = v[i] = 250;
  MInt32 up[256], vp[256];
  for (int i = 0; i < 256; ++i) {
    up[i] = i;        // U grows by the luma under it, clamped at 255
    vp[i] = -300;     // V clamped at 0
  }
  MUInt8* planes[3] = {y, u, v};
  const MInt32 pitches[3] = {4, 2, 2};
  EXPECT_EQ(s_YUVAdjustWithTable(planes, pitches, 4, 4, kI420, up, vp, 2, 2), 0u);
  // Chroma (x, k) reads luma (2x, 2k): 0, 2, 8, 10.
  EXPECT_EQ(u[0], 250);
  EXPECT_EQ(u[1], 252);
  EXPECT_EQ(u[2], 255);
  EXPECT_EQ(u[3], 255);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], 0);
  // Other colour ids are left alone; missing arrays are refused.
  EXPECT_EQ(s_YUVAdjustWithTable(planes, pitches, 4, 4, 0x16000777, up, vp, 2, 2), 0u);
  EXPECT_EQ(u[1], 252);
  EXPECT_EQ(s_YUVAdjustWithTable(nullptr, pitches, 4, 4, kI420, up, vp, 2, 2), 2u);
}

// ---- Zoom path -----------------------------------------------------------

struct Handle {
  MCodecHandle* h = nullptr;
  MStream s = nullptr;
  MUInt32 create = 0xFFFF;
  Handle(ZEKO_HANDLE z, std::vector<MUInt8>& bytes) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
    create = MCodec_DecodeCreate(z, s, 0, &h);
  }
  ~Handle() {
    if (h) MCodec_Destroy(h);
    MStreamClose(s);
  }
  template <typename T>
  MUInt32 set(MUInt32 id, const T& v) {
    return MCodec_SetProp(h, id, &v, MInt32(sizeof(T)));
  }
};

TEST_F(Codec, ZoomModeGuardsItsDivisions) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 64, 48);
  Handle hd(z(), f);
  ASSERT_EQ(hd.create, 0u);
  Bitmap b(kI420, 64, 48);
  MInt32 first = 0, lines = 48;
  EXPECT_EQ(hd.set(MCODEC_PROP_ZOOM_REGION, __tag_rect{0, 0, 64, 48}), 0u);
  EXPECT_EQ(hd.h->zoomMode, 1u);
  // Before any output size: 5, nothing divided by zero.
  EXPECT_EQ(MCodec_DecodeScanlines(hd.h, b.bm.plane, b.bm.pitch, &first, &lines), 5u);
  const MInt32 zero[2] = {0, 48};
  EXPECT_EQ(hd.set(MCODEC_PROP_OUTPUT_SIZE, zero), 2u);
  const MInt32 size[2] = {64, 48};
  EXPECT_EQ(hd.set(MCODEC_PROP_OUTPUT_SIZE, size), 0u);
  EXPECT_EQ(hd.h->zoomImageWidth, 64);
  const MUInt32 i420 = 15;
  EXPECT_EQ(hd.set(MCODEC_PROP_COLOR, i420), 0u);
  const __tag_rect bad[] = {{0, 0, 65, 48}, {-1, 0, 64, 48}, {10, 0, 5, 48}, {0, 30, 64, 20}};
  for (const __tag_rect& r : bad) {
    EXPECT_EQ(hd.set(MCODEC_PROP_ZOOM_REGION, r), 0u);
    EXPECT_EQ(MCodec_DecodeScanlines(hd.h, b.bm.plane, b.bm.pitch, &first, &lines), 2u);
  }
  EXPECT_EQ(hd.set(MCODEC_PROP_ZOOM_REGION, __tag_rect{8, 8, 8, 40}), 0u);
  lines = 99;
  EXPECT_EQ(MCodec_DecodeScanlines(hd.h, b.bm.plane, b.bm.pitch, &first, &lines), 0u);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(hd.set(MCODEC_PROP_ZOOM_REGION, __tag_rect{0, 0, 64, 48}), 0u);
  EXPECT_EQ(MCodec_DecodeScanlines(hd.h, b.bm.plane, b.bm.pitch, &first, &lines), 0u);
  EXPECT_EQ(lines, 48);
  // Setting a source region on the JPEG decoder ends zoom mode.
  EXPECT_EQ(hd.set(MCODEC_PROP_SOURCE_REGION, __tag_rect{0, 0, 64, 48}), 0u);
  EXPECT_EQ(hd.h->zoomMode, 0u);
}

TEST_F(Codec, DecodeScaleTable) {
  struct Row {
    MInt32 iw, ih, sw, sh, dw, dh, scale, w, h;
  } rows[] = {
      {2592, 1944, 2592, 1944, 2592, 1944, 0, 2592, 1944}, {2592, 1944, 2592, 1944, 324, 243, 3, 324, 243},
      {2592, 1944, 2592, 1944, 160, 120, 3, 324, 243},     {2592, 1944, 2592, 1944, 1000, 750, 1, 1296, 972},
      {2592, 1944, 2592, 1944, 500, 375, 2, 648, 486},     {15, 400, 15, 400, 1, 50, 0, 15, 400},
  };
  for (const Row& r : rows) {
    MInt32 size[2], s = -1;
    GetDecodeScaleSize(r.iw, r.ih, r.sw, r.sh, r.dw, r.dh, size, &s);
    EXPECT_EQ(s, r.scale) << r.dw;
    EXPECT_EQ(size[0], r.w) << r.dw;
    EXPECT_EQ(size[1], r.h) << r.dw;
  }
  MUInt32 mode = 8;
  EXPECT_EQ(s_SetReizeAlgorithm(0, 100, 100, 0, 112, 112, &mode), 0u);
  EXPECT_EQ(mode, 2u);
  mode = 8;
  s_SetReizeAlgorithm(0, 100, 100, 0, 111, 111, &mode);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(s_SetReizeAlgorithm(0, 1, 1, 0, 1, 1, nullptr), 2u);
}

// The steps of a zoom call survive it: 2592 x 1944 into 160 x 120 maps the
// whole image at 1/8 and goes through the strip path.
TEST_F(Codec, ZoomStepsForAStripDecode) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 2592, 1944, 2, 50);
  Handle hd(z(), f);
  ASSERT_EQ(hd.create, 0u);
  ASSERT_EQ(hd.set(MCODEC_PROP_ZOOM_REGION, __tag_rect{0, 0, 160, 120}), 0u);
  const MInt32 size[2] = {160, 120};
  ASSERT_EQ(hd.set(MCODEC_PROP_OUTPUT_SIZE, size), 0u);
  ASSERT_EQ(hd.set(MCODEC_PROP_COLOR, MUInt32(15)), 0u);
  Bitmap b(kI420, 160, 120);
  MInt32 first = 0, lines = 120;
  EXPECT_EQ(MCodec_DecodeScanlines(hd.h, b.bm.plane, b.bm.pitch, &first, &lines), 0u);
  const __tag_rect whole = {0, 0, 2592, 1944};
  EXPECT_EQ(std::memcmp(&hd.h->sourceRegion, &whole, sizeof whole), 0);
  EXPECT_EQ(hd.h->decodeScale, 3);
  EXPECT_EQ(hd.h->resizeMode, 2u);
  // ry = (243 << 16) / 120; the 16-row estimate 15552 fits the budget.
  EXPECT_EQ(s_ZoomStripHeight(8, 3, 2, 2, 324, 132710, 120), 16);
  EXPECT_EQ(s_ZoomStripHeight(8, 3, 2, 2, 324, 132710, 5), 5);
  // 16-row estimate of exactly 0x20000 still takes 16 rows; one more step of
  // ry falls back to 8, then fewer.
  EXPECT_EQ(s_ZoomStripHeight(8, 1, 1, 1, 4096, 32u << 12, 100), 16);
  EXPECT_EQ(s_ZoomStripHeight(8, 1, 1, 1, 4096, 33u << 12, 100), 8);
  EXPECT_EQ(s_ZoomStripHeight(24, 1, 1, 1, 20000, 1u << 16, 100), 2);
  EXPECT_EQ(s_ZoomStripHeight(24, 1, 1, 1, 40000, 1u << 16, 100), 1);
  EXPECT_EQ(s_ZoomStripHeight(8, 3, 2, 2, 324, 132710, 0), 0);
}

// ---- Load and save -------------------------------------------------------

// The load of the frame at the bitmap's size in both plane layouts, against
// the bare decoder (the odd sizes' last chroma column and row are repaired
// from their neighbours).
TEST_F(Codec, LoadsAtItsOwnSizeInBothLayouts) {
  for (auto [w, h] : {std::pair{1280, 960}, std::pair{1283, 961}, std::pair{64, 16}}) {
    std::vector<MUInt8> f = MakeJpeg(z(), kI420, w, h, unsigned(w));
    Bare bare(f, 1);
    ASSERT_EQ(bare.result, 0u);
    for (int layout = 0; layout < 2; ++layout) {
      if (layout == 0 && ((w | h) & 1)) continue;
      std::vector<MUInt8> block;
      MBITMAP bm{};
      bm.pixelFormat = kI420;
      bm.width = w;
      bm.height = h;
      if (layout == 0) {
        block.assign(size_t(w) * h * 3 / 2, 0);
        bm.plane[0] = block.data();
        bm.plane[1] = block.data() + size_t(w) * h;
        bm.plane[2] = bm.plane[1] + size_t(w) * h / 4;
        bm.pitch[0] = w;
        bm.pitch[1] = bm.pitch[2] = w / 2;
      }
      ASSERT_EQ(Load(z(), f, 2, &bm), 0u) << w;
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(bm.plane[0] + size_t(y) * bm.pitch[0], &bare.plane[0][size_t(y) * bare.pitch[0]], size_t(w)), 0)
            << w << " row " << y;
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      const int cmpW = (w & 1) ? cw - 1 : cw, cmpH = (h & 1) ? ch - 1 : ch;
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < cmpH; ++y)
          ASSERT_EQ(std::memcmp(bm.plane[p] + size_t(y) * bm.pitch[p], &bare.plane[p][size_t(y) * bare.pitch[p]], size_t(cmpW)), 0)
              << w << " plane " << p << " row " << y;
      if (layout == 1) MdBitmapFree(&bm);
    }
  }
}

TEST_F(Codec, LoadsDirectAtPowersOfTwo) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 1280, 960, 9);
  for (MInt32 scale : {2, 8}) {
    Bare bare(f, scale);
    Bitmap b(kI420, 1280 / scale, 960 / scale);
    ASSERT_EQ(Load(z(), f, 2, &b.bm), 0u) << scale;
    for (int y = 0; y < 960 / scale; ++y)
      ASSERT_EQ(std::memcmp(b.bm.plane[0] + size_t(y) * b.bm.pitch[0], &bare.plane[0][size_t(y) * bare.pitch[0]], size_t(1280 / scale)), 0);
    for (int y = 0; y < 480 / scale; ++y)
      ASSERT_EQ(std::memcmp(b.bm.plane[2] + size_t(y) * b.bm.pitch[2], &bare.plane[2][size_t(y) * bare.pitch[2]], size_t(640 / scale)), 0);
  }
}

// Sizes that the decoder's block scale cannot give exactly go through the
// strip path; nothing is written past the caller's planes.
TEST_F(Codec, LoadsThatCannotGoDirect) {
  struct Row {
    int w, h, bw, bh;
    MUInt32 result;
  } rows[] = {{2592, 1944, 1296, 972, 0}, {1283, 961, 641, 480, 0}, {1280, 960, 1000, 750, 0}};
  for (const Row& r : rows) {
    std::vector<MUInt8> f = MakeJpeg(z(), kI420, r.w, r.h);
    std::vector<MUInt8> block(size_t(r.bw) * r.bh * 3 / 2, 0);
    MBITMAP bm{};
    bm.pixelFormat = kI420;
    bm.width = r.bw;
    bm.height = r.bh;
    bm.plane[0] = block.data();
    bm.plane[1] = block.data() + size_t(r.bw) * r.bh;
    bm.plane[2] = bm.plane[1] + size_t(r.bw) * r.bh / 4;
    bm.pitch[0] = r.bw;
    bm.pitch[1] = bm.pitch[2] = r.bw / 2;
    EXPECT_EQ(Load(z(), f, 2, &bm), r.result) << r.w;
  }
  // A bitmap colour whose core goes to the block generators loads as well.
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 64, 32);
  Bitmap rgb(0x16000777, 64, 32);
  EXPECT_EQ(Load(z(), f, 2, &rgb.bm), 0u);
}

// A painted picture with neutral chroma, so every channel of a pixel
// loaded as RGB is its luma.
std::vector<MUInt8> NeutralJpeg(ZEKO_HANDLE zeko, MUInt32 layout, int w, int h) {
  Bitmap pic(layout, w, h);
  Paint(&pic.bm, 4);
  const int rows = layout == kI420 ? (h + 1) / 2 : h;
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < rows; ++y) std::memset(pic.bm.plane[p] + y * pic.bm.pitch[p], 128, size_t(w + 1) / 2);
  return Save(zeko, pic.bm, 90);
}

// 4:2:0 and 4:2:2 files into 16- and 24-bit RGB at their own size and
// reduced, sizes whose strips leave cores of every alignment: each loads,
// and its luma follows the I420 load of the same size.
TEST_F(Codec, LoadsIntoRgbAtSizesOfEveryAlignment) {
  const struct {
    int w, h, bw, bh;
  } rows[] = {{192, 140, 96, 70}, {200, 200, 100, 100}, {104, 72, 96, 70}, {192, 140, 192, 140},
              {200, 200, 200, 200}, {104, 72, 104, 72}, {50, 38, 50, 38}};
  for (const auto& r : rows)
    for (MUInt32 layout : {kI420, 0x50000810u}) {
      std::vector<MUInt8> f = NeutralJpeg(z(), layout, r.w, r.h);
      ASSERT_FALSE(f.empty());
      Bitmap grey(0x50001811, r.bw, r.bh);  // full range, as the file
      ASSERT_EQ(Load(z(), f, 2, &grey.bm), 0u);
      for (MUInt32 colour : {0x15000454u, 0x16000777u}) {
        char what[80];
        std::snprintf(what, sizeof what, "%dx%d -> %dx%d %x from %x", r.w, r.h, r.bw, r.bh, colour, layout);
        SCOPED_TRACE(what);
        Bitmap rgb(colour, r.bw, r.bh);
        ASSERT_EQ(Load(z(), f, 2, &rgb.bm), 0u);
        int diff = 0;
        for (int y = 0; y < r.bh; ++y)
          for (int x = 0; x < r.bw; ++x) {
            const MUInt8* p = rgb.bm.plane[0] + y * rgb.bm.pitch[0];
            int c[3];  // red, green, blue
            if (colour == 0x16000777u) {
              c[0] = p[3 * x + 2], c[1] = p[3 * x + 1], c[2] = p[3 * x];
            } else {
              const int v = p[2 * x] | p[2 * x + 1] << 8;
              c[0] = (v >> 11) << 3, c[1] = ((v >> 5) & 63) << 2, c[2] = (v & 31) << 3;
            }
            const int luma = grey.bm.plane[0][y * grey.bm.pitch[0] + x];
            for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(c[k] - luma));
          }
        EXPECT_LE(diff, colour == 0x16000777u ? 2 : 8);
      }
    }
}

TEST_F(Codec, LoadTakesTheImageSizeAndKeepsTheStreamPosition) {
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 48, 32);
  MStream s = MStreamOpenFromMemoryBlock(f.data(), MUInt32(f.size()));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 100);
  MBITMAP bm{};
  bm.pixelFormat = kI420;
  EXPECT_EQ(MdBitmapLoad(z(), s, 0, &bm), 0u);
  EXPECT_EQ(MStreamTell(s), 100u);
  EXPECT_EQ(bm.width, 48);
  EXPECT_EQ(bm.height, 32);
  EXPECT_NE(bm.plane[0], nullptr);
  MdBitmapFree(&bm);
  // Allocated planes of a failed load (no code memory for the converters)
  // are freed and the record zeroed.
  MBITMAP big{};
  big.pixelFormat = 0x16000777;
  big.width = 48;
  big.height = 32;
  MCodeSetFailures(1);
  EXPECT_NE(MdBitmapLoad(z(), s, 2, &big), 0u);
  MCodeSetFailures(0);
  EXPECT_EQ(big.plane[0], nullptr);
  EXPECT_EQ(big.width, 0);
  EXPECT_EQ(MdBitmapLoad(nullptr, s, 2, &bm), 2u);
  bm.pixelFormat = 0;
  EXPECT_EQ(MdBitmapLoad(z(), s, 2, &bm), 2u);
  bm.pixelFormat = kI420;
  EXPECT_EQ(MdBitmapLoad(z(), s, 128, &bm), 2u);
  EXPECT_EQ(MdBitmapLoad(z(), s, 4, &bm), 3u);
  MStreamClose(s);
}

// The given type must be the content's: a GIF passed as JPEG into an I420
// bitmap would reach the row path, which writes plane 0 only.
TEST_F(Codec, LoadTrustsTheContent) {
  ZEKO_RegisterEx(z(), MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3,
                  fakeCreate<fakeInitOk, MCODEC_ID_GIF_DECODER>);
  std::vector<MUInt8> gif(kGif, kGif + sizeof kGif);
  Bitmap yuv(kI420, 1, 1);
  EXPECT_EQ(Load(z(), gif, 2, &yuv.bm), 3u);
  // A property the decoder refuses ends the load with its code.
  Bitmap rgb(0x16000777, 1, 1);
  g_refuse = MCODEC_PROP_OUTPUT_SIZE;
  EXPECT_EQ(Load(z(), gif, 4, &rgb.bm), 4u);
  g_refuse = MCODEC_PROP_RESIZE_MODE;  // held by the handle, never refused
  EXPECT_EQ(Load(z(), gif, 4, &rgb.bm), 0u);
  g_refuse = 0;
}

TEST_F(Codec, SaveQualityAndTypes) {
  Bitmap b(kI420, 64, 48);
  Paint(&b.bm, 4);
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 2, &b.bm, 101, kI420), 2u);
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 2, &b.bm, MUInt32(-5), kI420), 2u);
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 4, &b.bm, 90, kI420), 3u);
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 8, &b.bm, 90, kI420), 2u);
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 0, &b.bm, 90, kI420), 2u);
  EXPECT_EQ(MdBitmapSave(z(), s, 32, &b.bm), 3u);
  MStreamClose(s);
  // Quality 0 encodes at 3; MdBitmapSave at 90.
  EXPECT_EQ(Save(z(), b.bm, 0), Save(z(), b.bm, 3));
  EXPECT_NE(Save(z(), b.bm, 3), Save(z(), b.bm, 4));
  MStream t = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MdBitmapSave(z(), t, 2, &b.bm), 0u);
  EXPECT_EQ(StreamBytes(t), Save(z(), b.bm, 90));
  MStreamClose(t);
  // Rows in another colour than the encoder's are converted in strips.
  Bitmap rgb(0x16000777, 32, 32);
  MUInt32 r = 9;
  EXPECT_FALSE(Save(z(), rgb.bm, 90, &r).empty());
  EXPECT_EQ(r, 0u);
}

// Destroying the encoder writes the last bytes; a fixed stream a few bytes
// too short makes the save fail with a write error instead of a short file.
TEST_F(Codec, SaveReportsATruncatedFile) {
  Bitmap b(kI420, 64, 48);
  Paint(&b.bm, 2);
  const std::vector<MUInt8> whole = Save(z(), b.bm, 90);
  ASSERT_GT(whole.size(), 10u);
  std::vector<MUInt8> room(whole.size() - 3);
  MStream s = MStreamOpenFromMemoryBlock(room.data(), MUInt32(room.size()));
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 2, &b.bm, 90, kI420), 0x1007u);
  MStreamClose(s);
  std::vector<MUInt8> exact(whole.size());
  s = MStreamOpenFromMemoryBlock(exact.data(), MUInt32(exact.size()));
  EXPECT_EQ(MdBitmapSaveEx(z(), s, 2, &b.bm, 90, kI420), 0u);
  EXPECT_EQ(exact, whole);
  MStreamClose(s);
}

TEST_F(Codec, PathForms) {
  Bitmap b(kI420, 32, 32);
  Paint(&b.bm, 1);
  const std::string path = ::testing::TempDir() + "zk_codec_path.jpg";
  EXPECT_EQ(MdBitmapSaveEx2(z(), path.c_str(), 2, &b.bm, 80, kI420), 0u);
  MBITMAP bm{};
  bm.pixelFormat = kI420;
  EXPECT_EQ(MdBitmapLoad2(z(), path.c_str(), 0, &bm), 0u);
  EXPECT_EQ(bm.width, 32);
  MdBitmapFree(&bm);
  bm.pixelFormat = kI420;
  EXPECT_EQ(MdBitmapLoad2WithAlphaTrans(z(), "/nonexistent/x.jpg", 2, &bm, 128), 2u);
  EXPECT_EQ(MdBitmapLoad2WithAlphaTrans(z(), "/nonexistent/x.jpg", 2, &bm, 255), 0x1008u);
  EXPECT_EQ(MdBitmapSave2(z(), "/nonexistent/dir/x.jpg", 2, &b.bm), 0x1007u);
  EXPECT_EQ(MdBitmapLoad2(z(), nullptr, 2, &bm), 2u);
  MStreamFileDeleteS(path.c_str());
}

// The path forms that write a file report a failed close (0x1007): on
// /dev/full the small outputs sit in the file's buffer until the close,
// whose flush fails, so the file is truncated though every write succeeded.
TEST_F(Codec, PathFormsReportAFailedClose) {
  if (!MStreamFileExistsS("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Bitmap b(kI420, 32, 32);
  Paint(&b.bm, 1);
  const std::string src = ScratchPath("zk_close_src.jpg");
  WriteFile(src, MakeJpeg(z(), kI420, 32, 32));
  __tag_rect rect = {0, 0, 16, 16};
  struct Row {
    const char* what;
    MUInt32 result;
  };
  const Row rows[] = {
      {"MdBitmapSave2", MdBitmapSave2(z(), "/dev/full", 2, &b.bm)},
      {"MdBitmapSaveEx2", MdBitmapSaveEx2(z(), "/dev/full", 2, &b.bm, 80, kI420)},
      {"MdFileResize", MdFileResize(z(), src.c_str(), 16, 16, 0, "/dev/full")},
      {"MdFileResize with a budget", MdFileResize(z(), src.c_str(), 16, 16, 100000, "/dev/full")},
      {"MdBitmapJpgFileCrop2", MdBitmapJpgFileCrop2(z(), src.c_str(), 32, 32, &rect, 2, "/dev/full")},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, 0x1007u) << r.what;
  MStreamFileDeleteS(src.c_str());
}

// A destination that is the source itself, by any name, is refused (2)
// before anything is written: the photo keeps every byte.
TEST_F(Codec, PathFormsNeverTruncateTheirSource) {
  const std::string src = ScratchPath("zk_same_src.jpg"), link = ScratchPath("zk_same_link.jpg");
  const std::vector<MUInt8> photo = MakeJpeg(z(), kI420, 64, 48, 3);
  WriteFile(src, photo);
  MStreamFileDeleteS(link.c_str());
  ASSERT_EQ(::link(src.c_str(), link.c_str()), 0);
  const std::string dotted = ScratchPath("./zk_same_src.jpg");
  for (const std::string& dst : {src, dotted, link}) {
    SCOPED_TRACE(dst);
    __tag_rect rect = {0, 0, 32, 32};
    EXPECT_EQ(MdFileResize(z(), src.c_str(), 32, 24, 0, dst.c_str()), 2u);
    EXPECT_EQ(ReadFile(src), photo);
    EXPECT_EQ(MdFileResize(z(), src.c_str(), 32, 24, 50000, dst.c_str()), 2u);
    EXPECT_EQ(ReadFile(src), photo);
    EXPECT_EQ(MdBitmapJpgFileCrop2(z(), src.c_str(), 64, 48, &rect, 2, dst.c_str()), 2u);
    EXPECT_EQ(ReadFile(src), photo);
  }
  // Another file is written as before.
  const std::string other = ScratchPath("zk_same_other.jpg");
  EXPECT_EQ(MdFileResize(z(), src.c_str(), 32, 24, 0, other.c_str()), 0u);
  EXPECT_GT(ReadFile(other).size(), 100u);
  for (const std::string& f : {src, link, other}) MStreamFileDeleteS(f.c_str());
}

TEST_F(Codec, FileFormatHelpers) {
  const MUInt32 supported[] = {1, 2, 4, 8, 32, 1024, 2048};
  for (MUInt32 t : supported) EXPECT_TRUE(MdUtils_bSupportedFileFormat(t)) << t;
  for (MUInt32 t : {0u, 16u, 128u, 256u, 4096u, 6u}) EXPECT_FALSE(MdUtils_bSupportedFileFormat(t)) << t;
  EXPECT_EQ(MdUtilPixelFormatNew2Old(kI420), 15u);
  EXPECT_EQ(MdUtilPixelFormatNew2Old(0x16000777), 2u);
  std::vector<MUInt8> f = MakeJpeg(z(), kI420, 16, 16);
  MStream s = MStreamOpenFromMemoryBlock(f.data(), MUInt32(f.size()));
  MUInt32 type = 0;
  EXPECT_EQ(MdGetImgFileFormat(z(), s, &type), 0u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(MdGetImgFileFormat(z(), s, nullptr), 2u);
  MStreamClose(s);
  std::vector<MUInt8> junk(32, 0x42);
  s = MStreamOpenFromMemoryBlock(junk.data(), MUInt32(junk.size()));
  EXPECT_EQ(MdGetImgFileFormat(z(), s, &type), 2u);
  MStreamClose(s);
}

}  // namespace
