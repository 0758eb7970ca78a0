// The reader and the writer against exiv2 and exiftool, over real camera
// EXIF (Debian's goexif sample files, whose APP1 is moved into a complete
// JPEG made with cjpeg) and over the writer's own blocks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/exif/exif_fixture.h"

using namespace exiftest;
using namespace zkexif;
namespace fs = std::filesystem;

namespace {

const char* kSamples = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif";

struct CmdResult {
  int status = -1;
  std::string out;
};

// Runs a shell command; stdout is captured, stderr goes to a file of its own.
CmdResult run(const std::string& cmd, std::string* err = nullptr) {
  CmdResult r;
  const std::string errFile = fs::temp_directory_path() / ("zk-exif-err-" + std::to_string(getpid()));
  FILE* p = popen((cmd + " 2>" + errFile).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (err) {
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(errFile);
  return r;
}

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zk-exif-peers-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // A 24x16 gradient through cjpeg: the JPEG every EXIF block is put into.
    Bytes ppm;
    const std::string head = "P6\n24 16\n255\n";
    ppm.assign(head.begin(), head.end());
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) ppm.insert(ppm.end(), {uint8_t(x * 10), uint8_t(y * 15), 128});
    writeFile(dir_ / "in.ppm", ppm);
    CmdResult r = run("cjpeg -quality 80 " + (dir_ / "in.ppm").string() + " > " + (dir_ / "base.jpg").string());
    ASSERT_EQ(r.status, 0);
    base_ = readFile(dir_ / "base.jpg");
    ASSERT_GT(base_.size(), 100u);
    // A small real JPEG as thumbnail.
    Bytes small;
    const std::string smallHead = "P6\n8 8\n255\n";
    small.assign(smallHead.begin(), smallHead.end());
    for (int i = 0; i < 64; ++i) small.insert(small.end(), {uint8_t(i * 4), 90, uint8_t(255 - i)});
    writeFile(dir_ / "thumb.ppm", small);
    r = run("cjpeg -quality 50 " + (dir_ / "thumb.ppm").string() + " > " + (dir_ / "thumb.jpg").string());
    ASSERT_EQ(r.status, 0);
    thumb_ = readFile(dir_ / "thumb.jpg");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // SOI, the segments, then the cjpeg file behind its SOI.
  static Bytes intoBase(const Bytes& segments) {
    Bytes j(2 + segments.size());
    j[0] = 0xFF;
    j[1] = 0xD8;
    std::copy(segments.begin(), segments.end(), j.begin() + 2);
    j.insert(j.end(), base_.begin() + 2, base_.end());
    return j;
  }

  static fs::path dir_;
  static Bytes base_;
  static Bytes thumb_;
};
fs::path Peers::dir_;
Bytes Peers::base_;
Bytes Peers::thumb_;

// The APP1 EXIF segment of a sample, marker included; empty when it has none.
Bytes exifSegment(const Bytes& f) {
  size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
    if (f[i + 1] == 0xE1 && i + 10 <= f.size() && std::memcmp(&f[i + 4], "Exif\0\0", 6) == 0)
      return i + 2 + len <= f.size() ? Bytes(f.begin() + long(i), f.begin() + long(i + 2 + len)) : Bytes{};
    i += 2 + len;
  }
  return {};
}

std::vector<fs::path> samples() {
  std::vector<fs::path> v;
  for (auto& e : fs::directory_iterator(fs::path(kSamples) / "samples"))
    if (e.path().extension() == ".jpg") v.push_back(e.path());
  v.push_back(fs::path(kSamples) / "sample1.jpg");
  std::sort(v.begin(), v.end());
  return v;
}

struct PeerTag {
  uint16_t tag;
  std::string group, type;
  uint32_t count;
  std::string value;
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

std::vector<PeerTag> exiv2Tags(const fs::path& file, std::string* err = nullptr) {
  const CmdResult r = run("exiv2 -pv " + file.string(), err);
  std::vector<PeerTag> v;
  // Lines of "0xTTTT Group Name Type Count  value"; parsed by hand because
  // values (maker notes) can run to many kilobytes.
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string l = r.out.substr(at, end - at);
    at = end + 1;
    if (l.rfind("0x", 0) != 0) continue;
    std::string f[5];
    size_t pos = 0;
    bool ok = true;
    for (int k = 0; k < 5 && ok; ++k) {
      while (pos < l.size() && l[pos] == ' ') ++pos;
      const size_t b = pos;
      while (pos < l.size() && l[pos] != ' ') ++pos;
      f[k] = l.substr(b, pos - b);
      ok = !f[k].empty();
    }
    if (!ok || f[4].find_first_not_of("0123456789") != std::string::npos) continue;
    for (int k = 0; k < 2 && pos < l.size() && l[pos] == ' '; ++k) ++pos;
    v.push_back({uint16_t(std::stoul(f[0].substr(2), nullptr, 16)), f[1], f[3],
                 uint32_t(std::stoul(f[4])), trim(l.substr(pos))});
  }
  return v;
}

uint8_t ifdOfGroup(const std::string& g) {
  if (g == "Image") return IFD_0;
  if (g == "Photo") return IFD_EXIF;
  if (g == "GPSInfo") return IFD_GPS;
  if (g == "Iop") return IFD_INTEROP;
  if (g == "Thumbnail") return IFD_1;
  return 0;
}

struct ToolTag {
  std::string group;
  uint16_t id;
  std::string val;
};

// exiftool -j -n -a -G1 -H: "Group:Name": {"id": "0x....", "val": ...}
std::vector<ToolTag> exiftoolTags(const fs::path& file) {
  const CmdResult r = run("exiftool -j -n -a -G1 -H " + file.string());
  std::vector<ToolTag> v;
  ToolTag cur;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string l = trim(r.out.substr(at, end - at));
    at = end + 1;
    if (!l.empty() && l.back() == ',') l.pop_back();
    if (l.size() > 4 && l[0] == '"' && l.substr(l.size() - 4) == "\": {") {
      const size_t colon = l.find(':');
      cur = ToolTag{l.substr(1, colon - 1), 0xFFFF, ""};
    } else if (l.rfind("\"id\": \"0x", 0) == 0) {
      cur.id = uint16_t(std::stoul(l.substr(9, l.size() - 10), nullptr, 16));
    } else if (l.rfind("\"val\": ", 0) == 0) {
      std::string s = l.substr(7);
      if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      cur.val = s;
      v.push_back(cur);
    }
  }
  return v;
}

bool isRationalType(const std::string& t) { return t == "Rational" || t == "SRational"; }

// Compares the model with exiv2's view of the same file. Where the reader's
// rules differ from exiv2 by design, the expected form is checked instead:
//  - a date whose count is not 20 is present but empty;
//  - a Copyright of up to 4 bytes is kept only when not zero;
//  - a UserComment / GPSAreaInformation with a "Unicode" code or fewer than
//    8 bytes is dropped, and one with another code than ASCII keeps its raw
//    text (exiv2 decodes it), so only its presence is compared;
//  - a 16-bit field given a LONG keeps the low 16 bits;
//  - a rational field given another type is dropped;
//  - OECF and SpatialFrequencyResponse are binary and kept as text: presence;
//  - MakerNote: its length.
// Returns the number of tags compared.
int compareWithExiv2(const ExifTagModel* m, const fs::path& file, const std::string& what,
                     std::string* exiv2Errors = nullptr) {
  const std::vector<PeerTag> peer = exiv2Tags(file, exiv2Errors);
  int compared = 0;
  std::set<uint8_t> seenSlots;
  // A tag given twice (in IFD0 and the EXIF IFD, or twice in one IFD) keeps
  // the value read last: the reader visits IFD0, the EXIF IFD, the
  // interoperability IFD, the GPS IFD, IFD1, each in file order.
  const auto rank = [](uint8_t ifd) {
    return ifd == IFD_0 ? 0 : ifd == IFD_EXIF ? 1 : ifd == IFD_INTEROP ? 2 : ifd == IFD_GPS ? 3 : 4;
  };
  std::map<uint8_t, const PeerTag*> last;
  // exiv2 -pv leaves out a tag that a file puts in the other main IFD (an
  // EXIF-IFD tag in IFD0, Make in the EXIF IFD); the reader keeps it, as it
  // accepts those tags in both. exiftool shows it; the tag given last in the
  // order IFD0, EXIF IFD is then compared with exiftool's value.
  const std::vector<ToolTag> tool = exiftoolTags(file);
  std::map<uint8_t, const ToolTag*> toolLast;
  for (const ToolTag& t : tool) {
    const uint8_t ifd = t.group == "IFD0" ? IFD_0 : t.group == "ExifIFD" ? IFD_EXIF : 0;
    const TagDesc* d = ifd ? findFileTag(t.id, ifd) : nullptr;
    if (!d || d->readIfds != (IFD_0 | IFD_EXIF)) continue;
    auto it = toolLast.find(d->slot);
    if (it == toolLast.end() || ifd == IFD_EXIF || it->second->group == "IFD0") toolLast[d->slot] = &t;
  }
  std::set<uint8_t> byExiftool;
  for (const auto& [slot, t] : toolLast) {
    bool exiv2Has = false;
    for (const PeerTag& p : peer)
      exiv2Has = exiv2Has || (p.tag == t->id && ifdOfGroup(p.group) == (t->group == "IFD0" ? IFD_0 : IFD_EXIF));
    if (exiv2Has) continue;
    byExiftool.insert(slot);
    const TagDesc& d = *findFileTag(t->id, t->group == "IFD0" ? IFD_0 : IFD_EXIF);
    SCOPED_TRACE(what + " " + t->group + " tag " + std::to_string(d.tag) + " exiftool: '" + t->val + "'");
    const std::string ours = formatValue(m, d);
    if (d.kind == K_STR || d.kind == K_U16 || d.kind == K_U32 || d.kind == K_U8) {
      EXPECT_EQ(trim(ours), trim(t->val));
    } else {
      EXPECT_NE(m->counts[d.slot], 0);
    }
    seenSlots.insert(uint8_t(slot));
    ++compared;
  }
  for (const PeerTag& p : peer) {
    const uint8_t ifd = ifdOfGroup(p.group);
    const TagDesc* d = ifd ? findFileTag(p.tag, ifd) : nullptr;
    if (!d) continue;
    auto it = last.find(d->slot);
    if (it == last.end() || rank(ifdOfGroup(it->second->group)) <= rank(ifd)) last[d->slot] = &p;
  }
  for (const PeerTag& p : peer) {
    const uint8_t ifd = ifdOfGroup(p.group);
    if (!ifd) continue;
    if (const TagDesc* d0 = findFileTag(p.tag, ifd); d0 && (last[d0->slot] != &p || byExiftool.count(d0->slot)))
      continue;
    SCOPED_TRACE(what + " " + p.group + " tag " + std::to_string(p.tag) + " (" + p.type + " " +
                 std::to_string(p.count) + ") exiv2: '" + p.value + "'");
    if (ifd == IFD_1 && (p.tag == 256 || p.tag == 257 || p.tag == 274)) {
      const uint32_t ours = p.tag == 256 ? m->thumbWidth : p.tag == 257 ? m->thumbHeight : m->thumbOrientation;
      EXPECT_EQ(std::to_string(ours), p.value);
      ++compared;
      continue;
    }
    const TagDesc* d = findFileTag(p.tag, ifd);
    if (!d) continue;
    seenSlots.insert(d->slot);
    const std::string ours = formatValue(m, *d);
    ++compared;
    if (d->kind == K_DATE && p.count != 20) {
      EXPECT_EQ(m->counts[d->slot], 20);
      EXPECT_EQ(ours, "");
    } else if (d->tag == 33432 && p.count <= 4 && trim(p.value).empty()) {
      EXPECT_EQ(ours, "");
    } else if (d->kind == K_PSTR) {
      if (p.count < 8) {
        EXPECT_EQ(ours, "");
      } else if (p.value.rfind("charset=Unicode", 0) == 0) {
        EXPECT_EQ(ours, "");
      } else if (p.value.rfind("charset=", 0) == 0 || p.value.empty()) {
        EXPECT_NE(m->counts[d->slot], 0);
      } else {
        EXPECT_EQ(trim(ours), trim(p.value));
      }
    } else if (d->kind == K_U16 && p.type == "Long" && std::stoull(p.value) > 0xFFFF) {
      EXPECT_EQ(ours, std::to_string(std::stoull(p.value) & 0xFFFF));
    } else if ((d->kind == K_RAT || d->kind == K_SRAT || d->kind == K_RAT3) && !isRationalType(p.type)) {
      EXPECT_EQ(ours, "");
    } else if (d->tag == 34856 || d->tag == 41484) {
      EXPECT_NE(m->counts[d->slot], 0);
    } else if (d->kind == K_MAKER) {
      EXPECT_EQ(ours, std::to_string(p.count) + " bytes");
    } else if (d->kind == K_RAT3 && p.count < 3) {
      EXPECT_EQ(ours.substr(0, p.value.size()), p.value);
    } else if (d->kind == K_BYTES4 && p.count < 4) {
      EXPECT_EQ(ours.substr(0, p.value.size()), p.value);
    } else if (d->kind == K_STR) {
      EXPECT_EQ(trim(ours), p.value);
    } else {
      EXPECT_EQ(ours, p.value);
    }
  }
  // Nothing the model holds is unknown to both peers.
  for (uint32_t i = 0; i < kTagCount; ++i)
    if (m->counts[kTags[i].slot] && !seenSlots.count(kTags[i].slot))
      ADD_FAILURE() << what << ": model holds tag " << kTags[i].tag << " that the peers do not show";
  return compared;
}

bool looksZero(const std::string& v) {
  if (v.empty()) return true;
  // "0", "0 0 0 0", or a rational with a zero denominator.
  if (v.find_first_not_of("0 ") == std::string::npos) return true;
  return v.size() > 2 && v.find(' ') == std::string::npos && v.compare(v.size() - 2, 2, "/0") == 0;
}

}  // namespace

TEST_F(Peers, ReaderAgreesWithExiv2OnCameraFiles) {
  int littleEndian = 0, bigEndian = 0, withThumbnail = 0, withMakerNote = 0;
  for (const fs::path& s : samples()) {
    const Bytes app1 = exifSegment(readFile(s));
    if (app1.empty()) continue;
    const Bytes jpeg = intoBase(app1);
    const fs::path file = dir_ / "sample.jpg";
    writeFile(file, jpeg);
    Model m;
    ASSERT_EQ(readModel(jpeg, m), 0) << s;
    const int n = compareWithExiv2(m.get(), file, s.filename().string());
    EXPECT_GT(n, 0) << s;
    (app1[10] == 'I' ? littleEndian : bigEndian) += 1;
    withThumbnail += m->counts[64] != 0;
    withMakerNote += m->counts[44] != 0;
    // Files named f1 to f8 carry orientations 1 to 8.
    const std::string name = s.filename().string();
    if (name.size() == 11 && name[0] == 'f' && name.substr(2) == "-exif.jpg") {
      EXPECT_EQ(m->orientation, name[1] - '0') << name;
    }
  }
  EXPECT_GT(littleEndian, 0);
  EXPECT_GT(bigEndian, 0);
  EXPECT_GT(withThumbnail, 0);
  EXPECT_GT(withMakerNote, 0);
}

TEST_F(Peers, CorruptCameraFiles) {
  // A cyclic IFD1, a count of 0xFFFFFFFF on ISOSpeedRatings and huge tags:
  // the reader returns a model, keeps only values inside the segment, and
  // its model serialises.
  for (const char* name : {"infinite_loop_exif.jpg", "max_uint32_exif.jpg", "huge_tag_exif.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes app1 = exifSegment(readFile(fs::path(kSamples) / "corrupt" / name));
    ASSERT_FALSE(app1.empty());
    Model m;
    ASSERT_EQ(readModel(intoBase(app1), m), 0);
    if (std::string(name) == "max_uint32_exif.jpg") {
      EXPECT_EQ(formatValue(m.get(), *findTag(34855)), "");
    }
    Block b = makeBlock(m.get());
    EXPECT_EQ(b.result, 0);
  }
}

TEST_F(Peers, ReadWriteReadOverCameraFiles) {
  for (const fs::path& s : samples()) {
    const Bytes app1 = exifSegment(readFile(s));
    if (app1.empty()) continue;
    SCOPED_TRACE(s.filename().string());
    Model m;
    ASSERT_EQ(readModel(intoBase(app1), m), 0);
    Block b = makeBlock(m.get(), &thumb_);
    ASSERT_EQ(b.result, 0);
    Model back;
    ASSERT_EQ(readModel(intoBase(b.bytes), back), 0);
    for (uint32_t i = 0; i < kTagCount; ++i) {
      const TagDesc& d = kTags[i];
      const std::string before = formatValue(m.get(), d), after = formatValue(back.get(), d);
      if (d.kind == K_OFFSET || d.kind == K_HIDDEN) {
        // Offsets: presence only. The interoperability and GPS pointers
        // follow their IFDs, the thumbnail tags the thumbnail given.
        if (d.tag == 34665 || d.tag == 513 || d.tag == 514) {
          EXPECT_FALSE(after.empty()) << d.tag;
        }
        continue;
      }
      if (d.rule == W_NEVER) {
        EXPECT_EQ(after, "") << d.tag;
      } else if (after.empty()) {
        EXPECT_TRUE(looksZero(before) || (d.rule == W_NONEMPTY && before.empty())) << d.tag << " '" << before << "'";
      } else if (!(d.rule == W_ALWAYS && before.empty())) {
        EXPECT_EQ(after, before) << d.tag;
      }
    }
  }
}

namespace {

const char* toolGroup(uint8_t ifd) {
  switch (ifd) {
    case IFD_0: return "IFD0";
    case IFD_EXIF: return "ExifIFD";
    case IFD_GPS: return "GPS";
    case IFD_INTEROP: return "InteropIFD";
    default: return "IFD1";
  }
}

// The warnings exiftool -validate gives for the writer's blocks, each implied
// by the block's layout, by a new model's defaults or by the test's data:
//  - a tag that exiftool requires is missing when the model does not hold
//    it (a new model has no XResolution, YResolution, ResolutionUnit and
//    YCbCrPositioning; a model read from a file lacks what the file lacked,
//    GPSVersionID included, which only the setter supplies);
//  - out-of-line values follow each other without word alignment;
//  - IFD1 carries ImageWidth and ImageLength (the thumbnail's size);
//  - the FPXR bytes handed to the writer here are not a FlashPix contents
//    list, so their chunks are unlisted.
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

bool allowedWarning(const std::string& w, const ExifTagModel* m) {
  if (startsWith(w, "[minor] Odd offset for ")) return true;
  if (w == "[minor] IFD1 tag 0x0100 ImageWidth is not allowed in JPEG" ||
      w == "[minor] IFD1 tag 0x0101 ImageHeight is not allowed in JPEG")
    return true;
  if (startsWith(w, "Unlisted FPXR segment (index ")) return true;
  // "Missing required JPEG <group> tag 0x<id> <name>": only for a tag the
  // model does not hold.
  const std::string head = "Missing required JPEG ";
  if (!startsWith(w, head)) return false;
  const size_t tagAt = w.find(" tag 0x", head.size());
  if (tagAt == std::string::npos || w.size() < tagAt + 11) return false;
  const std::string group = w.substr(head.size(), tagAt - head.size());
  const uint16_t id = uint16_t(std::stoul(w.substr(tagAt + 7, 4), nullptr, 16));
  const uint8_t ifd = group == "GPS" ? IFD_GPS : (group == "IFD0" || group == "ExifIFD") ? IFD_0 | IFD_EXIF : 0;
  const TagDesc* d = ifd ? findFileTag(id, ifd) : nullptr;
  return d && m->counts[d->slot] == 0 && formatValue(m, *d).empty();
}

}  // namespace

TEST_F(Peers, PeersReadTheWritersBlocks) {
  struct Source {
    std::string name;
    Model model;
  };
  std::vector<Source> sources;
  sources.push_back({"default model", newModel()});
  {
    Model m = newModel();
    const uint32_t res[2] = {300, 1}, unit = 2;
    const uint16_t orient = 6, ycc = 1, iso[1] = {400};
    MeSetExifFieldData(m.get(), 271, "Maker", 6);
    MeSetExifFieldData(m.get(), 272, "Mo", 3);
    MeSetExifFieldData(m.get(), 305, "ABCD", 5);
    MeSetExifFieldData(m.get(), 274, &orient, 2);
    MeSetExifFieldData(m.get(), 282, res, 8);
    MeSetExifFieldData(m.get(), 283, res, 8);
    MeSetExifFieldData(m.get(), 296, &unit, 4);
    MeSetExifFieldData(m.get(), 531, &ycc, 2);
    MeSetExifFieldData(m.get(), 306, "2024:05:06 07:08:09", 20);
    MeSetExifFieldData(m.get(), 36867, "2024:05:06 07:08:09", 20);
    MeSetExifFieldData(m.get(), 34855, iso, 2);
    MeSetExifFieldData(m.get(), 37510, "a comment", 10);
    MeSetExifFieldData(m.get(), 37500, "MAKERNOTE", 9);
    const uint32_t lat[6] = {51, 1, 30, 1, 1234, 100}, alt[2] = {35, 2};
    MeSetExifFieldData(m.get(), 1, "N", 1);
    MeSetExifFieldData(m.get(), 2, lat, 24);
    MeSetExifFieldData(m.get(), 6, alt, 8);
    MeSetExifFieldData(m.get(), ME_TAG_INTEROP_INDEX, "R98", 4);
    sources.push_back({"edited model", std::move(m)});
  }
  for (const char* s : {"sample1.jpg", "samples/2007-01-01-12-00-00-sep-2007-01-01-12-00-00a.jpg",
                        "samples/f6-exif.jpg", "samples/geodegrees_as_string.jpg"}) {
    Model m;
    const Bytes app1 = exifSegment(readFile(fs::path(kSamples) / s));
    if (!app1.empty() && readModel(intoBase(app1), m) == 0) sources.push_back({s, std::move(m)});
  }
  ASSERT_GE(sources.size(), 4u);

  Bytes fpxr(70000);
  for (size_t i = 0; i < fpxr.size(); ++i) fpxr[i] = uint8_t(i);
  for (Source& src : sources) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(src.name + (variant == 1 ? " with thumbnail" : variant == 2 ? " with thumbnail and FPXR" : ""));
      Block b = makeBlock(src.model.get(), variant ? &thumb_ : nullptr, variant == 2 ? &fpxr : nullptr);
      ASSERT_EQ(b.result, 0);
      const Bytes jpeg = intoBase(b.bytes);
      const fs::path file = dir_ / "written.jpg";
      writeFile(file, jpeg);
      Model back;
      ASSERT_EQ(readModel(jpeg, back), 0);

      std::string err;
      EXPECT_GT(compareWithExiv2(back.get(), file, src.name, &err), 0);
      EXPECT_EQ(err, "");

      // exiftool sees every entry we wrote, in its IFD, with our values.
      const auto tool = exiftoolTags(file);
      for (uint32_t i = 0; i < kTagCount; ++i) {
        const TagDesc& d = kTags[i];
        // exiftool lists neither the IFD pointers nor a maker note it can
        // decode into a group of its own; exiv2 has checked those.
        if (d.writeIfd == IFD_NONE || !back->counts[d.slot] || d.kind == K_OFFSET ||
            d.kind == K_HIDDEN || d.kind == K_MAKER)
          continue;
        const ToolTag* t = nullptr;
        for (const ToolTag& x : tool)
          if (x.group == toolGroup(d.writeIfd) && x.id == d.fileTag) t = &x;
        ASSERT_TRUE(t) << "exiftool misses " << toolGroup(d.writeIfd) << " " << d.fileTag;
        const std::string ours = formatValue(back.get(), d);
        const bool scalar = d.kind == K_U16 || d.kind == K_U32 || d.kind == K_OFFSET ||
                            d.kind == K_HIDDEN || d.kind == K_DATE ||
                            (d.kind == K_STR && d.writeType == T_ASCII);
        if (scalar) {
          EXPECT_EQ(t->val, ours) << d.tag;
        }
      }
      if (src.name == "default model") {
        // The new model's components are Y, Cb, Cr (codes 1, 2, 3, then 0).
        std::string components = "absent";
        for (const ToolTag& x : tool)
          if (x.group == "ExifIFD" && x.id == 0x9101) components = x.val;
        EXPECT_EQ(components, "1 2 3 0");
      }
      if (variant) {
        bool thumbSeen = false;
        std::map<uint16_t, std::string> ifd1;
        for (const ToolTag& x : tool) {
          if (x.group == "IFD1" && x.id == 514) thumbSeen = x.val == std::to_string(thumb_.size());
          if (x.group == "IFD1") ifd1[x.id] = x.val;
        }
        EXPECT_TRUE(thumbSeen);
        // The 8 x 8 thumbnail's own size; an orientation only when known.
        EXPECT_EQ(ifd1[0x100], "8");
        EXPECT_EQ(ifd1[0x101], "8");
        if (ifd1.count(0x112)) {
          EXPECT_NE(ifd1[0x112], "0");
        }
      }

      const CmdResult v = run("exiftool -validate -warning -a -s -s -s " + file.string());
      size_t at = 0;
      while (at < v.out.size()) {
        size_t end = v.out.find('\n', at);
        if (end == std::string::npos) end = v.out.size();
        const std::string w = trim(v.out.substr(at, end - at));
        at = end + 1;
        // The summary line ("OK", "5 Warnings (all minor)") is not a warning.
        if (w.empty() || w == "OK" || (std::isdigit(uint8_t(w[0])) && w.find(" Warning") != std::string::npos))
          continue;
        const bool ok = allowedWarning(w, back.get());
        EXPECT_TRUE(ok) << "exiftool -validate: " << w;
      }
    }
  }
}

namespace {
// The main image's first DQT, found by walking the header segments.
size_t firstDqt(const Bytes& j) {
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    if (j[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    if (j[i + 1] == 0xDB) return i;
    i += 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
  }
  return j.size();
}
}  // namespace

// Blocks of the writer put into cjpeg files whose headers differ: the JFIF
// APP0 alone, and an EXIF block with a thumbnail that exiftool wrote.
TEST_F(Peers, PeersReadInsertedBlocks) {
  const fs::path withExif = dir_ / "tool.jpg";
  writeFile(withExif, base_);
  ASSERT_EQ(run("exiftool -q -overwrite_original -Make=Tool -Model=T1 -DateTimeOriginal='2020:01:02 03:04:05' "
                "'-ThumbnailImage<=" + (dir_ / "thumb.jpg").string() + "' " + withExif.string()).status, 0);
  const std::vector<Bytes> targets = {base_, readFile(withExif)};
  Model m;
  const Bytes app1 = exifSegment(readFile(fs::path(kSamples) / "sample1.jpg"));
  ASSERT_EQ(readModel(intoBase(app1), m), 0);
  Bytes fpxr(70000);
  for (size_t i = 0; i < fpxr.size(); ++i) fpxr[i] = uint8_t(i * 3);
  for (size_t t = 0; t < targets.size(); ++t) {
    for (int variant = 0; variant < 2; ++variant) {
      SCOPED_TRACE("target " + std::to_string(t) + (variant ? " with FPXR" : ""));
      Block b = makeBlock(m.get(), &thumb_, variant ? &fpxr : nullptr);
      ASSERT_EQ(b.result, 0);
      MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
      MStreamWrite(s, targets[t].data(), int32_t(targets[t].size()));
      ASSERT_EQ(MeAddExifToJpegFile(s, b.bytes.data(), int32_t(b.bytes.size())), 0);
      Bytes out(MStreamGetSize(s));
      MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
      MStreamRead(s, out.data(), int32_t(out.size()));
      MStreamClose(s);
      EXPECT_EQ(Bytes(out.begin() + long(firstDqt(out)), out.end()),
                Bytes(targets[t].begin() + long(firstDqt(targets[t])), targets[t].end()));
      const fs::path file = dir_ / "inserted.jpg";
      writeFile(file, out);
      std::string err;
      const CmdResult e = run("exiv2 -pa " + file.string(), &err);
      EXPECT_EQ(e.status, 0);
      EXPECT_EQ(err, "");
      const auto tool = exiftoolTags(file);
      std::map<std::string, std::string> got;
      for (const ToolTag& x : tool) got[x.group + ":" + std::to_string(x.id)] = x.val;
      EXPECT_EQ(got["ExifIFD:" + std::to_string(0xA002)], "24");
      EXPECT_EQ(got["ExifIFD:" + std::to_string(0xA003)], "16");
      EXPECT_EQ(got["IFD0:271"], m->make);
      EXPECT_EQ(got["IFD1:514"], std::to_string(thumb_.size()));
      const CmdResult th = run("exiftool -b -ThumbnailImage " + file.string());
      EXPECT_EQ(Bytes(th.out.begin(), th.out.end()), thumb_);
      const CmdResult v = run("exiftool -validate -error -a -s -s -s " + file.string());
      EXPECT_EQ(v.out.find("Error"), std::string::npos) << v.out;
      if (variant) {
        const CmdResult f = run("exiftool -a -s -s -s -FlashPix:all " + file.string());
        EXPECT_EQ(f.status, 0);
      }
    }
  }
}

namespace {
bool isMakerGroup(const std::string& g) {
  return !ifdOfGroup(g) && g != "MakerNote" && g != "Image2" && g != "Image3" && g != "SubImage1" &&
         g != "SubImage2";
}
struct MakerView {
  std::vector<std::string> values;  // the decoded maker-note tags
  std::string bytes;                // the MakerNote entry's value
  long offset = -1;                 // where exiv2 found it
};
MakerView makerView(const fs::path& f) {
  MakerView v;
  for (const PeerTag& t : exiv2Tags(f)) {
    if (t.group == "Photo" && t.tag == 0x927c) v.bytes = t.value;
    if (t.group == "MakerNote" && t.tag == 1) v.offset = std::stol(t.value);
    if (isMakerGroup(t.group))
      v.values.push_back(t.group + " " + std::to_string(t.tag) + " " + t.type + " " + std::to_string(t.count) + " " +
                         t.value);
  }
  return v;
}
}  // namespace

// Camera maker notes that hold offsets from the TIFF header: rewritten, a
// note that can keep its offset reads as before; one that cannot moves with
// an OffsetSchema entry of new minus old offset (neither peer follows that
// entry, so its value and the note's bytes are checked). Big-endian sources
// are left out of the first check: the writer writes little-endian TIFF, and
// some notes (Pentax's) are read in the TIFF's byte order.
TEST_F(Peers, MakerNotesSurviveARewrite) {
  std::vector<std::pair<std::string, Bytes>> sources;
  for (const fs::path& p : samples()) sources.push_back({p.filename().string(), exifSegment(readFile(p))});
  // A camera file made with exiftool: a sample's tags, maker note included,
  // copied into the cjpeg file, which exiftool lays out afresh.
  const fs::path made = dir_ / "made.jpg";
  for (auto& [name, app1] : std::vector<std::pair<std::string, Bytes>>(sources)) {
    if (app1.size() < 20 || app1[10] != 'I') continue;
    writeFile(dir_ / "mk-src.jpg", intoBase(app1));
    if (makerView(dir_ / "mk-src.jpg").values.size() < 20) continue;
    writeFile(made, base_);
    ASSERT_EQ(run("exiftool -q -overwrite_original -tagsFromFile " + (dir_ / "mk-src.jpg").string() + " -exif:all " +
                  made.string()).status, 0);
    sources.push_back({"exiftool copy of " + name, exifSegment(readFile(made))});
    break;
  }
  int kept = 0, moved = 0;
  for (auto& [name, app1] : sources) {
    if (app1.size() < 20) continue;
    SCOPED_TRACE(name);
    const Bytes original = intoBase(app1);
    Model m;
    if (readModel(original, m) != 0 || m->counts[findTag(37500)->slot] <= 4) continue;
    writeFile(dir_ / "mk-old.jpg", original);
    const MakerView before = makerView(dir_ / "mk-old.jpg");
    if (before.values.empty()) continue;
    // This sample's Olympus note claims 134 bytes but points at
    // sub-directories behind them, which are not part of the tag's value.
    const bool shortNote = name.rfind("2010-09-02-08-43-02", 0) == 0;
    const bool littleEndian = app1[10] == 'I' && !shortNote;
    for (int variant = 0; variant < 2; ++variant) {
      // Variant 1 grows IFD0 so that the note cannot stay at its offset.
      if (variant) {
        const std::string big(3000, 'x');
        ASSERT_EQ(MeSetExifFieldData(m.get(), 270, big.c_str(), int32_t(big.size() + 1)), 0);
      }
      const Block b = makeBlock(m.get(), &thumb_);
      ASSERT_EQ(b.result, 0);
      const fs::path file = dir_ / "mk-new.jpg";
      writeFile(file, intoBase(b.bytes));
      const MakerView after = makerView(file);
      EXPECT_EQ(after.bytes, before.bytes);
      const CmdResult schema = run("exiftool -s -s -s -n -OffsetSchema " + file.string());
      if (variant == 0) {
        EXPECT_EQ(after.offset, before.offset);
        EXPECT_EQ(trim(schema.out), "");
        if (littleEndian) {
          // Every value read before reads the same; a peer may read more
          // where the source's APP1 cut a note's sub-directories short.
          std::multiset<std::string> have(after.values.begin(), after.values.end());
          for (const std::string& v : before.values) {
            const auto it = have.find(v);
            EXPECT_TRUE(it != have.end()) << v.substr(0, 200);
            if (it != have.end()) have.erase(it);
          }
          ++kept;
        }
      } else {
        EXPECT_GT(after.offset, before.offset);
        EXPECT_EQ(trim(schema.out), std::to_string(after.offset - before.offset));
        ++moved;
      }
    }
  }
  EXPECT_GE(kept, 3);
  EXPECT_GE(moved, 3);
}
