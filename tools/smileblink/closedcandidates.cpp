// Ranks the faces of SMILEsmileD and GENKI-4K by how closed their eyes look,
// to find the closed-eyed faces to check by eye:
//   zk_smileblink_closedcand PATCHDIR OUT [--threads N]
// PATCHDIR is cut with the closed-eye faces found so far (--closed of
// zk_smileblink_cut). A one-stage classifier is boosted on the eyes of those
// faces (training split) against the eyes of open-eyed faces with landmarks,
// both as the blink scan frames a closed eye, then run over every face's two
// eye patches near the eye (the landmark, or where eyes usually lie in the
// box); a face scores the lower of its two eyes' best sums. CEW's patches
// are not used: they come from other photos than the faces (its closed eyes
// from the web, its open eyes from LFW), and a classifier of them alone
// ranks the faces' closed eyes no better than chance. OUT lists every face,
// most closed-looking first: INDEX SCORE SET/FILE.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/args.h"
#include "tools/common/written.h"
#include "tools/smileblink/trainwindows.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " PATCHDIR OUT [--threads N]\n";
    return 2;
  }
  int threads = 8;
  zkargs::Options args(argc, argv, 3);
  while (args.next())
    if (args.is("--threads")) args.threads(&threads);
    else args.unknown();
  if (args.failed()) return 2;
  zksb::TrainData d;
  std::string error;
  if (!d.load(argv[1], &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  const zksb::HaarFamily family(24, 17, true);
  auto faceEyes = [&](zksb::Role role, zksb::Split split, int open) {
    auto w = std::make_unique<zksb::RoleWindows>(d, role, zksb::kPositive, split);
    w->restrict([&](const zksb::RoleWindows::Unit& u, const zksb::Patch& p) {
      if (u.list != 0) return false;
      const zksb::FaceInfo& f = d.faces[size_t(p.hdr.face)];
      return f.eyesOpen == open && (open == 0 || f.eyeSource == "cv");
    });
    return w;
  };
  auto closed = faceEyes(zksb::Role::Closed, zksb::kTrain, 0), vclosed = faceEyes(zksb::Role::Closed, zksb::kValid, 0);
  auto open = faceEyes(zksb::Role::ClosedPre, zksb::kTrain, 1), vopen = faceEyes(zksb::Role::ClosedPre, zksb::kValid, 1);
  zkboost::Options o;
  o.stageSizes = {60};
  o.hitRate = 0.95;
  o.negativesPerUnit = 0;
  o.poolSize = 16000;
  o.seed = 5;
  o.threads = threads;
  zkboost::Cascade c;
  if (!zkboost::train(family,
                      [&](int) { return zkboost::StageSources{closed.get(), open.get(), vclosed.get(), vopen.get()}; },
                      o, &c, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cerr << "validation: closed eyes kept " << c.stages[0].stats.hitRate << ", open eyes kept "
            << c.stages[0].stats.falseAccept << "\n";
  // The faces' eye patches (the box's own cut), every window near the eye.
  std::vector<double> best(d.faces.size() * 2, -1e300);
  std::vector<const zksb::Patch*> patches;
  for (const zksb::Patch& p : d.eye)
    if (p.hdr.cut == zksb::kCutBox) patches.push_back(&p);
  zkboost::parallelFor(patches.size(), threads, [&](size_t b, size_t e) {
    std::vector<uint8_t> px, w(family.windowBytes());
    for (size_t i = b; i < e; i++) {
      const zksb::Patch& p = *patches[i];
      const zksb::FaceInfo& f = d.faces[size_t(p.hdr.face)];
      const double bw = f.box.right - f.box.left + 1, bh = f.box.bottom - f.box.top + 1;
      const bool known = f.eyeSource != "none";
      const int k = p.hdr.kind;  // 0 first eye, 1 second
      const double ex = known ? f.eye[2 * k] : f.box.left + (k ? d.eyeRX : d.eyeLX) * bw;
      const double ey = known ? f.eye[2 * k + 1] : f.box.top + d.eyeY * bh;
      const double gap = known ? std::hypot(f.eye[2] - f.eye[0], f.eye[3] - f.eye[1]) : d.eyeGap * bw;
      double u, v;
      zksb::photoToPatch(p.hdr, ex, ey, &u, &v);
      const double target = 0.6 * gap * p.hdr.w / p.hdr.area[2];
      const double reach = known ? 0.15 : 0.6;
      double top = -1e300;
      for (int s = 0; s < 6; s++) {
        const zksb::ScanScale sc = zksb::eyeScale(s);
        const double ww = 24 * sc.ratio, wh = 17 * sc.ratio;
        if (std::abs(std::log(ww / target) / std::log(1.15)) > (known ? 1.5 : 2.5)) continue;
        zksb::zoomPatch(p, sc, &px);
        zksb::HaarScan scan(24, 17, true, 60, 60);
        scan.load(px.data(), sc.w, sc.w, sc.h);
        for (int y = 0; y < sc.ny; y++)
          for (int x = 0; x < sc.nx; x++) {
            const double uc = (x + 12) * sc.ratio - 0.5, vc = (y + 8.5) * sc.ratio - 0.5;
            if (std::abs(uc - u) > reach * ww || std::abs(vc - v) > reach * 1.3 * wh) continue;
            if (!scan.window(x, y, w.data())) continue;
            top = std::max(top, double(zkboost::stageSum(family, c.stages[0], w.data())));
          }
      }
      best[size_t(p.hdr.face) * 2 + size_t(k)] = top;
    }
  });
  std::vector<std::pair<double, size_t>> order;
  // An eye the scan cannot frame (too near the patch's edge) leaves the
  // other eye to decide.
  for (size_t i = 0; i < d.faces.size(); i++) {
    const double a = best[2 * i], b = best[2 * i + 1];
    const double s = a < -1e299 ? b : b < -1e299 ? a : std::min(a, b);
    order.push_back({-s, i});
  }
  std::sort(order.begin(), order.end());
  std::ofstream out(argv[2], std::ios::trunc);
  for (const auto& q : order)
    out << q.second << " " << -q.first / o.responseScale << " " << d.faces[q.second].set << "/"
        << d.faces[q.second].file << "\n";
  return zkwrite::closed(out, argv[2]) ? 0 : 1;
}
