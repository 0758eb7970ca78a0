// Whole detections with small hand-made tables (created through the table
// seam) over drawn faces: squares of skin chroma on a background that is not
// skin, with a light ring, a dark forehead half and a lighter chin half. The
// tables accept a window only where the ring and the two halves fall where an
// upright face of the window's size has them, so each pass finds the squares
// of its own size in the orientation that turns them upright.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "facedetect/face_models.h"
#include "tests/facedetect/fd_util.h"

namespace {

constexpr MInt32 kPass = 20000, kFail = -20000;

// Sparse step offset for "feature / window deviation below t" (granule means).
MInt32 sparseOffset(double t) { return 98566144 - MInt32(std::ceil(t * 268435456.0 / 324.0)); }
// LUT step offset for "feature / (324 x window deviation) below t" (sums).
MInt32 lutOffset(double t) { return MInt32(std::ceil(t * 268435456.0)) - 98557952; }

// The drawn face: a ring a tenth of the side wide (luma 250) around a dark
// forehead half (40) and a lighter chin half (160); background luma 128.
// Each table compares the window's outer two twentieths with the next two
// inwards on all four sides (the ring must lie exactly there: a window too
// large sees background, one too small sees no ring) and the forehead half
// with the chin half.

// One stage of the sparse frontal table (with `ringOnly`, its ring tests
// alone).
std::string sparseStage(bool ringOnly = false) {
  std::ostringstream o;
  o << "stage " << (ringOnly ? 4 : 6) * kPass - 10000 << "\n";
  // f = first granule minus second, passing when f / deviation is above t
  // (or below it).
  auto above = [&](const char* g, double t) {
    o << "weak 1 " << g << " " << sparseOffset(t) << " 8192 step 24 " << kFail << " " << kPass << "\n";
  };
  auto below = [&](const char* g, double t) {
    o << "weak 1 " << g << " " << sparseOffset(t) << " 8192 step 24 " << kPass << " " << kFail << "\n";
  };
  above("0 8 1 2 8 1", 0.3);     // left ring over the forehead
  above("18 8 1 16 8 1", 0.3);   // right ring
  above("8 0 1 8 2 1", 0.3);     // top ring
  above("8 18 1 8 16 1", -0.3);  // bottom ring over the chin
  if (ringOnly) return o.str();
  below("8 4 2 8 12 2", -0.6);   // forehead darker than chin
  below("4 4 2 12 4 2", 0.3);    // forehead level left to right
  return o.str();
}

std::string lutFrontalText() {
  std::ostringstream o;
  o << "stage " << 5 * kPass - 10000 << "\n";
  // v = feature / (324 x deviation) below t passes (or above it).
  auto lower = [&](MInt32 kind, const char* rects, double t) {
    o << "weak " << kind << " " << rects << " " << lutOffset(t) << " 8192 step 24 " << kPass << " " << kFail << "\n";
  };
  auto higher = [&](MInt32 kind, const char* rects, double t) {
    o << "weak " << kind << " " << rects << " " << lutOffset(t) << " 8192 step 24 " << kFail << " " << kPass << "\n";
  };
  higher(1, "0 4 4 12 0 4 2 12", 0.04);    // left ring minus the next columns
  lower(1, "16 4 4 12 16 4 2 12", -0.04);  // the columns before the right ring minus it
  higher(2, "4 0 12 4 4 0 12 2", 0.1);     // top ring minus the forehead rows below
  lower(2, "4 16 12 4 4 16 12 2", -0.03);  // chin rows minus the bottom ring
  lower(2, "2 2 16 16 2 2 16 8", -0.15);   // forehead minus chin
  return o.str();
}

struct Tables {
  std::vector<MInt32> lut, sparse;
  FDModelTables set{};
  // `leading` stages that every window passes come first in the sparse
  // frontal table: every window with contrast then survives the coarse
  // stages and is kept for the second scale.
  // With `ringYaw` the sparse yaw 60 view (and its mirror) accepts any
  // ringed square, the plain one too, which its LUT table (the stand-in)
  // never confirms.
  explicit Tables(int leading = 0, bool ringYaw = false) {
    lut = lutTable(lutFrontalText());
    std::string sp;
    for (int k = 0; k < leading; k++) sp += "stage -10000\nweak 1 0 0 0 1 0 0 0 8192 const 0\n";
    for (int k = 0; k < 5; k++) sp += sparseStage();  // 5 stored, 3 run
    sparse = sparseTable(sp);
    if (ringYaw) {
      const std::string ring = sparseStage(true) + sparseStage(true) + sparseStage(true);
      yaw = sparseTable(ring);
      yawMirror = sparseTable(ring, true);
    }
    // The other views never pass: four stages that no sum exceeds.
    std::string neverLut = "window 20 20\n", neverSparse = "window 20 20\n";
    for (int k = 0; k < 4; k++) {
      neverLut += "stage 0\nweak 1 2 2 8 8 2 2 4 8 0 8192 const 0\n";
      neverSparse += "stage 0\nweak 1 2 2 1 10 2 1 1000 30000 const 0\n";
    }
    never = lutTable(neverLut);
    neverMirror = lutTable(neverLut, true);
    neverSp = sparseTable(neverSparse);
    neverSpMirror = sparseTable(neverSparse, true);
    set = {{lut.data(), never.data(), neverMirror.data(), never.data(), neverMirror.data()},
           {sparse.data(), neverSp.data(), neverSpMirror.data(), neverSp.data(), neverSpMirror.data()}};
    if (ringYaw) {
      set.sparse[1] = yaw.data();
      set.sparse[2] = yawMirror.data();
    }
  }
  std::vector<MInt32> yaw, yawMirror;
  std::vector<MInt32> never, neverMirror, neverSp, neverSpMirror;
};

struct Square {
  MInt32 x, y, side;
};

// An I420 frame with drawn faces on a background that is not skin.
struct Frame {
  MInt32 w, h;
  std::vector<MUInt8> y, u, v;
  Frame(MInt32 w_, MInt32 h_)
      : w(w_), h(h_), y(size_t(w_) * h_, 128), u(size_t(w_ / 2) * (h_ / 2), 160), v(size_t(w_ / 2) * (h_ / 2), 110) {}
  // An upright face: the forehead half on top. A plain square has the ring
  // around an even dark grey: no frontal table accepts it in any orientation.
  void draw(const Square& s, bool plain = false) {
    const MInt32 ring = (s.side + 5) / 10;
    for (MInt32 r = s.y; r < s.y + s.side; r++)
      for (MInt32 c = s.x; c < s.x + s.side; c++) {
        const bool onRing = r < s.y + ring || c < s.x + ring || r >= s.y + s.side - ring || c >= s.x + s.side - ring;
        y[size_t(r) * w + c] = onRing ? 250 : plain ? 40 : r < s.y + s.side / 2 ? 40 : 160;
        u[size_t(r / 2) * (w / 2) + c / 2] = 110;
        v[size_t(r / 2) * (w / 2) + c / 2] = 150;
      }
  }
  // A quarter turn counter-clockwise: an upright face's chin then points right.
  Frame turned() const {
    Frame t(h, w);
    auto turn = [](const std::vector<MUInt8>& from, std::vector<MUInt8>& to, MInt32 fw, MInt32 fh) {
      for (MInt32 r = 0; r < fh; r++)
        for (MInt32 c = 0; c < fw; c++) to[size_t(fw - 1 - c) * fh + r] = from[size_t(r) * fw + c];
    };
    turn(y, t.y, w, h);
    turn(u, t.u, w / 2, h / 2);
    turn(v, t.v, w / 2, h / 2);
    return t;
  }
  // The chroma as NV21 (0x802) holds it: V then U, pair by pair.
  std::vector<MUInt8> vu;
  ORTL_OFFSCREEN nv21() {
    vu.resize(2 * u.size());
    for (size_t i = 0; i < u.size(); i++) {
      vu[2 * i] = v[i];
      vu[2 * i + 1] = u[i];
    }
    ORTL_OFFSCREEN im{};
    im.format = 0x802;
    im.width = w;
    im.height = h;
    im.planes[0] = y.data();
    im.planes[1] = vu.data();
    im.planes[2] = vu.data() + 1;
    im.pitch[0] = w;
    im.pitch[1] = w;
    return im;
  }
  ORTL_OFFSCREEN image() {
    ORTL_OFFSCREEN im{};
    im.format = 0x601;
    im.width = w;
    im.height = h;
    im.planes[0] = y.data();
    im.planes[1] = u.data();
    im.planes[2] = v.data();
    im.pitch[0] = w;
    im.pitch[1] = im.pitch[2] = w / 2;
    return im;
  }
};

// The same square after the frame's quarter turn counter-clockwise.
Square turnedSquare(const Square& s, MInt32 frameWidth) { return {s.y, frameWidth - s.x - s.side, s.side}; }

struct Reports {
  int calls = 0;
  std::vector<MRECT> last;
};

MInt32 onReport(FDOutput* out, void* user) {
  auto* r = static_cast<Reports*>(user);
  r->calls++;
  r->last.assign(out->outRects, out->outRects + out->outCount);
  return 0;
}

struct Detected {
  NUV_ERR res = -1;
  std::vector<MRECT> rects;
  std::vector<MInt32> codes;
  MInt32 lockState = -1, orientation = 0;
};

Detected detect(Frame& f, MInt32 priority, MInt32 maxFaces = 10, MInt32 outPriority = 0, Reports* reports = nullptr,
                const Tables* with = nullptr, bool nv21 = false) {
  static Tables tables;
  std::vector<MUInt8> pool(10u << 20);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  Detected d;
  EXPECT_EQ(fpry_InitialFaceEngineWithTables(ctx, &h, priority, 30, maxFaces, with ? &with->set : &tables.set), 0);
  if (!h) return d;
  EXPECT_EQ(NUV_SetFaceOutPriority(h, outPriority), 0);
  ORTL_OFFSCREEN im = nv21 ? f.nv21() : f.image();
  std::vector<MRECT> rects(static_cast<size_t>(maxFaces));
  std::vector<MInt32> codes(static_cast<size_t>(maxFaces));
  NUV_FACERES r{rects.data(), 0, codes.data()};
  d.res = NUV_StillImageFaceDetection(ctx, h, &im, &r, reports ? onReport : nullptr, reports);
  d.rects.assign(rects.begin(), rects.begin() + r.count);
  d.codes.assign(codes.begin(), codes.begin() + r.count);
  d.lockState = h->engine->lockState;
  d.orientation = h->engine->orientation;
  NUV_UninitialFaceEngine(ctx, h);
  MMemMgrDestroy(ctx);
  return d;
}

// The reported rect whose edges lie within `tol` pixels of the square's.
bool near(const MRECT& r, const Square& s, MInt32 tol) {
  return std::abs(r.left - s.x) <= tol && std::abs(r.top - s.y) <= tol &&
         std::abs(r.right - (s.x + s.side - 1)) <= tol && std::abs(r.bottom - (s.y + s.side - 1)) <= tol;
}

std::string show(const Detected& d) {
  std::ostringstream o;
  for (size_t i = 0; i < d.rects.size(); i++)
    o << " (" << d.rects[i].left << " " << d.rects[i].top << " " << d.rects[i].right << " " << d.rects[i].bottom
      << " code " << d.codes[i] << ")";
  return o.str();
}

// Faces of the candidate passes' window sizes (71.7, 49.8 and 34.6 pixels
// at scales 1.2^7, 1.2^5 and 1.2^3 of a 400 x 300 image), upright and turned by quarter turns: searching every
// orientation in turn, the detector locks on the turned one and reports each
// square within 2 pixels, with the orientation's code.
TEST(FdDrawn, QuarterTurnsAtPriorityEight) {
  const Square upright[] = {{40, 60, 72}, {200, 80, 50}, {300, 150, 34}};
  const MInt32 codes[4] = {1, 2, 4, 3};  // by quarter turns counter-clockwise
  Frame f(400, 300);
  for (const Square& s : upright) f.draw(s);
  std::vector<Square> squares(std::begin(upright), std::end(upright));
  for (MInt32 turns = 0; turns < 4; turns++) {
    const Detected d = detect(f, 8);
    ASSERT_EQ(d.res, 0);
    EXPECT_EQ(d.rects.size(), squares.size()) << turns << show(d);
    EXPECT_EQ(d.lockState, 1) << turns;
    EXPECT_EQ(d.orientation, codes[turns]) << turns;  // codes 1 to 4 are the orientations
    for (const Square& s : squares) {
      bool found = false;
      for (size_t i = 0; i < d.rects.size(); i++) found = found || (near(d.rects[i], s, 2) && d.codes[i] == codes[turns]);
      EXPECT_TRUE(found) << "turns " << turns << " square " << s.x << " " << s.y << " " << s.side << "," << show(d);
    }
    const MInt32 width = f.w;
    f = f.turned();
    for (Square& s : squares) s = turnedSquare(s, width);
  }
}

// Searching one orientation alone finds the faces turned to it and nothing
// in a frame turned otherwise.
TEST(FdDrawn, SingleOrientationPriorities) {
  Frame f(400, 300);
  f.draw({200, 80, 50});
  const Frame left = f.turned();
  struct Case {
    MInt32 priority;
    bool turned;
    size_t faces;
  };
  for (const Case& c : {Case{3, false, 1}, Case{4, false, 0}, Case{4, true, 1}, Case{5, true, 0}, Case{6, false, 0}}) {
    Frame g = c.turned ? left : f;
    const Detected d = detect(g, c.priority);
    ASSERT_EQ(d.res, 0);
    EXPECT_EQ(d.rects.size(), c.faces) << c.priority << " " << c.turned << show(d);
  }
}

// A 1280 x 960 frame is searched as 600 x 450 (zoom 1280 / 600): faces of
// 154 and 107 input pixels (72 and 50 working pixels) come back in input
// pixels, within 2 working pixels.
TEST(FdDrawn, ZoomedInput) {
  Frame f(1280, 960);
  const Square sq[] = {{100, 200, 154}, {700, 300, 107}};
  for (const Square& s : sq) f.draw(s);
  const Detected d = detect(f, 8);
  ASSERT_EQ(d.res, 0);
  EXPECT_EQ(d.rects.size(), 2u) << show(d);
  for (const Square& s : sq) {
    bool found = false;
    for (size_t i = 0; i < d.rects.size(); i++) found = found || (near(d.rects[i], s, 4) && d.codes[i] == 1);
    EXPECT_TRUE(found) << s.x << " " << s.y << show(d);
  }
}

// A 1280 x 720 frame in each layout whose chroma the detector reads as
// 4:2:0, NV21 among them: the callback reports the faces in input pixels
// as the result does (the last report comes before the verification
// refines the last face: within 8 input pixels).
TEST(FdDrawn, ZoomedReportsInEveryLayout) {
  Frame f(1280, 720);
  const Square sq[] = {{700, 200, 154}, {150, 300, 107}};
  for (const Square& s : sq) f.draw(s);
  for (bool nv21 : {false, true}) {
    Reports rep;
    const Detected d = detect(f, 3, 10, 0, &rep, nullptr, nv21);
    ASSERT_EQ(d.res, 0);
    ASSERT_EQ(d.rects.size(), 2u) << nv21 << show(d);
    ASSERT_EQ(rep.last.size(), 2u) << nv21;
    for (const Square& s : sq) {
      bool found = false, reported = false;
      for (const MRECT& r : d.rects) found = found || near(r, s, 4);
      for (const MRECT& r : rep.last) reported = reported || near(r, s, 8);
      EXPECT_TRUE(found) << "nv21 " << nv21 << " square " << s.x << " " << s.y << show(d);
      EXPECT_TRUE(reported) << "nv21 " << nv21 << " square " << s.x << " " << s.y;
    }
  }
}

// The callback hears of every update, the last report holding every face;
// maxFaces bounds the faces admitted.
TEST(FdDrawn, ReportsAndMaxFaces) {
  Frame f(400, 300);
  const Square sq[] = {{40, 60, 72}, {200, 80, 50}, {300, 150, 34}};
  for (const Square& s : sq) f.draw(s);
  Reports rep;
  const Detected d = detect(f, 8, 10, 0, &rep);
  ASSERT_EQ(d.rects.size(), 3u) << show(d);
  EXPECT_EQ(rep.calls, 3);  // one square of each pass's size
  ASSERT_EQ(rep.last.size(), 3u);
  for (const Square& s : sq) {
    bool found = false;
    for (const MRECT& r : rep.last) found = found || near(r, s, 2);
    EXPECT_TRUE(found) << s.x << " " << s.y;
  }
  const Detected two = detect(f, 8, 2);
  ASSERT_EQ(two.rects.size(), 2u) << show(two);
  EXPECT_TRUE(near(two.rects[0], sq[0], 2) && near(two.rects[1], sq[1], 2)) << show(two);
}

// A face that fails its verification (the plain square, which only the
// yaw view's sparse table accepts) is found first and dropped; with two
// places, the two faces found after it are reported, by the callback as in
// the result: a dropped face is neither reported nor counted.
TEST(FdDrawn, ReportsHoldOnlyLiveFaces) {
  const Tables tables(0, true);
  Frame f(400, 300);
  const Square dropped{40, 60, 72}, sq[] = {{200, 80, 50}, {300, 150, 34}};
  f.draw(dropped, true);
  for (const Square& s : sq) f.draw(s);
  Reports rep;
  const Detected d = detect(f, 3, 2, 0, &rep, &tables);
  ASSERT_EQ(d.res, 0);
  ASSERT_EQ(d.rects.size(), 2u) << show(d);
  for (const Square& s : sq) {
    bool found = false;
    for (size_t i = 0; i < d.rects.size(); i++) found = found || near(d.rects[i], s, 2);
    EXPECT_TRUE(found) << s.x << " " << s.y << show(d);
  }
  EXPECT_GE(rep.calls, 3);  // the dropped face (maybe more than once), then one per face
  // The last report comes before the last face's verification refines its
  // rect: the same faces, within a few pixels.
  ASSERT_EQ(rep.last.size(), 2u);
  for (const Square& s : sq) {
    bool reported = false;
    for (const MRECT& r : rep.last) reported = reported || near(r, s, 3);
    EXPECT_TRUE(reported) << s.x << " " << s.y;
  }
}

// Two faces of one size and one place left: the output priority chooses
// (0 the highest score: equal here, so the first; 1 the nearest to the
// working image's centre; 2 the widest: equal, so the first).
TEST(FdDrawn, OutputPriorities) {
  Frame f(400, 300);
  const Square corner{20, 20, 50}, centre{176, 126, 50};
  f.draw(corner);
  f.draw(centre);
  for (MInt32 out : {0, 1, 2}) {
    const Detected d = detect(f, 8, 1, out);
    ASSERT_EQ(d.rects.size(), 1u) << out << show(d);
    EXPECT_TRUE(near(d.rects[0], out == 1 ? centre : corner, 2)) << out << show(d);
  }
}

// A near-square 600 x 600 frame whose chroma is skin everywhere (a grey or
// black-and-white frame): the grids of the candidate passes near scale 1
// pass the window buffers. Small faces of 23 to 26 pixels are found as
// they are when only they are skin, also on a textured background where
// every window survives the coarse stages and is kept for the second scale
// (tables that let every window pass their first eleven stages). And a
// grey frame, all skin, with the shipped tables gives no face.
TEST(FdDetect, AllSkinFrameStaysInsideItsBuffers) {
  const Square sq[] = {{40, 60, 24}, {200, 80, 25}, {300, 150, 26}, {400, 300, 23}, {100, 350, 24}};
  const Tables passFirst(11);
  for (int textured = 0; textured < 2; textured++)
    for (int skinAll = 0; skinAll < 2; skinAll++) {
      Frame f(600, 600);
      // Stripes across: contrast in every window, none face-like (the chin
      // half is never lighter than the forehead half).
      if (textured)
        for (size_t i = 0; i < f.y.size(); i++) f.y[i] = MUInt8((i % 600) / 3 % 2 ? 180 : 70);
      if (skinAll) {
        std::fill(f.u.begin(), f.u.end(), MUInt8(110));
        std::fill(f.v.begin(), f.v.end(), MUInt8(150));
      }
      for (const Square& s : sq) f.draw(s);
      const Detected d = detect(f, 8, 10, 0, nullptr, textured ? &passFirst : nullptr);
      ASSERT_EQ(d.res, 0);
      EXPECT_EQ(d.rects.size(), std::size(sq)) << "textured " << textured << " all skin " << skinAll << show(d);
      for (const Square& s : sq) {
        bool found = false;
        for (size_t i = 0; i < d.rects.size(); i++) found = found || (near(d.rects[i], s, 2) && d.codes[i] == 1);
        EXPECT_TRUE(found) << "textured " << textured << " all skin " << skinAll << " square " << s.x << " " << s.y
                           << show(d);
      }
    }
  std::vector<MUInt8> pool(10u << 20);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(ctx, &h, 8, 30, 10), 0);
  for (MUInt32 format : {0x601u, 0x201u}) {
    std::vector<MUInt8> px(size_t(1280) * 960 * 3, 128);
    ORTL_OFFSCREEN im{};
    im.format = format;
    im.width = 1280;
    im.height = 960;
    im.planes[0] = px.data();
    im.planes[1] = px.data() + 1280 * 960;
    im.planes[2] = im.planes[1] + 640 * 480;
    im.pitch[0] = format == 0x201 ? 3 * 1280 : 1280;
    im.pitch[1] = im.pitch[2] = 640;
    MRECT rects[10];
    MInt32 codes[10];
    NUV_FACERES r{rects, -1, codes};
    EXPECT_EQ(NUV_StillImageFaceDetection(ctx, h, &im, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.count, 0);
  }
  NUV_UninitialFaceEngine(ctx, h);
  MMemMgrDestroy(ctx);
}

// The pool running dry at any point after the first face is reported (the
// face callback takes all its free memory at its k-th call, for every k):
// the result is 0 with every face, or 4 with the faces it has; never a face
// that is not one, such as the one that failed its verification. A mosaic
// whose faces lock the four-orientation search during the passes (more
// faces than places, so the final selection has leftovers to mark), and a
// frame whose only face, which fails, is settled after the passes (the
// orientation split).
struct Eater {
  MMemContext ctx = 0;
  int at = 0, calls = 0;
  std::vector<void*> taken;
  ~Eater() { giveBack(); }
  void giveBack() {
    for (void* p : taken) MMemFree(ctx, p);
    taken.clear();
  }
};

MInt32 eatOnReport(FDOutput*, void* user) {
  auto* e = static_cast<Eater*>(user);
  if (++e->calls != e->at) return 0;
  for (MUInt32 size = 1u << 22; size >= 8;) {
    if (void* p = MMemAlloc(e->ctx, size)) e->taken.push_back(p);
    else size >>= 1;
  }
  return 0;
}

TEST(FdDrawn, PoolRunningDryLeavesNoPhantom) {
  const Tables tables(0, true);
  struct Case {
    std::vector<Square> faces;
    MInt32 maxFaces;
  };
  std::vector<Square> mosaic;
  for (MInt32 k = 0; k < 16; k++) mosaic.push_back({10 + (k % 8) * 72, 20 + (k / 8) * 130, 34 + (k % 3) * 8});
  const Case cases[] = {{mosaic, 10}, {{}, 2}};
  for (const Case& c : cases) {
    Frame f(600, 450);
    f.draw({300, 300, 72}, true);  // the plain square, dropped
    for (const Square& s : c.faces) f.draw(s);
    std::vector<MUInt8> pool(10u << 20);
    Eater eater;
    eater.ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
    NUV_ENGINE h = nullptr;
    ASSERT_EQ(fpry_InitialFaceEngineWithTables(eater.ctx, &h, 8, 30, c.maxFaces, &tables.set), 0);
    ORTL_OFFSCREEN im = f.image();
    std::vector<MRECT> rects(size_t(c.maxFaces));
    std::vector<MInt32> codes(size_t(c.maxFaces));
    NUV_FACERES r{rects.data(), 0, codes.data()};
    ASSERT_EQ(NUV_StillImageFaceDetection(eater.ctx, h, &im, &r, eatOnReport, &eater), 0);
    if (c.faces.empty()) {
      ASSERT_EQ(r.count, 0);
    } else {
      ASSERT_GE(r.count, c.maxFaces - 2);
    }
    const std::vector<MRECT> full(rects.begin(), rects.begin() + r.count);
    const int calls = eater.calls;
    ASSERT_GE(calls, 2);
    MInt32 cutShort = 0, keptFaces = 0;
    for (int k = 1; k <= calls; k++) {
      eater.at = k;
      eater.calls = 0;
      const NUV_ERR res = NUV_StillImageFaceDetection(eater.ctx, h, &im, &r, eatOnReport, &eater);
      eater.giveBack();
      ASSERT_TRUE(res == 0 || res == 4) << "dry from call " << k << ": " << res;
      cutShort += res == 4;
      keptFaces += res == 4 && r.count > 0;
      ASSERT_LE(r.count, MInt32(full.size())) << k;
      for (MInt32 i = 0; i < r.count; i++) {
        bool real = false;
        for (const Square& s : c.faces) real = real || near(rects[i], s, 2);
        ASSERT_TRUE(real) << "dry from call " << k << ": face " << rects[i].left << " " << rects[i].top << " "
                          << rects[i].right << " " << rects[i].bottom;
      }
      if (res == 0) {
        ASSERT_EQ(r.count, MInt32(full.size())) << k;
        for (MInt32 i = 0; i < r.count; i++) ASSERT_EQ(std::memcmp(&rects[i], &full[i], sizeof(MRECT)), 0) << k;
      }
    }
    EXPECT_GT(cutShort, 0);
    if (!c.faces.empty()) {
      EXPECT_GT(keptFaces, 0);
    }
    NUV_UninitialFaceEngine(eater.ctx, h);
    MMemMgrDestroy(eater.ctx);
  }
}

}  // namespace
