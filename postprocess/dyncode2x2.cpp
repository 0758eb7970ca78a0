// The 2 x 2 block generator: one function converting two source rows by two
// columns a step at 1:1 (and YUV doubled into 16-bit RGB), YUV to RGB, RGB to
// RGB and RGB to YUV, orientation folded into where each pixel is stored.
// Plane pointers walk the rows; at a row's end each is reloaded from its row
// start and moved down a block row, so no width-dependent advance is kept.
#include "postprocess/dyncode2x2.h"
#include "postprocess/dynemit.h"

#include <cstring>
#include <initializer_list>

namespace {

using namespace dynemit;

enum : MUInt32 { kRow = 0, kCol = 1, kExit = 2, kPrefetch = 3 /* to 8 */ };

MInt32 absi(MInt32 v) { return v < 0 ? -v : v; }
bool planarCode(MUInt32 code) {
  return (code >= 769 && code <= 772) || (code >= 1025 && code <= 1028);
}
// Destination divisors across and down the destination itself (the work
// context keeps them in source orientation).
MInt32 realHDiv(const MPP_WORKCTX* c, MUInt32 k) {
  return c->conv.transpose ? c->dstVDiv[k] : c->dstHDiv[k];
}
MInt32 realVDiv(const MPP_WORKCTX* c, MUInt32 k) {
  return c->conv.transpose ? c->dstHDiv[k] : c->dstVDiv[k];
}
MUInt32 log2of(MInt32 v) { return v == 4 ? 2 : v == 2 ? 1 : 0; }

// Frame slots beyond the shared ones: four packed 24-bit pixels of a block,
// the six coefficient words of the ARMv6 body.
MInt32 pixelSlot(const MPP_WORKCTX* c) { return c->frameSpare[0]; }
MInt32 coefSlot(const MPP_WORKCTX* c) { return c->frameSpare[1]; }

void frameLayout(MPP_WORKCTX* c) {
  MInt32 o = 0;
  auto take = [&](MInt32& slot, MInt32 words) {
    slot = o;
    o += 4 * words;
  };
  take(c->slotRow, 1);
  take(c->slotCol, 1);  // the row length in source bytes
  take(c->slotStartX, 1);
  take(c->slotStartY, 1);
  take(c->slotSrcPtr, 3);  // row starts
  take(c->slotSrcPitch, 3);
  take(c->slotDstPtr, 3);  // row starts
  take(c->slotDstPitch, 3);
  take(c->slotRect, 4);
  take(c->slotRightEnd, 1);  // the source row-end pointer
  take(c->slotChroma, 2);    // current U and V pointers while r1, r2 dither
  take(c->frameSpare[0], 4);
  take(c->frameSpare[1], 6);
  c->slotSrcStep = c->slotDstStep = c->slotRowPtr0 = c->slotRowPtr1 = c->slotNextRow0 =
      c->slotNextRow1 = c->slotFracY0 = c->slotFracY1 = c->slotDither = c->slotRightEnd;
  c->frameSize = o;
}

bool dspWanted(const MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  return c->direction == 3 && c->codeVariant == 3 && planarCode(v.dst.code) && !v.transpose &&
         !v.mirrorX && !v.mirrorY;
}
bool dspAccepts(const MPP_WORKCTX* c) { return c->dstHDiv[1] == 1 || c->dstHDiv[1] == 2; }

// The position byte of the luma of column col in a packed pair.
MInt32 lumaOffset(const MPP_WORKCTX* c, const MDYN_GENSTATE* g, MUInt32 col) {
  return MInt32(col ^ g->pairSwapSrc) * c->conv.src.unit[0];
}

}  // namespace

MUInt32 MDyDitherStart(MInt32 width) {
  return width >= 8 ? 0u : (((1u << (8 - width)) - 1) >> 1) << 20;
}

// --- repacking fragments ---

MInt32 MDyRGBComponentToRGB(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 extraShift,
                            MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 regs[3] = {r, g, b};
  if (v.dst.bitsPerPixel == 32 && op == MDYN_START) {
    const MUInt32 at =
        MUInt32(48 - c->dstMaskShift[0] - c->dstMaskShift[1] - c->dstMaskShift[2]) & 31;
    MMoveConst(rd, (MUInt32(v.alpha) & 0xFF) << at, e);
    op = MDYN_ADD;
  }
  for (MUInt32 k = 0; k < 3; ++k) {
    const MInt32 wd = c->dstMaskBits[k];
    // From the 16-bit YUV tables the clamp already gave 5 bits (red and
    // blue of width 5) or 6; otherwise components are 8 bits wide.
    const MInt32 ws =
        c->direction == 1 && v.dst.bitsPerPixel == 16 ? (wd == 5 ? 5 : 6) : 8;
    if (wd < ws) MAndConst(regs[k], regs[k], ((1u << ws) - 1) & ~((1u << (ws - wd)) - 1), e);
    const MInt32 sh = c->dstMaskShift[k] + wd - ws + extraShift;
    MDySmartShift(rd, rd, regs[k], sh, k == 0 ? op : MDYN_ADD, e);
  }
  return 0;
}

MInt32 MDyRGB_16_32ToRGB(MUInt32 rd, MUInt32 rs, MUInt32 scratch, MInt32 pixel,
                         MInt32 extraShift, MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  const MInt32 up = pixel ? 16 : 0;
  if (v.dst.bitsPerPixel == 32 && op == MDYN_START) {
    // The byte the three fields leave free: the source's own from 32 bits,
    // else the constant alpha.
    const MUInt32 at =
        MUInt32(48 - c->dstMaskShift[0] - c->dstMaskShift[1] - c->dstMaskShift[2]) & 31;
    if (v.src.bitsPerPixel == 32) {
      const MUInt32 from =
          MUInt32(48 - c->srcMaskShift[0] - c->srcMaskShift[1] - c->srcMaskShift[2]) & 31;
      if (from == at) {
        MAndConst(rd, rs, 0xFFu << at, e);
      } else {
        movr(e, rd, rs, SH_LSR, from);
        MAndConst(rd, rd, 0xFF, e);
        movr(e, rd, rd, SH_LSL, at);
      }
    } else {
      MMoveConst(rd, (MUInt32(v.alpha) & 0xFF) << at, e);
    }
    op = MDYN_ADD;
  }
  for (MUInt32 k = 0; k < 3; ++k) {
    const MInt32 ws = c->srcMaskBits[k], wd = c->dstMaskBits[k];
    const MInt32 keep = ws < wd ? ws : wd;
    const MInt32 low = c->srcMaskShift[k] + ws - keep;
    MAndConst(scratch, rs, (((1u << keep) - 1) << low) << up, e);
    const MInt32 sh = c->dstMaskShift[k] + wd - (c->srcMaskShift[k] + ws + up) + extraShift;
    MDySmartShift(rd, rd, scratch, sh, k == 0 ? op : MDYN_ADD, e);
  }
  return 0;
}

namespace {

MInt32 repack(MUInt32 op, MInt32 pairShift, const MUInt32 src[4], MPP_WORKCTX* c,
              MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 out[4] = {R6, R7, R8, LR};
  const bool dst16 = v.dst.bitsPerPixel == 16;
  if (!g->sameRGB) {
    // Same depth and fields: the pixels move unchanged.
    if (dst16) {
      MDynDPISEx2(OP_ORR, R6, src[0], src[1], SH_LSL, MUInt32(pairShift), e);
      MDynDPISEx2(OP_ORR, R7, src[2], src[3], SH_LSL, MUInt32(pairShift), e);
    } else {
      for (MUInt32 p = 0; p < 4; ++p) movr(e, out[p], src[p]);
    }
    return 0;
  }
  for (MUInt32 p = 0; p < 4; ++p) {
    if (dst16)
      MDyRGB_16_32ToRGB(p < 2 ? R6 : R7, src[p], R4, 0, (p & 1) ? pairShift : 0,
                        (p & 1) ? MDYN_ADD : op, e, c);
    else
      MDyRGB_16_32ToRGB(out[p], src[p], R4, 0, 0, op, e, c);
  }
  return 0;
}

}  // namespace

MInt32 MRGB2RGB_32ToAny(MUInt32 op, MInt32 pairShift, const MUInt32 src[4], MPP_WORKCTX* c,
                        MDYN_GENSTATE* g) {
  return repack(op, pairShift, src, c, g);
}
MInt32 MRGB2RGB_16ToAny(MUInt32 op, MInt32 pairShift, const MUInt32 src[4], MPP_WORKCTX* c,
                        MDYN_GENSTATE* g) {
  return repack(op, pairShift, src, c, g);
}

// --- block bodies ---

namespace {

// U into r7 and V into r8 of the source pixel at (row, col) of the block
// (r6 scratch). With dither the plane pointers are in the frame.
void loadChromaPair(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 row, MUInt32 col) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  for (MUInt32 k = 1; k < 3; ++k) {
    const MUInt32 reg = k == 1 ? R7 : R8;
    MUInt32 base = k == 1 ? R1 : R2;
    if (g->dither) {
      ldr(e, reg, SP, c->slotChroma + 4 * MInt32(k - 1));
      base = reg;
    }
    const MInt32 colOff = c->srcHDiv[k] == 1 ? MInt32(col) * v.src.unit[k] : 0;
    if (c->srcVDiv[k] == 1 && row) {
      ldr(e, R6, SP, c->slotSrcPitch + 4 * MInt32(k));
      dpr(e, OP_ADD, reg, base, R6);
      base = reg;
    }
    ldr(e, reg, base, colOff, LS_BYTE);
  }
}

// The block order: column by column for a 4:4:0 source, so that each
// bottom pixel reuses the chroma of the pixel above it.
void blockOrder(const MPP_WORKCTX* c, MUInt32 order[4]) {
  const bool columns = c->conv.src.code != MPP_CODE_RGB && c->conv.src.code != MPP_CODE_GREY &&
                       c->srcHDiv[1] == 1 && c->srcVDiv[1] == 2;
  for (MUInt32 i = 0; i < 4; ++i) order[i] = columns ? (i == 1 ? 2 : i == 2 ? 1 : i) : i;
}

// Adds rows * pitch (from the frame, into scratch) to reg.
void addRows(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 reg, MInt32 pitchSlot, MInt32 rows,
             MUInt32 scratch) {
  E* e = g->emitter;
  if (rows <= 0) return;
  ldr(e, scratch, SP, pitchSlot);
  dpr(e, OP_ADD, reg, reg, scratch, SH_LSL, log2of(rows));
  (void)c;
}

}  // namespace

MInt32 YUVToRGBFix(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const bool grey = v.src.code == MPP_CODE_GREY;
  const MInt32 bpp = v.dst.bitsPerPixel;
  const bool dbl = g->doubleScale != 0;
  // The destination pitch: lr, or from the frame while lr dithers.
  auto pitchIn = [&](MUInt32 scratch) {
    if (!g->dither) return LR;
    ldr(e, scratch, SP, c->slotDstPitch);
    return scratch;
  };
  MUInt32 order[4];
  blockOrder(c, order);
  bool started[2] = {false, false};
  for (MUInt32 i = 0; i < 4; ++i) {
    const MUInt32 q = order[i], p = g->dstPos[q], col = q & 1, row = q >> 1;
    if (grey ? i == 0 : g->loadChroma[q] != 0) {
      if (grey) {
        dpi(e, OP_MOV, R7, 0, 128);
        dpi(e, OP_MOV, R8, 0, 128);
      } else {
        loadChromaPair(c, g, row, col);
      }
      MUV2CrCgCbOffsetEx(R7, R8, R11, R10, R4, R9, c->tableU, c->tableV, g, e);
    }
    ldr(e, R6, row ? R5 : R0, lumaOffset(c, g, col), LS_BYTE);
    MCrCgCbOffset2RGBEx(R6, R7, R8, R11, R10, R4, R9, R1, R2, LR, g->dither, g, e, c);
    const MInt32 off = MInt32(p & 1) * 4;
    if (bpp == 16 && dbl) {
      // A 2 x 2 square: the pixel twice in a word, on two rows.
      MDyRGBComponentToRGB(R9, R6, R7, R8, 0, MDYN_START, e, c);
      dpr(e, OP_ORR, R9, R9, R9, SH_LSL, 16);
      const MUInt32 pitch = pitchIn(R6);
      if (p >> 1) {
        dpr(e, OP_ADD, R12, R3, pitch, SH_LSL, 1);
        str(e, R9, R12, off);
      } else {
        str(e, R9, R3, off);
        movr(e, R12, R3);
      }
      dpr(e, OP_ADD, R12, R12, pitch);
      str(e, R9, R12, off);
    } else if (bpp == 16) {
      const MUInt32 reg = (p >> 1) ? R12 : R9;
      MDyRGBComponentToRGB(reg, R6, R7, R8, MInt32(p & 1) * 16,
                           started[p >> 1] ? MDYN_ADD : MDYN_START, e, c);
      started[p >> 1] = true;
    } else if (bpp == 24) {
      MDyRGBComponentToRGB(R9, R6, R7, R8, 0, MDYN_START, e, c);
      str(e, R9, SP, pixelSlot(c) + 4 * MInt32(p));
    } else {
      MDyRGBComponentToRGB(R9, R6, R7, R8, 0, MDYN_START, e, c);
      if (p >> 1) {
        dpr(e, OP_ADD, R12, R3, LR);
        str(e, R9, R12, off);
      } else {
        str(e, R9, R3, off);
      }
    }
  }
  if (bpp == 16 && !dbl) {
    str(e, R9, R3, 0);
    strr(e, R12, R3, pitchIn(R10));
  } else if (bpp == 24) {
    MAddConst(R12, SP, MUInt32(pixelSlot(c)), e);
    ldm(e, R12, 0x3C0);
    MDyStrRGB24(R6, R7, R8, R9, R10, R11, R12, R3, LR, g, e);
  }
  // Pointers past the block.
  const MInt32 yStep = 2 * v.src.unit[0];
  MAddConst(R0, R0, MUInt32(yStep), e);
  MAddConst(R5, R5, MUInt32(yStep), e);
  if (!grey) {
    for (MUInt32 k = 1; k < 3; ++k) {
      const MUInt32 n = MUInt32(2 / c->srcHDiv[k] * v.src.unit[k]);
      if (g->dither) {
        const MInt32 slot = c->slotChroma + 4 * MInt32(k - 1);
        ldr(e, R6, SP, slot);
        MAddConst(R6, R6, n, e);
        str(e, R6, SP, slot);
      } else {
        MAddConst(k == 1 ? R1 : R2, k == 1 ? R1 : R2, n, e);
      }
    }
  }
  const MInt32 across = dbl ? 4 : 2;
  if (v.transpose)
    dpr(e, OP_ADD, R3, R3, pitchIn(R10), SH_LSL, log2of(across));
  else
    MAddConst(R3, R3, MUInt32(across * v.dst.unit[0]), e);
  return 0;
}

namespace {

// Red, green and blue (8 bits each) of the source pixel at (row, col) of
// the rows in r0 and r1 into r6, r7, r8; r9 and r12 scratch.
void readPixel(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 row, MUInt32 col) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 base = row ? R1 : R0;
  const MInt32 off = MInt32(col) * v.src.unit[0];
  if (v.src.bitsPerPixel == 24) {
    MAddConst(R12, base, MUInt32(off), e);
    MDyReadRGB24Pixel(R6, R7, R8, R12, e, c);
    return;
  }
  ldr(e, R9, base, off, v.src.bitsPerPixel == 16 ? MUInt32(LS_HALF) : 0u);
  MDyRGB16decomposToRGB(R9, R6, R7, R8, 0, e, c);
}

// Stores value at the sample of destination plane k (pointer r3 + k) that
// destination position p of the block covers; r9 scratch.
void storeAt(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 value, MUInt32 k, MUInt32 p) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 ptr = R3 + k;
  const MInt32 colOff = realHDiv(c, k) == 1 ? MInt32(p & 1) * absi(v.dst.unit[k]) : 0;
  if (realVDiv(c, k) == 1 && (p >> 1)) {
    if (k == 0) {
      dpr(e, OP_ADD, R9, ptr, R2);
    } else {
      ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
      dpr(e, OP_ADD, R9, R9, ptr);
    }
    str(e, value, R9, colOff, LS_BYTE);
  } else {
    str(e, value, ptr, colOff, LS_BYTE);
  }
}

// Destination plane pointers past a block of `across` converter columns.
void yuvAdvance(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 across) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  MAddConst(R0, R0, MUInt32(across * v.src.unit[0]), e);
  MAddConst(R1, R1, MUInt32(across * v.src.unit[0]), e);
  for (MUInt32 k = 0; k < g->dstPlanes; ++k) {
    const MInt32 n = across / c->dstHDiv[k];
    if (v.transpose) {
      if (k == 0) {
        dpr(e, OP_ADD, R3, R3, R2, SH_LSL, log2of(n));
      } else {
        ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
        dpr(e, OP_ADD, R3 + k, R3 + k, R9, SH_LSL, log2of(n));
      }
    } else {
      MAddConst(R3 + k, R3 + k, MUInt32(n * v.dst.unit[k]), e);
    }
  }
}

}  // namespace

MInt32 RGBToYUVFix(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  const bool chroma = c->conv.dst.code != MPP_CODE_GREY;
  for (MUInt32 q = 0; q < 4; ++q) {
    const MUInt32 p = g->dstPos[q];
    const bool uv = chroma && g->storeChroma[q];
    readPixel(c, g, q >> 1, q & 1);
    MRGB2YUVFix(c, g, 8, uv ? 1 : 0);
    storeAt(c, g, R6, 0, p);
    if (uv) {
      storeAt(c, g, R7, 1, p);
      storeAt(c, g, R8, 2, p);
    }
  }
  yuvAdvance(c, g, 2);
  return 0;
}

MInt32 RGBToYUVFixDSP_ARM11(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  if (!dspAccepts(c)) return -1;
  E* e = g->emitter;
  const MUInt32 matrix = c->dstDesc.depth;
  const MUInt32 yOff = (matrix & 3) == 1 ? 16u << 14 : 0u;
  for (MUInt32 half = 0; half < 2; ++half)
    for (MUInt32 q = 0; q < 4; ++q) {
      const MUInt32 col = 2 * half + (q & 1), row = q >> 1;
      readPixel(c, g, row, col);
      dpr(e, OP_ORR, R6, R6, R7, SH_LSL, 16);
      const MUInt32 parts = g->storeChroma[q] ? 3 : 1;
      for (MUInt32 k = 0; k < parts; ++k) {
        ldr(e, R10, SP, coefSlot(c) + 8 * MInt32(k));
        ldr(e, R11, SP, coefSlot(c) + 8 * MInt32(k) + 4);
        MMoveConst(R12, k ? 128u << 14 : yOff, e);
        MDynDSPMULEx2(OP_SMLAXY, R12, R8, R11, R12, 0, 0, e);
        MDynDSPMULEx2(OP_SMLAD, R12, R6, R10, R12, 0, 0, e);
        movr(e, R12, R12, SH_ASR, 14);
        // Columns of the plane: a halved plane has one per two.
        const MInt32 hd = c->dstHDiv[k];
        const MInt32 ci = MInt32(hd == 1 ? col : col >> 1);
        const bool down = c->dstVDiv[k] == 1 && row;
        MUInt32 base = R3 + k;
        if (down) {
          if (k == 0) {
            dpr(e, OP_ADD, R9, R3, R2);
          } else {
            ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
            dpr(e, OP_ADD, R9, R9, R3 + k);
          }
          base = R9;
        }
        str(e, R12, base, ci * c->conv.dst.unit[k], LS_BYTE);
      }
    }
  yuvAdvance(c, g, 4);
  return 0;
}

namespace {

// The RGB-to-RGB block: read, repack into the registers of the destination
// positions, store.
void rgbToRgb(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const bool dst16 = v.dst.bitsPerPixel == 16;
  const MUInt32 out[4] = {R6, R7, R8, LR};
  if (v.src.bitsPerPixel == 24) {
    bool started[2] = {false, false};
    for (MUInt32 q = 0; q < 4; ++q) {
      const MUInt32 p = g->dstPos[q];
      MDyReadRGB24Pixel(R9, R10, R11, q < 2 ? R0 : R1, e, c);
      if (dst16) {
        MDyRGBComponentToRGB(p < 2 ? R6 : R7, R9, R10, R11, MInt32(p & 1) * 16,
                             started[p >> 1] ? MDYN_ADD : MDYN_START, e, c);
        started[p >> 1] = true;
      } else {
        MDyRGBComponentToRGB(out[p], R9, R10, R11, 0, MDYN_START, e, c);
      }
    }
  } else {
    MDyReadRGB_16_32Pixel2x2(R9, R10, R11, R12, R1, R0, 0, e, c);
    MUInt32 src[4];
    for (MUInt32 q = 0; q < 4; ++q) src[g->dstPos[q]] = R9 + q;
    if (v.src.bitsPerPixel == 16)
      MRGB2RGB_16ToAny(MDYN_START, 16, src, c, g);
    else
      MRGB2RGB_32ToAny(MDYN_START, 16, src, c, g);
  }
  if (v.dst.bitsPerPixel == 32) {
    MDyStrRGB32(R6, R7, R8, LR, R2, R3, e);
  } else if (dst16) {
    str(e, R6, R3, 0);
    strr(e, R7, R3, R2);
  } else {
    MDyStrRGB24(R6, R7, R8, LR, R9, R10, R11, R3, R2, g, e);
  }
  if (v.transpose)
    dpr(e, OP_ADD, R3, R3, R2, SH_LSL, 1);
  else
    MAddConst(R3, R3, MUInt32(2 * v.dst.unit[0]), e);
}

// PLD over one source row of plane k from r6, width bytes in r7.
void prefetchRow(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 k, MUInt32 label) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  ldr(e, R7, SP, c->slotRect + 8);
  const MInt32 unit = absi(v.src.unit[k]), hd = c->srcHDiv[k];
  if (unit % hd == 0) {
    MMulConst(R7, R7, R8, unit / hd, e);
  } else {
    MMulConst(R7, R7, R8, unit, e);
    MDivConst(R7, R7, R8, hd, e);
  }
  mark(g, label);
  MDynLSIOEx2(OP_PLD, 0, R6, 0, e);
  MDynLSIOEx2(OP_PLD, 0, R6, 32, e);
  dpi(e, OP_ADD, R6, R6, 64);
  MFlag(1, e);
  dpi(e, OP_SUB, R7, R7, 64);
  branch(g, C_GT, label);
}

void prefetchPass(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  for (MUInt32 k = 0; k < g->srcPlanes; ++k) {
    ldr(e, R6, SP, c->slotSrcPtr + 4 * MInt32(k));
    prefetchRow(c, g, k, kPrefetch + 2 * k);
    if (c->srcVDiv[k] == 1) {
      ldr(e, R6, SP, c->slotSrcPtr + 4 * MInt32(k));
      ldr(e, R7, SP, c->slotSrcPitch + 4 * MInt32(k));
      dpr(e, OP_ADD, R6, R6, R7);
      prefetchRow(c, g, k, kPrefetch + 2 * k + 1);
    }
  }
}

// Source and destination pointers of the next block row, from the row
// starts in the frame; the second-row pointers and the row end from them.
void nextBlockRow(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const bool dbl = g->doubleScale != 0;
  for (MUInt32 k = 0; k < g->srcPlanes; ++k) {
    const MUInt32 reg = R0 + k;
    const MInt32 ptrSlot = c->slotSrcPtr + 4 * MInt32(k);
    ldr(e, reg, SP, ptrSlot);
    addRows(c, g, reg, c->slotSrcPitch + 4 * MInt32(k), 2 / c->srcVDiv[k], R9);
    str(e, reg, SP, ptrSlot);
  }
  const MInt32 across = dbl ? 4 : 2;
  for (MUInt32 k = 0; k < g->dstPlanes; ++k) {
    const MUInt32 reg = R3 + k;
    const MInt32 ptrSlot = c->slotDstPtr + 4 * MInt32(k);
    const MInt32 n = across / c->dstVDiv[k];
    ldr(e, reg, SP, ptrSlot);
    if (v.transpose)
      MAddConst(reg, reg, MUInt32(n * v.dst.unit[k]), e);
    else
      addRows(c, g, reg, c->slotDstPitch + 4 * MInt32(k), n, R9);
    str(e, reg, SP, ptrSlot);
  }
}

// The second source row (r1 for RGB, r5 for YUV into RGB) and the row end.
void rowPointers(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  if (c->conv.src.code == MPP_CODE_RGB) {
    ldr(e, R1, SP, c->slotSrcPitch);
    dpr(e, OP_ADD, R1, R0, R1);
  } else {
    ldr(e, R5, SP, c->slotSrcPitch);
    dpr(e, OP_ADD, R5, R0, R5);
  }
  ldr(e, R9, SP, c->slotCol);
  dpr(e, OP_ADD, R9, R9, R0);
  str(e, R9, SP, c->slotRightEnd);
}

void emit2x2(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const bool dbl = g->doubleScale != 0;
  MInitPara(c, g, 3, 0x203);
  MBackupInputParaEx(2, g, c);
  // Width and height (of the source, when doubling); nothing to do for an
  // empty rectangle.
  MAddConst(R12, SP, MUInt32(c->slotRect), e);
  ldm(e, R12, 0x3C0);
  dpr(e, OP_SUB, R8, R8, R6);
  dpr(e, OP_SUB, R9, R9, R7);
  if (dbl) {
    movr(e, R8, R8, SH_ASR, 1);
    movr(e, R9, R9, SH_ASR, 1);
  }
  dpi(e, OP_CMP, 0, R8, 0);
  branch(g, C_LE, kExit);
  dpi(e, OP_CMP, 0, R9, 0);
  branch(g, C_LE, kExit);
  str(e, R8, SP, c->slotRect + 8);
  str(e, R9, SP, c->slotRect + 12);
  dpi(e, OP_MOV, R10, 0, 0);
  str(e, R10, SP, c->slotRow);
  MMulConst(R11, R8, R12, v.src.unit[0], e);
  str(e, R11, SP, c->slotCol);
  const bool dsp = dspWanted(c) && dspAccepts(c);
  if (dsp) {
    const MInt32* m = MPPRgbToYuvMatrix(c->dstDesc.depth, 1);
    for (MInt32 k = 0; k < 3; ++k) {
      const MUInt32 rg = (MUInt32(m[3 * k]) & 0xFFFF) | MUInt32(m[3 * k + 1]) << 16;
      MMoveConst(R9, rg, e);
      str(e, R9, SP, coefSlot(c) + 8 * k);
      MMoveConst(R9, MUInt32(m[3 * k + 2]), e);
      str(e, R9, SP, coefSlot(c) + 8 * k + 4);
    }
  }
  // Direction set-up.
  if (v.src.code == MPP_CODE_RGB) {
    ldr(e, R2, SP, c->slotDstPitch);
  } else {
    ldr(e, LR, SP, c->slotDstPitch);
    MDynTableAddress(g, R4);
  }
  rowPointers(c, g);
  mark(g, kRow);
  if (c->prefetch) prefetchPass(c, g);
  if (g->dither) {
    str(e, R1, SP, c->slotChroma);
    str(e, R2, SP, c->slotChroma + 4);
    MMoveConst(R1, MDyDitherStart(c->dstMaskBits[0]), e);
    MMoveConst(R2, MDyDitherStart(c->dstMaskBits[1]), e);
    MMoveConst(LR, MDyDitherStart(c->dstMaskBits[2]), e);
  }
  mark(g, kCol);
  if (c->direction == 1)
    YUVToRGBFix(c, g);
  else if (c->direction == 2)
    rgbToRgb(c, g);
  else if (!dsp || RGBToYUVFixDSP_ARM11(c, g) != 0)
    RGBToYUVFix(c, g);
  ldr(e, R9, SP, c->slotRightEnd);
  cmpr(e, R0, R9);
  branch(g, C_CC, kCol);
  // Row end.
  nextBlockRow(c, g);
  rowPointers(c, g);
  ldr(e, R9, SP, c->slotRow);
  ldr(e, R10, SP, c->slotRect + 12);
  dpi(e, OP_ADD, R9, R9, 2);
  str(e, R9, SP, c->slotRow);
  cmpr(e, R9, R10);
  branch(g, C_LT, kRow);
  mark(g, kExit);
  MAddConst(SP, SP, MUInt32(c->frameSize), e);
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_LDM, SP, 0x8FF8, e);
  if (!e->cursor)
    g->codeTable = e->count;
  else if (g->codeTable != e->count)
    g->labelMiss = 1;
  if (c->table && c->tableSize) MDynTableEx2(c->table, c->tableSize, e);
}

}  // namespace

MInt32 Compile_AnyToAny_2x2(MPP_WORKCTX* c) {
  if (c->direction == 0) return 1;
  const MPP_CONVERTER& v = c->conv;
  MDYN_GENSTATE g;
  std::memset(&g, 0, sizeof g);
  g.doubleScale = c->direction == 1 && v.dst.bitsPerPixel == 16 && v.stepX == 0x8000 &&
                          v.stepY == 0x8000
                      ? 1
                      : 0;
  if (!g.doubleScale && (v.stepX != 0x10000 || v.stepY != 0x10000)) return MPP_ERR_UNSUPPORTED;
  // RGB sides are read and written 16, 24 or 32 bits a pixel; planes are
  // full or halved.
  for (const MPP_SIDE* s : {&v.src, &v.dst})
    if (s->code == MPP_CODE_RGB && s->bitsPerPixel != 16 && s->bitsPerPixel != 24 &&
        s->bitsPerPixel != 32)
      return MPP_ERR_UNSUPPORTED;
  if (v.src.code == MPP_CODE_RGB && c->srcDesc.vsub[1]) return MPP_ERR_UNSUPPORTED;
  for (int k = 0; k < 3; ++k)
    if (c->srcHDiv[k] > 2 || c->srcVDiv[k] > 2 || c->dstHDiv[k] > 2 || c->dstVDiv[k] > 2)
      return MPP_ERR_UNSUPPORTED;
  g.srcPlanes = planesOf(v.src.code);
  g.dstPlanes = planesOf(v.dst.code);
  g.blockCols = g.blockRows = 2;
  g.sameRGB = MSameRGB(c) && (v.src.bitsPerPixel == 16 || v.src.bitsPerPixel == 32) ? 0 : 1;
  g.pairSwapSrc = v.src.code >= 528 && v.src.code <= 531 ? 1 : 0;
  g.dither = c->direction == 1 && v.dither == 1 && v.dst.bitsPerPixel == 16 ? 1 : 0;
  // The orientation map and its inverse.
  for (MUInt32 q = 0; q < 4; ++q) {
    MUInt32 p = v.transpose ? ((q & 1) << 1 | q >> 1) : q;
    if (v.mirrorX) p ^= 1;
    g.dstPos[q] = p;
    g.srcPos[p] = q;
  }
  // Chroma plan. A YUV source's pixel loads chroma when it carries a
  // sample; an RGB source's pixel computes it when it lands at a position
  // the destination keeps chroma for.
  if (c->direction == 1 && v.src.code != MPP_CODE_GREY) {
    const bool h1 = c->srcHDiv[1] == 1, v1 = c->srcVDiv[1] == 1;
    const bool carries[4] = {true, h1, v1, h1 && v1};
    for (MUInt32 q = 0; q < 4; ++q) g.loadChroma[q] = carries[q] ? 1 : 0;
  }
  if (c->direction == 3 && v.dst.code != MPP_CODE_GREY) {
    const bool h1 = realHDiv(c, 1) == 1, v1 = realVDiv(c, 1) == 1;
    const bool needs[4] = {true, h1, v1, h1 && v1};
    for (MUInt32 p = 0; p < 4; ++p)
      if (needs[p]) g.storeChroma[g.srcPos[p]] = 1;
  }
  frameLayout(c);
  return MDynGenerate(c, &g, emit2x2);
}
