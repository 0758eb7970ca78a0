// A 4:2:2 camera frame loaded at 1:1 into I420 through the strip path, whole
// and in bands: luma as libyuv's I422ToI420 gives it from the same frame
// loaded as 4:2:2, chroma row k the frame's row 2k or, at the borders the
// per-pixel strips convert, the lower row of the pair.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/imageio/codec_fixtures.h"

namespace {

using codecfix::Bitmap;

// Loads one encoded picture twice, as 4:2:2 and as I420, and compares the planes. LoadRows opens a
// new decoder for each call and writes rows [top, bottom) at their final place in a Frame, so
// successive bands build up one picture in the same buffers. The test then checks luma for
// equality and traces each chroma sample back to a row of the 4:2:2 load.
struct Frame {
  MInt32 w, h;
  std::vector<MUInt8> y, u, v;
  Frame(MInt32 w_, MInt32 h_, MInt32 cw, MInt32 ch)
      : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(cw) * ch), v(size_t(cw) * ch) {}
};

// Loads the zoom region rows [top, bottom) of the whole image in colour 20
// (4:2:2) or 15 (I420) into the frame.
MUInt32 LoadRows(ZEKO_HANDLE zeko, std::vector<MUInt8>& bytes, MUInt32 colour, MInt32 top,
                 MInt32 bottom, Frame* f) {
  MStream s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  MCodecHandle* h = nullptr;
  MUInt32 r = MCodec_DecodeCreate(zeko, s, 0, &h);
  // Odd widths round up, so 641 luma columns have 321 chroma columns. cdiv turns a luma row into a
  // chroma row: with colour 15, top 12 starts at chroma row 6, which needs an even top.
  const MInt32 cw = (f->w + 1) / 2, cdiv = colour == 15 ? 2 : 1;
  if (!r) {
    const __tag_rect region{0, top, f->w, bottom};
    const MInt32 size[2] = {f->w, f->h};
    const MUInt32 mode = 2;
    const __tag_rect all{0, 0, f->w, f->h};
    r = MCodec_SetProp(h, MCODEC_PROP_ZOOM_REGION, &all, sizeof(all));
    if (!r) r = MCodec_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, size, 8);
    if (!r) r = MCodec_SetProp(h, MCODEC_PROP_COLOR, &colour, 4);
    if (!r) r = MCodec_SetProp(h, MCODEC_PROP_RESIZE_MODE, &mode, 4);
    if (!r) r = MCodec_SetProp(h, MCODEC_PROP_ZOOM_REGION, &region, sizeof(region));
  }
  if (!r) {
    MUInt8* planes[3] = {f->y.data() + size_t(top) * f->w, f->u.data() + size_t(top / cdiv) * cw,
                         f->v.data() + size_t(top / cdiv) * cw};
    MInt32 pitches[3] = {f->w, cw, cw};
    MInt32 first = 0, lines = bottom - top;
    r = MCodec_DecodeScanlines(h, planes, pitches, &first, &lines);
    // A call that succeeds but delivers fewer rows than asked would leave zeros in the frame, so
    // it is reported as 99.
    if (!r && lines != bottom - top) r = 99;
  }
  if (h) MCodec_Destroy(h);
  MStreamClose(s);
  return r;
}

TEST(ZoomStripsLibyuv, CameraFrame422IntoI420) {
  codecfix::Manager m;
  // Width, height and band height, where 0 loads the picture in one call. Bands are even so that
  // no chroma row pair is split; 641x481 by 160 ends with a band of the single row 480.
  const MInt32 sizes[][3] = {{2592, 1944, 0}, {641, 481, 0}, {641, 481, 160},
                             {33, 35, 0},     {33, 35, 12},  {17, 9, 0}, {17, 9, 4}};
  for (const auto& sz : sizes) {
    const MInt32 w = sz[0], h = sz[1], band = sz[2], cw = (w + 1) / 2, ch = (h + 1) / 2;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " band " + std::to_string(band));
    std::vector<MUInt8> jpeg = codecfix::MakeJpeg(m.zeko, codecfix::kI422, w, h, 3);
    ASSERT_FALSE(jpeg.empty());
    // 4:2:2 has a chroma row for each luma row, so src takes h of them and out only ch: 35 against
    // 18 for height 35.
    Frame src(w, h, cw, h), out(w, h, cw, ch);
    ASSERT_EQ(LoadRows(m.zeko, jpeg, 20, 0, h, &src), 0u);
    const MInt32 step = band ? band : h;
    for (MInt32 top = 0; top < h; top += step)
      ASSERT_EQ(LoadRows(m.zeko, jpeg, 15, top, std::min(h, top + step), &out), 0u) << top;
    Frame theirs(w, h, cw, ch);
    ASSERT_EQ(libyuv::I422ToI420(src.y.data(), w, src.u.data(), cw, src.v.data(), cw,
                                 theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w, h),
              0);
    EXPECT_TRUE(out.y == theirs.y);
    EXPECT_TRUE(out.y == src.y);
    for (MInt32 k = 0; k < ch; ++k)
      for (MInt32 j = 0; j < cw; ++j) {
        // With an odd height the last pair has one row: for h = 481 and k = 240, both rows are
        // 480.
        const MInt32 lower = std::min(2 * k + 1, h - 1);
        const bool core = k >= 2 && k < ch - 2 && j >= 2 && j < cw - 2;
        for (int p = 0; p < 2; ++p) {
          const std::vector<MUInt8>& s = p ? src.v : src.u;
          const MUInt8 got = (p ? out.v : out.u)[size_t(k) * cw + j];
          const MUInt8 even = s[size_t(2 * k) * cw + j], odd = s[size_t(lower) * cw + j];
          // Bands bring borders of their own inside the picture, so the strict check holds only
          // for whole loads.
          if (core && !band)
            ASSERT_EQ(got, even) << "plane " << p + 1 << " " << j << "," << k;
          else
            ASSERT_TRUE(got == even || got == odd) << "plane " << p + 1 << " " << j << "," << k;
        }
      }
  }
}

}  // namespace
