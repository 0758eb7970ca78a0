// Image operations under the feature tracker: 5 x 5 Gaussian pyramid
// reduction (mirrored edges), separable strip filters over a row ring kept
// in the filter state (edges replicated), the 32-bit threshold, and corner
// detection with an integer structure-tensor response. Results are 0 or the
// library's small negative codes; nothing here keeps state between calls
// beyond the filter states the caller owns.
#include "engine/cmimgproc.h"

#include <cstring>
#include <limits>

namespace {

// The taps add up to 16, so the two directions together weigh 256, which GaussAt removes with a
// shift by 8.
constexpr MInt32 kGauss5[5] = {1, 4, 6, 4, 1};

inline MInt32 ClampI(MInt32 v, MInt32 lo, MInt32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Mirror without repeating the edge pixel, for indices at most 2 outside.
inline MInt32 Mirror(MInt32 i, MInt32 n) {
  if (n == 1) return 0;
  // With n = 5, index -2 becomes 2 and index 6 becomes 2 * 4 - 6 = 2. The final clamp keeps the
  // index inside when n is too small for one reflection.
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return ClampI(i, 0, n - 1);
}

// One output sample of the 5 x 5 reduction centred at (cx, cy) of a w x h
// source; directions shorter than 3 use the two-tap mean (weights 8, 8).
MUInt8 GaussAt(const MUInt8* src, MInt32 step, MInt32 w, MInt32 h, MInt32 cx, MInt32 cy) {
  MInt32 sum = 0;
  for (MInt32 j = -2; j <= 2; ++j) {
    MInt32 wy;
    MInt32 sy;
    if (h >= 3) {
      wy = kGauss5[j + 2];
      sy = Mirror(cy + j, h);
    } else {
      // Only the centre and the next row count here, and 8 + 8 keeps the sum at 16 like the five
      // taps. With a single row the clamp reads that row twice.
      if (j != 0 && j != 1) continue;
      wy = 8;
      sy = ClampI(cy + j, 0, h - 1);
    }
    const MUInt8* row = src + static_cast<ptrdiff_t>(sy) * step;
    MInt32 acc = 0;
    if (w >= 3) {
      for (MInt32 i = -2; i <= 2; ++i) acc += kGauss5[i + 2] * row[Mirror(cx + i, w)];
    } else {
      acc = 8 * (row[ClampI(cx, 0, w - 1)] + row[ClampI(cx + 1, 0, w - 1)]);
    }
    sum += wy * acc;
  }
  // Adding 128 rounds to nearest. A flat area of 200 gives (200 * 256 + 128) >> 8 = 200, and the
  // largest sum, from 255, still fits a byte after the shift.
  return static_cast<MUInt8>((sum + 128) >> 8);
}

// Element access of the strip filters: the source row for a tap index sy
// relative to the strip (-anchor .. n - 1 + lookahead).
template <typename T>
struct StripRows {
  const T* src;
  MInt32 srcStep;  // bytes
  MInt32 n;
  // When set, rows above the strip repeat its first row; otherwise they come from the ring, which
  // must then hold the rows saved by the previous strip.
  bool topEdge;
  bool bottomEdge;
  const MInt32* ring;
  // Counted in elements, unlike srcStep.
  MInt32 ringPitch;
  MInt32 anchorY;
};

template <typename T>
inline MInt32 StripAt(const StripRows<T>& s, MInt32 sy, MInt32 x) {
  if (sy < 0) {
    // Ring row 0 is the oldest saved row. With anchorY = 2, tap row -1 reads ring row 1, the row
    // just above the strip.
    if (s.topEdge) sy = 0;
    else return s.ring[static_cast<ptrdiff_t>(s.anchorY + sy) * s.ringPitch + x];
  } else if (sy >= s.n && s.bottomEdge) {
    sy = s.n - 1;
  }
  // Without bottomEdge an index of n or more is read straight from the source memory below the
  // strip, so those lookahead rows must already be there when the strip is filtered.
  const T* row = reinterpret_cast<const T*>(reinterpret_cast<const MUInt8*>(s.src) +
                                            static_cast<ptrdiff_t>(sy) * s.srcStep);
  return static_cast<MInt32>(row[x]);
}

// Keeps the last anchorY source rows of a strip for the next strip.
template <typename T>
void SaveRing(VELBROicmFilterState* st, const StripRows<T>& s, MInt32 rowElems) {
  const MInt32 ay = st->anchorY;
  for (MInt32 r = 0; r < ay; ++r) {
    // For a strip shorter than anchorY this goes negative and StripAt reads the old ring. With
    // anchorY = 2 and n = 1, ring row 1 moves to row 0 and the strip's row goes to row 1. Going
    // upward is required: each read lies n rows ahead of the write, so no row is overwritten
    // before it is used.
    const MInt32 sy = s.n - ay + r;
    MInt32* out = st->ring + static_cast<ptrdiff_t>(r) * st->ringPitch;
    for (MInt32 x = 0; x < rowElems; ++x) out[x] = StripAt(s, sy, x);
  }
}

// Stage 1 is the first strip, 4 a middle one, 2 the last, and 3 the whole image in one call. The
// filters derive their edge handling and ring saving from it.
bool ValidStage(MInt32 stage) { return stage >= 1 && stage <= 4; }

// Bentley-McIlroy three-way quicksort of corner candidates, strongest first,
// with an explicit stack of pending ranges.
struct Candidate {
  MInt32 response;
  // Row times image width plus column; the reader must divide by the same width.
  MInt32 pos;
};

// Negative when a is the stronger and so belongs first. Comparing rather than subtracting avoids
// overflow. Equal responses give 0, and the sort does not keep their original order.
inline int CmpCand(const Candidate* a, const Candidate* b) {
  // Descending response.
  return (a->response < b->response) - (a->response > b->response);
}

inline void SwapCand(Candidate* a, Candidate* b) {
  Candidate t = *a;
  *a = *b;
  *b = t;
}

inline void VecSwap(Candidate* a, Candidate* b, ptrdiff_t n) {
  for (ptrdiff_t i = 0; i < n; ++i) SwapCand(a + i, b + i);
}

inline Candidate* Med3(Candidate* a, Candidate* b, Candidate* c) {
  return CmpCand(a, b) < 0 ? (CmpCand(b, c) < 0 ? b : (CmpCand(a, c) < 0 ? c : a))
                           : (CmpCand(b, c) > 0 ? b : (CmpCand(a, c) < 0 ? a : c));
}

void InsertionSort(Candidate* a, ptrdiff_t n) {
  for (Candidate* pm = a + 1; pm < a + n; ++pm)
    for (Candidate* pl = pm; pl > a && CmpCand(pl - 1, pl) > 0; --pl) SwapCand(pl, pl - 1);
}

void SortCandidates(Candidate* base, ptrdiff_t count) {
  struct Range {
    Candidate* a;
    ptrdiff_t n;
  };
  // Each push halves the pending range at most once, so 64 entries suffice.
  Range stack[64];
  int top = 0;
  stack[top++] = {base, count};
  while (top > 0) {
    Candidate* a = stack[top - 1].a;
    ptrdiff_t n = stack[top - 1].n;
    --top;
    for (;;) {
      // Short ranges, including empty and single-element ones, are finished by insertion sort.
      if (n < 8) {
        InsertionSort(a, n);
        break;
      }
      Candidate* pm = a + n / 2;
      Candidate* pl = a;
      Candidate* pn = a + n - 1;
      // Larger ranges take the median of three medians. With n = 80 and d = 10 the samples are at
      // 0, 10, 20, then 30, 40, 50, then 59, 69, 79.
      if (n > 40) {
        const ptrdiff_t d = n / 8;
        pl = Med3(pl, pl + d, pl + 2 * d);
        pm = Med3(pm - d, pm, pm + d);
        pn = Med3(pn - 2 * d, pn - d, pn);
      }
      pm = Med3(pl, pm, pn);
      // The pivot stays in the first slot during partitioning, so comparing with a remains valid
      // while other elements move.
      SwapCand(a, pm);
      Candidate* pa = a + 1;
      Candidate* pb = a + 1;
      Candidate* pc = a + n - 1;
      Candidate* pd = a + n - 1;
      bool swapped = false;
      // From left to right the range holds elements equal to the pivot up to pa, stronger ones up
      // to pb, unseen ones through pc, weaker ones through pd, and equal ones to the end. The loop
      // ends when nothing is unseen.
      for (;;) {
        int r;
        while (pb <= pc && (r = CmpCand(pb, a)) <= 0) {
          if (r == 0) {
            swapped = true;
            SwapCand(pa, pb);
            ++pa;
          }
          ++pb;
        }
        while (pb <= pc && (r = CmpCand(pc, a)) >= 0) {
          if (r == 0) {
            swapped = true;
            SwapCand(pc, pd);
            --pd;
          }
          --pc;
        }
        if (pb > pc) break;
        SwapCand(pb, pc);
        swapped = true;
        ++pb;
        --pc;
      }
      // A pass that moved nothing found the elements already split around the pivot, so the range
      // is treated as nearly ordered and handed to insertion sort.
      if (!swapped) {
        InsertionSort(a, n);
        break;
      }
      Candidate* end = a + n;
      // Moves the equal runs from both ends to the middle, where they are in final position.
      // Swapping only the shorter of the two neighbouring runs is enough, as order inside a run
      // does not matter yet.
      ptrdiff_t r = (pa - a) < (pb - pa) ? (pa - a) : (pb - pa);
      VecSwap(a, pb - r, r);
      r = (pd - pc) < (end - pd - 1) ? (pd - pc) : (end - pd - 1);
      VecSwap(pb, end - r, r);
      const ptrdiff_t left = pb - pa;   // elements before the pivot run
      const ptrdiff_t right = pd - pc;  // elements after it
      Candidate* rightBase = end - right;
      // Sort the smaller side next; the larger one waits on the stack.
      if (left <= right) {
        if (right > 1) stack[top++] = {rightBase, right};
        if (left > 1) {
          n = left;
          continue;
        }
      } else {
        if (left > 1) stack[top++] = {a, left};
        if (right > 1) {
          a = rightBase;
          n = right;
          continue;
        }
      }
      break;
    }
  }
}

}  // namespace

MInt32 VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(MInt32 width, MInt32 height, MInt32 type,
                                               MInt32* size) {
  if (size == nullptr) return VELBROCM_NULLPTR;
  if (width < 0 || (width & 1) != 0 || height < 0) return VELBROCM_BADSIZE;
  // The size depends on the longer side only. For 640 x 480, type 1 gives 48 * 640 = 30720 bytes
  // and type 14 gives 61440. The product is held in 64 bits so that too large a result is refused
  // rather than wrapped.
  const MInt64 m = width > height ? width : height;
  MInt64 bytes;
  if (type == 1 || type == 2 || type == 9) bytes = 48 * m;
  else if (type == 14) bytes = 96 * m;
  else return VELBROCM_BADARG;
  if (bytes > 0x7FFFFFFF) return VELBROCM_BADSIZE;
  *size = static_cast<MInt32>(bytes);
  return 0;
}

MInt32 VELBROicmPyrDown_Gauss5x5_8u_C1R(const MUInt8* src, MInt32 srcStep, MUInt8* dst,
                                        MInt32 dstStep, MInt32 width, MInt32 height,
                                        MUInt8* /*scratch*/) {
  if (src == nullptr || dst == nullptr) return VELBROCM_NULLPTR;
  if (width < 0 || height < 0 || srcStep < width || dstStep < width / 2) return VELBROCM_BADSIZE;
  // An odd last column or row is left out, also as kernel input: edges mirror at the even size. A
  // 101 x 51 source gives 50 x 25 samples here, and VELBROicmPyrDownBorder_8u_C1R adds column 50
  // and row 25.
  const MInt32 w = width & ~1;
  const MInt32 h = height & ~1;
  for (MInt32 y = 0; y < h / 2; ++y) {
    MUInt8* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (MInt32 x = 0; x < w / 2; ++x) out[x] = GaussAt(src, srcStep, w, h, 2 * x, 2 * y);
  }
  return 0;
}

MInt32 VELBROicmPyrDownBorder_8u_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                     MInt32 srcHeight, MUInt8* dst, MInt32 dstStep) {
  if (src == nullptr || dst == nullptr) return VELBROCM_NULLPTR;
  if (srcWidth < 1 || srcHeight < 1 || srcStep < srcWidth) return VELBROCM_BADSIZE;
  // Rounds up, so the destination must have room for the extra column and row. When both source
  // sizes are even nothing is written.
  const MInt32 ow = (srcWidth + 1) / 2;
  const MInt32 oh = (srcHeight + 1) / 2;
  if (dstStep < ow) return VELBROCM_BADSIZE;
  // The extra column and row fold the kernel at the full source size.
  if (srcWidth & 1) {
    // When both sizes are odd, this loop and the next both write the corner, with the same centre
    // and therefore the same value.
    for (MInt32 y = 0; y < oh; ++y)
      dst[static_cast<ptrdiff_t>(y) * dstStep + ow - 1] =
          GaussAt(src, srcStep, srcWidth, srcHeight, srcWidth - 1, ClampI(2 * y, 0, srcHeight - 1));
  }
  if (srcHeight & 1) {
    MUInt8* out = dst + static_cast<ptrdiff_t>(oh - 1) * dstStep;
    for (MInt32 x = 0; x < ow; ++x)
      out[x] = GaussAt(src, srcStep, srcWidth, srcHeight, ClampI(2 * x, 0, srcWidth - 1), srcHeight - 1);
  }
  return 0;
}

// Writes size taps, or 3 when size is -1, and returns a positive code on success or a negative
// error. The Sobel set-up below looks only at the sign.
MInt32 icmCalcKer(MInt32* kernel, MInt32 order, MInt32 size, MInt32 /*type*/) {
  if (kernel == nullptr) return VELBROCM_NULLPTR;
  if (order < 0) return VELBROCM_BADARG;
  if (size == 3) {
    static const MInt32 k[3][3] = {{1, 2, 1}, {-1, 0, 1}, {1, -2, 1}};
    static const MInt32 code[3] = {5, 10, 13};
    if (order > 2) return VELBROCM_BADARG;
    std::memcpy(kernel, k[order], sizeof(k[order]));
    return code[order];
  }
  if (size == -1) {
    if (order > 1) return VELBROCM_BADARG;
    static const MInt32 k[2][3] = {{3, 10, 3}, {-1, 0, 1}};
    std::memcpy(kernel, k[order], sizeof(k[order]));
    return order == 0 ? 17 : 10;
  }
  // Each difference adds one tap, so order must stay below size to leave at least one binomial
  // tap. At 31 taps the largest binomial is 155117520, which still fits 32 bits.
  if (size < 1 || size > 31 || order > size - 1) return VELBROCM_BADARG;
  // Binomial row of size - order taps, differenced order times (right minus left).
  MInt32 n = size - order;
  kernel[0] = 1;
  for (MInt32 i = 1; i < n; ++i) {
    kernel[i] = 0;
    // Builds the next row of Pascal's triangle in place. Running j downward keeps kernel[j - 1] at
    // its old value until it has been added.
    for (MInt32 j = i; j > 0; --j) kernel[j] += kernel[j - 1];
  }
  for (MInt32 o = 0; o < order; ++o) {
    kernel[n] = 0;
    // For size 5 and order 1 the row 1 3 3 1 becomes -1 -2 0 2 1. Here too the downward order
    // protects values that are still needed.
    for (MInt32 j = n; j > 0; --j) kernel[j] = kernel[j - 1] - kernel[j];
    kernel[0] = -kernel[0];
    ++n;
  }
  return (order & 1) ? 2 : 1;
}

MInt32 VELBROicmFilterInitAlloc(MMemContext ctx, MInt32 width, MInt32 dataType, MInt32 channels,
                                MInt32 kernelWidth, MInt32 kernelHeight, MInt32 anchorX,
                                MInt32 anchorY, const void* kernel, MInt32 kernelFlags,
                                VELBROicmFilterState** state) {
  if (state == nullptr) return VELBROCM_NULLPTR;
  if (width < 1) return VELBROCM_BADSIZE;
  if (dataType != VELBROICM_8U && dataType != VELBROICM_16S && dataType != VELBROICM_32S &&
      dataType != VELBROICM_32F)
    return VELBROCM_BADFORMAT;
  if (channels < 1 || channels > 4) return VELBROCM_BADCHANNEL;
  if (kernelWidth < 1 || kernelHeight < 1 || kernelWidth > 255 || kernelHeight > 255)
    return VELBROCM_BADSIZE;
  // The anchor must lie inside the kernel. This also keeps the anchorY saved rows within the
  // kernelHeight rows reserved for the ring.
  if (anchorX < 0 || anchorX >= kernelWidth || anchorY < 0 || anchorY >= kernelHeight)
    return VELBROCM_BADRANGE;
  const bool separable = (kernelFlags & VELBROICM_KERNEL_SEPARABLE) != 0;
  const MInt64 kernelElems =
      kernel == nullptr ? 0 : (separable ? kernelWidth + kernelHeight : static_cast<MInt64>(kernelWidth) * kernelHeight);
  // The pitch is in elements. Width 100 with a 3 x 3 kernel and one channel gives 120 elements a
  // row, so the ring takes 4 * 120 * 3 = 1440 bytes.
  const MInt64 ringPitch = (static_cast<MInt64>(width) + kernelWidth + 17) * channels;
  const MInt64 bytes = static_cast<MInt64>(sizeof(VELBROicmFilterState)) + 4 * kernelElems +
                       4 * ringPitch * kernelHeight;
  if (bytes > 0x40000000) return VELBROCM_NOMEM;
  // The state, the kernel and the ring share one block in that order, so the inner pointers are
  // valid just as long as the state, and one free releases all of them.
  MUInt8* block = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(bytes)));
  if (block == nullptr) return VELBROCM_NOMEM;
  // Zeroing leaves the kernel pointers null when no kernel is given; the Sobel filter uses that to
  // refuse a state made for blurring.
  std::memset(block, 0, static_cast<size_t>(bytes));
  VELBROicmFilterState* st = reinterpret_cast<VELBROicmFilterState*>(block);
  MInt32* k = reinterpret_cast<MInt32*>(block + sizeof(VELBROicmFilterState));
  st->kernelWidth = kernelWidth;
  st->kernelHeight = kernelHeight;
  st->anchorX = anchorX;
  st->anchorY = anchorY;
  st->kernelFlags = kernelFlags;
  st->scale = 1.0f;
  st->width = width;
  st->dataType = dataType;
  st->channels = channels;
  if (kernel != nullptr) {
    // Mask kernels come as bytes and are widened to 32 bits; other kernels are taken as 4-byte
    // elements already.
    if (kernelFlags & VELBROICM_KERNEL_MASK) {
      const MUInt8* m = static_cast<const MUInt8*>(kernel);
      for (MInt64 i = 0; i < kernelElems; ++i) k[i] = m[i];
    } else {
      std::memcpy(k, kernel, static_cast<size_t>(4 * kernelElems));
    }
    st->kernel = k;
    // A separable kernel is passed as the horizontal taps followed directly by the vertical ones.
    if (separable) st->kernelY = k + kernelWidth;
  }
  st->ring = k + kernelElems;
  st->ringPitch = static_cast<MInt32>(ringPitch);
  *state = st;
  return 0;
}

MInt32 VELBROicmFilterFree(MMemContext ctx, VELBROicmFilterState** state) {
  if (state == nullptr) return VELBROCM_NULLPTR;
  VELBROcmFree(ctx, state);
  return 0;
}

MInt32 VELBROicmSobelInitAlloc(MMemContext ctx, MInt32 width, MInt32 dataType, MInt32 aperture,
                               MInt32 dx, MInt32 dy, VELBROicmFilterState** state) {
  if (state == nullptr) return VELBROCM_NULLPTR;
  if (aperture != 1 && aperture != 3 && aperture != 5 && aperture != 7 && aperture != -1)
    return VELBROCM_BADRANGE;
  if (dx < 0 || dy < 0 || dx > 2 || dy > 2) return VELBROCM_BADRANGE;
  // Aperture -1 selects the 3, 10, 3 smoothing kernel, which is available only for a first
  // derivative in exactly one direction.
  if (aperture == -1 && dx + dy != 1) return VELBROCM_BADRANGE;
  if (aperture == 1 && dy > 0 && dx != 0) return VELBROCM_BADARG;
  MInt32 kx = aperture, ky = aperture;
  // Aperture 1 means no smoothing across the derivative: dx = 1 gives a 3 x 1 kernel, and a
  // direction without derivative gets the single tap 1.
  if (aperture == 1) {
    kx = dx > 0 ? 3 : 1;
    ky = dy > 0 ? 3 : 1;
  } else if (aperture == -1) {
    kx = ky = 3;
  }
  // Holds both kernels one after the other; the largest case, aperture 7, uses 14 entries.
  MInt32 kernel[16];
  // For aperture 3 with dx = 1 and dy = 0 the array becomes -1 0 1 followed by 1 2 1, the layout
  // VELBROicmFilterInitAlloc expects for separable kernels.
  const MInt32 rx = icmCalcKer(kernel, dx, aperture == -1 ? -1 : kx, dataType);
  if (rx < 0) return rx;
  const MInt32 ry = icmCalcKer(kernel + kx, dy, aperture == -1 ? -1 : ky, dataType);
  if (ry < 0) return ry;
  return VELBROicmFilterInitAlloc(ctx, width, dataType, 1, kx, ky, kx / 2, ky / 2, kernel,
                                  VELBROICM_KERNEL_SEPARABLE, state);
}

MInt32 VELBROicmSobel_8u16s_C1R(const MUInt8* src, MInt32 srcStep, MInt16* dst, MInt32 dstStep,
                                VELBROcmSize size, VELBROicmFilterState* st, MInt32 stage) {
  if (src == nullptr || dst == nullptr || st == nullptr) return VELBROCM_NULLPTR;
  // Refuses states without both kernels, such as those from VELBROicmBlurInitAlloc.
  if (st->kernel == nullptr || st->kernelY == nullptr || !ValidStage(stage)) return VELBROCM_BADARG;
  if (size.width < 1 || size.height < 1 || size.width > st->width || srcStep < size.width ||
      dstStep < 2 * size.width)
    return VELBROCM_BADSIZE;
  // Stages 1 and 3 begin at the image top, stages 2 and 3 end at its bottom. For stages 2 and 4
  // the ring must hold rows from the preceding strip, so strips have to be passed from top to
  // bottom with the same state.
  StripRows<MUInt8> rows{src, srcStep, size.height, stage == 1 || stage == 3,
                         stage == 2 || stage == 3, st->ring, st->ringPitch, st->anchorY};
  const MInt32 w = size.width;
  for (MInt32 y = 0; y < size.height; ++y) {
    MInt16* out = reinterpret_cast<MInt16*>(reinterpret_cast<MUInt8*>(dst) +
                                            static_cast<ptrdiff_t>(y) * dstStep);
    for (MInt32 x = 0; x < w; ++x) {
      MInt64 sum = 0;
      for (MInt32 j = 0; j < st->kernelHeight; ++j) {
        const MInt32 sy = y + j - st->anchorY;
        // The row sum is formed first and then weighted by the vertical tap. With the vertical
        // derivative of aperture 3, a flat 10 above and a flat 50 below give 4 * 50 - 4 * 10 =
        // 160.
        MInt64 acc = 0;
        for (MInt32 i = 0; i < st->kernelWidth; ++i)
          acc += static_cast<MInt64>(st->kernel[i]) * StripAt(rows, sy, ClampI(x + i - st->anchorX, 0, w - 1));
        sum += acc * st->kernelY[j];
      }
      // Results outside the 16-bit range are held at its ends instead of wrapping.
      out[x] = static_cast<MInt16>(sum < -32768 ? -32768 : (sum > 32767 ? 32767 : sum));
    }
  }
  // Rows are kept only when another strip follows. This comes after filtering because the current
  // strip still needed the old ring.
  if (stage == 1 || stage == 4) SaveRing(st, rows, w);
  return 0;
}

MInt32 VELBROicmBlurInitAlloc(MMemContext ctx, MInt32 width, MInt32 dataType, MInt32 channels,
                              MInt32 boxSize, VELBROicmFilterState** state) {
  if (state == nullptr) return VELBROCM_NULLPTR;
  if (boxSize < 1) return VELBROCM_BADSIZE;
  // No kernel is stored, as all box taps weigh 1. An even box reaches one further up and left than
  // down and right: size 4 covers offsets -2 to 1.
  return VELBROicmFilterInitAlloc(ctx, width, dataType, channels, boxSize, boxSize, boxSize / 2,
                                  boxSize / 2, nullptr, VELBROICM_KERNEL_SEPARABLE, state);
}

MInt32 VELBROicmBlur_32s_CnR(const MInt32* src, MInt32 srcStep, MInt32* dst, MInt32 dstStep,
                             VELBROcmSize size, VELBROicmFilterState* st, MInt32 stage) {
  if (src == nullptr || dst == nullptr || st == nullptr) return VELBROCM_NULLPTR;
  // The output is the plain box sum with no division, so a flat 10 under a 3 x 3 box gives 90. Any
  // other scale is refused because it would not be applied.
  if (st->scale != 1.0f) return VELBROCM_BADSCALE;
  if (!ValidStage(stage)) return VELBROCM_BADARG;
  const MInt32 cn = st->channels;
  if (size.width < 1 || size.height < 1 || size.width > st->width ||
      srcStep < 4 * cn * size.width || dstStep < 4 * cn * size.width)
    return VELBROCM_BADSIZE;
  StripRows<MInt32> rows{src, srcStep, size.height, stage == 1 || stage == 3,
                         stage == 2 || stage == 3, st->ring, st->ringPitch, st->anchorY};
  const MInt32 w = size.width;
  for (MInt32 y = 0; y < size.height; ++y) {
    MInt32* out = reinterpret_cast<MInt32*>(reinterpret_cast<MUInt8*>(dst) +
                                            static_cast<ptrdiff_t>(y) * dstStep);
    for (MInt32 x = 0; x < w; ++x) {
      for (MInt32 c = 0; c < cn; ++c) {
        MUInt32 sum = 0;  // box sums wrap like 32-bit integer adds
        for (MInt32 j = 0; j < st->kernelHeight; ++j) {
          const MInt32 sy = y + j - st->anchorY;
          // The column is clamped in pixels and only then multiplied by the channel count, so at
          // the edges a channel still reads its own values.
          for (MInt32 i = 0; i < st->kernelWidth; ++i)
            sum += static_cast<MUInt32>(StripAt(rows, sy, ClampI(x + i - st->anchorX, 0, w - 1) * cn + c));
        }
        out[x * cn + c] = static_cast<MInt32>(sum);
      }
    }
  }
  // The ring holds interleaved channels, so a saved row has w * cn elements.
  if (stage == 1 || stage == 4) SaveRing(st, rows, w * cn);
  return 0;
}

// Sets values up to and including the threshold to 0 and keeps larger ones unchanged: with
// threshold 10, 10 becomes 0 and 11 stays. Source and destination may be the same array, since
// each element is read before its own slot is written.
MInt32 VELBROcmThreshold(const void* src, void* dst, MInt32 threshold) {
  VELBROcmMat hs, hd;
  VELBROcmMat* s = VELBROcmGetMat(src, &hs);
  VELBROcmMat* d = VELBROcmGetMat(dst, &hd);
  if (s == nullptr || d == nullptr || s->data == nullptr || d->data == nullptr)
    return VELBROCM_NULLPTR;
  if ((s->type & 7) != (d->type & 7)) return VELBROCM_DEPTHMISMATCH;
  if (((s->type >> 3) & 3) != ((d->type >> 3) & 3)) return VELBROCM_BADFORMAT;
  if (s->rows != d->rows || s->cols != d->cols) return VELBROCM_SIZEMISMATCH;
  if ((s->type & 7) != VELBROCM_32S) return VELBROCM_BADFORMAT;
  const MInt32 cn = static_cast<MInt32>((s->type >> 3) & 3) + 1;
  MInt64 rowElems = static_cast<MInt64>(s->cols) * cn;
  MInt32 rowsN = s->rows;
  // Both arrays must be contiguous, because a single pass cannot skip padding in either one. The
  // element count is 64-bit as it now spans the whole array.
  if ((s->type & VELBROCM_MAT_CONT_FLAG) && (d->type & VELBROCM_MAT_CONT_FLAG)) {
    rowElems *= rowsN;  // contiguous arrays form one row
    rowsN = 1;
  }
  for (MInt32 y = 0; y < rowsN; ++y) {
    const MInt32* a = reinterpret_cast<const MInt32*>(s->data + static_cast<ptrdiff_t>(y) * s->step);
    MInt32* b = reinterpret_cast<MInt32*>(d->data + static_cast<ptrdiff_t>(y) * d->step);
    for (MInt64 x = 0; x < rowElems; ++x) b[x] = a[x] <= threshold ? 0 : a[x];
  }
  return 0;
}

// On entry count is the number of corners wanted, and corners needs room for twice that many
// floats; on return count is the number found. Corners are written as x, y pairs, strongest first.
MInt32 VELBROcmGoodFeaturesToTrack(MMemContext ctx, const void* image, float* corners,
                                   MInt32* count, float quality, MInt32 minDistance) {
  VELBROcmMat himg;
  const VELBROcmMat* img = image != nullptr ? VELBROcmGetMat(image, &himg) : nullptr;
  if (img == nullptr) return VELBROCM_NULLPTR;
  if (((img->type >> 3) & 3) != 0) return VELBROCM_BADCHANNEL;
  if (corners == nullptr || count == nullptr) return VELBROCM_NULLPTR;
  if (*count < 1) return VELBROCM_BADARG;
  const MInt32 wanted = *count;
  *count = 0;
  if ((img->type & 7) != VELBROCM_8U) return VELBROCM_BADFORMAT;
  const MInt32 w = img->cols;
  const MInt32 h = img->rows;
  // A single-row matrix has step 0, which the Sobel filter would refuse as shorter than a row.
  const MInt32 imgStep = h == 1 ? w : img->step;

  VELBROcmImage* map = VELBROcmCreateImage(ctx, w, h, VELBROCM_DEPTH_32S, 1);
  if (map == nullptr) return VELBROCM_NULLPTR;
  VELBROcmMat hmap;
  VELBROcmMat* mm = VELBROcmGetMat(map, &hmap);
  MInt32 rc = 0;
  VELBROicmFilterState* sobX = nullptr;
  VELBROicmFilterState* sobY = nullptr;
  VELBROicmFilterState* box = nullptr;
  MInt16* grads = nullptr;
  MInt32* sums = nullptr;
  Candidate* cand = nullptr;
  const MInt64 area = static_cast<MInt64>(w) * h;
  // Runs once; each failure breaks out to the common clean-up below, where buffers not yet
  // allocated are still null and are skipped.
  do {
    if (mm == nullptr || ((mm->type >> 3) & 3) != 0) { rc = VELBROCM_BADARG; break; }
    if (mm->rows != h || mm->cols != w) { rc = VELBROCM_SIZEMISMATCH; break; }
    if (img->data == nullptr || mm->data == nullptr) { rc = VELBROCM_NULLPTR; break; }
    if (imgStep < 1 || (h > 1 && mm->step < 1)) { rc = VELBROCM_BADSIZE; break; }
    if ((rc = VELBROicmSobelInitAlloc(ctx, w, VELBROICM_16S, 3, 1, 0, &sobX)) != 0) break;
    if ((rc = VELBROicmSobelInitAlloc(ctx, w, VELBROICM_16S, 3, 0, 1, &sobY)) != 0) break;
    if ((rc = VELBROicmBlurInitAlloc(ctx, w, VELBROICM_32S, 3, 3, &box)) != 0) break;
    // Whole-image derivatives and structure sums: the per-pixel results
    // equal the strip-wise computation.
    if (area * 28 > 0x40000000) { rc = VELBROCM_NOMEM; break; }
    grads = static_cast<MInt16*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(area * 4)));
    sums = static_cast<MInt32*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(area * 24)));
    if (grads == nullptr || sums == nullptr) { rc = VELBROCM_NOMEM; break; }
    MInt16* gx = grads;
    // The block holds two planes of 16-bit values, the horizontal derivative first and the
    // vertical one in the second half.
    MInt16* gy = grads + area;
    const VELBROcmSize sz{w, h};
    // Stage 3 treats the image as one strip with replicated edges, so the ring is neither read nor
    // saved.
    if ((rc = VELBROicmSobel_8u16s_C1R(img->data, imgStep, gx, 2 * w, sz, sobX, 3)) != 0) break;
    if ((rc = VELBROicmSobel_8u16s_C1R(img->data, imgStep, gy, 2 * w, sz, sobY, 3)) != 0) break;
    // The 24 bytes per pixel are two sets of three 32-bit values: the products of the derivatives,
    // then their sums over a 3 x 3 box.
    MInt32* prod = sums;
    MInt32* tensor = sums + 3 * area;
    for (MInt64 i = 0; i < area; ++i) {
      // With 8-bit input a derivative is at most 1020 in size, so a product is at most 1040400 and
      // a sum of nine 9363600, well inside 32 bits.
      prod[3 * i] = gx[i] * gx[i];
      prod[3 * i + 1] = gx[i] * gy[i];
      prod[3 * i + 2] = gy[i] * gy[i];
    }
    VELBROcmFree(ctx, &grads);  // the derivatives are no longer needed
    if ((rc = VELBROicmBlur_32s_CnR(prod, 12 * w, tensor, 12 * w, sz, box, 3)) != 0) break;
    // Integer response: C * trunc(A / 36720) - b * trunc(b / 36720), held in
    // 64 bits and saturated into the 32-bit map.
    MInt32 largest = 0;
    for (MInt32 y = 0; y < h; ++y) {
      MInt32* r = reinterpret_cast<MInt32*>(map->imageData + static_cast<ptrdiff_t>(y) * map->widthStep);
      for (MInt32 x = 0; x < w; ++x) {
        const MInt32* t = tensor + 3 * (static_cast<MInt64>(y) * w + x);
        const MInt64 A = static_cast<MInt64>(t[0]) - 500;
        const MInt64 b = t[1];
        const MInt64 C = static_cast<MInt64>(t[2]) - 500;
        MInt64 resp = 0;
        // The response is close to (A * C - b * b) / 36720, the scaled determinant of the gradient
        // tensor, so a straight edge scores low and a corner high. With A = 73440, C = 1000 and b
        // = 0 it is 1000 * 2 = 2000; with b = 40000 it would be 2000 - 40000, which becomes 0.
        if (A > 36720 && C > 0) {
          resp = C * (A / 36720) - b * (b / 36720);
          if (resp < 0) resp = 0;
          if (resp > std::numeric_limits<MInt32>::max()) resp = std::numeric_limits<MInt32>::max();
        }
        r[x] = static_cast<MInt32>(resp);
        if (r[x] > largest) largest = r[x];
      }
    }
    // The cut-off is relative to the strongest response in this image: a largest value of 50000
    // and quality 0.01 drop everything up to 500.
    const float limit = static_cast<float>(largest) * quality;
    // 2147483520 is the largest float below 2^31. Converting anything beyond the integer range
    // would be undefined, so the limit is held at the maximum instead.
    const MInt32 thr = limit >= 2147483520.0f ? std::numeric_limits<MInt32>::max()
                                              : static_cast<MInt32>(limit);
    if ((rc = VELBROcmThreshold(map, map, thr)) != 0) break;
    VELBROcmFree(ctx, &sums);
    MInt64 n = 0;
    // Counts first so that the list gets its exact size. The outermost pixels are left out, so an
    // image less than 3 wide or high yields no corners. The loop that fills the list must visit
    // the same pixels.
    for (MInt32 y = 1; y < h - 1; ++y) {
      const MInt32* r = reinterpret_cast<const MInt32*>(map->imageData + static_cast<ptrdiff_t>(y) * map->widthStep);
      for (MInt32 x = 1; x < w - 1; ++x) n += r[x] > 0;
    }
    // Asks for one entry even when there are no candidates, so that a null result can only mean
    // failure.
    cand = static_cast<Candidate*>(VELBROcmAlloc(ctx, static_cast<MUInt32>((n > 0 ? n : 1) * sizeof(Candidate))));
    if (cand == nullptr) { rc = VELBROCM_NOMEM; break; }
    n = 0;
    for (MInt32 y = 1; y < h - 1; ++y) {
      const MInt32* r = reinterpret_cast<const MInt32*>(map->imageData + static_cast<ptrdiff_t>(y) * map->widthStep);
      for (MInt32 x = 1; x < w - 1; ++x)
        if (r[x] > 0) cand[n++] = {r[x], y * w + x};
    }
    if (n > 1) SortCandidates(cand, n);
    // Squared distances avoid a root. With minDistance 10, an offset of 6 and 8 gives exactly 100
    // and is kept, because only smaller values are rejected. A distance of 0 rejects nothing.
    const MInt64 minD2 = static_cast<MInt64>(minDistance) * minDistance;
    MInt32 found = 0;
    // Greedy choice from strongest to weakest: a candidate is compared only with corners already
    // accepted, so a rejected one does not block its neighbours. Sorting beforehand is what lets
    // the stronger of two close corners win.
    for (MInt64 i = 0; i < n && found < wanted; ++i) {
      const MInt32 x = cand[i].pos % w;
      const MInt32 y = cand[i].pos / w;
      bool keep = true;
      for (MInt32 k = 0; k < found && keep; ++k) {
        const MInt64 dx = x - static_cast<MInt32>(corners[2 * k]);
        const MInt64 dy = y - static_cast<MInt32>(corners[2 * k + 1]);
        if (dx * dx + dy * dy < minD2) keep = false;
      }
      if (!keep) continue;
      corners[2 * found] = static_cast<float>(x);
      corners[2 * found + 1] = static_cast<float>(y);
      ++found;
    }
    *count = found;
  } while (false);
  // Also reached on success. Buffers released earlier were set to null by VELBROcmFree, so freeing
  // them again here does nothing.
  VELBROcmFree(ctx, &cand);
  VELBROcmFree(ctx, &sums);
  VELBROcmFree(ctx, &grads);
  VELBROicmFilterFree(ctx, &box);
  VELBROicmFilterFree(ctx, &sobY);
  VELBROicmFilterFree(ctx, &sobX);
  VELBROcmReleaseImage(ctx, &map);
  return rc;
}
