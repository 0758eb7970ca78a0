// Sizes of the detector's fixed memory and the release of its cascades.
// A cascade's shared blocks are reached through stage 0 and freed once each;
// blocks inside the caller's model block are not ours to free.
#include "facedetect/face_base.h"

MInt64 fpry_ArenaCapacity(MInt32 L) {
  const MInt64 L4 = (MInt64(L) + 3) & ~MInt64(3);
  const MInt64 h = (MInt64(L) + 1) >> 1;
  const MInt64 h4 = (h + 3) & ~MInt64(3);
  const MInt64 A = MInt64(L) * L4;
  const MInt64 n = MInt64((L - 21) >> 1) * MInt64((L - 21) >> 1);
  // Integral rows: FD_INTEGRAL_ROW entries of 4 (sqSum) and 2 (sum16) bytes.
  const MInt64 integrals = (MInt64(L) + 3) * FD_INTEGRAL_ROW * 6;
  // Crop, crop integral and the crop's squared integral with their records.
  const MInt64 crop = 14724 + 51 * 204 + 512;
  return 5 * A + integrals + h * h4 + crop + 16 * n;
}

namespace {

bool inModel(const void* p, const void* modelBlock, MInt32 modelBlockSize) {
  if (!modelBlock || modelBlockSize <= 0) return false;
  const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(modelBlock);
  return a >= b && a <= b + uintptr_t(modelBlockSize);
}

void freeUnlessModel(void* p, MMemContext ctx, const void* modelBlock, MInt32 modelBlockSize) {
  if (p && !inModel(p, modelBlock, modelBlockSize)) MMemFree(ctx, p);
}

}  // namespace

void ReleaseCascade(LutHidCascade** cascade, MMemContext ctx, MInt32 modelBlockSize,
                    const void* modelBlock) {
  if (!cascade || !*cascade) return;
  LutHidCascade* c = *cascade;
  *cascade = nullptr;
  if (c->stages && c->stageCount > 0) {
    LutHidStage* s0 = &c->stages[0];
    MMemFree(ctx, s0->features);
    freeUnlessModel(s0->bins, ctx, modelBlock, modelBlockSize);
    if (s0->packed[0]) freeUnlessModel(*s0->packed[0], ctx, modelBlock, modelBlockSize);
    if (s0->offsets[0]) freeUnlessModel(s0->offsets[0][0], ctx, modelBlock, modelBlockSize);
    for (MInt32 i = 0; i < c->stageCount; i++)
      if (c->stages[i].offsets[0]) MMemFree(ctx, c->stages[i].offsets[0]);
  }
  if (c->normArea) MMemFree(ctx, c->normArea);
  if (c->stages) MMemFree(ctx, c->stages);
  MMemFree(ctx, c);
}

void ReleaseSparseCascade(LutHidSparseCascade** cascade, MMemContext ctx, MInt32 modelBlockSize,
                          const void* modelBlock) {
  if (!cascade || !*cascade) return;
  LutHidSparseCascade* c = *cascade;
  *cascade = nullptr;
  if (c->stages && c->stageCount > 0)
    freeUnlessModel(c->stages[0].offsets[0], ctx, modelBlock, modelBlockSize);
  if (c->normArea) MMemFree(ctx, c->normArea);
  if (c->stages) MMemFree(ctx, c->stages);
  MMemFree(ctx, c);
}
