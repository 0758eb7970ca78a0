// The smile engine: initialisation, input checks, mouth areas, scales, the
// scans with writer-made tables, mapping back, the preview history and stops.
#include <cstring>

#include "smileblink/blinkdetail.h"
#include "smileblink/smiledetail.h"
#include "tests/smileblink/detector_util.h"

namespace {

struct SmileEngine {
  RIVU_ENGINE* e = nullptr;
  explicit SmileEngine(RIVU_InitParam p = {12, 1, 1}) {
    EXPECT_EQ(RIVU_InitSmileEngine(0, &e, &p), 0);
  }
  ~SmileEngine() {
    if (e) RIVU_UninitSmileEngine(e);
  }
};

const char* kPass = "window 20 14\npass\n";
const char* kNever = "window 20 14\nnever\n";
// kDarkLeft passes windows darker on the left than on the right (the first
// 9 columns of the window against the first 18), as the unmirrored patch of a
// frame that brightens to the right; kDarkRight the mirrored one.
const char* kDarkLeft =
    "window 20 14\nstage -1\nweak 0 1 1 18 12 1 1 9 12 134217728 3008 step 24 10 -10\n";
const char* kDarkRight =
    "window 20 14\nstage -1\nweak 0 1 1 18 12 1 1 9 12 134217728 3008 step 24 -10 10\n";

MUInt8 rampRight(MInt32 x, MInt32 y) { return MUInt8(std::min(x + y % 3, 255)); }

}  // namespace

TEST(SmileInit, ParameterChecksInOrder) {
  struct Case {
    bool nullHandle, usedHandle, nullParam;
    RIVU_InitParam p;
    DUSKA_ERR want;
  };
  const Case cases[] = {
      {true, false, false, {12, 1, 1}, 2},      {false, true, false, {16, 1, 1}, 0x9000},
      {false, false, true, {12, 1, 1}, 2},      {false, false, false, {16, 1, 1}, 0x8000},
      {false, false, false, {12, 5, 0}, 2},     {false, false, false, {12, 1, 2}, 2},
      {false, false, false, {12, -1, 0}, 2},    {false, false, false, {12, 4, 1}, 0},
  };
  for (const Case& c : cases) {
    RIVU_ENGINE* e = c.usedHandle ? reinterpret_cast<RIVU_ENGINE*>(&e) : nullptr;
    RIVU_ENGINE* before = e;
    EXPECT_EQ(RIVU_InitSmileEngine(0, c.nullHandle ? nullptr : &e, c.nullParam ? nullptr : &c.p),
              c.want);
    if (c.want == 0) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->control->kid, 0);  // mode 4 clears the kid flag
      EXPECT_EQ(RIVU_UninitSmileEngine(e), 0);
    } else {
      EXPECT_EQ(e, before);
    }
  }
  EXPECT_EQ(RIVU_UninitSmileEngine(nullptr), 2);
}

TEST(SmileInit, ShortOfMemoryGivesFourAndLeavesTheHandle) {
  std::vector<MUInt8> buffer(101376);  // less than 101376 free once the pool keeps its records
  const MMemContext ctx = MMemMgrCreate(buffer.data(), MUInt32(buffer.size()));
  ASSERT_NE(ctx, 0u);
  RIVU_ENGINE* e = nullptr;
  const RIVU_InitParam p{12, 1, 1};
  EXPECT_EQ(RIVU_InitSmileEngine(ctx, &e, &p), 4);
  EXPECT_EQ(e, nullptr);
  WEPA_ENGINE* b = nullptr;
  EXPECT_EQ(WEPA_InitBlinkEngine(ctx, &b), 4);
  EXPECT_EQ(b, nullptr);
  MMemMgrDestroy(ctx);
}

TEST(SmileInit, ModesTakeStageCountsFromTheTables) {
  struct Case {
    MInt32 mode, kid;
    MInt32 smileMin, childMin, sideMin;
  };
  const Case cases[] = {{0, 1, 3, 3, 4}, {1, 1, 3, 4, 3}, {2, 0, 3, 4, 5}, {3, 1, 3, 4, 7}, {4, 1, 3, 4, 9}};
  for (const Case& c : cases) {
    SmileEngine s({12, c.mode, c.kid});
    const RIVU_CONTROL* ctl = s.e->control;
    const MInt32 stages = s.e->smile->count, side = s.e->side->count;
    EXPECT_EQ(ctl->smileStages, c.mode == 0 ? stages - 1 : c.mode == 4 ? std::min(stages, 7) : stages);
    EXPECT_EQ(ctl->sideStages, c.mode == 0 ? side - 1 : side);
    EXPECT_EQ(ctl->childStages, s.e->child->count);
    EXPECT_EQ(ctl->smileMin, c.smileMin);
    EXPECT_EQ(ctl->childMin, c.childMin);
    EXPECT_EQ(ctl->sideMin, c.sideMin);
    EXPECT_EQ(ctl->kid, c.mode == 4 ? 0 : c.kid);
    for (MInt32 st = 0; st < 4; st++) {
      EXPECT_EQ(ctl->framesPerState[st], 3);
      EXPECT_EQ(ctl->schedule[st][0], 28);
      EXPECT_EQ(ctl->schedule[st][1], 2);
      EXPECT_EQ(ctl->schedule[st][2], 1);
    }
    EXPECT_EQ(s.e->patch->width, 48);
    EXPECT_EQ(s.e->patch->height, 38);
    EXPECT_EQ(s.e->patch->widthStep, 52);
  }
}

TEST(SmileVersion, Records) {
  const VersionRecord* s = Tovelin_Smile_Detection_GetVersion();
  const VersionRecord* b = Tovelin_Blink_Detection_GetVersion();
  EXPECT_STREQ(s->version, "2.4.0.8");
  EXPECT_STREQ(b->version, "2.0.0.13");
  EXPECT_STREQ(s->date, "15/09/2010");
  EXPECT_STREQ(b->date, "15/09/2010");
  EXPECT_EQ((std::vector<MInt32>{s->major, s->minor, s->build, s->revision}), (std::vector<MInt32>{2, 4, 0, 8}));
  EXPECT_EQ((std::vector<MInt32>{b->major, b->minor, b->build, b->revision}), (std::vector<MInt32>{2, 0, 0, 13}));
  EXPECT_EQ(std::strlen(s->notice), 32u);
  EXPECT_EQ(std::strlen(b->notice), 32u);
}

// Both detectors check their input in the same order; the first failure
// gives 2 and leaves the result record as it was.
TEST(DetectInput, ChecksRefuseWithoutWriting) {
  SmileEngine smile;
  WEPA_ENGINE* blink = nullptr;
  ASSERT_EQ(WEPA_InitBlinkEngine(0, &blink), 0);
  GreyFrame frame(64, 48, texture);
  struct Case {
    const char* name;
    std::function<void(ORTL_OFFSCREEN&, Faces&)> spoil;
  };
  const Case cases[] = {
      {"count 0", [](ORTL_OFFSCREEN&, Faces& f) { f.in.count = 0; }},
      {"count 51", [](ORTL_OFFSCREEN&, Faces& f) { f.in.count = 51; }},
      {"null rects", [](ORTL_OFFSCREEN&, Faces& f) { f.in.rects = nullptr; }},
      {"null orient", [](ORTL_OFFSCREEN&, Faces& f) { f.in.orient = nullptr; }},
      {"right = width", [](ORTL_OFFSCREEN&, Faces& f) { f.rects[1].right = 64; }},
      {"left = right", [](ORTL_OFFSCREEN&, Faces& f) { f.rects[0].left = f.rects[0].right; }},
      {"top = bottom", [](ORTL_OFFSCREEN&, Faces& f) { f.rects[0].top = f.rects[0].bottom; }},
      {"bottom = height", [](ORTL_OFFSCREEN&, Faces& f) { f.rects[2].bottom = 48; }},
      {"left < 0", [](ORTL_OFFSCREEN&, Faces& f) { f.rects[2].left = -1; }},
      {"orient 0 last", [](ORTL_OFFSCREEN&, Faces& f) { f.orient[2] = 0; }},
      {"orient 13 last", [](ORTL_OFFSCREEN&, Faces& f) { f.orient[2] = 13; }},
      {"pitch 0", [](ORTL_OFFSCREEN& i, Faces&) { i.pitch[0] = 0; }},
      {"width 0", [](ORTL_OFFSCREEN& i, Faces&) { i.width = 0; }},
      {"no plane", [](ORTL_OFFSCREEN& i, Faces&) { i.planes[0] = nullptr; }},
      {"format 0x604", [](ORTL_OFFSCREEN& i, Faces&) { i.format = 0x604; }},
  };
  for (const Case& c : cases) {
    Faces f;
    f.add({4, 4, 30, 30}, 1);
    f.add({30, 10, 60, 40}, 2);
    f.add({10, 20, 40, 47}, 12);
    ORTL_OFFSCREEN img = frame.img;
    c.spoil(img, f);
    DUSKA_DETECTRESULT r{nullptr, nullptr, -7, -7};
    EXPECT_EQ(RIVU_SmileDetect_STATICIMG(smile.e, &img, &f.in, &r, nullptr, nullptr), 2) << c.name;
    EXPECT_EQ(RIVU_SmileDetect(smile.e, &img, &f.in, &r, nullptr, nullptr), 2) << c.name;
    EXPECT_EQ(WEPA_BlinkDetect(blink, &img, &f.in, &r, nullptr, nullptr), 2) << c.name;
    EXPECT_TRUE(r.rects == nullptr && r.values == nullptr && r.count == -7 && r.found == -7) << c.name;
  }
  Faces f;
  f.add({4, 4, 30, 30}, 1);
  DUSKA_DETECTRESULT r{};
  EXPECT_EQ(RIVU_SmileDetect_STATICIMG(nullptr, &frame.img, &f.in, &r, nullptr, nullptr), 2);
  EXPECT_EQ(RIVU_SmileDetect_STATICIMG(smile.e, nullptr, &f.in, &r, nullptr, nullptr), 2);
  EXPECT_EQ(RIVU_SmileDetect_STATICIMG(smile.e, &frame.img, nullptr, &r, nullptr, nullptr), 2);
  EXPECT_EQ(RIVU_SmileDetect_STATICIMG(smile.e, &frame.img, &f.in, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(WEPA_BlinkDetect(nullptr, &frame.img, &f.in, &r, nullptr, nullptr), 2);
  // 50 faces are accepted; the arrays are the engine's, the same every call.
  Faces many;
  for (MInt32 i = 0; i < 50; i++) many.add({i, 0, i + 5, 10}, 1);
  ASSERT_EQ(RIVU_SmileDetect_STATICIMG(smile.e, &frame.img, &many.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.count, 50);
  const __tag_rect* rects = r.rects;
  Faces three;
  for (MInt32 i = 0; i < 3; i++) three.add({10 * i, 5, 10 * i + 20, 30}, 1);
  ASSERT_EQ(RIVU_SmileDetect_STATICIMG(smile.e, &frame.img, &three.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.rects, rects);
  WEPA_UninitBlinkEngine(blink);
}

TEST(SmileDetect, CallbackAnsweringOneStopsBeforeAnyScan) {
  SmileEngine s;
  GreyFrame frame(64, 48, texture);
  Faces f;
  f.add({4, 4, 40, 40}, 1);
  DUSKA_DETECTRESULT r{};
  StopAt stop;
  stop.from = 1;
  EXPECT_EQ(RIVU_SmileDetect_STATICIMG(s.e, &frame.img, &f.in, &r, StopAt::cb, &stop), 6);
  EXPECT_EQ(stop.calls, 1);
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.values[0], 0);
}

TEST(SmileScan, ScaleTable) {
  struct Row {
    MInt32 k, sw, sh, nx, ny, step, winW, winH;
  };
  const Row rows[] = {{4, 27, 22, 5, 7, 1791, 35, 24}, {3, 32, 25, 10, 10, 1557, 30, 21},
                      {2, 36, 29, 14, 14, 1354, 26, 19}, {1, 42, 33, 20, 18, 1178, 23, 16},
                      {0, 48, 38, 26, 23, 1024, 20, 14}};
  for (const Row& r : rows) {
    const RIVU_SCALE s = RIVU_ryMouthScale(r.k, 20, 14);
    EXPECT_EQ(s.sw, r.sw) << r.k;
    EXPECT_EQ(s.sh, r.sh) << r.k;
    EXPECT_EQ(s.nx, r.nx) << r.k;
    EXPECT_EQ(s.ny, r.ny) << r.k;
    if (r.k > 0) {
      EXPECT_EQ(s.step, r.step) << r.k;
    }
    const MInt64 f = factorTable115[r.k];
    EXPECT_EQ(MInt32((20 * f + (1 << 23)) >> 24), r.winW) << r.k;
    EXPECT_EQ(MInt32((14 * f + (1 << 23)) >> 24), r.winH) << r.k;
  }
}

TEST(SmileArea, VariantsAndEdges) {
  struct Case {
    __tag_rect f;
    MInt32 orient, variant, W, H;
    MInt32 want[4];
  };
  // Face (100, 100, 199, 199): half 50, centre (149, 149); R = (117 * 50) >> 7 = 45,
  // S = (51 * 45) >> 5 = 71; side variants R = (148 * 50) >> 7 = 57, S = 90.
  const Case cases[] = {
      {{100, 100, 199, 199}, 1, 0, 640, 480, {105, 131, 90, 71}},
      {{100, 100, 199, 199}, 1, 1, 640, 480, {93, 126, 114, 90}},
      {{100, 100, 199, 199}, 1, 2, 640, 480, {93, 125, 114, 90}},
      {{100, 100, 199, 199}, 2, 0, 640, 480, {131, 105, 71, 90}},
      {{100, 100, 199, 199}, 3, 0, 640, 480, {96, 105, 71, 90}},
      {{100, 100, 199, 199}, 4, 0, 640, 480, {105, 96, 90, 71}},
      // Orientation 1 near the bottom: moved up to end at row H.
      {{100, 380, 199, 479}, 1, 0, 640, 480, {105, 480 - 71, 90, 71}},
      // Orientation 3 near the left edge: starts at x = 0 (R limited by cx = 20).
      {{0, 100, 40, 199}, 3, 0, 640, 480, {0, 132, 28, 36}},  // R = 18
      // Face (0, 0, 1, 1): cx = 0, so R = 0 and the area is empty.
      {{0, 0, 1, 1}, 1, 0, 640, 480, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MInt32 a[4] = {-9, -9, -9, -9};
    EXPECT_EQ(RIVU_GetCandidateSmileArea(c.f.left, c.f.top, c.f.right, c.f.bottom, a, c.orient,
                                         c.variant, c.W, c.H), 0);
    EXPECT_EQ((std::vector<MInt32>(a, a + 4)), (std::vector<MInt32>(c.want, c.want + 4)))
        << c.orient << "/" << c.variant << " face " << c.f.left << "," << c.f.top;
  }
  MInt32 a[4] = {-9, -9, -9, -9}, centre[2];
  RIVU_GetCandidateSmileArea(0, 0, 9, 9, a, 5, 0, 64, 64);  // not an upright orientation
  RIVU_GetCandidateSmileArea(0, 0, 9, 9, a, 1, 3, 64, 64);  // no such variant
  EXPECT_EQ(a[0], -9);
  // The turned faces use the upright layout with their own factors.
  RIVU_GetCandidateSmileArea_Rotation(100, 100, 199, 199, centre, a, 7, 0, 640, 480);
  EXPECT_EQ((std::vector<MInt32>{a[0], a[1], a[2], a[3], centre[0], centre[1]}),
            (std::vector<MInt32>{108, 132, 84, 66, 149, 149}));  // R = 42, S = 66
}

// The cut writes the patch's extra column and row as copies of the last
// ones; the zoomed scales then equal the zoom of an edge-replicated patch.
TEST(SmileScan, ZoomedScalesEqualAnEdgeReplicatingReference) {
  SmileEngine s;
  GreyFrame frame(160, 120, texture);
  RIVU_MOUTHCUT cut;
  RIVU_ryCutMouth(s.e, &frame.img, {20, 10, 120, 110}, 1, 0, &cut);
  ASSERT_TRUE(cut.ok);
  const DUSKA_qryImage* p = s.e->patch;
  auto at = [&](MInt32 r, MInt32 c) {
    return MInt32(p->imageData[std::min(r, 37) * p->widthStep + std::min(c, 47)]);
  };
  for (MInt32 r = 0; r <= 38; r++) EXPECT_EQ(p->imageData[r * 52 + 48], at(r, 48));
  for (MInt32 c = 0; c <= 48; c++) EXPECT_EQ(p->imageData[38 * 52 + c], at(38, c));
  for (MInt32 k = 1; k <= 4; k++) {
    const RIVU_SCALE sc = RIVU_ryMouthScale(k, 20, 14);
    std::vector<MUInt8> out(size_t(sc.sw) * sc.sh);
    DUSKA_Zoom_bilinear(out.data(), p->widthStep, sc.step, sc.sw, p->imageData, sc.sw, sc.sh, 49, 39);
    const MInt32 s0 = (sc.step >> 1) - 512;
    for (MInt32 j = 0; j < sc.sh; j++)
      for (MInt32 i = 0; i < sc.sw; i++) {
        const MInt32 sy = s0 + j * sc.step, sx = s0 + i * sc.step;
        const MInt32 row = sy >> 10, col = sx >> 10, fy = sy & 1023, fx = sx & 1023;
        const MInt32 top = fx * (at(row, col + 1) - at(row, col)) + 1024 * at(row, col);
        const MInt32 bot = fx * (at(row + 1, col + 1) - at(row + 1, col)) + 1024 * at(row + 1, col);
        ASSERT_EQ(out[size_t(j * sc.sw + i)], MUInt8((1024 * top + fy * (bot - top)) >> 20)) << k;
      }
  }
}

namespace {

// The first group of a scan whose cascade accepts every window: the first
// three windows of row 0 at scale 4.
DUSKA_qryRect firstScaleGroup() {
  const MInt64 f = factorTable115[4];
  MInt32 sx = 0;
  for (MInt32 x = 0; x < 3; x++) sx += MInt32((f * x + (f >> 1) + (1 << 23)) >> 24);
  const MInt32 y = MInt32(((f >> 1) + (1 << 23)) >> 24);
  const MInt32 w = MInt32((20 * f + (1 << 23)) >> 24), h = MInt32((14 * f + (1 << 23)) >> 24);
  return {(3 + 2 * sx) / 6, (3 + 6 * y) / 6, w, h};
}

// The mapping of a group back to the frame, written out per pass and
// orientation for the cases below.
__tag_rect expectMapped(DUSKA_qryRect g, MInt32 pass, MInt32 orient, const RIVU_MOUTHCUT& c) {
  if (pass >= 2) {
    g.x += g.width >> 3;
    g.y += g.height >> 3;
    g.width -= g.width >> 3;
    g.height -= g.height >> 3;
  }
  const MInt32 s = g.height, u = g.x + (g.width >> 1) - (g.height >> 1), v = g.y;
  const MInt32 ax = c.area[0], ay = c.area[1], aw = c.area[2], ah = c.area[3];
  if (orient == 1 && pass == 3)
    return {ax + aw - aw * (u + s) / 48, ay + ah * v / 38, ax + aw - aw * u / 48, ay + ah * (v + s) / 38};
  if (orient == 1) return {ax + aw * u / 48, ay + ah * v / 38, ax + aw * (u + s) / 48, ay + ah * (v + s) / 38};
  if (orient == 2)
    return {ax + aw * v / 38, ay + ah * (48 - u - s) / 48, ax + aw * (v + s) / 38, ay + ah * (48 - u) / 48};
  // Turned (not mirrored).
  const MInt32 m = s >> 1, px = u + m, py = v + m;
  const MInt64 X = (MInt64(c.map[2]) + MInt64(c.map[0]) * px + MInt64(c.map[1]) * py) >> 15;
  const MInt64 Y = (MInt64(c.map[3]) + MInt64(c.map[0]) * py - MInt64(c.map[1]) * px) >> 15;
  const MInt32 q = (aw * s / 48) >> 1;
  return {MInt32(X) + 1 - q, MInt32(Y) + 1 - q, MInt32(X) + q, MInt32(Y) + q};
}

}  // namespace

// Writer tables that accept known windows: the front pass, the unmirrored
// side pass, the mirrored side pass and a turned face, each mapped back.
TEST(SmileDetect, FindingsMapBackPerPass) {
  struct Case {
    const char* smile;
    const char* side;
    MInt32 orient;
    MInt32 pass;
  };
  const Case cases[] = {{kPass, kNever, 1, 0},      {kNever, kDarkLeft, 1, 2},
                        {kNever, kDarkRight, 1, 3}, {kPass, kNever, 2, 0},
                        {kPass, kNever, 6, 0},     {kPass, kNever, 11, 0}};
  GreyFrame frame(240, 200, rampRight);
  for (const Case& c : cases) {
    SmileEngine s({12, 1, 0});
    const std::vector<MInt32> smileT = tableFrom(c.smile), sideT = tableFrom(c.side);
    replaceCascade(&s.e->smile, smileT, 5, s.e->sum, s.e->sqsum, 0);
    replaceCascade(&s.e->side, sideT, 5, s.e->sum, s.e->sqsum, 0);
    s.e->control->smileStages = s.e->smile->count;
    s.e->control->sideStages = s.e->side->count;
    Faces f;
    const __tag_rect face{60, 40, 159, 139};
    f.add(face, c.orient);
    DUSKA_DETECTRESULT r{};
    ASSERT_EQ(RIVU_SmileDetect_STATICIMG(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    ASSERT_EQ(r.values[0], 1) << c.orient << " pass " << c.pass;
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(s.e->control->pass, c.pass);
    RIVU_MOUTHCUT cut;
    RIVU_ryCutMouth(s.e, &frame.img, face, c.orient, c.pass == 0 ? 0 : c.pass - 1, &cut);
    const __tag_rect want = expectMapped(firstScaleGroup(), c.pass, c.orient, cut);
    const __tag_rect got = r.rects[0];
    EXPECT_EQ((std::vector<MInt32>{got.left, got.top, got.right, got.bottom}),
              (std::vector<MInt32>{want.left, want.top, want.right, want.bottom}))
        << c.orient << " pass " << c.pass;
  }
}

TEST(SmileDetect, ChildGroupAloneSmilesAndEmptyAreasGetZero) {
  SmileEngine s({12, 1, 1});
  const std::vector<MInt32> never = tableFrom(kNever), pass = tableFrom(kPass);
  replaceCascade(&s.e->smile, never, 5, s.e->sum, s.e->sqsum, 0);
  replaceCascade(&s.e->child, pass, 5, s.e->sum, s.e->sqsum, 0);
  replaceCascade(&s.e->side, never, 5, s.e->sum, s.e->sqsum, 0);
  s.e->control->smileStages = 1;
  s.e->control->childStages = 1;
  s.e->control->sideStages = 1;
  GreyFrame frame(200, 160, texture);
  Faces f;
  f.add({20, 20, 120, 120}, 1);
  f.add({0, 0, 1, 1}, 1);  // empty mouth area: value 0, no scan
  f.add({100, 50, 190, 150}, 4);
  DUSKA_DETECTRESULT r{};
  ASSERT_EQ(RIVU_SmileDetect_STATICIMG(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.values[0], 1);
  EXPECT_EQ(r.values[1], 0);
  EXPECT_EQ(r.values[2], 1);
  EXPECT_EQ(r.found, 2);
  EXPECT_EQ((std::vector<MInt32>{r.rects[1].left, r.rects[1].top, r.rects[1].right, r.rects[1].bottom}),
            (std::vector<MInt32>{0, 0, 0, 0}));
  // With the kid flag off the child cascade never runs.
  s.e->control->kid = 0;
  ASSERT_EQ(RIVU_SmileDetect_STATICIMG(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.found, 0);
}

// Small and clipped faces at each edge and corner of an exact-size heap
// frame: every cut reads only the frame (asan), and each face is rated from
// its own patch, never the previous face's.
TEST(SmileDetect, FacesAtEveryEdgeAndCorner) {
  SmileEngine s;
  WEPA_ENGINE* b = nullptr;
  ASSERT_EQ(WEPA_InitBlinkEngine(0, &b), 0);
  constexpr MInt32 W = 96, H = 72;
  GreyFrame frame(W, H, texture);
  Faces f;
  const __tag_rect rects[] = {{0, 0, 20, 20},       {W - 21, 0, W - 1, 20}, {0, H - 21, 20, H - 1},
                              {W - 21, H - 21, W - 1, H - 1}, {30, H - 9, 60, H - 1},
                              {W - 9, 20, W - 1, 50}, {0, 20, 8, 50},       {30, 0, 60, 8},
                              {W - 3, H - 3, W - 1, H - 1}, {0, 0, 2, 2},   {10, 10, W - 1, H - 1}};
  for (const __tag_rect& r : rects)
    for (MInt32 o = 1; o <= 12; o++) f.add(r, o);
  for (size_t start = 0; start < f.rects.size(); start += 50) {
    Faces part;
    for (size_t i = start; i < std::min(f.rects.size(), start + 50); i++) part.add(f.rects[i], f.orient[i]);
    DUSKA_DETECTRESULT r{};
    EXPECT_EQ(RIVU_SmileDetect_STATICIMG(s.e, &frame.img, &part.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(RIVU_SmileDetect(s.e, &frame.img, &part.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(WEPA_BlinkDetect(b, &frame.img, &part.in, &r, nullptr, nullptr), 0);
  }
  // A face whose area reaches past the frame is cut from the frame's edge:
  // the patch equals the cut of the same area from a frame with that edge
  // replicated.
  GreyFrame wide(W + 16, H + 16, [](MInt32 x, MInt32 y) {
    return texture(std::min(x, W - 1), std::min(y, H - 1));
  });
  for (const __tag_rect& r : {__tag_rect{30, H - 9, 60, H - 1}, __tag_rect{W - 9, 20, W - 1, 50}})
    for (MInt32 o = 1; o <= 4; o++) {
      RIVU_MOUTHCUT a;
      RIVU_ryCutMouth(s.e, &frame.img, r, o, 1, &a);
      ASSERT_TRUE(a.ok);
      // The 49 x 39 bytes a cut writes (the row step's last 3 are padding).
      auto written = [&] {
        std::vector<MUInt8> v;
        for (MInt32 row = 0; row < 39; row++)
          v.insert(v.end(), s.e->patch->imageData + 52 * row, s.e->patch->imageData + 52 * row + 49);
        return v;
      };
      const std::vector<MUInt8> first = written();
      std::memset(s.e->patch->imageData, 0xEE, 52 * 39);
      DUSKA_ryCvtSizeColor(s.e->patch, a.area[0], a.area[1], a.area[2], a.area[3], &wide.img, 0, o);
      RIVU_ryReplicatePatchBorder(s.e->patch);
      EXPECT_EQ(first, written()) << o;
    }
  WEPA_UninitBlinkEngine(b);
}

// A callback answering 1 from its n-th call on ends the call with 6, for
// every n up to the number of polls of a whole call.
TEST(DetectStop, EveryPollEndsTheCall) {
  GreyFrame frame(160, 120, texture);
  Faces f;
  f.add({10, 10, 80, 80}, 1);
  f.add({70, 30, 150, 110}, 7);
  SmileEngine s;
  WEPA_ENGINE* b = nullptr;
  ASSERT_EQ(WEPA_InitBlinkEngine(0, &b), 0);
  using Call = std::function<DUSKA_ERR(StopAt*)>;
  DUSKA_DETECTRESULT r{};
  const Call calls[] = {
      [&](StopAt* st) { return RIVU_SmileDetect_STATICIMG(s.e, &frame.img, &f.in, &r, StopAt::cb, st); },
      [&](StopAt* st) { return WEPA_BlinkDetect(b, &frame.img, &f.in, &r, StopAt::cb, st); },
  };
  for (const Call& call : calls) {
    StopAt count;
    ASSERT_EQ(call(&count), 0);
    ASSERT_GT(count.calls, 2);
    for (MInt32 n = 1; n <= count.calls; n++) {
      StopAt st;
      st.from = n;
      EXPECT_EQ(call(&st), 6) << "stop from poll " << n << " of " << count.calls;
    }
  }
  WEPA_UninitBlinkEngine(b);
}

// The preview history: states, schedules, saved hits and the slot count.
TEST(SmilePreview, StatesAndSchedule) {
  for (MInt32 kid : {1, 0}) {
    SmileEngine s({12, 1, kid});
    GreyFrame frame(160, 120, texture);
    Faces f;
    f.add({20, 20, 100, 100}, 1);
    DUSKA_DETECTRESULT r{};
    // Cascades that find nothing: the face walks through the states, three
    // frames each.
    const std::vector<MInt32> never = tableFrom(kNever);
    replaceCascade(&s.e->smile, never, 5, s.e->sum, s.e->sqsum, 0);
    replaceCascade(&s.e->child, never, 5, s.e->sum, s.e->sqsum, 0);
    replaceCascade(&s.e->side, never, 5, s.e->sum, s.e->sqsum, 0);
    s.e->control->smileStages = 1;
    s.e->control->childStages = 1;
    s.e->control->sideStages = 1;
    std::vector<std::pair<MInt32, MInt32>> seen;
    for (MInt32 call = 0; call < 12; call++) {
      ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
      seen.push_back({s.e->history->states[0], s.e->history->counters[0]});
    }
    const std::vector<std::pair<MInt32, MInt32>> withKid = {
        {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {0, 0}};
    const std::vector<std::pair<MInt32, MInt32>> noKid = {
        {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {0, 0}, {0, 1}, {0, 2}, {2, 0}};
    EXPECT_EQ(seen, kid ? withKid : noKid);
    EXPECT_EQ(s.e->history->count, 1);
  }
}

TEST(SmilePreview, SmileThenNotRestartsTheState) {
  SmileEngine s({12, 1, 1});
  const std::vector<MInt32> pass = tableFrom(kPass), never = tableFrom(kNever);
  GreyFrame frame(160, 120, texture);
  Faces f;
  f.add({20, 20, 100, 100}, 1);
  DUSKA_DETECTRESULT r{};
  replaceCascade(&s.e->smile, never, 5, s.e->sum, s.e->sqsum, 0);
  s.e->control->smileStages = 1;
  ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);  // state 0, frame 1
  replaceCascade(&s.e->smile, pass, 5, s.e->sum, s.e->sqsum, 0);
  ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.values[0], 1);
  EXPECT_EQ(s.e->history->counters[0], 1);  // a group leaves counter and state
  EXPECT_EQ(s.e->history->lastGroups[0], 1);
  replaceCascade(&s.e->smile, never, 5, s.e->sum, s.e->sqsum, 0);
  ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.values[0], 0);
  EXPECT_EQ(s.e->history->states[0], 0);  // back to the first frame of state 0
  EXPECT_EQ(s.e->history->counters[0], 0);
  EXPECT_EQ(s.e->history->lastGroups[0], 0);
}

// 50 faces: the history remembers 49 and never counts the working slot, so
// a second call of 50 faces searches only face slots.
TEST(SmilePreview, FiftyFacesTwice) {
  SmileEngine s({12, 1, 0});
  GreyFrame frame(520, 60, texture);
  const std::vector<MInt32> never = tableFrom(kNever);
  replaceCascade(&s.e->smile, never, 5, s.e->sum, s.e->sqsum, 0);
  s.e->control->smileStages = 1;
  Faces f;
  for (MInt32 i = 0; i < 50; i++) f.add({10 * i + 1, 10, 10 * i + 9, 40}, 1);
  DUSKA_DETECTRESULT r{};
  for (MInt32 call = 1; call <= 2; call++) {
    ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(s.e->history->count, 49) << call;
    for (MInt32 i = 0; i < 49; i++) EXPECT_EQ(s.e->history->counters[i], call) << i;
    for (MInt32 i = 0; i < RIVU_HISTORY_SLOTS; i++) EXPECT_EQ(s.e->history->matched[i], 0);
  }
}

// Hits saved in one frame join the next frame's: with a cascade accepting
// every window, frame 1 (scales 4, 3, 2) pushes 331 hits and frame 2 (scale
// 1) 360; a minimum of 370 groups only with the 16 hits saved from frame 1.
// After three frames of one state without a group the saved hits are dropped.
TEST(SmilePreview, SavedHitsGroupWithTheNextFrame) {
  GreyFrame frame(160, 120, texture);
  Faces f;
  f.add({20, 20, 100, 100}, 1);
  const std::vector<MInt32> pass = tableFrom(kPass);
  for (bool keepSaved : {true, false}) {
    SmileEngine s({12, 1, 0});
    replaceCascade(&s.e->smile, pass, 5, s.e->sum, s.e->sqsum, 0);
    s.e->control->smileStages = 1;
    s.e->control->smileMin = 370;
    DUSKA_DETECTRESULT r{};
    ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.values[0], 0);
    EXPECT_EQ(s.e->history->hitCounts[0], 16);
    if (!keepSaved) s.e->history->hitCounts[0] = 0;
    ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.values[0], keepSaved ? 1 : 0);
  }
  SmileEngine s({12, 1, 0});
  replaceCascade(&s.e->smile, pass, 5, s.e->sum, s.e->sqsum, 0);
  s.e->control->smileStages = 1;
  s.e->control->smileMin = 100000;
  DUSKA_DETECTRESULT r{};
  const MInt32 saved[3] = {16, 16, 0};
  for (MInt32 call = 0; call < 3; call++) {
    ASSERT_EQ(RIVU_SmileDetect(s.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(s.e->history->hitCounts[0], saved[call]) << call;
  }
}
