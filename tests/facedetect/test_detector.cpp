// The detector's lifecycle over a caller's pool, the preparation of a
// detection, the result conversion, the grouping rules, and hostile or
// degenerate images in every layout the detector reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "facedetect/face_models.h"
#include "tests/facedetect/fd_util.h"

namespace {

struct Pool {
  std::vector<MUInt8> buf;
  MMemContext ctx;
  explicit Pool(MUInt32 bytes = 10u << 20) : buf(bytes), ctx(MMemMgrCreate(buf.data(), bytes)) {}
  ~Pool() { MMemMgrDestroy(ctx); }
};

// An image of any accepted layout, every byte set from a generator.
struct Image {
  std::vector<MUInt8> p0, p1, p2;
  ORTL_OFFSCREEN im{};
  template <typename F>
  Image(MUInt32 format, MInt32 w, MInt32 h, F byte) {
    im.format = format;
    im.width = w;
    im.height = h;
    const MInt32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto fill = [&](std::vector<MUInt8>& v, size_t n) {
      v.resize(n ? n : 1);
      for (auto& b : v) b = byte();
    };
    switch (format) {
      case 0x201: fill(p0, size_t(3) * w * h); im.pitch[0] = 3 * w; break;
      case 0x501: fill(p0, size_t(2) * w * h); im.pitch[0] = 2 * w; break;
      case 0x601: case 0x603: {
        const MInt32 rows = format == 0x601 ? ch : h;
        fill(p0, size_t(w) * h);
        fill(p1, size_t(cw) * rows);
        fill(p2, size_t(cw) * rows);
        im.pitch[0] = w;
        im.pitch[1] = im.pitch[2] = cw;
        break;
      }
      default: {
        const MInt32 rows = format == 0x803 ? h : ch;
        fill(p0, size_t(w) * h);
        fill(p1, size_t(2 * cw) * rows);
        im.pitch[0] = w;
        im.pitch[1] = 2 * cw;
        break;
      }
    }
    im.planes[0] = p0.data();
    im.planes[1] = p1.empty() ? nullptr : p1.data();
    im.planes[2] = p2.empty() ? nullptr : p2.data();
  }
};

struct Result {
  MRECT rects[40];
  MInt32 codes[40];
  NUV_FACERES r{rects, -1, codes};
};

TEST(FdLifecycle, InitAndReleaseGiveThePoolBack) {
  Pool pool;
  const MUInt64 empty = poolFree(pool.ctx);
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  ASSERT_NE(h, nullptr);
  FDEngine* e = h->engine;
  // Every fixed image and window buffer, at the extent the detection uses
  // (rows x row bytes; the capacities the scans hold the buffers to), lies
  // inside the arena, and no two overlap: nothing fell back to the pool.
  struct Range {
    const MUInt8* from;
    size_t bytes;
    const char* what;
  };
  std::vector<Range> ranges;
  const char* names[] = {"skinMask", "crop", "gray", "cropSum", "cropSqSum", "sqSum", "sum16",
                         "pyramid 0", "pyramid 1", "pyramid 2", "pyramid 3"};
  const ImageHeader* images[] = {e->skinMask, e->crop, e->gray, e->cropSum, e->cropSqSum, e->sqSum, e->sum16,
                                 e->pyramid[0], e->pyramid[1], e->pyramid[2], e->pyramid[3]};
  for (size_t i = 0; i < std::size(images); i++) {
    ranges.push_back({reinterpret_cast<const MUInt8*>(images[i]), sizeof(ImageHeader), names[i]});
    ranges.push_back({images[i]->imageData, size_t(images[i]->widthStep) * images[i]->height, names[i]});
  }
  const char* buffers[] = {"windows 0", "windows 1", "windows 2", "windows 3"};
  for (int k = 0; k < 4; k++)
    ranges.push_back({reinterpret_cast<const MUInt8*>(e->windows[k]),
                      sizeof(ScanWindow) * size_t(fpry_WindowCapacity(e, e->windows[k])), buffers[k]});
  const auto* base = e->arena->base;
  for (const Range& r : ranges) {
    EXPECT_GE(r.from, base) << r.what;
    EXPECT_LE(r.from + r.bytes, base + e->arena->capacity) << r.what;
  }
  for (size_t i = 0; i < ranges.size(); i++)
    for (size_t j = i + 1; j < ranges.size(); j++)
      EXPECT_TRUE(ranges[i].from + ranges[i].bytes <= ranges[j].from || ranges[j].from + ranges[j].bytes <= ranges[i].from)
          << ranges[i].what << " overlaps " << ranges[j].what;
  // The store of windows kept for the second scale covers buffers 1 to 3.
  EXPECT_EQ(fpry_KeptStore(e), e->windows[1]);
  EXPECT_EQ(fpry_KeptStore(e) + fpry_KeptCapacity(e), e->windows[3] + fpry_WindowCapacity(e, e->windows[3]));
  EXPECT_EQ(h->output, &e->output);
  EXPECT_EQ(e->orientPriority, 8);
  EXPECT_EQ(e->maxFaces, 10);
  EXPECT_EQ(e->outLimit, 10);
  EXPECT_EQ(e->workW, 600);
  EXPECT_EQ(e->pixelFormat, 0x601u);
  EXPECT_EQ(e->sparse[0]->stageCount + 2, ryFaceSparseModelTable[1]);
  EXPECT_EQ(NUV_UninitialFaceEngine(pool.ctx, h), 0);
  EXPECT_EQ(poolFree(pool.ctx), empty);
  EXPECT_EQ(NUV_UninitialFaceEngine(pool.ctx, nullptr), 0);
}

// Refused creations leave the pool as they found it and the handle unwritten.
TEST(FdLifecycle, RefusedCreations) {
  struct Case {
    MUInt32 poolBytes;  // 0: the 10 MiB pool
    MInt32 code, scale, maxFaces;
    NUV_ERR want;
  };
  const MUInt32 arenaBytes = MUInt32(fpry_ArenaCapacity(600));
  const Case cases[] = {
      {0, 8, 30, 0, 2},
      {0, 8, 30, -5, 2},
      {0, 8, 30, (1 << 28) + 1, 4},  // 16 x (maxFaces + 30) passes 32 bits
      {0, 8, 3301, 10, 4},           // L x L passes 32 bits
      {0, 8, 0x7FFFFFFF, 10, 4},
      {4u << 20, 8, 30, 10, 4},                 // no room for the arena
      {arenaBytes + (96u << 10), 8, 30, 10, 1},  // the arena fits, the tables do not
  };
  for (const Case& c : cases) {
    Pool pool(c.poolBytes ? c.poolBytes : 10u << 20);
    ASSERT_NE(pool.ctx, 0u);
    const MUInt64 empty = poolFree(pool.ctx);
    auto* marker = reinterpret_cast<NUV_ENGINE>(std::uintptr_t(0x1234));
    NUV_ENGINE h = marker;
    EXPECT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, c.code, c.scale, c.maxFaces), c.want) << c.maxFaces << " " << c.scale;
    EXPECT_EQ(h, marker);
    EXPECT_EQ(poolFree(pool.ctx), empty);
  }
}

TEST(FdLifecycle, CodesPriorityAndVersion) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 11, 1, 3), 0);
  EXPECT_EQ(h->engine->orientPriority, 2);
  EXPECT_EQ(h->engine->scale, 2);
  EXPECT_EQ(h->engine->gray->width, 40);
  EXPECT_EQ(h->engine->outPriority, 0);
  EXPECT_EQ(NUV_SetFaceOutPriority(h, 2), 0);
  EXPECT_EQ(h->engine->outPriority, 2);
  EXPECT_EQ(NUV_SetFaceOutPriority(h, 7), 0);
  EXPECT_EQ(h->engine->outPriority, 0);
  EXPECT_EQ(NUV_SetFaceOutPriority(nullptr, 1), 2);
  NUV_UninitialFaceEngine(pool.ctx, h);
  const NUV_VersionInfo* v = Tovelin_Face_Detection_GetVersion();
  ASSERT_EQ(v, &pfryFD_Version);
  EXPECT_STREQ(v->version, "FD 3.0.3000.46");
  EXPECT_EQ(v->major, 3);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->build, 3000);
  EXPECT_EQ(v->revision, 46);
  EXPECT_STREQ(v->date, "10/12/2012");
  EXPECT_NE(v->notice, nullptr);
}

// Sizes, zoom, working size and start scale of a detection.
TEST(FdPrepare, SizesZoomAndStartScale) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  FDEngine* e = h->engine;
  struct Case {
    MInt32 w, h;
    NUV_ERR want;
    MInt32 evenW, evenH, workW, workH;
    float zoom;
    MInt32 k;  // 1.2 steps to the start scale
  };
  const Case cases[] = {
      {630, 91, 0, 630, 90, 600, 86, 630.0f / 600.0f, -1},
      {632, 91, 1, 632, 90, 0, 0, 0, 0},
      {641, 481, 0, 640, 480, 600, 450, 640.0f / 600.0f, 18},
      {1280, 960, 0, 1280, 960, 600, 450, 1280.0f / 600.0f, 18},
      {400, 300, 0, 400, 300, 400, 300, 1.0f, -1},
      {600, 450, 0, 600, 450, 600, 450, 1.0f, 18},
      {1, 1, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Image im(0x601, c.w, c.h, [] { return MUInt8(128); });
    ASSERT_EQ(fpry_PrepareDetection(e, &im.im), c.want) << c.w;
    EXPECT_EQ(im.im.width, c.evenW);
    EXPECT_EQ(im.im.height, c.evenH);
    if (c.want != 0) continue;
    EXPECT_EQ(e->workW, c.workW) << c.w;
    EXPECT_EQ(e->workH, c.workH) << c.w;
    EXPECT_FLOAT_EQ(e->zoom, c.zoom);
    if (c.k > 0) {
      EXPECT_DOUBLE_EQ(e->scanScale, std::pow(1.2, c.k - 1));
      EXPECT_EQ(e->singleScale, 0.0);
    }
  }
  // 640 x 480 at zoom 1 (a scale of 32, which creation refuses: the
  // integral rows hold 600 pixels): r = 23.95 gives 18 steps as well.
  e->scale = 32;
  Image im(0x601, 640, 480, [] { return MUInt8(128); });
  ASSERT_EQ(fpry_PrepareDetection(e, &im.im), 0);
  EXPECT_EQ(e->zoom, 1.0f);
  EXPECT_DOUBLE_EQ(e->scanScale, std::pow(1.2, 17));
  EXPECT_EQ(e->singleScale, 0.0);
  e->scale = 30;
  NUV_ENGINE big = nullptr;
  EXPECT_EQ(NUV_InitialFaceEngine(pool.ctx, &big, 8, 31, 10), 2);
  // An odd step count makes the first pass the single-scale pass.
  Image odd(0x601, 200, 200, [] { return MUInt8(128); });
  ASSERT_EQ(fpry_PrepareDetection(e, &odd.im), 0);
  EXPECT_EQ(e->singleScale, e->scanScale);
  // A zoom whose Q16 step passes 32 bits (32768 input pixels per working
  // pixel) is refused before a pixel is read; one just below is taken.
  for (MInt32 w : {600 * 32768, 600 * 32767}) {
    static MUInt8 byte = 128;
    ORTL_OFFSCREEN huge{};
    huge.format = 0x601;
    huge.width = w;
    huge.height = w / 7 + 1;
    huge.planes[0] = huge.planes[1] = huge.planes[2] = &byte;
    huge.pitch[0] = w;
    huge.pitch[1] = w / 2;
    EXPECT_EQ(fpry_PrepareDetection(e, &huge), w == 600 * 32768 ? 2 : 0) << w;
  }
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// Every input with a short side of up to 24 pixels, at every scale: the
// first pass (the only one that can enlarge) fits the scan buffers.
TEST(FdPrepare, FirstPassFitsTheScanBuffers) {
  for (MInt32 scale : {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 30}) {
    Pool pool;
    NUV_ENGINE h = nullptr;
    ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, scale, 10), 0);
    FDEngine* e = h->engine;
    MInt32 widest = 0;
    for (MInt32 shortSide = 2; shortSide <= 24; shortSide += 2)
      for (MInt32 longSide = shortSide; longSide <= 7 * shortSide + 2; longSide += 2)
        for (int turn = 0; turn < 2; turn++) {
          ORTL_OFFSCREEN im{};
          static MUInt8 byte = 128;
          im.format = 0x601;
          im.width = turn ? shortSide : longSide;
          im.height = turn ? longSide : shortSide;
          im.planes[0] = im.planes[1] = im.planes[2] = &byte;
          im.pitch[0] = im.width;
          im.pitch[1] = im.pitch[2] = im.width / 2;
          if (fpry_PrepareDetection(e, &im) != 0) continue;
          fpry_SetPassScale(e);
          widest = std::max({widest, e->scanW, e->scanH});
          ASSERT_LE(e->scanW, e->pyramid[0]->width) << scale << ": " << im.width << "x" << im.height;
          ASSERT_LE(e->scanH, e->pyramid[0]->height) << scale << ": " << im.width << "x" << im.height;
          ASSERT_LE(e->scanH + 3, e->sum16->height);
        }
    // Small scales do enlarge past the working side.
    if (scale <= 8) {
      EXPECT_GT(widest, e->gray->width) << scale;
    }
    NUV_UninitialFaceEngine(pool.ctx, h);
  }
}

TEST(FdResult, ViewsCodesClampAndSquaring) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  FDEngine* e = h->engine;
  FDFaceList* f = h->faceList;
  e->workW = 600;
  e->workH = 450;
  struct Case {
    MInt32 view;
    MRECT in;
    MInt32 code;
    MRECT out;
  };
  const Case cases[] = {
      {17, {100, 100, 139, 119}, 1, {100, 90, 140, 130}},  // squared by its width
      {21, {100, 100, 139, 119}, 5, {100, 100, 139, 119}},
      {23, {100, 100, 139, 119}, 12, {100, 100, 139, 119}},
      {0, {100, 100, 139, 139}, 0, {100, 100, 140, 140}},
      {15, {-3, 0, 36, 19}, 1, {0, -8, 36, 28}},  // left clamped to 0 first; the square passes the top
      {63, {580, 430, 619, 469}, 4, {580, 430, 600, 450}},
  };
  f->count = 0;
  for (const Case& c : cases) {
    f->rects[f->count] = c.in;
    f->view[f->count] = c.view;
    f->state[f->count] = 1;
    f->count++;
  }
  fpry_ryFDExpSmooth(&e->output, f, e);
  ASSERT_EQ(e->output.outCount, MInt32(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(e->output.outOrient[i], cases[i].code) << i;
    const MRECT& r = e->output.outRects[i];
    EXPECT_EQ(r.left, cases[i].out.left) << i;
    EXPECT_EQ(r.top, cases[i].out.top) << i;
    EXPECT_EQ(r.right, cases[i].out.right) << i;
    EXPECT_EQ(r.bottom, cases[i].out.bottom) << i;
    EXPECT_EQ(f->state[i], 2);
  }
  // Twelve confirmed faces with maxFaces 10 report 10.
  f->count = 12;
  for (MInt32 i = 0; i < 12; i++) f->state[i] = 2;
  fpry_ryFDExpSmooth(&e->output, f, e);
  EXPECT_EQ(e->output.outCount, 10);
  // A removed face (state 0, rect 0) is not reported and takes no place.
  f->state[1] = 0;
  f->rects[1] = MRECT{0, 0, 0, 0};
  f->count = 3;
  fpry_ryFDExpSmooth(&e->output, f, e);
  ASSERT_EQ(e->output.outCount, 2);
  EXPECT_EQ(e->output.outOrient[1], cases[2].code);
  EXPECT_EQ(e->output.outRects[1].left, cases[2].out.left);
  NUV_UninitialFaceEngine(pool.ctx, h);
}

FDCandidate cand(MInt32 x, MInt32 y, MInt32 w, MInt32 score = 10, MInt32 n = 1) { return {score, 15, x, y, w, w, n}; }

TEST(FdGrouping, SameFaceRule) {
  struct Case {
    FDCandidate a, b;
    MInt32 same;
  };
  const Case cases[] = {
      {cand(100, 100, 20), cand(95, 95, 29), 1},  // centres 110, 109: 29 < 30
      {cand(100, 100, 20), cand(95, 95, 30), 0},
      {cand(100, 100, 20), cand(105, 100, 20), 1},
      {cand(100, 100, 20), cand(106, 100, 20), 0},
      {cand(100, 100, 20), cand(100, 94, 20), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_equal(&c.a, &c.b, nullptr), c.same);
    EXPECT_EQ(is_equal(&c.b, &c.a, nullptr), c.same);
  }
}

TEST(FdGrouping, ClustersAndNesting) {
  Pool pool;
  MemStorage* st = fpry_ryCreateMemStorage(0, pool.ctx);
  Seq* in = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  Seq* out = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  // Areas 400 and 1600 overlapping by 350 (35 x 10) join with either
  // factor (4 x 350 > 3 x 400); overlapping by 260 they join only with the
  // association's factor 5.
  struct Case {
    MInt32 bx, factor, clusters;
  };
  for (const Case& c : {Case{5, 4, 1}, Case{5, 5, 1}, Case{14, 4, 2}, Case{14, 5, 1}}) {
    const FDCandidate a{50, 15, 0, 0, 40, 10, 1}, b{60, 15, c.bx, 0, 40, 40, 1};
    fpry_ryClearSeq(in);
    fpry_ryClearSeq(out);
    fpry_rySeqPush(in, &a, pool.ctx);
    fpry_rySeqPush(in, &b, pool.ctx);
    ASSERT_EQ(fpry_ClusterCandidates(pool.ctx, in, out, c.factor, 1, 25), 1);
    EXPECT_EQ(out->total, c.clusters) << c.bx << " " << c.factor;
  }
  // A small box inside a much larger one is dropped.
  fpry_ryClearSeq(in);
  fpry_ryClearSeq(out);
  FDCandidate big = cand(0, 0, 100), small = cand(40, 40, 20), apart = cand(200, 200, 20);
  fpry_rySeqPush(in, &big, pool.ctx);
  fpry_rySeqPush(in, &small, pool.ctx);
  fpry_rySeqPush(in, &apart, pool.ctx);
  fpry_DropNested(in, out, pool.ctx);
  ASSERT_EQ(out->total, 2);
  EXPECT_EQ(static_cast<FDCandidate*>(fpry_ryGetSeqElem(out, 1, nullptr))->x, 200);
  fpry_ryReleaseMemStorage(&st, pool.ctx);
}

// The pool running dry in the middle of a detection: the partition cannot
// get its storage, and grouping ends with the detections as they were and
// no group made. With the pool back, the same call groups them.
TEST(FdGrouping, PoolRunningDryEndsGroupingUnchanged) {
  Pool pool(1u << 20);
  MemStorage* st = fpry_ryCreateMemStorage(0, pool.ctx);
  Seq* det = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  Seq* groups = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  Seq* rest = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  ASSERT_TRUE(det && groups && rest);
  // Three detections of one upright face, a lone one and one of orientation 2.
  const FDCandidate in[5] = {{60, 16, 100, 100, 20, 20, 1}, {70, 16, 101, 100, 20, 20, 1},
                             {65, 17, 100, 102, 21, 21, 1}, {50, 16, 300, 40, 20, 20, 1},
                             {55, 32, 200, 200, 20, 20, 1}};
  for (const FDCandidate& c : in) ASSERT_TRUE(fpry_rySeqPush(det, &c, pool.ctx));
  FDEngine e{};
  e.orientation = 1;
  e.seqRest = rest;
  std::vector<void*> taken;
  for (MUInt32 size = 1u << 16; size >= 8;) {
    if (void* p = MMemAlloc(pool.ctx, size)) taken.push_back(p);
    else size >>= 1;
  }
  ReduceSearchSpace(pool.ctx, det, groups, &e);
  EXPECT_EQ(groups->total, 0);
  ASSERT_EQ(det->total, 5);
  for (MInt32 i = 0; i < 5; i++)
    EXPECT_EQ(std::memcmp(fpry_ryGetSeqElem(det, i, nullptr), &in[i], sizeof(FDCandidate)), 0) << i;
  for (void* p : taken) MMemFree(pool.ctx, p);
  ReduceSearchSpace(pool.ctx, det, groups, &e);
  ASSERT_EQ(groups->total, 1);
  EXPECT_EQ(static_cast<FDCandidate*>(fpry_ryGetSeqElem(groups, 0, nullptr))->neighbors, 3);
  EXPECT_EQ(det->total, 2);
  fpry_ryReleaseMemStorage(&st, pool.ctx);
}

TEST(FdGrouping, KnownAreaAndWidestFace) {
  Pool pool;
  MemStorage* st = fpry_ryCreateMemStorage(0, pool.ctx);
  Seq* known = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  FDCandidate r = cand(100, 50, 40);
  fpry_rySeqPush(known, &r, pool.ctx);
  // The window centre is (column + 10, row + 10); strictly inside only.
  EXPECT_EQ(isInVeryfiedArea(known, 91 + FD_INTEGRAL_ROW * 41), 1);
  EXPECT_EQ(isInVeryfiedArea(known, 90 + FD_INTEGRAL_ROW * 41), 0);
  EXPECT_EQ(isInVeryfiedArea(known, 129 + FD_INTEGRAL_ROW * 79), 1);
  EXPECT_EQ(isInVeryfiedArea(known, 130 + FD_INTEGRAL_ROW * 79), 0);
  fpry_ryReleaseMemStorage(&st, pool.ctx);

  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  h->engine->minScale = 0.9999999999999998;
  h->engine->widestFace = 0;
  h->faceList->count = 1;
  h->faceList->rects[0] = {10, 10, 309, 309};
  UpdateMaxFaceFactor(h->engine, h->faceList);
  EXPECT_EQ(h->engine->widestFace, 300);
  EXPECT_DOUBLE_EQ(h->engine->minScale, double(float(300 * 0.4 * 0.05)));
  EXPECT_NEAR(h->engine->minScale, 6.0, 1e-6);
  NUV_UninitialFaceEngine(pool.ctx, h);
}

TEST(FdPasses, StepAreaAndCropZoom) {
  EXPECT_EQ(fpry_ScanStep(1844), 1024);
  EXPECT_EQ(fpry_ScanStep(1843), 1536);
  FDEngine e{};
  struct Case {
    MInt32 w, h, single;
    MInt32 area[4];
  };
  const Case cases[] = {
      {600, 450, 0, {0, 580, 14, 374}},
      {27, 20, 0, {0, 7, 0, 0}},       // one row bound: no grid row (rows need Y < y1)
      {450, 600, 1, {14, 373, 0, 580}},  // portrait, single-scale pass
      {450, 600, 0, {14, 374, 0, 580}},
      {10, 10, 0, {0, -10, 0, -10}},
  };
  for (const Case& c : cases) {
    e.scanW = c.w;
    e.scanH = c.h;
    MInt32 a[4];
    fpry_SearchArea(&e, c.single, a);
    for (int k = 0; k < 4; k++) EXPECT_EQ(a[k], c.area[k]) << c.w << "x" << c.h << " " << k;
  }
  float z;
  MInt32 zq;
  fpry_CropZoom(58, &z, &zq);
  EXPECT_EQ(z, 2.0f);
  EXPECT_EQ(zq, 2048);
  fpry_CropZoom(20, &z, &zq);
  EXPECT_EQ(z, 1.0f);
  EXPECT_EQ(zq, 1024);
}

// The grid of a 27 x 20 scan image (the first pass of a 600 x 450 working
// image) lays no window; a small all-skin one lays its whole grid.
TEST(FdPasses, GridOnSkin) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  FDEngine* e = h->engine;
  Image im(0x601, 600, 450, [] { return MUInt8(128); });
  ASSERT_EQ(fpry_PrepareDetection(e, &im.im), 0);
  std::memset(e->skinMask->imageData, 1, size_t(e->skinMask->widthStep) * e->skinMask->height);
  e->scaleQ10 = MInt32(e->scanScale * 1024);
  MInt32 n = -1;
  GetFaceCandidatesomni(e, e->windows[0], &n, 0, 0, 1024, 0, 7 << 10);
  EXPECT_EQ(n, 0);
  e->scaleQ10 = 1024;
  GetFaceCandidatesomni(e, e->windows[0], &n, 0, 3 << 10, 1024, 0, 5 << 10);
  ASSERT_EQ(n, 15);
  EXPECT_EQ(e->windows[0][14].packedPos, 4 + 2 * FD_INTEGRAL_ROW);
  // A grid larger than its buffer stops at the buffer's capacity.
  const MInt32 cap = fpry_WindowCapacity(e, e->windows[3]);
  GetFaceCandidatesomni(e, e->windows[3], &n, 0, 300 << 10, 1024, 0, 200 << 10);
  EXPECT_EQ(n, cap);
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// The final selection admits a lone detection only above score 100, and
// compacts the face list first.
TEST(FdPasses, FinalSelectionScoreBound) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  FDEngine* e = h->engine;
  FDFaceList* f = h->faceList;
  Image im(0x601, 600, 450, [] { return MUInt8(128); });
  ASSERT_EQ(fpry_PrepareDetection(e, &im.im), 0);
  MemStorage* st = fpry_ryCreateMemStorage(0, pool.ctx);
  e->seqAll = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  e->seqRest = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  for (MInt32 score : {100, 101}) {
    f->count = 2;  // a failed face before a kept one
    f->state[0] = 0;
    f->rects[0] = {0, 0, 0, 0};
    f->state[1] = 2;
    f->rects[1] = {10, 10, 49, 49};
    f->view[1] = 15;
    fpry_ryClearSeq(e->seqAll);
    const FDCandidate c{score, 15, 300, 200, 24, 24, 1};
    fpry_rySeqPush(e->seqAll, &c, pool.ctx);
    fpry_FinalSelection(pool.ctx, f, e);
    ASSERT_EQ(f->count, score > 100 ? 2 : 1) << score;
    EXPECT_EQ(f->rects[0].left, 10);
    EXPECT_EQ(f->state[0], 2);
    if (score > 100) {
      EXPECT_EQ(f->rects[1].left, 300);
      EXPECT_EQ(f->rects[1].bottom, 223);
      EXPECT_EQ(f->state[1], 1);
    }
  }
  fpry_ryReleaseMemStorage(&st, pool.ctx);
  e->seqAll = e->seqRest = nullptr;
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// Without memory for its marks the final selection still compacts the
// face list (a removed face never reaches the result), admits nothing and
// says so; with the memory back it admits the lone detection.
TEST(FdPasses, FinalSelectionWithoutMemoryCompacts) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  FDEngine* e = h->engine;
  FDFaceList* f = h->faceList;
  Image im(0x601, 600, 450, [] { return MUInt8(128); });
  ASSERT_EQ(fpry_PrepareDetection(e, &im.im), 0);
  MemStorage* st = fpry_ryCreateMemStorage(0, pool.ctx);
  e->seqAll = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  e->seqRest = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, pool.ctx);
  for (bool dry : {true, false}) {
    f->count = 3;  // a removed face before two kept ones
    f->state[0] = 0;
    f->rects[0] = {0, 0, 0, 0};
    f->state[1] = 2;
    f->rects[1] = {10, 10, 49, 49};
    f->view[1] = 15;
    f->state[2] = 2;
    f->rects[2] = {100, 10, 139, 49};
    f->view[2] = 15;
    fpry_ryClearSeq(e->seqAll);
    const FDCandidate c{150, 15, 300, 200, 24, 24, 1};
    fpry_rySeqPush(e->seqAll, &c, pool.ctx);
    e->outOfMemory = 0;
    std::vector<void*> taken;
    if (dry)
      for (MUInt32 size = 1u << 20; size >= 8;) {
        if (void* p = MMemAlloc(pool.ctx, size)) taken.push_back(p);
        else size >>= 1;
      }
    EXPECT_EQ(fpry_FinalSelection(pool.ctx, f, e), dry ? 4 : 0);
    EXPECT_EQ(e->outOfMemory, dry ? 1 : 0);
    for (void* p : taken) MMemFree(pool.ctx, p);
    // The hole takes the last kept face.
    ASSERT_EQ(f->count, dry ? 2 : 3) << dry;
    EXPECT_EQ(f->rects[0].left, 100);
    EXPECT_EQ(f->rects[1].left, 10);
    EXPECT_EQ(f->state[0], 2);
    EXPECT_EQ(f->state[1], 2);
    if (!dry) {
      EXPECT_EQ(f->rects[2].left, 300);
    }
  }
  fpry_ryReleaseMemStorage(&st, pool.ctx);
  e->seqAll = e->seqRest = nullptr;
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// A verified face's rect is clamped to the working image (600 x 450 for a
// 1280 x 960 input), in whose pixels the face list keeps it.
TEST(FdGrouping, VerifiedRectStaysInTheWorkingImage) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  Image im(0x601, 1280, 960, [] { return MUInt8(128); });
  ASSERT_EQ(fpry_PrepareDetection(h->engine, &im.im), 0);
  h->engine->input = &im.im;
  const MRECT r = fpry_VerifiedRect({50, 15, 590, 440, 13, 13, 2}, h->engine);
  EXPECT_EQ(r.left, 590);
  EXPECT_EQ(r.top, 440);
  EXPECT_EQ(r.right, 599);
  EXPECT_EQ(r.bottom, 449);
  const MRECT in = fpry_VerifiedRect({50, 15, -3, 100, 20, 20, 2}, h->engine);
  EXPECT_EQ(in.left, 0);
  EXPECT_EQ(in.right, 17);
  EXPECT_EQ(in.bottom, 120);
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// Bad parameters and images the detector cannot read give 2 and count 0.
TEST(FdDetect, BadInput) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  Result res;
  Image ok(0x601, 64, 48, [] { return MUInt8(128); });
  EXPECT_EQ(NUV_StillImageFaceDetection(pool.ctx, nullptr, &ok.im, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(NUV_StillImageFaceDetection(pool.ctx, h, nullptr, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(NUV_StillImageFaceDetection(pool.ctx, h, &ok.im, nullptr, nullptr, nullptr), 2);
  struct Case {
    MUInt32 format;
    MInt32 w, hgt;
    int broken;  // 0 format, 1 null plane 1, 2 negative width, 3 short pitch
  };
  const Case cases[] = {{0x999, 64, 48, 0}, {0x601, 64, 48, 1}, {0x801, 64, 48, 1}, {0x601, 64, 48, 2},
                        {0x201, 64, 48, 3}, {0x603, 64, 48, 3}};
  for (const Case& c : cases) {
    Image im(c.format == 0x999 ? 0x601 : c.format, c.w, c.hgt, [] { return MUInt8(128); });
    if (c.broken == 0) im.im.format = c.format;
    if (c.broken == 1) im.im.planes[1] = nullptr;
    if (c.broken == 2) im.im.width = -64;
    if (c.broken == 3) im.im.pitch[0] = 10;
    res.r.count = 7;
    EXPECT_EQ(NUV_StillImageFaceDetection(pool.ctx, h, &im.im, &res.r, nullptr, nullptr), 2) << c.format;
    EXPECT_EQ(res.r.count, 0);
  }
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// Grey, noise, tiny and 7:1 images in every layout: no face, no fault, and
// the pool as it was after each detection.
TEST(FdDetect, DegenerateImagesEveryLayout) {
  Pool pool;
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  const MUInt64 after = poolFree(pool.ctx);
  std::mt19937 rng(7);
  struct Size {
    MInt32 w, h;
  };
  const Size sizes[] = {{2, 2}, {3, 5}, {630, 90}, {90, 630}, {100, 20}, {160, 120}};
  for (MUInt32 format : {0x201u, 0x501u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
    for (const Size& s : sizes) {
      for (int kind = 0; kind < 2; kind++) {
        Image im(format, s.w, s.h, [&] { return kind ? MUInt8(rng()) : MUInt8(128); });
        Result res;
        EXPECT_EQ(NUV_StillImageFaceDetection(pool.ctx, h, &im.im, &res.r, nullptr, nullptr), 0);
        EXPECT_GE(res.r.count, 0);
        EXPECT_LE(res.r.count, 10);
        EXPECT_EQ(poolFree(pool.ctx), after);
      }
    }
  }
  NUV_UninitialFaceEngine(pool.ctx, h);
}

// The Q16 sampler of the working and scan images, plainly: sample k of a
// line of n samples at p0 + k q, blended along the row, then between rows.
MInt32 plainSample(const MUInt8* src, MInt32 pitch, MInt32 n, MInt32 rows, MInt64 px, MInt64 py) {
  auto tap = [](MInt64 p, MInt32 len, MInt32* i0, MInt32* i1, MInt64* a) {
    const MInt64 i = p >= 0 ? p / 65536 : -((-p + 65535) / 65536);
    if (i < 0) *i0 = *i1 = 0, *a = 0;
    else if (i >= len - 1) *i0 = *i1 = len - 1, *a = 0;
    else *i0 = MInt32(i), *i1 = MInt32(i) + 1, *a = p - i * 65536;
  };
  MInt32 x0, x1, y0, y1;
  MInt64 a, b;
  tap(px, n, &x0, &x1, &a);
  tap(py, rows, &y0, &y1, &b);
  auto at = [&](MInt32 x, MInt32 y) { return MInt64(src[size_t(y) * pitch + x]); };
  const MInt64 up = (at(x0, y0) * 65536 + a * (at(x1, y0) - at(x0, y0))) >> 16;
  const MInt64 low = (at(x0, y1) * 65536 + a * (at(x1, y1) - at(x0, y1))) >> 16;
  return MInt32((up * 65536 + b * (low - up)) >> 16);
}

// Images whose shorter working side is 21 pixels or less are scanned once,
// enlarged 1.2 times, at every scale the detector is made for: the scan
// image is the working image resampled (no row overlapping the next, none
// spilling into the next pyramid level) and lies, with its integrals, in
// the buffers made for it.
TEST(FdDetect, EnlargedSmallImagesStayInTheirBuffers) {
  struct Case {
    MInt32 scale, w, h;
  };
  const Case cases[] = {{2, 20, 40}, {2, 40, 20}, {2, 20, 20}, {4, 80, 20}, {5, 20, 100},
                        {8, 140, 20}, {8, 20, 140}, {9, 140, 20}, {30, 140, 20}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    Pool pool;
    NUV_ENGINE h = nullptr;
    ASSERT_EQ(NUV_InitialFaceEngine(pool.ctx, &h, 8, c.scale, 10), 0);
    FDEngine* e = h->engine;
    Image im(0x601, c.w, c.h, [&] { return MUInt8(rng()); });
    std::fill(im.p1.begin(), im.p1.end(), MUInt8(110));  // skin, so that the grid lays windows
    std::fill(im.p2.begin(), im.p2.end(), MUInt8(150));
    Result res;
    ASSERT_EQ(NUV_StillImageFaceDetection(pool.ctx, h, &im.im, &res.r, nullptr, nullptr), 0);
    // One pass, at 1 / 1.2.
    ASSERT_LT(e->scanScale * 1.2, 1.0) << c.w << "x" << c.h;
    const ImageHeader* scan = e->pyramid[0];
    ASSERT_GT(e->scanW, e->workW);
    EXPECT_LE(e->scanW, scan->width);
    EXPECT_LE(e->scanW, scan->widthStep);
    EXPECT_LE(e->scanH, scan->height);
    EXPECT_LE(e->scanH + 3, e->sum16->height);
    EXPECT_LE(e->scanH + 3, e->sqSum->height);
    const MInt32 q = MInt32(e->curScale * 65536.0f + 0.5f), p0 = q / 2 - 32768;
    for (MInt32 y = 0; y < e->scanH; y++)
      for (MInt32 x = 0; x < e->scanW; x++)
        ASSERT_EQ(scan->imageData[size_t(y) * scan->widthStep + x],
                  plainSample(e->gray->imageData, e->gray->widthStep, e->workW, e->workH, p0 + MInt64(x) * q,
                              p0 + MInt64(y) * q))
            << "scale " << c.scale << " " << c.w << "x" << c.h << " at " << x << "," << y;
    NUV_UninitialFaceEngine(pool.ctx, h);
  }
}

}  // namespace
