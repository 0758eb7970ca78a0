// Test helpers: tables from text and a patch bound to a cascade.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smileblink/haarlike.h"
#include "tools/smileblink/tablewriter.h"

inline std::vector<MInt32> tableFrom(const std::string& text) {
  std::vector<MInt32> words;
  std::string error;
  EXPECT_TRUE(ZkWriteHaarTable(text, &words, &error)) << error;
  return words;
}

// The engines' layout: a 16-bit integral 64 entries wide with the scratch
// rows after it, and a squared integral one column wider than the patch.
struct BoundPatch {
  MMemContext ctx = 0;
  DUSKA_HAARCASCADE* cascade = nullptr;
  DUSKA_qryImage* sum = nullptr;
  DUSKA_qryImage* sq = nullptr;
  std::vector<MInt32> table;  // the cascade points into it
  MInt32 w, h;
  BoundPatch(const std::vector<MInt32>& t, MInt32 w_, MInt32 h_) : table(t), w(w_), h(h_) {
    cascade = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), 5, ctx);
    sum = DUSKA_qryCreateImage(64, h + 3, DUSKA_DEPTH_16S, 1, ctx);
    sq = DUSKA_qryCreateImage(w + 1, h + 1, DUSKA_DEPTH_32S, 1, ctx);
    DUSKA_ryBindHaarCascade(cascade, sum, sq);
  }
  ~BoundPatch() {
    DUSKA_qryFree(&cascade, ctx);
    DUSKA_qryReleaseImage(&sum, ctx);
    DUSKA_qryReleaseImage(&sq, ctx);
  }
  void set(const std::vector<MUInt8>& px, bool halved) {
    auto f = halved ? DUSKA_IntegralImage_8u16u_32s_C1R_Compress : DUSKA_IntegralImage_8u16u_32s_C1R;
    f(px.data(), w, reinterpret_cast<MUInt16*>(sum->imageData), sum->widthStep,
      reinterpret_cast<MInt32*>(sq->imageData), sq->widthStep, w, h);
  }
};
