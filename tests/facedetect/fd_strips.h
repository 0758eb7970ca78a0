// Test helpers for the strips of sixteen neighbouring windows: their
// results, confidences and look-up stage passes held to the one-window
// evaluation.
#pragma once

#include <string>

#include "facedetect/facedetect.h"

// The first needed lane where the strip from `start` to `stages` - 1 at
// `base` (windows w, their invStd in inv) differs from the one-window
// evaluation in result, confidence or passing mask; empty when none does.
inline std::string stripDisagrees(LutHidSparseCascade* c, MInt32 o, const MUInt8* base, const ScanWindow* w,
                                  const MInt32* inv, MInt32 start, MInt32 stages, MUInt32 need) {
  MInt32 result[FD_STRIP], confs[FD_STRIP];
  fpry_StripCascade(c, o, base, inv, start, stages, need, result, confs);
  const MUInt32 passing = fpry_StripPasses(c, o, base, inv, start, stages, need);
  const std::string run = "orientation " + std::to_string(o) + " stages " + std::to_string(start) + "-" +
                          std::to_string(stages);
  if (passing & ~need) return run + ": lanes passed that were not asked for";
  const MInt32 stored = c->stageCount;
  c->stageCount = stages;
  std::string out;
  for (MInt32 l = 0; l < FD_STRIP && out.empty(); l++) {
    if (!(need >> l & 1)) continue;
    MInt32 conf = -7;
    const MInt32 want = runSparseClassifier_32shift(c, &w[l], o, &conf, start);
    const std::string at = run + " lane " + std::to_string(l) + ": ";
    if (result[l] != want) out = at + "result " + std::to_string(result[l]) + " for " + std::to_string(want);
    else if (confs[l] != conf) out = at + "confidence " + std::to_string(confs[l]) + " for " + std::to_string(conf);
    else if (((passing >> l) & 1) != (want == 1 ? 1u : 0u)) out = at + "passing bit";
  }
  c->stageCount = stored;
  return out;
}

// The first look-up kernel whose passes of stage s (a look-up stage) differ
// from the one-window evaluation of that stage alone at a needed lane, or
// whose sum there gives another confidence; empty when every kernel agrees.
// `passed` and `failed` count the needed lanes by the evaluation's verdict.
inline std::string lutKernelsDisagree(LutHidSparseCascade* c, MInt32 s, MInt32 o, const MUInt8* base,
                                      const ScanWindow* w, const MInt32* inv, MUInt32 need, MInt32* passed,
                                      MInt32* failed) {
  MInt32 count = 0;
  const FdStripLutKernel* kernels = fpry_StripLutKernels(&count);
  const MInt32 stored = c->stageCount;
  c->stageCount = s + 1;
  std::string out;
  for (MInt32 k = 0; k < count && out.empty(); k++) {
    MUInt32 sums[FD_STRIP];
    const MUInt32 pass = kernels[k].passes(&c->stages[s], o - 1, base, inv, need, sums);
    const std::string at = std::string(kernels[k].name) + " stage " + std::to_string(s) + " orientation " +
                           std::to_string(o) + " lane ";
    for (MInt32 l = 0; l < FD_STRIP && out.empty(); l++) {
      if (!(need >> l & 1)) {
        if (pass >> l & 1) out = at + std::to_string(l) + ": passed, not asked for";
        continue;
      }
      MInt32 conf = 0;
      const bool want = runSparseClassifier_32shift(c, &w[l], o, &conf, s) == 1;
      if (k == 0) (want ? *passed : *failed) += 1;
      if (((pass >> l) & 1) != (want ? 1u : 0u)) out = at + std::to_string(l) + ": passes " + std::to_string(!want);
      else if (want && (MInt64(MInt32(sums[l])) - c->stages[s].threshold) >> 10 != conf)
        out = at + std::to_string(l) + ": sum " + std::to_string(MInt32(sums[l]));
    }
  }
  c->stageCount = stored;
  return out;
}
