// The compiled-in model tables: sound by the checkers, loadable and
// preparable, and, with the detector's arena, inside one 10 MiB pool.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "facedetect/face_models.h"
#include "fd_util.h"

namespace {

struct Table {
  const MInt32* words;
  MUInt32 size;
  int parent;  // index of the parent in the same list, -1 for none
};

const Table kLut[5] = {{ryFaceModelTable, ryFaceModelTable_size, -1},
                       {ryFaceModelTableyaw60, ryFaceModelTableyaw60_size, -1},
                       {ryFaceModelTableyawn60, ryFaceModelTableyawn60_size, 1},
                       {ryFaceModelTableRoll30, ryFaceModelTableRoll30_size, -1},
                       {ryFaceModelTableRolln30, ryFaceModelTableRolln30_size, 3}};
const Table kSparse[5] = {{ryFaceSparseModelTable, ryFaceSparseModelTable_size, -1},
                          {ryFaceSparseModelTableyaw60, ryFaceSparseModelTableyaw60_size, -1},
                          {ryFaceSparseModelTableyawn60, ryFaceSparseModelTableyawn60_size, 1},
                          {ryFaceSparseModelTableRoll30, ryFaceSparseModelTableRoll30_size, -1},
                          {ryFaceSparseModelTableRolln30, ryFaceSparseModelTableRolln30_size, 3}};

TEST(FdModels, ShippedTablesAreSound) {
  for (const Table& t : kLut) {
    const Table* p = t.parent >= 0 ? &kLut[t.parent] : nullptr;
    EXPECT_EQ(fpry_CheckLUTHidTable(t.words, t.size, p ? p->words : nullptr, p ? p->size : 0), 1);
    EXPECT_EQ(MUInt32(t.words[0]), t.size);
  }
  for (const Table& t : kSparse) {
    const Table* p = t.parent >= 0 ? &kSparse[t.parent] : nullptr;
    EXPECT_EQ(fpry_CheckLUTHidSparseTable(t.words, t.size, p ? p->words : nullptr, p ? p->size : 0), 1);
  }
  // The frontal and yaw tables converted from haarcascade_frontalface_alt.xml
  // (22 stages) and haarcascade_profileface.xml (26); the roll table trained
  // in the format's roll shape (13).
  EXPECT_EQ(ryFaceModelTable[1], 22);
  EXPECT_EQ(ryFaceModelTableyaw60[1], 26);
  EXPECT_EQ(ryFaceModelTableRoll30[1], 13);
}

// The detector's arena for a working side of 600 and the ten tables loaded
// and prepared over it fit one 10 MiB pool with 1 MiB to spare.
TEST(FdModels, TenTablesBesideTheArenaIn10MiB) {
  const MInt32* lut[5], *sparse[5];
  for (int i = 0; i < 5; i++) lut[i] = kLut[i].words, sparse[i] = kSparse[i].words;
  EXPECT_GE(poolLeftBesideArena(lut, sparse), MUInt64(1) << 20);
}

// The smile and blink engines look for eyes and mouths where the detector's
// box puts them, so their tables hold only behind the face tables whose
// boxes they were trained and measured on: a trained frontal table that
// framed faces 3 % of their width higher once halved the open-eyed faces
// rated open. Changing any face table means rating the held-out faces
// through the new detector again (README, "Smile and blink tables") and
// recording the new digest here.
TEST(FdModels, SmileAndBlinkTablesWereMeasuredBehindTheseTables) {
  MUInt64 h = 14695981039346656037ull;  // FNV-1a over the tables' words
  auto add = [&h](const MInt32* w, MUInt32 bytes) {
    for (MUInt32 i = 0; i < bytes / 4; i++)
      for (int b = 0; b < 4; b++) h = (h ^ ((MUInt32(w[i]) >> (8 * b)) & 0xFF)) * 1099511628211ull;
  };
  for (const Table& t : kLut) add(t.words, t.size);
  for (const Table& t : kSparse) add(t.words, t.size);
  const char* src = std::getenv("ZK_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/tools/smileblink/tables/face_tables_digest.txt");
  std::string line, recorded;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') recorded = line;
  char mine[17];
  std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(recorded, mine) << "the face tables changed since the smile and blink tables were rated behind them";
}

}  // namespace
