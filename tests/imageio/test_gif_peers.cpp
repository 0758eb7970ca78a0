// The GIF frame decoder against giflib-tools and ImageMagick, run for real:
// gifbuild turns text fixtures into GIFs and dumps any GIF's indexes
// (`gifbuild -d`), convert-im6.q16 writes GIFs of a quantised photo, and
// gif2rgb gives a one-frame GIF as RGB bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/gif_decode.h"
#include "tests/imageio/gif_fixtures.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

// Runs a shell command and returns what it prints on standard output. The exit status is checked
// after the output is read to its end; a failure is noted without stopping the test. A tool that
// is not installed fails here too, as the shell then exits with 127.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
  return out;
}

// Opened in binary mode so that no byte is changed; a file that cannot be opened gives empty
// bytes, which the callers' size checks catch.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process number in the name keeps test runs side by side apart. Tests of one process share
// the folder one after the other, and each removes it at its end.
fs::path scratch() {
  fs::path d = fs::temp_directory_path() / ("zk_gif_peers_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

// One image as the dump describes it. A transIndex of -1 means that no transparent index was
// given.
struct DumpImage {
  uint32_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transIndex = -1;
  std::vector<uint8_t> pixels;  // picture order
};

struct Dump {
  uint32_t width = 0, height = 0;
  // -1 stands for a file without a loop block, since 0 is a valid count.
  int loop = -1;
  std::vector<DumpImage> images;
};

// Reads what `gifbuild -d` prints: the index rows in hex, or one character
// per index as the map in force assigns them.
Dump parseDump(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  // The character at position i of charMap stands for index i. screenMap keeps the screen's map,
  // so that an image without a map of its own can return to it.
  std::string charMap, screenMap;
  bool inMap = false, mapIsImage = false;
  // A graphic control is printed before its image, so its index waits here. The next image takes
  // it and resets it to -1, which keeps it from reaching later images.
  int pendingTrans = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string a, b;
    // The first two words decide what a line means; what is left in ls is the value.
    ls >> a >> b;
    // Map lines are handled apart, up to the word end.
    if (inMap) {
      if (a == "end") {
        inMap = false;
        if (!mapIsImage) screenMap = charMap;
      } else if (a == "rgb") {
        std::string r, g, bl, is, ch;
        std::istringstream ls2(line);
        // A line such as "rgb 009 246 063 is 09" has the character after the word is. Without one
        // a '?' is added, so that the positions after it still match their indexes.
        ls2 >> a >> r >> g >> bl >> is >> ch;
        charMap += ch.empty() ? '?' : ch[0];
      }
      continue;
    }
    if (a == "screen" && b == "width") ls >> d.width;
    else if (a == "screen" && b == "height") ls >> d.height;
    else if (a == "screen" && b == "map") { inMap = true; mapIsImage = false; charMap.clear(); }
    else if (a == "netscape") ls >> d.loop;
    else if (a == "transparent") ls >> pendingTrans;
    else if (a == "image" && b == "#") { d.images.emplace_back(); d.images.back().transIndex = pendingTrans; pendingTrans = -1; charMap = screenMap; }
    else if (a == "image" && b == "left") ls >> d.images.back().left;
    else if (a == "image" && b == "top") ls >> d.images.back().top;
    else if (a == "image" && b == "interlaced") d.images.back().interlaced = true;
    else if (a == "image" && b == "map") { inMap = true; mapIsImage = true; charMap.clear(); }
    else if (a == "image" && b == "bits") {
      // The line reads "image bits W by H mode". The H lines after it are pixel rows, taken
      // straight from the outer stream so that the main loop never sees them as keywords.
      DumpImage& im = d.images.back();
      std::string by, mode;
      ls >> im.width >> by >> im.height >> mode;
      for (uint32_t y = 0; y < im.height; y++) {
        std::getline(in, line);
        for (uint32_t x = 0; x < im.width; x++) {
          // In hex mode each index takes two digits, so column 3 is read from characters 6 and 7.
          // Otherwise the index is the position of the character in the map in force.
          if (mode == "hex") im.pixels.push_back(uint8_t(std::stoul(line.substr(2 * x, 2), nullptr, 16)));
          else im.pixels.push_back(uint8_t(charMap.find(line[x])));
        }
      }
    }
  }
  return d;
}

struct Decoded {
  GifFrameInfo info;
  std::vector<uint8_t> palette;  // B, G, R, x
  std::vector<uint8_t> pixels;
};

// Decodes frame after frame with its descriptor, palette and pixels. The first index that fails
// ends the list, whether the file is over or damaged there, so callers compare the number of
// frames.
std::vector<Decoded> decodeAll(const Bytes& file) {
  Opened g(file);
  EXPECT_EQ(g.result, 0u);
  std::vector<Decoded> out;
  if (g.result) return out;
  for (int f = 0;; f++) {
    Decoded d{};
    if (GIF_DecodeGetFrameInfo(g.decoder, &d.info, f) != 0) break;
    MUInt32 size = 0;
    // Room for 256 colours of 4 bytes; entries beyond a smaller table stay 0.
    d.palette.assign(1024, 0);
    EXPECT_EQ(GIF_DecodeGetColorTab(g.decoder, d.palette.data(), &size), 0u);
    EXPECT_TRUE(decodeFrame(g.decoder, d.info.width, d.info.height, &d.pixels, 16));
    out.push_back(std::move(d));
  }
  return out;
}

// Compares the decoder's frames with the dump one by one. The count is asserted first, because the
// loop uses one index for both lists.
void expectSameAsDump(const Bytes& file, const Dump& dump) {
  std::vector<Decoded> got = decodeAll(file);
  ASSERT_EQ(got.size(), dump.images.size());
  for (size_t i = 0; i < got.size(); i++) {
    const DumpImage& want = dump.images[i];
    EXPECT_EQ(got[i].info.left, want.left) << i;
    EXPECT_EQ(got[i].info.top, want.top) << i;
    EXPECT_EQ(got[i].info.width, want.width) << i;
    EXPECT_EQ(got[i].info.height, want.height) << i;
    EXPECT_EQ(got[i].info.transparent != 0, want.transIndex >= 0) << i;
    // The index means something only if a control block marked the image as transparent, so it is
    // compared in that case alone.
    if (want.transIndex >= 0) {
      EXPECT_EQ(got[i].info.transIndex, want.transIndex) << i;
    }
    const std::vector<uint8_t>& expected = want.pixels;  // the dump lists rows in picture order
    EXPECT_EQ(got[i].pixels, expected) << "image " << i;
  }
}

// Writes a colour map in gifbuild's text form. With salt 0, entry i is (i, 255 - i, i * 7), each
// modulo 256; entry 9 is (9, 246, 63). With salt 31 it becomes (40, 246, 94), so tables of
// different salts can be told apart.
std::string mapText(uint32_t colours, uint32_t salt) {
  std::ostringstream t;
  t << "\tsort flag off\n";
  for (uint32_t i = 0; i < colours; i++) {
    char line[64];
    std::snprintf(line, sizeof line, "\trgb %03u %03u %03u is %02x\n", (i + salt) % 256, (255 - i) % 256,
                  (i * 7 + salt) % 256, i);
    t << line;
  }
  return t.str() + "end\n";
}

struct TextImage {
  uint32_t left, top, width, height;
  bool interlaced;
  uint32_t localColours;  // 0: the screen's table
  int transIndex;         // -1: no graphic control
};

// Writes a GIF as the text that gifbuild compiles: the screen with its map, then loop, comment and
// images. A negative loop or a comment of 0 bytes leaves that block out.
std::string fixtureText(uint32_t w, uint32_t h, uint32_t colours, int loop, size_t commentBytes,
                        const std::vector<TextImage>& images) {
  std::ostringstream t;
  t << "screen width " << w << "\nscreen height " << h << "\nscreen colors " << colours
    << "\nscreen background 0\npixel aspect byte 0\n\nscreen map\n" << mapText(colours, 0) << "\n";
  if (loop >= 0) t << "netscape loop " << loop << "\n\n";
  if (commentBytes) {
    t << "comment\n";
    // The comment is split into lines of at most 200 characters: 9000 bytes make 45 lines.
    for (size_t i = 0; i < commentBytes; i += 200) t << std::string(std::min<size_t>(200, commentBytes - i), 'k') << "\n";
    t << "end\n\n";
  }
  uint32_t n = 0;
  for (const TextImage& im : images) {
    if (im.transIndex >= 0)
      t << "graphics control\n\tdisposal mode 1\n\tuser input flag off\n\tdelay 4\n\ttransparent index "
        << im.transIndex << "\nend\n\n";
    t << "image # " << ++n << "\nimage left " << im.left << "\nimage top " << im.top << "\n";
    if (im.interlaced) t << "image interlaced\n";
    // Counts the colours of the table in force for this image, so that the pixel indexes written
    // below stay inside it.
    uint32_t c = colours;
    if (im.localColours) {
      // The image number salts the local map, so it differs from the screen's map and from those
      // of the other images.
      t << "image map\n" << mapText(im.localColours, n * 31);
      c = im.localColours;
    }
    t << "image bits " << im.width << " by " << im.height << " hex\n";
    for (uint32_t y = 0; y < im.height; y++) {
      for (uint32_t x = 0; x < im.width; x++) {
        char hx[3];
        // Adding the image number to the row shifts the pattern, so a frame taken for its
        // neighbour would show. Two digits per index match what the hex mode expects.
        std::snprintf(hx, sizeof hx, "%02x", pattern(x, y + n, c));
        t << hx;
      }
      t << "\n";
    }
    t << "\n";
  }
  return t.str();
}

}  // namespace

TEST(GifPeers, GifbuildFixturesDecodeToItsDump) {
  fs::path dir = scratch();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"code size 8", fixtureText(61, 47, 256, -1, 0, {{0, 0, 61, 47, false, 0, -1}})},
      {"control and loop", fixtureText(40, 30, 16, 0, 0, {{0, 0, 40, 30, false, 0, 3}, {4, 5, 20, 9, false, 0, 7}})},
      {"long comment", fixtureText(33, 20, 64, 2, 9000, {{0, 0, 33, 20, false, 0, -1}})},
      {"local tables", fixtureText(50, 40, 4, -1, 300, {{0, 0, 50, 40, false, 16, -1}, {10, 20, 30, 17, false, 256, 0}})},
      {"interlace and offsets", fixtureText(64, 64, 32, 5, 0, {{3, 7, 41, 37, true, 0, 2}, {0, 0, 64, 2, true, 8, -1}})},
      {"big picture", fixtureText(300, 257, 256, -1, 0, {{0, 0, 300, 257, false, 0, -1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path txt = dir / "fixture.txt", gif = dir / "fixture.gif";
    std::ofstream(txt) << c.text;
    run("gifbuild < " + txt.string() + " > " + gif.string());
    Bytes file = readFile(gif);
    // Each shorter length of the file is decoded as well, from 0 bytes to all but the last.
    for (size_t n = 0; n < file.size(); n++) quietDecode(file.data(), n);  // every prefix fails cleanly
    // The expected values come from gifbuild reading the binary back, not from the text it was
    // built from.
    Dump dump = parseDump(run("gifbuild -d " + gif.string()));
    ASSERT_FALSE(dump.images.empty());
    expectSameAsDump(file, dump);
    MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    MUInt32 info[3] = {9, 9, 9}, count = 0;
    EXPECT_EQ(GIF_GetGifInfo(s, info), 0u);
    // The loop block's presence is compared first, and its count only if the dump shows one.
    EXPECT_EQ(info[1], dump.loop >= 0 ? 1u : 0u);
    if (dump.loop >= 0) {
      EXPECT_EQ(info[2], MUInt32(dump.loop));
    }
    // Reading the loop data moved the stream, and the count has to begin at the header.
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    EXPECT_EQ(GIF_GetFrameCount(s, &count), 0u);
    EXPECT_EQ(count, dump.images.size());
    MStreamClose(s);
  }
  fs::remove_all(dir);
}

TEST(GifPeers, ImageMagickGifsDecodeToTheDumpAndToGif2rgb) {
  fs::path dir = scratch();
  const std::string im = "convert-im6.q16 ";
  struct Case {
    const char* name;
    std::string args;
    // Tells whether gif2rgb is compared too; the animated file is checked against the dump alone.
    bool oneFrame;
  } cases[] = {
      {"photo", "rose: -resize 300% -colors 256", true},
      {"interlaced", "rose: -resize 200% -colors 200 -interlace GIF", true},
      {"transparent", "rose: -colors 64 -fuzz 20% -transparent '#c0c0c0'", true},
      {"animated", "-delay 10 -page +0+0 rose: -page +20+10 \\( rose: -negate -resize 50% \\) -page +3+30 \\( rose: -flip -resize '40x10!' \\) -loop 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path gif = dir / "im.gif", rgb = dir / "im.rgb";
    run(im + c.args + " " + gif.string());
    Bytes file = readFile(gif);
    // Prefixes of 0, 3, 6 and so on bytes.
    for (size_t n = 0; n < file.size(); n += 3) quietDecode(file.data(), n);
    Dump dump = parseDump(run("gifbuild -d " + gif.string()));
    expectSameAsDump(file, dump);
    if (!c.oneFrame) continue;
    run("gif2rgb -1 -o " + rgb.string() + " " + gif.string());
    Bytes want = readFile(rgb);
    std::vector<Decoded> got = decodeAll(file);
    ASSERT_EQ(got.size(), 1u);
    // Three bytes for each pixel. The sizes have to agree before the colours are worth comparing.
    ASSERT_EQ(want.size(), got[0].pixels.size() * 3);
    Bytes mine;
    for (uint8_t px : got[0].pixels) {
      // The palette holds blue, green, red and a spare byte, so offsets 2, 1 and 0 give the R, G,
      // B order of gif2rgb.
      mine.push_back(got[0].palette[4 * px + 2]);
      mine.push_back(got[0].palette[4 * px + 1]);
      mine.push_back(got[0].palette[4 * px + 0]);
    }
    EXPECT_EQ(mine, want);
  }
  fs::remove_all(dir);
}

namespace {

// What gif2rgb makes of a one-frame GIF: its R, G, B bytes.
Bytes gif2rgb(const Bytes& file, const fs::path& gif, const fs::path& rgb) {
  // The stream object is a temporary: it is closed at the end of this statement, so the bytes are
  // in the file before the tool opens it.
  std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  run("gif2rgb -1 -o " + rgb.string() + " " + gif.string());
  return readFile(rgb);
}

// The fixtures' table colour (i, 255 - i, i * 7) of every index.
Bytes tableColours(const std::vector<uint8_t>& indexes) {
  Bytes rgb;
  // The products wrap at 256 as in the table: index 40 gives 280 - 256 = 24 for blue.
  for (uint8_t i : indexes) rgb.insert(rgb.end(), {i, uint8_t(255 - i), uint8_t(i * 7)});
  return rgb;
}

}  // namespace

// Two-colour GIFs of minimum code size 1 (and wider ones): gif2rgb gives
// the colours of the pixels coded, and so does our decoder.
TEST(GifPeers, MinimumCodeSizeOneDecodesAsGif2rgbDoes) {
  fs::path dir = scratch(), gif = dir / "small.gif", rgb = dir / "small.rgb";
  struct Case {
    uint32_t minSize, w, h;
  } cases[] = {{1, 8, 8}, {1, 61, 47}, {1, 300, 200}, {2, 61, 47}, {8, 97, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minSize << " " << c.w << "x" << c.h);
    const std::vector<uint8_t> px = mixedPicture(c.w, c.h, 1u << c.minSize);
    const Bytes file = encodedPicture(c.w, c.h, c.minSize, px);
    // The peer is asked first, which proves that the hand-made file really codes these pixels;
    // only then is the project's decoder measured against the same list.
    EXPECT_EQ(gif2rgb(file, gif, rgb), tableColours(px));
    std::vector<Decoded> got = decodeAll(file);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pixels, px);
  }
  fs::remove_all(dir);
}

// An extension of a label giflib does not know, whose data looks like an
// image descriptor: gif2rgb passes it by its sub-blocks, and so do we.
TEST(GifPeers, UnknownExtensionIsPassedAsGif2rgbPassesIt) {
  fs::path dir = scratch(), gif = dir / "unknown.gif", rgb = dir / "unknown.rgb";
  Bytes b = header(20, 10, 4);
  // The decoder must not stop at the label nor count the look-alike data as a frame, so exactly
  // one image of 20 columns is expected.
  unknownExtension(b, 0x99);
  const Image a = plainImage(20, 10, 4);
  image(b, a);
  b.push_back(';');
  EXPECT_EQ(gif2rgb(b, gif, rgb), tableColours(a.pixels));
  std::vector<Decoded> got = decodeAll(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.width, 20);
  EXPECT_EQ(got[0].pixels, a.pixels);
  fs::remove_all(dir);
}

TEST(GifPeers, DeferredClearDecodesAsGiflibDoes) {
  // 3839 codes fill the table; 2000 more follow without a clear code.
  fs::path dir = scratch(), gif = dir / "deferred.gif";
  Bytes b = header(97, 60, 8);
  b.insert(b.end(), {',', 0, 0, 0, 0, 97, 0, 60, 0, 0, 8});
  subBlocks(b, lzwDeferred(picture(97, 60, 256)));
  b.push_back(';');
  std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  Dump dump = parseDump(run("gifbuild -d " + gif.string()));
  ASSERT_EQ(dump.images.size(), 1u);
  // Giflib's reading is compared with the source pixels before the decoder's, so a fault in the
  // hand-made stream is not blamed on the decoder.
  EXPECT_EQ(dump.images[0].pixels, picture(97, 60, 256));
  expectSameAsDump(b, dump);
  fs::remove_all(dir);
}

namespace {

// Fits MDecoder_GIFCreate to the signature that registration expects. The component goes through a
// typed local variable, which avoids passing a void** as a component pointer's address, and a null
// out is handed on as null.
MRESULT gifCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MDecoder_GIFCreate(zeko, out ? &c : nullptr);
  if (out) *out = c;
  return MRESULT(r);
}

}  // namespace

// The same GIFs loaded through MdBitmapLoad into a 24-bit RGB bitmap of the
// screen's size: inside the first frame every pixel is what gif2rgb and
// ImageMagick give, except transparent ones, which are white; outside the
// frame the canvas stays 255.
TEST(GifPeers, BitmapLoadIntoRgbEqualsGif2rgbAndImageMagick) {
  fs::path dir = scratch();
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  // The load below gets only the manager and a file type, so the decoder has to be registered with
  // it first.
  ZEKO_RegisterEx(zeko, MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
  const std::string im = "convert-im6.q16 ";
  // Empty arguments mark the case that gifbuild makes from text.
  const char* cases[][2] = {
      {"photo", "rose: -resize 300% -colors 256"},
      {"interlaced", "rose: -resize 200% -colors 200 -interlace GIF"},
      {"transparent", "rose: -colors 64 -fuzz 20% -transparent '#c0c0c0'"},
      {"local table", ""},  // gifbuild: a 16-entry local table, offset, transparent
      {"animated", "-delay 10 -page 90x60+12+8 \\( rose: -resize 50% \\) -page +20+10 \\( rose: -negate -resize 50% \\) -loop 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    fs::path gif = dir / "load.gif", g2r = dir / "g2r.rgb", imr = dir / "im.rgb";
    if (*c[1]) {
      run(im + c[1] + " " + gif.string());
    } else {
      // A 40 x 30 image at (3, 2) on a 50 x 40 screen leaves a border on all four sides, and index
      // 6 of its local table is transparent.
      std::ofstream(dir / "load.txt") << fixtureText(50, 40, 4, -1, 0, {{3, 2, 40, 30, false, 16, 6}});
      run("gifbuild < " + (dir / "load.txt").string() + " > " + gif.string());
    }
    Bytes file = readFile(gif);
    Dump dump = parseDump(run("gifbuild -d " + gif.string()));
    ASSERT_FALSE(dump.images.empty());
    const DumpImage& f = dump.images[0];
    // ImageMagick's first frame alone, at its own size, as palette colours.
    run(im + "'" + gif.string() + "[0]' +repage -depth 8 rgb:" + imr.string());
    Bytes byIm = readFile(imr);
    ASSERT_EQ(byIm.size(), size_t(f.width) * f.height * 3);
    MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    MBITMAP bm{};
    bm.pixelFormat = 0x16001777;  // R, G, B
    ASSERT_EQ(MdBitmapLoad(zeko, s, IMG_FILE_GIF, &bm), 0u);
    MStreamClose(s);
    ASSERT_EQ(MUInt32(bm.width), dump.width);
    ASSERT_EQ(MUInt32(bm.height), dump.height);
    // Stays empty for an animation, and the comparison with gif2rgb is then left out.
    Bytes byG2r;
    if (dump.images.size() == 1) {
      run("gif2rgb -1 -o " + g2r.string() + " " + gif.string());
      byG2r = readFile(g2r);
      ASSERT_EQ(byG2r.size(), size_t(dump.width) * dump.height * 3);
    }
    size_t transparent = 0;
    for (uint32_t y = 0; y < dump.height; y++)
      for (uint32_t x = 0; x < dump.width; x++) {
        const MUInt8* p = bm.plane[0] + y * MUInt32(bm.pitch[0]) + x * 3;
        const bool inside = x >= f.left && x < f.left + f.width && y >= f.top && y < f.top + f.height;
        // The position inside the frame: with the frame at (3, 2) and 40 wide, screen point (5, 4)
        // is 2 x 40 + 2 = 82. Outside the frame the 0 is not used.
        const size_t at = inside ? size_t(y - f.top) * f.width + (x - f.left) : 0;
        // The order of the tests matters: pixels are looked up only for points inside the frame
        // and only if it has a transparent index.
        if (!inside || (f.transIndex >= 0 && f.pixels[at] == f.transIndex)) {
          // Counts the transparent points inside the frame; those outside add 0.
          transparent += inside;
          ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
          continue;
        }
        ASSERT_EQ(Bytes(p, p + 3), Bytes(&byIm[at * 3], &byIm[at * 3 + 3])) << x << "," << y;
        if (!byG2r.empty()) {
          // gif2rgb writes the whole screen, so its offset counts screen columns: point (5, 4) of
          // a 50-wide screen is (4 x 50 + 5) x 3 = 615.
          const size_t g = (size_t(y) * dump.width + x) * 3;
          ASSERT_EQ(Bytes(p, p + 3), Bytes(&byG2r[g], &byG2r[g + 3])) << x << "," << y;
        }
      }
    // Makes sure that a file with a transparent index really has such pixels, otherwise the white
    // check would have proved nothing for them.
    if (f.transIndex >= 0) {
      EXPECT_GT(transparent, 0u);
    }
    MdBitmapFree(&bm);
  }
  ZEKO_Destroy(zeko);
  fs::remove_all(dir);
}
