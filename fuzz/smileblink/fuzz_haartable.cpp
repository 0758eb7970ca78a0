// Model tables from untrusted bytes: the checker must refuse anything that
// would make the loader or the evaluation read outside the table or the bound
// integral; what it accepts is loaded, bound and evaluated at every window
// position of a patch made from the same bytes, with every runner.
#include <cstdint>
#include <cstring>
#include <vector>

#include "smileblink/haarlike.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<MInt32> table((size + 3) / 4 + 1, 0);
  if (size) std::memcpy(table.data(), data, size);
  if (DUSKA_ryCheckHaarTable(table.data(), size) == 0) return 0;
  const MMemContext ctx = 0;
  DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), 5, ctx);
  if (!c) return 0;
  const MInt32 w = c->width + 3, h = c->height + 2;
  DUSKA_qryImage* sum = DUSKA_qryCreateImage(64, h + 3, DUSKA_DEPTH_16S, 1, ctx);
  DUSKA_qryImage* sq = DUSKA_qryCreateImage(w + 1, h + 1, DUSKA_DEPTH_32S, 1, ctx);
  std::vector<MUInt8> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); i++) px[i] = size ? data[(i * 131) % size] : 0;
  if (sum && sq) {
    DUSKA_ryBindHaarCascade(c, sum, sq);
    for (int halved = 0; halved < 2; halved++) {
      auto f = halved ? DUSKA_IntegralImage_8u16u_32s_C1R_Compress : DUSKA_IntegralImage_8u16u_32s_C1R;
      f(px.data(), w, reinterpret_cast<MUInt16*>(sum->imageData), sum->widthStep,
        reinterpret_cast<MInt32*>(sq->imageData), sq->widthStep, w, h);
      for (MInt32 y = 0; y + c->height <= h; y++)
        for (MInt32 x = 0; x + c->width <= w; x++) {
          MInt64 margin = 0;
          MInt32 nrm = 1000;
          DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, x, y, &margin, 0, &nrm);
          DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(c, x, y, &margin, 1, &nrm);
          DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(c, x, y, &margin, 2, &nrm);
          DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(c, x, y, &margin, 1, nrm);
        }
    }
  }
  DUSKA_qryReleaseImage(&sum, ctx);
  DUSKA_qryReleaseImage(&sq, ctx);
  DUSKA_qryFree(&c, ctx);
  return 0;
}
