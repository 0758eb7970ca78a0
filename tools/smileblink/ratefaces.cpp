// Rates the faces of real-photo fixtures with the blink and smile engines
// (smile parameters {12, 1, 1}, as the burst engine uses them) and prints,
// one line per face: fixture, face index, orientation, blink value and eye
// rectangle, smile value and mouth rectangle, then the areas searched (first
// and second eye area, front mouth area; x y w h) and the centre the turned
// crops turn about.
//
//   zk_smileblink_ratefaces FIXTURE...
#include <cstdio>

#include "smileblink/blinkdetail.h"
#include "smileblink/smiledetail.h"
#include "tools/smileblink/photofixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE...\n", argv[0]);
    return 2;
  }
  RIVU_ENGINE* smile = nullptr;
  WEPA_ENGINE* blink = nullptr;
  const RIVU_InitParam p{12, 1, 1};
  if (RIVU_InitSmileEngine(0, &smile, &p) != 0 || WEPA_InitBlinkEngine(0, &blink) != 0) return 1;
  int rc = 0;
  for (int a = 1; a < argc; a++) {
    PhotoFixture fx;
    if (!fx.read(argv[a])) {
      std::fprintf(stderr, "%s: not a fixture\n", argv[a]);
      rc = 1;
      continue;
    }
    const DUSKA_FACEINPUT in{fx.faces.data(), fx.orient.data(), MInt32(fx.faces.size())};
    DUSKA_DETECTRESULT eyes{}, mouths{};
    if (WEPA_BlinkDetect(blink, &fx.img, &in, &eyes, nullptr, nullptr) != 0 ||
        RIVU_SmileDetect_STATICIMG(smile, &fx.img, &in, &mouths, nullptr, nullptr) != 0) {
      rc = 1;
      continue;
    }
    for (MInt32 i = 0; i < in.count; i++) {
      MInt32 e1[4], e2[4], centre[2], m[4], mc[2];
      WEPA_ryEyeAreas(fx.faces[i], fx.orient[i], e1, e2, centre);
      const __tag_rect& f = fx.faces[i];
      if (fx.orient[i] <= 4)
        RIVU_GetCandidateSmileArea(f.left, f.top, f.right, f.bottom, m, fx.orient[i], 0, fx.width, fx.height);
      else
        RIVU_GetCandidateSmileArea_Rotation(f.left, f.top, f.right, f.bottom, mc, m, fx.orient[i], 0,
                                            fx.width, fx.height);
      const __tag_rect& er = eyes.rects[i];
      const __tag_rect& mr = mouths.rects[i];
      std::printf("%s %d %d blink %d %d %d %d %d smile %d %d %d %d %d areas %d %d %d %d %d %d %d %d %d %d %d %d centre %d %d\n",
                  argv[a], i, fx.orient[i], eyes.values[i], er.left, er.top, er.right, er.bottom,
                  mouths.values[i], mr.left, mr.top, mr.right, mr.bottom, e1[0], e1[1], e1[2], e1[3],
                  e2[0], e2[1], e2[2], e2[3], m[0], m[1], m[2], m[3], centre[0], centre[1]);
    }
  }
  WEPA_UninitBlinkEngine(blink);
  RIVU_UninitSmileEngine(smile);
  return rc;
}
