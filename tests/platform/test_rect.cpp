// Rectangles, version text, number text, paths and fit-in sizes.
#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "platform/rect.h"

namespace {

// The checks share a, c and out and run in order: a keeps its first value until the inflate near
// the end, while c is rebuilt halfway. A check moved past one of those points would compare
// against other numbers.
TEST(Rect, Operations) {
  MRECT a = {0, 0, 10, 10}, b = {10, 0, 20, 10}, out = {1, 1, 1, 1};
  EXPECT_EQ(ODX_IntersectRect(&out, &a, &b), 0);  // touching along an edge
  // out started as all ones, so a null result here shows that an intersection without overlap
  // still rewrites its output.
  EXPECT_EQ(ODX_IsRectNull(&out), 1);
  EXPECT_EQ(ODX_UnionRect(&out, &a, &b), 1);
  EXPECT_EQ(out.right, 20);
  MRECT c = {5, 5, 15, 15};
  EXPECT_EQ(ODX_IntersectRect(&out, &a, &c), 1);
  // Placement new rebuilds c in place as the expected overlap and hands back its address. The
  // edges come from max(0, 5) = 5 and min(10, 15) = 10. From here on c no longer holds 5, 5, 15,
  // 15.
  EXPECT_EQ(ODX_EqualRect(&out, new (&c) MRECT{5, 5, 10, 10}), 1);
  EXPECT_EQ(ODX_PtInRect(&a, 9, 9), 1);
  // The right edge is exclusive: with right at 10, x = 9 is inside and x = 10 is not.
  EXPECT_EQ(ODX_PtInRect(&a, 10, 9), 0);
  EXPECT_EQ(ODX_IsRectEmpty(nullptr), 1);
  MRECT n = {10, 10, 0, 0};
  ODX_NormalizeRect(&n);
  EXPECT_EQ(n.left, 0);
  EXPECT_EQ(n.bottom, 10);
  EXPECT_EQ(ODX_RectCenterPoint(&a).x, 5);
  // In the first two rows left + right does not fit in 32 bits, so the centre needs wider
  // arithmetic: (2147483637 + 2147483647) / 2 = 2147483642, which is INT32_MAX - 5.
  struct Centre {
    MRECT r;
    MPOINT c;
  } centres[] = {
      {{INT32_MAX - 10, INT32_MAX - 20, INT32_MAX, INT32_MAX}, {INT32_MAX - 5, INT32_MAX - 10}},
      {{INT32_MIN, INT32_MIN, INT32_MIN + 4, INT32_MIN + 2}, {INT32_MIN + 2, INT32_MIN + 1}},
      {{INT32_MIN, 0, INT32_MAX, 3}, {-1, 1}},  // the sum, -1, halves toward minus infinity
  };
  for (const Centre& k : centres) {
    const MPOINT c = ODX_RectCenterPoint(&k.r);
    EXPECT_EQ(c.x, k.c.x);
    EXPECT_EQ(c.y, k.c.y);
  }
  // A null rectangle is answered with a fixed value: -1 for a corner coordinate, 0 for a width.
  EXPECT_EQ(ODX_RectTopLeft(nullptr).x, -1);
  EXPECT_EQ(ODX_GetRectSize(nullptr).cx, 0);
  // The first amount moves the left edge outward, 0 - 1 = -1, and the last moves the bottom edge,
  // 10 + 4 = 14.
  ODX_InflateRect(&a, 1, 2, 3, 4);
  EXPECT_EQ(a.left, -1);
  EXPECT_EQ(a.bottom, 14);
  EXPECT_EQ(ODX_GetColorDepth(5), 16);
  EXPECT_EQ(ODX_GetColorDepth(3), 24);
  EXPECT_EQ(ODX_GetPixelBytes(6), 2);
  EXPECT_EQ(ODX_GetPixelBytes(99), 3);
}

TEST(Text, VersionInfo) {
  // The size counts the terminator, and "2.0.2." needs 7 bytes. Size 11 therefore leaves room for
  // four date digits, size 7 for none, and size 6 fails with 9 and an empty text. An empty date
  // also drops the last dot.
  struct Case {
    MInt32 size;
    const char* date;
    MRESULT result;
    const char* text;
  } cases[] = {
      {20, "01252007", 0, "2.0.2.01252007"}, {11, "01252007", 0, "2.0.2.0125"},
      {7, "01252007", 0, "2.0.2."},          {6, "01252007", 9, ""},
      {20, "", 0, "2.0.2"},
  };
  for (const Case& c : cases) {
    char buf[32];
    // With no zero byte left in the buffer, the compared text can only end where the call itself
    // wrote a terminator.
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(ODX_FormatVersionInfo(2, 0, 2, c.date, buf, c.size), c.result) << c.size;
    EXPECT_STREQ(buf, c.text) << c.size;
  }
  char buf[32];
  // A missing date or a zero size gives 2, distinct from the 9 of a buffer that is merely too
  // small.
  EXPECT_EQ(ODX_FormatVersionInfo(2, 0, 2, nullptr, buf, 20), 2);
  EXPECT_EQ(ODX_FormatVersionInfo(2, 0, 2, "", buf, 0), 2);
  // build starts at 9 so that the 0 in the result must have been written. The sum 1 * 100 + 2 * 10
  // + 0 = 120 then checks all three numbers at once.
  MInt32 major = 0, minor = 0, build = 9;
  EXPECT_EQ(ODXUTILS_GetVersionInfo(&major, &minor, &build, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "1.2.0.01302007");
  EXPECT_EQ(major * 100 + minor * 10 + build, 120);
}

TEST(Text, U2Str) {
  char buf[8] = "zzzzzzz";
  // Size 4 holds three digits and the terminator. The leading digits are kept, and the result
  // counts the digits stored, not the five the number has.
  EXPECT_EQ(ODX_U2Str(12345, buf, 4), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(ODX_U2Str(0, buf, 8), 1);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(ODX_U2Str(4294967295u, buf, 8), 7);
  buf[0] = 'q';
  EXPECT_EQ(ODX_U2Str(5, buf, 0), 0);  // size 0 writes nothing
  EXPECT_EQ(buf[0], 'q');
}

TEST(Text, Paths) {
  char dir[ODX_PATH_MAX], name[ODX_PATH_MAX], ext[ODX_PATH_MAX];
  // The directory keeps its last separator and the extension its dot, so the three parts joined
  // give the path back. Only the last dot after the last separator starts an extension, which is
  // why "/dir.x/" has none.
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/data/a/photo.jpg", "/data/a/", "photo", ".jpg"},
      {"photo.tar.gz", "", "photo.tar", ".gz"},
      {"C:\\dir\\file", "C:\\dir\\", "file", ""},
      {"/dir.x/", "/dir.x/", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ODX_SplitFullPath(0, c.path, dir, name, ext), 0) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  EXPECT_EQ(ODX_SplitFullPath(0, "", dir, name, ext), 2);
  // The limit lies between 255 and 256 characters. The accepted call also shows that parts the
  // caller does not want may be null.
  const std::string longPath(256, 'a');
  EXPECT_EQ(ODX_SplitFullPath(0, longPath.c_str(), dir, name, ext), 2);
  EXPECT_EQ(ODX_SplitFullPath(0, longPath.substr(0, 255).c_str(), nullptr, name, nullptr), 0);
  EXPECT_EQ(std::string(name).size(), 255u);

  EXPECT_STREQ(ODX_GetFileExt("/a.b/c.jpeg"), ".jpeg");
  EXPECT_EQ(ODX_GetFileExt("/a.b/c"), nullptr);
  EXPECT_EQ(ODX_GetFileExt("x"), nullptr);
  EXPECT_STREQ(ODX_GetFileExt("."), ".");
}

TEST(Fitin, Sizes) {
  // The scale is in thousandths and stops at 1000, so small pictures are centred but not enlarged.
  // First row: the smaller of 400/500 and 200/500 is 0.4, giving scale 400 and a 200 by 200 result
  // whose left edge is (400 - 200) / 2 = 100.
  struct Case {
    MRECT outer, in, want;
    MInt32 scale;
  } cases[] = {
      {{0, 0, 400, 200}, {0, 0, 500, 500}, {100, 0, 300, 200}, 400},
      {{0, 0, 400, 200}, {0, 0, 100, 100}, {150, 50, 250, 150}, 1000},
      {{0, 0, 100, 100}, {0, 0, 400, 200}, {0, 25, 100, 75}, 250},
      {{0, 0, 10, 10}, {0, 0, 5000, 1}, {0, 4, 10, 5}, 2},  // height rounds to 0: one row
  };
  for (const Case& c : cases) {
    // The call reads the picture size from r and overwrites it with the placed rectangle, so each
    // row works on a copy.
    MRECT r = c.in;
    MInt32 scale = 0;
    EXPECT_EQ(ODX_GetFitinSize(&c.outer, &r, &scale), 0);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
    EXPECT_EQ(scale, c.scale);
  }
  MRECT empty = {0, 0, 0, 10}, r = {0, 0, 5, 5};
  EXPECT_EQ(ODX_GetFitinSize(nullptr, &r, nullptr), 2);
  EXPECT_EQ(ODX_GetFitinSize(&empty, &r, nullptr), 2);
}

}  // namespace
