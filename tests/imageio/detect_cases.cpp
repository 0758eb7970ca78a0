// The rows of the detection table: each builds its bytes from small writers
// so that a lying field is visible at a glance.
#include "tests/imageio/detect_cases.h"

#include <cstring>

namespace detectcases {
namespace {

// Appends each value as one byte and keeps its low eight bits. The 16-bit writers split a number
// into such bytes and the 32-bit writers call them twice, so byte order is decided in one place
// per width. The format builders chain these writers into whole headers, and allCases pairs the
// resulting bytes with the result expected from detection.
void add(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(uint8_t(x));
}
// Copies up to the first NUL and writes no terminator, so callers add the zero bytes that a format
// wants, as after "JFIF".
void addText(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }
void le16(Bytes& b, uint32_t v) { add(b, {int(v & 0xFF), int(v >> 8 & 0xFF)}); }
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void be16(Bytes& b, uint32_t v) { add(b, {int(v >> 8 & 0xFF), int(v & 0xFF)}); }
// High half first: 0x01020304 becomes 01 02 03 04, where le32 gives 04 03 02 01.
void be32(Bytes& b, uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

// A JPEG header: SOI, an APP0 of 16 bytes, then the frame header (or none).
Bytes jpeg(int sof, uint32_t w, uint32_t h, int components, bool withApp0 = true) {
  Bytes b;
  add(b, {0xFF, 0xD8});
  if (withApp0) {
    // The length 0x0010 counts its own two bytes: 2 + 4 for "JFIF" + the 10 bytes below = 16.
    add(b, {0xFF, 0xE0, 0x00, 0x10});
    addText(b, "JFIF");
    add(b, {0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  }
  // A negative sof leaves the frame header out, so the scan header is the next marker a reader
  // meets.
  if (sof >= 0) {
    add(b, {0xFF, sof});
    // Two length bytes, one of precision, four of size and one for the count make 8, plus 3 per
    // component: 17 for three components. Height goes before width.
    be16(b, 8 + 3 * uint32_t(components));
    add(b, {8});
    be16(b, h);
    be16(b, w);
    add(b, {components});
    for (int c = 0; c < components; ++c) add(b, {c + 1, 0x11, 0});
  }
  // A scan header of length 8 for one component, whatever `components` says, followed at once by
  // EOI with no coded data.
  add(b, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0xFF, 0xD9});
  return b;
}

// A JPEG whose APP1 holds a TIFF header, IFD0 and IFD1 pointing at a
// thumbnail JPEG. Each offset can be made to lie.
struct Exif {
  bool motorola = false;
  // 8 is the size of the TIFF header, so the default puts IFD0 right behind it.
  uint32_t ifd0 = 8;
  int64_t ifd1 = -1;        // -1: right after IFD0
  int64_t thumbAt = -1;     // -1: right after IFD1
  // The first entry is the offset (0x201) and later ones are the length (0x202); 0 leaves the
  // directory empty.
  int ifd1Entries = 2;
  bool forget = false;      // 0x202 written with 0 after 0x201
  const char* magic = "Exif";
  int lengthDelta = 0;      // added to the APP1 length
  Bytes before;             // segments between SOI and APP1
};

// The TIFF block is built in a buffer of its own, because its offsets count from its first byte
// and not from the start of the JPEG. By default IFD0 is at 8, IFD1 at 14 and the thumbnail at 44;
// in the finished file the block starts at byte 12 if `before` is empty.
Bytes exifJpeg(const Exif& e, uint32_t thumbW = 16, uint32_t thumbH = 12) {
  const Bytes thumb = jpeg(0xC0, thumbW, thumbH, 3, false);
  auto w16 = [&](Bytes& b, uint32_t v) { e.motorola ? be16(b, v) : le16(b, v); };
  auto w32 = [&](Bytes& b, uint32_t v) { e.motorola ? be32(b, v) : le32(b, v); };
  Bytes tiff;
  addText(tiff, e.motorola ? "MM" : "II");
  w16(tiff, 42);
  // The declared offset is written as it is, but the padding towards it stops at 64 bytes, so an
  // offset near 4 GB does not make a file of that size.
  w32(tiff, e.ifd0);
  while (tiff.size() < e.ifd0 && tiff.size() < 64) tiff.push_back(0);
  // 6 is the size of the empty IFD0: a two-byte entry count and the four-byte offset of the next
  // directory. A given ifd1 changes just the number written; the directory itself stays right
  // behind IFD0.
  const uint32_t ifd1 = e.ifd1 >= 0 ? uint32_t(e.ifd1) : uint32_t(tiff.size() + 6);
  w16(tiff, 0);      // IFD0 has no entries
  w32(tiff, ifd1);
  const uint32_t ifd1Size = 2 + 12 * uint32_t(e.ifd1Entries) + 4;
  // Must be computed before IFD1 is written, since it adds the whole directory to the current
  // size: 14 + (2 + 12 * 2 + 4) = 44.
  const uint32_t thumbAt = e.thumbAt >= 0 ? uint32_t(e.thumbAt) : uint32_t(tiff.size() + ifd1Size);
  w16(tiff, uint32_t(e.ifd1Entries));
  for (int i = 0; i < e.ifd1Entries; ++i) {
    const bool offset = i == 0;
    w16(tiff, offset ? 0x201 : 0x202);
    w16(tiff, 4);
    w32(tiff, 1);
    w32(tiff, offset ? thumbAt : e.forget ? 0 : uint32_t(thumb.size()));
  }
  w32(tiff, 0);
  tiff.insert(tiff.end(), thumb.begin(), thumb.end());

  Bytes b;
  add(b, {0xFF, 0xD8});
  b.insert(b.end(), e.before.begin(), e.before.end());
  add(b, {0xFF, 0xE1});
  // Counts the length field, the six bytes of magic and zeros, and the TIFF block. lengthDelta
  // alters this number alone; no bytes are added or removed.
  be16(b, uint32_t(int(2 + 6 + tiff.size()) + e.lengthDelta));
  addText(b, e.magic);
  add(b, {0, 0});
  b.insert(b.end(), tiff.begin(), tiff.end());
  // The main image loses its own SOI, as one was written above. Its 640 x 480 differs from the
  // thumbnail sizes used, so a reader that reports the wrong image fails the row.
  const Bytes main = jpeg(0xC0, 640, 480, 3, false);
  b.insert(b.end(), main.begin() + 2, main.end());
  return b;
}

Bytes bmp(uint32_t headerSize, int32_t w, int32_t h, uint32_t bpp) {
  Bytes b;
  addText(b, "BM");
  le32(b, 0);
  le32(b, 0);
  le32(b, 54);
  le32(b, headerSize);
  // The 12-byte header has 16-bit sizes. Any other headerSize gets the 40-byte layout, so a
  // declared 124 is still followed by 40 bytes in all, counting the size field.
  if (headerSize == 12) {
    le16(b, uint32_t(w));
    le16(b, uint32_t(h));
    le16(b, 1);
    le16(b, bpp);
  } else {
    le32(b, uint32_t(w));
    le32(b, uint32_t(h));
    le16(b, 1);
    le16(b, bpp);
    for (int i = 0; i < 24; ++i) b.push_back(0);
  }
  return b;
}

Bytes png(uint32_t w, uint32_t h, int bitDepth, int colourType) {
  Bytes b;
  add(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
  addText(b, "IHDR");
  be32(b, w);
  be32(b, h);
  // Bit depth and colour type, three zero method bytes, then four zeros in the place of the
  // chunk's CRC.
  add(b, {bitDepth, colourType, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

Bytes tiff(bool motorola, uint32_t ifd, const std::vector<TiffEntry>& entries, Bytes tail = {}) {
  Bytes b;
  auto w16 = [&](uint32_t v) { motorola ? be16(b, v) : le16(b, v); };
  auto w32 = [&](uint32_t v) { motorola ? be32(b, v) : le32(b, v); };
  addText(b, motorola ? "MM" : "II");
  w16(42);
  w32(ifd);
  w16(uint32_t(entries.size()));
  for (const TiffEntry& e : entries) {
    w16(e.tag);
    w16(e.type);
    w32(e.count);
    // A type 3 value takes the first two bytes of the four-byte field. In big-endian order that
    // matters: 16 is 00 10 00 00 as a short but 00 00 00 10 as a 32-bit number. Values above
    // 65535, such as the width 70000, need type 4.
    if (e.type == 3) {
      w16(e.value);
      w16(0);
    } else {
      w32(e.value);
    }
  }
  w32(0);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// `h2` is twice the picture height, because the height in an icon's bitmap header covers the
// colour rows and the mask rows: 32 stands for 16. The file header (6) and one directory entry
// (16) put the bitmap header at 22, the honest value of dataOffset.
Bytes ico(uint32_t count, uint32_t dataOffset, int32_t w, int32_t h2, uint32_t bpp) {
  Bytes b;
  add(b, {0, 0, 1, 0});
  le16(b, count);
  add(b, {uint8_t(w), uint8_t(h2 / 2), 0, 0});
  le16(b, 1);
  le16(b, bpp);
  le32(b, 40 + uint32_t(w * h2 / 2 * 4));
  le32(b, dataOffset);
  le32(b, 40);
  le32(b, uint32_t(w));
  le32(b, uint32_t(h2));
  le16(b, 1);
  le16(b, bpp);
  for (int i = 0; i < 24; ++i) b.push_back(0);
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `n` must not exceed the size, or resize would append zeros instead of cutting.
Bytes truncated(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

}  // namespace

std::vector<Case> allCases() {
  std::vector<Case> c;
  // Fields left out of a row are expectations too: size, kind and depth of 0. `thumb` differs from
  // `img` in the flag that selects thumbnail mode.
  auto img = [&](std::string name, Bytes b, uint32_t r, uint32_t type, uint32_t w = 0,
                 uint32_t h = 0, uint32_t kind = 0, uint32_t depth = 0) {
    c.push_back({std::move(name), std::move(b), false, r, type, w, h, kind, depth});
  };
  auto thumb = [&](std::string name, Bytes b, uint32_t r, uint32_t type, uint32_t w = 0,
                   uint32_t h = 0, uint32_t kind = 0, uint32_t depth = 0) {
    c.push_back({std::move(name), std::move(b), true, r, type, w, h, kind, depth});
  };

  // Signatures.
  img("empty", {}, 3, 32);
  // The literal is split because "f" is a hex digit and would join the \x18 escape. The explicit
  // length keeps the NUL bytes.
  img("iso-media-box", text(std::string("\0\0\0\x18" "ftypheic", 12)), 3, 0);
  img("unknown-first-byte", text("XYZ"), 3, 0);
  img("ff-not-soi", {0xFF, 0x00, 0x01}, 3, 0);
  img("gi-not-gif", text("GIX89a"), 3, 0);
  img("b-not-bmp", text("BX"), 3, 0);
  img("png-not-png", {0x89, 'P', 'N', 'X'}, 3, 0);
  img("i-not-tiff", text("IM*"), 3, 0);
  img("swf", text("FWS\x09"), 3, 128);
  img("fw-not-swf", text("FWX"), 3, 0);
  img("f-not-swf", text("FXS"), 3, 0);
  img("xml-not-xml", text("<?xmL <svg>"), 3, 0);
  img("svg", text("<?xml version=\"1.0\"?>\n<svg width=\"4\"/>"), 0, 256);
  // "<?xml" and 249 spaces take 254 bytes, so "<svg" crosses byte 256 and is expected to be
  // missed; with 251 spaces it starts exactly at 256 and is found.
  img("svg-straddles-chunk", text("<?xml" + std::string(249, ' ') + "<svg/>"), 3, 0);
  img("svg-in-second-chunk", text("<?xml" + std::string(251, ' ') + "<svg/>"), 0, 256);
  img("svgz", {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0}, 0, 256);
  img("gzip-not-deflate", {0x1F, 0x8B, 0x07}, 3, 0);

  // JPEG.
  img("jpeg-baseline", jpeg(0xC0, 640, 480, 3), 0, 2, 640, 480, 4, 24);
  img("jpeg-progressive", jpeg(0xC2, 33, 17, 3), 0, 2, 33, 17, 5, 24);
  img("jpeg-sof10", jpeg(0xCA, 5, 6, 1), 0, 2, 5, 6, 5, 8);
  img("jpeg-extended", jpeg(0xC1, 64, 64, 3), 0, 2, 64, 64, 1, 24);
  img("jpeg-lossless", jpeg(0xC3, 8, 8, 1), 0, 2, 8, 8, 1, 8);
  // Four components are still expected to report a depth of 24, not 32.
  img("jpeg-cmyk", jpeg(0xC0, 20, 10, 4), 0, 2, 20, 10, 4, 24);
  img("jpeg-sos-before-sof", jpeg(-1, 0, 0, 0), 3, 2);
  img("jpeg-eoi-before-sof", {0xFF, 0xD8, 0xFF, 0xD9}, 3, 2);
  img("jpeg-soi-only", {0xFF, 0xD8}, 0x1006, 2);
  img("jpeg-fill-bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC0, 0, 11, 8, 0, 2, 0, 3, 1, 1, 0x11, 0},
      0, 2, 3, 2, 4, 8);
  // Eight bytes end after the first byte of the height: the kind is already known from the marker,
  // the size is not.
  img("jpeg-sof-truncated", truncated(jpeg(0xC0, 640, 480, 3, false), 8), 0x1006, 2, 0, 0, 4, 0);
  img("jpeg-length-cut", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, 0x1006, 2);
  // A segment length includes its own two bytes, so 0 and 1 are impossible and give a different
  // result from a file that ends early.
  img("jpeg-length-0", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xC0}, 2, 2);
  img("jpeg-length-1", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xC0}, 2, 2);
  img("jpeg-skip-past-end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0}, 0x1006, 2);

  // GIF.
  img("gif", text(std::string("GIF89a\x03\0\x02\0\xF7\0\0", 13)), 0, 4, 3, 2, 0, 8);
  img("gif-header-cut", text("GIF89a\x03"), 3, 4);
  img("gif-any-version", text(std::string("GIF00z\x01\x01\x01\x01\x80\0\0", 13)), 0, 4, 257, 257, 0, 1);

  // BMP.
  img("bmp-info", bmp(40, 7, 5, 24), 0, 1, 7, 5, 0, 24);
  img("bmp-v5", bmp(124, 9, 3, 32), 0, 1, 9, 3, 0, 32);
  img("bmp-top-down", bmp(40, 7, -5, 8), 0, 1, 7, 5, 0, 8);
  // The magnitude of INT32_MIN does not fit in int32_t, so the expected height is the unsigned
  // 0x80000000.
  img("bmp-height-min", bmp(40, 7, INT32_MIN, 8), 0, 1, 7, 0x80000000u, 0, 8);
  img("bmp-core", bmp(12, 300, 200, 4), 0, 1, 300, 200, 0, 4);
  img("bmp-no-header-size", truncated(bmp(40, 1, 1, 1), 16), 2, 1);
  img("bmp-info-cut", truncated(bmp(40, 7, 5, 24), 40), 0x1006, 1);
  img("bmp-core-cut", truncated(bmp(12, 7, 5, 24), 24), 0x1006, 1);

  // PNG.
  img("png-rgb8", png(31, 7, 8, 2), 0, 8, 31, 7, 0, 24);
  img("png-rgba16", png(2, 3, 16, 6), 0, 8, 2, 3, 0, 64);
  img("png-palette", png(4, 4, 8, 3), 0, 8, 4, 4, 0, 8);
  img("png-grey-alpha", png(4, 4, 8, 4), 0, 8, 4, 4, 0, 16);
  img("png-grey1", png(4, 4, 1, 0), 0, 8, 4, 4, 0, 1);
  // Byte 24 is the bit depth and byte 25 the colour type, so this cut drops the colour type.
  img("png-25-bytes", truncated(png(4, 4, 8, 2), 25), 3, 8);

  // TIFF.
  const std::vector<TiffEntry> rgb = {{0x100, 3, 1, 7}, {0x101, 4, 1, 9}, {0x102, 3, 3, 62},
                                      {0x115, 3, 1, 3}};
  // Three shorts need six bytes and don't fit in an entry, so they form the tail, at 8 + 2 + 4 *
  // 12 + 4 = 62.
  Bytes bitsII, bitsMM;
  le16(bitsII, 8), le16(bitsII, 8), le16(bitsII, 8);
  be16(bitsMM, 8), be16(bitsMM, 8), be16(bitsMM, 8);
  img("tiff-ii", tiff(false, 8, rgb, bitsII), 0, 1024, 7, 9, 0, 8);
  img("tiff-mm", tiff(true, 8, rgb, bitsMM), 0, 1024, 7, 9, 0, 8);
  img("tiff-grey-inline", tiff(true, 8, {{0x100, 4, 1, 70000}, {0x101, 3, 1, 2}, {0x102, 3, 1, 16}}),
      0, 1024, 70000, 2, 0, 16);
  img("tiff-two-shorts-inline", tiff(false, 8, {{0x100, 3, 1, 1}, {0x101, 3, 1, 1},
                                               {0x102, 3, 2, 8}, {0x115, 3, 1, 2}}),
      0, 1024, 1, 1, 0, 8);
  img("tiff-no-bits", tiff(false, 8, {{0x100, 3, 1, 5}, {0x101, 3, 1, 6}}), 0, 1024, 5, 6, 0, 1);
  // One bit count for three samples is refused, yet the size read before it is still reported.
  img("tiff-bits-count-below-samples",
      tiff(false, 8, {{0x100, 3, 1, 5}, {0x101, 3, 1, 6}, {0x102, 3, 1, 8}, {0x115, 3, 1, 3}}),
      3, 1024, 5, 6);
  img("tiff-bits-offset-past-end", tiff(false, 8, {{0x100, 3, 1, 1}, {0x101, 3, 1, 1},
                                                   {0x102, 3, 3, 5000}, {0x115, 3, 1, 3}}),
      0x1006, 1024, 1, 1);
  img("tiff-bad-magic", text(std::string("II+\0\x08\0\0\0", 8)), 3, 1024);
  img("tiff-mm-le-magic", text(std::string("MM*\0\0\0\0\x08", 8)), 3, 1024);
  img("tiff-header-cut", text("II*"), 3, 1024);
  img("tiff-ifd-past-end", text(std::string("II*\0\x00\x10\0\0", 8)), 0x1006, 1024);
  img("tiff-ifd-beyond-2g", text(std::string("II*\0\xF0\xFF\xFF\xFF", 8)), 0x1005, 1024);
  // 30 bytes hold the first entry (10 to 21) and the second without its value.
  img("tiff-entries-cut", truncated(tiff(false, 8, rgb, bitsII), 30), 0x1006, 1024);

  // WBMP and ICO.
  img("wbmp", {0, 0, 10, 8}, 0, 32, 10, 8, 0, 1);
  img("wbmp-multibyte", {0, 0, 0x81, 0x00, 0x05}, 0, 32, 128, 5, 0, 1);
  // Seven bits per byte, high bit meaning more follow: 3 * 16384 + 127 * 128 + 127 = 65535.
  img("wbmp-three-bytes", {0, 0, 0x83, 0xFF, 0x7F, 0x01}, 0, 32, 0xFFFF, 1, 0, 1);
  img("wbmp-zero-width", {0, 0, 0, 5}, 3, 32);
  img("wbmp-cut", {0, 0, 0x81}, 3, 32);
  img("ico", ico(1, 22, 16, 32, 32), 0, 2048, 16, 16, 0, 32);
  img("ico-count-0", ico(0, 22, 16, 32, 32), 3, 2048);
  // An icon whose bitmap header can't be reached still succeeds, with size and depth 0.
  img("ico-data-past-end", ico(1, 5000, 16, 32, 32), 0, 2048, 0, 0, 0, 0);
  img("ico-cut", truncated(ico(1, 22, 16, 32, 32), 20), 0, 2048, 0, 0, 0, 0);

  // Thumbnail mode.
  thumb("thumb-ii", exifJpeg({}), 0, 2, 16, 12, 4, 24);
  Exif mm;
  mm.motorola = true;
  thumb("thumb-mm", exifJpeg(mm, 40, 30), 0, 2, 40, 30, 4, 24);
  Exif app0;
  // A whole APP0 of length 4, then two 0xFF fill bytes ahead of the APP1 marker.
  add(app0.before, {0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF});
  thumb("thumb-after-app0-and-fill", exifJpeg(app0), 0, 2, 16, 12, 4, 24);
  Exif dqt;
  add(dqt.before, {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00});
  thumb("thumb-dqt-before-app1", exifJpeg(dqt), 2, 2);
  Exif len0, len1;
  add(len0.before, {0xFF, 0xE0, 0x00, 0x00});
  add(len1.before, {0xFF, 0xE2, 0x00, 0x01});
  thumb("thumb-app-length-0", exifJpeg(len0), 2, 2);
  thumb("thumb-app-length-1", exifJpeg(len1), 2, 2);
  Exif gap;
  // Length 2 means no data, so the 0x00 stands where the next marker's 0xFF is due.
  add(gap.before, {0xFF, 0xE0, 0x00, 0x02, 0x00});
  thumb("thumb-no-ff-after-segment", exifJpeg(gap), 2, 2);
  Exif magic;
  magic.magic = "Exxf";
  thumb("thumb-no-exif", exifJpeg(magic), 2, 2);
  Exif noIfd1;
  noIfd1.ifd1 = 0;
  thumb("thumb-ifd1-zero", exifJpeg(noIfd1), 2, 2);
  Exif wrapIfd1;
  wrapIfd1.ifd1 = 0xFFFFFFF8;  // + 8 wraps to 0 in 32 bits
  thumb("thumb-ifd1-wraps", exifJpeg(wrapIfd1), 2, 2);
  Exif farIfd0;
  farIfd0.ifd0 = 0xFFFFFFF9;
  thumb("thumb-ifd0-outside", exifJpeg(farIfd0), 2, 2);
  Exif emptyIfd1;
  emptyIfd1.ifd1Entries = 0;
  thumb("thumb-ifd1-empty", exifJpeg(emptyIfd1), 2, 2);
  Exif forget;
  forget.forget = true;
  thumb("thumb-length-0-forgets", exifJpeg(forget), 2, 2);
  Exif farThumb;
  farThumb.thumbAt = 0xFFFFFFFC;  // + 8 wraps to 4 in 32 bits
  thumb("thumb-offset-wraps", exifJpeg(farThumb), 2, 2);
  Exif pastApp1;
  pastApp1.thumbAt = 2000;
  thumb("thumb-offset-past-app1", exifJpeg(pastApp1), 2, 2);
  Exif shortApp1;
  // The length drops from 85 to 45, so the segment ends at byte 49 while the thumbnail starts at
  // 56.
  shortApp1.lengthDelta = -40;  // the segment ends before the thumbnail starts
  thumb("thumb-app1-too-short", exifJpeg(shortApp1), 2, 2);
  thumb("thumb-cut-in-tiff", truncated(exifJpeg({}), 20), 2, 2);
  // The thumbnail starts at byte 56, so six bytes of it remain: SOI, the frame marker and its
  // length. That gives the kind but no size.
  thumb("thumb-cut-in-thumbnail", truncated(exifJpeg({}), 62), 0x1006, 2, 0, 0, 4, 0);
  thumb("thumb-of-png", png(4, 4, 8, 2), 2, 8);
  thumb("thumb-of-plain-jpeg", jpeg(0xC0, 8, 8, 3), 2, 2);
  thumb("thumb-of-unknown", text("XYZ"), 3, 0);
  return c;
}

}  // namespace detectcases
