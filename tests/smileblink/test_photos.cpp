// Real photographs: the astronaut of python3-skimage, upright and turned to
// orientations 2, 3 and 4, is rated eyes open and smiling. The fixtures are
// made by make_photo_fixtures.py from the committed list of true face boxes;
// every other fixture (rescales, rolls, a face that does not smile) is rated
// and reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "smileblink/blink.h"
#include "smileblink/smile.h"
#include "tools/smileblink/photofixture.h"

namespace {

std::string fixtureDir() {
  const char* b = std::getenv("ZK_BINARY_DIR");
  return std::string(b ? b : ".") + "/smileblink-photos/";
}

struct Rating {
  MInt32 blink, smile;
};

Rating rate(const std::string& name) {
  PhotoFixture fx;
  EXPECT_TRUE(fx.read(fixtureDir() + name + ".i420")) << name;
  if (fx.faces.empty()) return {-9, -9};
  RIVU_ENGINE* smile = nullptr;
  WEPA_ENGINE* blink = nullptr;
  const RIVU_InitParam p{12, 1, 1};
  EXPECT_EQ(RIVU_InitSmileEngine(0, &smile, &p), 0);
  EXPECT_EQ(WEPA_InitBlinkEngine(0, &blink), 0);
  const DUSKA_FACEINPUT in{fx.faces.data(), fx.orient.data(), 1};
  DUSKA_DETECTRESULT eyes{}, mouth{};
  EXPECT_EQ(WEPA_BlinkDetect(blink, &fx.img, &in, &eyes, nullptr, nullptr), 0);
  EXPECT_EQ(RIVU_SmileDetect_STATICIMG(smile, &fx.img, &in, &mouth, nullptr, nullptr), 0);
  const Rating r{eyes.values[0], mouth.values[0]};
  WEPA_UninitBlinkEngine(blink);
  RIVU_UninitSmileEngine(smile);
  return r;
}

}  // namespace

TEST(RealPhotos, AstronautUprightAndTurnedOpenAndSmiling) {
  for (const char* name : {"astronaut", "astronaut_mirror", "astronaut_turn2", "astronaut_turn3",
                           "astronaut_turn4"}) {
    const Rating r = rate(name);
    EXPECT_EQ(r.blink, 1) << name;
    EXPECT_EQ(r.smile, 1) << name;
  }
}

TEST(RealPhotos, OtherFixturesAreRated) {
  for (const char* name : {"astronaut_x0.5", "astronaut_x0.75", "astronaut_x1.5", "astronaut_x2",
                           "astronaut_roll5", "astronaut_roll12", "messi5", "messi5_mirror"}) {
    const Rating r = rate(name);
    EXPECT_GE(r.blink, -1) << name;
    EXPECT_LE(r.blink, 1) << name;
    RecordProperty(name, std::to_string(r.blink) + " " + std::to_string(r.smile));
  }
}
