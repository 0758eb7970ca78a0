// Reading the labelled face sets, splitting them, decoding their JPEGs and
// finding their faces with the project's detector.
#include "tools/smileblink/trainsets.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>

#include "engine/FaceSkin.h"
#include "facedetect/facedetect.h"
#include "platform/mem.h"
#include "tools/common/args.h"

namespace zksb {

// The view borrows the planes: its pointers are valid only while this Image lives and its vectors
// are not resized. Chroma rows are rounded up, so a width of 5 has a chroma pitch of 3, the same
// rounding decodeJpeg and padded use when they size the planes.
ORTL_OFFSCREEN Image::view() {
  ORTL_OFFSCREEN o{};
  o.format = ORTL_PAF_I420;
  o.width = w;
  o.height = h;
  o.planes[0] = y.data();
  o.planes[1] = u.data();
  o.planes[2] = v.data();
  o.pitch[0] = w;
  o.pitch[1] = o.pitch[2] = (w + 1) / 2;
  return o;
}

// Reads the whole file into memory, takes the size and sampling from the header, decodes to planes
// at the file's own sampling, then brings these to the 4:2:0 layout of Image. A file that cannot
// be opened gives no bytes and so returns false. *out is already resized before the pixels are
// decoded, so its content counts only when the result is true.
bool decodeJpeg(const std::string& path, Image* out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), {});
  if (bytes.empty()) return false;
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int w = 0, h = 0, sub = 0, space = 0;
  bool ok = tjDecompressHeader3(tj, bytes.data(), (unsigned long)bytes.size(), &w, &h, &sub, &space) == 0;
  if (ok) {
    out->w = w;
    out->h = h;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out->y.assign(size_t(w) * size_t(h), 0);
    // 128 is neutral chroma: a grey file skips the chroma step below and keeps these values, which
    // makes it a colourless 4:2:0 image.
    out->u.assign(size_t(cw) * size_t(ch), 128);
    out->v.assign(size_t(cw) * size_t(ch), 128);
    // The planes come as wide and high as the file's sampling needs (an odd
    // width of 4:2:0 gives an even luma plane): decode into those, keep w x h.
    const int yw = tjPlaneWidth(0, w, sub), yh = tjPlaneHeight(0, h, sub);
    std::vector<unsigned char> py(size_t(yw) * size_t(yh));
    const bool grey = sub == TJSAMP_GRAY;
    // A grey file has no chroma planes to measure, so it gets one-byte placeholders here and null
    // plane pointers below.
    const int pw = grey ? 1 : tjPlaneWidth(1, w, sub), ph = grey ? 1 : tjPlaneHeight(1, h, sub);
    std::vector<unsigned char> pu(size_t(pw) * size_t(ph)), pv(pu.size());
    unsigned char* planes[3] = {py.data(), grey ? nullptr : pu.data(), grey ? nullptr : pv.data()};
    int strides[3] = {yw, grey ? 0 : pw, grey ? 0 : pw};
    ok = tjDecompressToYUVPlanes(tj, bytes.data(), (unsigned long)bytes.size(), planes, w, strides, h, 0) == 0;
    // Copied row by row because the decoded stride yw can be larger than w.
    for (int y = 0; ok && y < h; y++)
      std::copy(py.begin() + ptrdiff_t(y) * yw, py.begin() + ptrdiff_t(y) * yw + w, out->y.begin() + ptrdiff_t(y) * w);
    if (ok && !grey) {
      // Chroma brought to 4:2:0 by averaging.
      const int sx = (w + pw - 1) / pw, sy = (h + ph - 1) / ph;  // 1 or 2 per axis
      for (int y = 0; ok && y < ch; y++)
        for (int x = 0; x < cw; x++) {
          int su = 0, sv = 0, n = 0;
          for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++) {
              // Each output sample averages the four luma positions it covers, mapped to the
              // file's chroma grid. With w = 5 and full chroma, pw = 5 and sx = 1: output column 2
              // wants columns 4 and 5, and the clamp turns 5 into 4. With halved chroma, pw = 3
              // and sx = 2: both taps land on column 2, so the sample is simply copied.
              const int X = std::min((2 * x + dx) / sx, pw - 1), Y = std::min((2 * y + dy) / sy, ph - 1);
              su += pu[size_t(Y) * size_t(pw) + size_t(X)];
              sv += pv[size_t(Y) * size_t(pw) + size_t(X)];
              n++;
            }
          // n is 4 here, and adding n / 2 rounds to nearest: a sum of 510 gives 512 / 4 = 128.
          out->u[size_t(y) * size_t(cw) + size_t(x)] = uint8_t((su + n / 2) / n);
          out->v[size_t(y) * size_t(cw) + size_t(x)] = uint8_t((sv + n / 2) / n);
        }
    }
  }
  tjDestroy(tj);
  return ok;
}

// Adds pad pixels on every side by repeating the nearest edge pixel. The input must be at least 1
// x 1, or the clamps would have an upper bound below the lower one. Chroma moves by pad / 2, so an
// even pad keeps it aligned with the luma: a pad of 32 shifts the chroma by 16 samples.
Image padded(const Image& in, int pad) {
  Image o;
  o.w = in.w + 2 * pad;
  o.h = in.h + 2 * pad;
  o.y.resize(size_t(o.w) * size_t(o.h));
  for (int y = 0; y < o.h; y++)
    for (int x = 0; x < o.w; x++) {
      const int sx = std::clamp(x - pad, 0, in.w - 1), sy = std::clamp(y - pad, 0, in.h - 1);
      o.y[size_t(y) * size_t(o.w) + size_t(x)] = in.y[size_t(sy) * size_t(in.w) + size_t(sx)];
    }
  const int cw = (o.w + 1) / 2, ch = (o.h + 1) / 2, icw = (in.w + 1) / 2, ich = (in.h + 1) / 2;
  o.u.resize(size_t(cw) * size_t(ch));
  o.v.resize(o.u.size());
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      const int sx = std::clamp(x - pad / 2, 0, icw - 1), sy = std::clamp(y - pad / 2, 0, ich - 1);
      o.u[size_t(y) * size_t(cw) + size_t(x)] = in.u[size_t(sy) * size_t(icw) + size_t(sx)];
      o.v[size_t(y) * size_t(cw) + size_t(x)] = in.v[size_t(sy) * size_t(icw) + size_t(sx)];
    }
  return o;
}

namespace {

// Xor, then multiply, wrapping modulo 2^64. The value orders the items in splitItems, so changing
// a constant would reshuffle the splits; std::hash would not do, as its values may differ between
// libraries. Reading unsigned chars keeps bytes above 127 from being sign-extended.
uint64_t fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Splits on whitespace, so a name in a list cannot hold a space. A file that cannot be opened
// gives no rows, just like an empty one.
std::vector<std::vector<std::string>> rows(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::vector<std::string> r;
    std::string w;
    while (s >> w) r.push_back(w);
    if (!r.empty()) out.push_back(r);
  }
  return out;
}

// Fields from..from+n-1 of a row as finite numbers; false when the row is
// shorter or one of them does not read whole.
bool numbers(const std::vector<std::string>& r, size_t from, size_t n, double* out) {
  // The length is checked before any field is read. On a field that fails later, the earlier
  // entries of out are already written.
  if (r.size() < from + n) return false;
  for (size_t k = 0; k < n; k++) {
    const std::optional<double> v = zkargs::finiteNumber(r[from + k]);
    if (!v) return false;
    out[k] = *v;
  }
  return true;
}

// *out changes only on success, and a row too short for the field counts as a failure.
bool integer(const std::vector<std::string>& r, size_t at, int* out) {
  const std::optional<long long> v = r.size() > at ? zkargs::wholeNumber(r[at], INT_MIN, INT_MAX) : std::nullopt;
  if (v) *out = int(*v);
  return bool(v);
}

// A list's rows that are too short or hold a field that is no number are
// skipped, as a short row always was; the count goes to stderr so that a
// damaged list shows, rather than throwing out of the tool.
void reportSkipped(const std::string& path, size_t skipped) {
  if (skipped) std::fprintf(stderr, "%s: rows skipped as malformed: %zu\n", path.c_str(), skipped);
}

// The duplicate pairs the sets' notes list: one item each.
const std::map<std::string, std::string> kSameItem = {
    {"negatives/3535.jpg", "negatives/1637.jpg"}, {"negatives/7798.jpg", "negatives/334.jpg"},
    {"file2086.jpg", "file0216.jpg"}, {"file0473.jpg", "file0222.jpg"}, {"file2023.jpg", "file0375.jpg"},
    {"file1941.jpg", "file0604.jpg"}, {"file1717.jpg", "file0958.jpg"}, {"file2128.jpg", "file1207.jpg"},
    {"file1650.jpg", "file1492.jpg"}, {"file1569.jpg", "file1498.jpg"}, {"file3072.jpg", "file2189.jpg"},
    {"file2677.jpg", "file2223.jpg"}, {"file3672.jpg", "file2806.jpg"}, {"file3752.jpg", "file3371.jpg"},
    {"file3763.jpg", "file3728.jpg"}, {"file3984.jpg", "file3983.jpg"},
};

// One lookup is enough because no name on the right of kSameItem is also a key; a new pair must
// keep that, or its files would fall into two items.
std::string itemOf(const std::string& file) {
  const auto it = kSameItem.find(file);
  return it == kSameItem.end() ? file : it->second;
}

}  // namespace

// Gives every file of an item the same split, so duplicates never straddle training and held-out
// data. Items are taken in the order of their salted hash, which does not depend on the order of
// the files, so the same list and salt always give the same result.
std::vector<Split> splitItems(const std::vector<std::string>& itemOfFile, const std::string& salt) {
  std::map<std::string, std::vector<size_t>> files;
  for (size_t i = 0; i < itemOfFile.size(); i++) files[itemOfFile[i]].push_back(i);
  std::vector<std::pair<uint64_t, std::string>> order;
  // The name beside the hash settles the order if two hashes are equal.
  for (const auto& kv : files) order.push_back({fnv(salt + "/" + kv.first), kv.first});
  std::sort(order.begin(), order.end());
  const size_t nItems = order.size(), nFiles = itemOfFile.size();
  std::vector<Split> out(nFiles, kTrain);
  size_t items = 0, held = 0, valid = 0;
  for (const auto& o : order) {
    const std::vector<size_t>& f = files[o.second];
    Split s = kTrain;
    // Items are held out until they make up a fifth of the items and also a fifth of the files;
    // then validation fills to a tenth of the files, and the rest trains. Ten single-file items
    // give 2 held out, 1 validation and 7 training. Items are never divided, so a large one can
    // overshoot its share.
    if (5 * items < nItems || 5 * held < nFiles) {
      s = kHeldOut;
      held += f.size();
    } else if (10 * valid < nFiles) {
      s = kValid;
      valid += f.size();
    }
    items++;
    for (size_t i : f) out[i] = s;
  }
  return out;
}

std::vector<FaceItem> listFaces(const std::string& dataDir) {
  std::vector<FaceItem> out;
  std::map<std::string, std::vector<double>> boxes;
  const std::string boxList = dataDir + "/smilesmiled/smile_boxes.txt";
  size_t skipped = 0;
  for (const auto& r : rows(boxList)) {
    double b[4];
    // A name listed twice keeps its last box.
    if (numbers(r, 2, 4, b)) boxes[r[0]] = {b[0], b[1], b[2], b[3]};
    else skipped++;
  }
  reportSkipped(boxList, skipped);
  // SMILEsmileD's crops are tight on the face: they are used inside a
  // border, as a face in a frame has surroundings.
  constexpr int kPad = 32;
  std::vector<std::string> items;
  const std::string smileList = dataDir + "/smilesmiled/labels.txt";
  skipped = 0;
  for (const auto& r : rows(smileList)) {
    FaceItem f;
    if (!integer(r, 1, &f.smile)) {
      skipped++;
      continue;
    }
    f.set = "smilesmiled";
    f.file = r[0];
    f.pad = kPad;
    const auto b = boxes.find(r[0]);
    if (b != boxes.end()) {
      f.hasMouth = true;
      // Only the corner moves with the border: a box at x = 10 lies at x = 42 in the padded photo,
      // its size unchanged.
      f.mouth[0] = b->second[0] + kPad;
      f.mouth[1] = b->second[1] + kPad;
      f.mouth[2] = b->second[2];
      f.mouth[3] = b->second[3];
    }
    // items and out grow together, and skipped rows enter neither, so ss[i] belongs to out[i].
    items.push_back(itemOf(f.file));
    out.push_back(f);
  }
  reportSkipped(smileList, skipped);
  const std::vector<Split> ss = splitItems(items, "smilesmiled");
  for (size_t i = 0; i < out.size(); i++) out[i].split = ss[i];
  // Where the second set starts in out. Its items are counted from zero again, hence the i - genki
  // below.
  const size_t genki = out.size();
  items.clear();
  const std::string genkiList = dataDir + "/genki4k/labels.txt";
  skipped = 0;
  for (const auto& r : rows(genkiList)) {
    FaceItem f;
    double pose[3];
    if (!integer(r, 1, &f.smile) || !numbers(r, 2, 3, pose)) {
      skipped++;
      continue;
    }
    f.set = "genki4k";
    f.file = "files/" + r[0];
    f.yaw = pose[0];
    f.pitch = pose[1];
    f.roll = pose[2];
    // The name goes in without the "files/" prefix, as kSameItem writes its names.
    items.push_back(itemOf(r[0]));
    out.push_back(f);
  }
  reportSkipped(genkiList, skipped);
  const std::vector<Split> gs = splitItems(items, "genki4k");
  for (size_t i = genki; i < out.size(); i++) out[i].split = gs[i - genki];
  return out;
}

std::vector<EyeItem> listEyes(const std::string& dataDir) {
  std::vector<EyeItem> out;
  std::vector<std::string> groups;
  const std::string eyeList = dataDir + "/cew/labels.txt";
  size_t skipped = 0;
  for (const auto& r : rows(eyeList)) {
    EyeItem e;
    // The length test also guards the reads of r[2] and r[3] below; r[2][0] exists because rows
    // yields no empty field.
    if (r.size() < 4 || !integer(r, 1, &e.open)) {
      skipped++;
      continue;
    }
    e.file = r[0];
    e.side = r[2][0];
    e.group = r[3];
    // A group is split whole, but its open and closed eyes are separate items and may land in
    // different splits.
    groups.push_back((e.open ? "open/" : "closed/") + e.group);
    out.push_back(e);
  }
  reportSkipped(eyeList, skipped);
  const std::vector<Split> s = splitItems(groups, "cew");
  for (size_t i = 0; i < out.size(); i++) out[i].split = s[i];
  return out;
}

// An engine that fails to start or to detect gives an empty list, the same as a photo without
// faces.
std::vector<DetectedFace> detectFaces(Image& image) {
  constexpr MUInt32 kPool = 10u << 20;
  std::vector<MUInt8> pool(kPool);
  // The context works inside pool, so pool must outlive it; it is destroyed below before the
  // vector goes.
  const MMemContext ctx = MMemMgrCreate(pool.data(), kPool);
  NUV_ENGINE h = nullptr;
  std::vector<DetectedFace> out;
  if (NUV_InitialFaceEngine(ctx, &h, 8, 30, 10) == 0) {
    ORTL_OFFSCREEN view = image.view();
    MRECT rects[10];
    MInt32 orient[10];
    NUV_FACERES r{rects, 0, orient};
    if (NUV_StillImageFaceDetection(ctx, h, &view, &r, nullptr, nullptr) == 0) {
      // The count is capped at the length of rects and orient, so the loop cannot read past them.
      for (MInt32 i = 0; i < std::min<MInt32>(r.count, 10); i++) {
        // The front end keeps the detector's rectangle, clamped to the
        // frame, as the engine's face; the engine hands it on with right and
        // bottom one less.
        VELBRO_FACE face{};
        face.left = std::clamp<MInt32>(rects[i].left, 0, image.w);
        face.top = std::clamp<MInt32>(rects[i].top, 0, image.h);
        face.right = std::clamp<MInt32>(rects[i].right, 0, image.w);
        face.bottom = std::clamp<MInt32>(rects[i].bottom, 0, image.h);
        face.orient = orient[i];
        MRECT d;
        // A face whose rectangle cannot be converted is dropped, so the list may be shorter than
        // r.count.
        if (VELBRO_FaceToDetectorRect(&face, image.w, image.h, &d)) out.push_back({d, orient[i]});
      }
    }
    // The engine is released while its memory context still exists; the context goes last, also
    // when the start failed.
    NUV_UninitialFaceEngine(ctx, h);
  }
  MMemMgrDestroy(ctx);
  return out;
}

}  // namespace zksb
