// The smile and blink detect calls on frames and face lists from untrusted
// bytes, driven as a caller drives them: both engines built (on the C heap or
// in a pool), the still-image smile call, the preview smile call on two
// successive frames, the blink call twice, then both engines released.
//
// Input: a header (format, width, height, shape, row pitch, face count, options),
// then two bytes per face (how its rectangle is made, its orientation) and
// the words the rectangle takes; what is left fills the pixels.
//
// What must hold whatever the bytes: a refused input gives 2 and leaves the
// result record as it was; an accepted one gives 0 (6 when the callback
// stops the call), one value per face inside its range, a found count that
// agrees with the values, and zero rectangles where nothing was found. The
// still-image calls give the same answer when repeated. The frame and the
// face list are never written, and no frame byte outside the rows the
// format's pixels take is read (the frame sits on the heap at its exact size).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/mem.h"
#include "smileblink/blink.h"
#include "smileblink/smile.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
  int32_t i32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) v |= uint32_t(byte()) << (8 * k);
    return int32_t(v);
  }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_rate: %s\n", what);
  std::abort();
}
void must(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The sixteen formats the detectors read, then two they refuse.
constexpr MUInt32 kFormats[] = {0x101, 0x105, 0x201, 0x302, 0x501, 0x502, 0x503, 0x504, 0x601,
                                0x603, 0x605, 0x701, 0x801, 0x802, 0x803, 0xB03, 0x301, 0x604};
constexpr size_t kAccepted = 16;

// Bytes of plane 0 one row of `w` pixels takes in format f.
size_t rowBytes(MUInt32 f, MInt32 w) {
  switch (f) {
    case 0x101: case 0x105: case 0x501: case 0x502: case 0x503: case 0x504: return 2 * size_t(w);
    case 0x201: case 0x301: return 3 * size_t(w);
    case 0x302: return 4 * size_t(w);
    case 0xB03: return 16 * size_t((w - 1) >> 3) + size_t((w - 1) & 7) + 1;
    default: return size_t(w);
  }
}

constexpr MInt32 kMin = std::numeric_limits<MInt32>::min();
constexpr MInt32 kMax = std::numeric_limits<MInt32>::max();

// A face rectangle of one of the kinds a caller may hand over, good or not.
__tag_rect makeFace(Reader& in, uint8_t kind, MInt32 W, MInt32 H) {
  const MInt32 side = 2 + MInt32(in.byte() % 200);
  auto within = [&](MInt32 n) {  // a place in 0 .. n - 1
    const uint32_t v = in.u16();
    return MInt32(n > 65536 ? (uint64_t(v) * uint32_t(n)) >> 16 : v % uint32_t(n));
  };
  const MInt32 x = within(W), y = within(H);
  const MInt32 k = kind >> 4;  // the kind's parameter
  switch ((kind & 0x0F) % 10) {
    case 0:  // inside (or refused when the side does not fit)
      return {x, y, x + side, y + side};
    case 1: {  // a corner square touching two edges
      const MInt32 s = std::max(1, std::min(side, std::min(W, H) - 1));
      const MInt32 l = k & 1 ? W - 1 - s : 0, t = k & 2 ? H - 1 - s : 0;
      return {l, t, l + s, t + s};
    }
    case 2:  // the whole frame
      return {0, 0, W - 1, H - 1};
    case 3: {  // crossing one edge by a few pixels
      const MInt32 d = 1 + (k >> 2);
      switch (k & 3) {
        case 0: return {-d, y, side - d, y + side};
        case 1: return {x, -d, x + side, side - d};
        case 2: return {W - side + d, y, W - 1 + d, y + side};
        default: return {x, H - side + d, x + side, H - 1 + d};
      }
    }
    case 4:  // entirely outside
      return {W + x, H + y, W + x + side, H + y + side};
    case 5:  // empty or turned over
      return {x + side, y, x + (k & 1 ? side : 0), y + side};
    case 6:  // huge
      return {-side, -side, kMax - side, kMax - side};
    case 7: {  // the INT32 extremes
      const MInt32 v[4] = {kMin, kMax, 0, -1};
      const uint8_t e = in.byte();
      return {v[k & 3], v[k >> 2], v[e & 3], v[(e >> 2) & 3]};
    }
    case 8:  // any four words
      return {in.i32(), in.i32(), in.i32(), in.i32()};
    default: {  // a square inside the frame of the largest side that fits
      const MInt32 s = std::max(1, std::min(W - 1 - x, H - 1 - y));
      return {x, y, x + s, y + s};
    }
  }
}

MInt32 makeOrient(uint8_t b) {
  if (b < 0xF0) return 1 + MInt32(b % 12);
  const MInt32 odd[] = {0, 13, -1, kMin, kMax, 255, 16, -12};
  return odd[b & 7];
}

bool acceptable(MUInt32 format, MInt32 W, MInt32 H, const MUInt8* plane, MInt32 pitch,
                const DUSKA_FACEINPUT& in) {
  bool known = false;
  for (size_t k = 0; k < kAccepted; k++) known |= kFormats[k] == format;
  if (!known || W < 1 || H < 1 || !plane || pitch < 1) return false;
  if (in.count < 1 || in.count > DUSKA_MAX_FACES || !in.rects || !in.orient) return false;
  for (MInt32 i = 0; i < in.count; i++) {
    const __tag_rect& r = in.rects[i];
    if (in.orient[i] < 1 || in.orient[i] > 12) return false;
    if (r.left < 0 || r.top < 0 || r.right >= W || r.bottom >= H) return false;
    if (r.left >= r.right || r.top >= r.bottom) return false;
  }
  return true;
}

struct Stop {
  MInt32 calls = 0, from = 0;  // from 0: never
  static MInt32 cb(MInt32 reserved, void* p) {
    must(reserved == 0, "the callback's first argument is not 0");
    auto* s = static_cast<Stop*>(p);
    return s->from > 0 && ++s->calls >= s->from ? 1 : 0;
  }
};

struct Answer {
  DUSKA_ERR rc;
  std::vector<__tag_rect> rects;
  std::vector<MInt32> values;
  MInt32 found;
  bool operator==(const Answer& o) const {
    if (rc != o.rc || found != o.found || values != o.values) return false;
    for (size_t i = 0; i < rects.size(); i++)
      if (std::memcmp(&rects[i], &o.rects[i], sizeof(__tag_rect)) != 0) return false;
    return true;
  }
};

// One detect call and the checks every answer must pass; lowest is the
// least value a face may take (-1 for blink, 0 for smile).
template <class Engine, class Call>
Answer rate(Call call, Engine* e, const ORTL_OFFSCREEN& img, const DUSKA_FACEINPUT& faces,
            bool ok, MInt32 lowest, Stop* stop) {
  DUSKA_DETECTRESULT out;
  std::memset(&out, 0xA5, sizeof(out));
  DUSKA_DETECTRESULT before = out;
  if (stop) stop->calls = 0;
  const DUSKA_ERR rc = call(e, &img, &faces, &out, stop ? Stop::cb : nullptr, stop);
  Answer a{rc, {}, {}, 0};
  if (!ok) {
    must(rc == DUSKA_ERR_PARAM, "a refused input did not give 2");
    must(std::memcmp(&out, &before, sizeof(out)) == 0, "a refused input wrote the result");
    return a;
  }
  must(rc == DUSKA_OK || (rc == DUSKA_ERR_STOPPED && stop && stop->from > 0),
       "an accepted input gave neither 0 nor a stop");
  must(out.count == faces.count, "the result's count is not the face count");
  must(out.rects && out.values, "the result has no arrays");
  MInt32 found = 0;
  for (MInt32 i = 0; i < out.count; i++) {
    const MInt32 v = out.values[i];
    must(v >= lowest && v <= 1, "a face's value is out of range");
    const bool hit = lowest < 0 ? v != -1 : v == 1;
    if (hit) {
      found++;
    } else {
      const __tag_rect& r = out.rects[i];
      must(r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0,
           "a face without a finding has a rectangle");
    }
    a.values.push_back(v);
    a.rects.push_back(out.rects[i]);
  }
  if (rc == DUSKA_OK) must(out.found == found, "the found count disagrees with the values");
  else must(out.found >= 0 && out.found <= found, "the found count is out of range");
  a.found = out.found;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  Reader in{data, size};
  const MUInt32 format = kFormats[in.byte() % (sizeof(kFormats) / sizeof(kFormats[0]))];
  MInt32 W = 1 + MInt32(in.u16() % 320), H = 1 + MInt32(in.u16() % 320);
  // Now and then a frame of a few rows (or columns) and up to 2^17 the other way.
  const uint8_t shape = in.byte();
  if ((shape & 3) == 3) {
    W = 1 + (W - 1) * 411 + (shape >> 2);
    H = 1 + H % 3;
  } else if ((shape & 3) == 2) {
    H = 1 + (H - 1) * 411 + (shape >> 2);
    W = 1 + W % 3;
  }
  const uint8_t pitchByte = in.byte();
  const uint8_t countByte = in.byte();
  const uint8_t opts = in.byte();
  const uint8_t stopAt = in.byte();

  const size_t row = rowBytes(format, W);
  // Pitch: the row's bytes plus some slack, or (rarely) less than a row, the
  // rows then overlapping inside the buffer; the high bit gives a refused 0.
  MInt32 pitch = MInt32(row) + (pitchByte & 0x3F);
  if ((pitchByte & 0xC0) == 0x40) pitch = std::max<MInt32>(1, MInt32(row) - (pitchByte & 0x3F));
  if ((pitchByte & 0xC0) == 0xC0) pitch = -MInt32(pitchByte & 0x3F);
  const size_t bytes = pitch > 0 ? size_t(pitch) * size_t(H - 1) + row : row;

  // Faces: 0 to one past the most the engines take; a few lists lack an array.
  const MInt32 count = MInt32(countByte % (DUSKA_MAX_FACES + 2));
  std::vector<__tag_rect> rects(static_cast<size_t>(count));
  std::vector<MInt32> orients(static_cast<size_t>(count));
  for (MInt32 i = 0; i < count; i++) {
    const uint8_t kind = in.byte();
    orients[size_t(i)] = makeOrient(in.byte());
    rects[size_t(i)] = makeFace(in, kind, W, H);
  }
  DUSKA_FACEINPUT faces{count ? rects.data() : nullptr, count ? orients.data() : nullptr, count};
  if ((countByte & 0xC0) == 0xC0) {
    if (countByte & 1) faces.rects = nullptr;
    else faces.orient = nullptr;
  }
  const std::vector<__tag_rect> rectsBefore = rects;
  const std::vector<MInt32> orientsBefore = orients;

  // The pixels: the rest of the input, repeated, or a ramp when there is none.
  MUInt8* px = static_cast<MUInt8*>(std::malloc(bytes));
  if (!px) return 0;
  for (size_t i = 0; i < bytes; i++)
    px[i] = in.n ? in.p[i % in.n] : MUInt8((i * 7 + (i / row) * 13) & 0xFF);
  const std::vector<MUInt8> pxBefore(px, px + bytes);
  ORTL_OFFSCREEN img{};
  img.format = format;
  img.width = W;
  img.height = H;
  img.planes[0] = (opts & 0x80) && (opts & 0x40) ? nullptr : px;
  img.pitch[0] = pitch;
  const bool ok = acceptable(format, W, H, img.planes[0], pitch, faces);

  // Engines on the C heap or in a pool of the caller's.
  std::vector<MUInt8> pool;
  MMemContext ctx = 0;
  if (opts & 0x20) {
    pool.resize(size_t(6) << 20);
    ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
    if (!ctx) fail("no pool");
  }
  const RIVU_InitParam param{12, MInt32(opts % 5), (opts >> 3) & 1};
  RIVU_ENGINE* smile = nullptr;
  WEPA_ENGINE* blink = nullptr;
  must(RIVU_InitSmileEngine(ctx, &smile, &param) == DUSKA_OK && smile, "no smile engine");
  must(WEPA_InitBlinkEngine(ctx, &blink) == DUSKA_OK && blink, "no blink engine");

  Stop stop{0, stopAt & 0x80 ? 0 : stopAt & 0x1F};
  Stop* cb = stopAt & 0x60 ? &stop : nullptr;

  const Answer still = rate(RIVU_SmileDetect_STATICIMG, smile, img, faces, ok, 0, cb);
  rate(RIVU_SmileDetect, smile, img, faces, ok, 0, cb);
  rate(RIVU_SmileDetect, smile, img, faces, ok, 0, cb);
  const Answer eyes = rate(WEPA_BlinkDetect, blink, img, faces, ok, -1, cb);
  must(rate(RIVU_SmileDetect_STATICIMG, smile, img, faces, ok, 0, cb) == still,
       "the still-image smile call changed its answer");
  must(rate(WEPA_BlinkDetect, blink, img, faces, ok, -1, cb) == eyes,
       "the blink call changed its answer");

  must(RIVU_UninitSmileEngine(smile) == DUSKA_OK, "the smile engine was not released");
  must(WEPA_UninitBlinkEngine(blink) == DUSKA_OK, "the blink engine was not released");
  if (ctx) MMemMgrDestroy(ctx);

  must(std::memcmp(px, pxBefore.data(), bytes) == 0, "the frame was written");
  for (size_t i = 0; i < rects.size(); i++)
    must(std::memcmp(&rects[i], &rectsBefore[i], sizeof(__tag_rect)) == 0,
         "the face rectangles were written");
  must(orients == orientsBefore, "the orientations were written");
  std::free(px);
  return 0;
}
