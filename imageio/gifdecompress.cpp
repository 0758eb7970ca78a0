// GIF LZW decompression: codes of 1 + minimum size up to 12 bits, least
// significant bit first, read across data sub-blocks from the reader's
// window, unwound through a 4096-entry string table into rows of 8-bit
// indexes. A call may stop inside a string and go on in the next call. A code
// beyond the next free one, or data that leaves the window, is corrupt (1);
// a full table without a clear code goes on frozen (a deferred clear).
#include "imageio/giflib.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr MUInt32 CODE_OUT_OF_DATA = 0xFFFFFFFFu;

void resetWidth(GifLzwState* lzw, GifCodeReader* codes) {
  codes->codeWidth = lzw->minCodeSize + 1u;
  codes->codeMask = (1u << codes->codeWidth) - 1;
  lzw->codeLimit = MUInt16(1u << codes->codeWidth);
  lzw->nextFree = lzw->firstFree;
  lzw->previousCode = GIF_NO_CODE;
}

// Codes widen once the next free code reaches the width's limit. Checked
// after every code but clear and end, the first one after a clear included:
// with minimum size 1 the first free code (4) already equals the 2-bit
// limit, and the code after that one is 3 bits wide, as giflib reads it.
void widenAtLimit(GifLzwState* lzw, GifCodeReader* codes) {
  if (lzw->nextFree >= lzw->codeLimit && codes->codeWidth < 12) {
    codes->codeWidth++;
    codes->codeMask = (codes->codeMask << 1) | 1u;
    lzw->codeLimit = MUInt16(lzw->codeLimit << 1);
  }
}

}  // namespace

void GifLzwFree(GifLzwState* lzw) {
  if (!lzw) return;
  std::free(lzw->table);
  std::free(lzw->stack);
  lzw->table = nullptr;
  lzw->stack = nullptr;
}

MUInt32 InitDeComp(GifReader* r, GifLzwState* lzw, GifCodeReader* codes, MUInt32* noMemory) {
  if (noMemory) *noMemory = 0;
  if (!r || !lzw || !codes) return 0;
  if (!lzw->table) lzw->table = static_cast<GifLzwEntry*>(std::calloc(GIF_TABLE_ENTRIES, sizeof(GifLzwEntry)));
  if (!lzw->stack) lzw->stack = static_cast<MUInt8*>(std::calloc(GIF_TABLE_ENTRIES, 1));
  if (!lzw->table || !lzw->stack) {
    if (noMemory) *noMemory = 1;
    return 0;
  }
  // A local colour table nobody asked for still stands before the data.
  if (r->imageStage == 1) {
    MUInt32 n = r->stageTableBytes;
    while (n) {
      GifRefillIfLow(r);
      MUInt32 step = r->fill > r->offset ? r->fill - r->offset : 0;
      if (!step) return 0;
      if (step > n) step = n;
      r->offset += step;
      n -= step;
    }
    r->imageStage = 2;
  }
  GifRefillIfLow(r);
  if (r->fill < r->offset + 2) return 0;
  MUInt32 size = r->window[r->offset];
  MUInt32 first = r->window[r->offset + 1];
  if (size < 1 || size > 8 || first == 0) return 0;
  std::memset(codes, 0, sizeof(*codes));
  lzw->minCodeSize = MUInt8(size);
  lzw->clearCode = MUInt16(1u << size);
  lzw->firstFree = MUInt16(lzw->clearCode + 2);
  lzw->pending = 0;
  lzw->firstByte = 0;
  codes->endCode = lzw->clearCode + 1u;
  resetWidth(lzw, codes);
  codes->blockLeft = first;
  r->offset += 2;
  r->imageStage = 3;
  return 1;
}

MUInt32 ReadGIFCode(GifReader* r, GifCodeReader* codes) {
  while (codes->bitCount < codes->codeWidth) {
    if (!codes->blockLeft) {
      if (codes->ended) return codes->endCode;
      if (r->offset >= r->fill) return CODE_OUT_OF_DATA;
      codes->blockLeft = r->window[r->offset++];
      if (!codes->blockLeft) {
        codes->ended = 1;
        return codes->endCode;
      }
    }
    if (r->offset >= r->fill) return CODE_OUT_OF_DATA;
    codes->bits |= MUInt32(r->window[r->offset++]) << codes->bitCount;
    codes->bitCount += 8;
    codes->blockLeft--;
  }
  MUInt32 code = codes->bits & codes->codeMask;
  codes->bits >>= codes->codeWidth;
  codes->bitCount -= codes->codeWidth;
  return code;
}

MUInt32 DeCompGIF(GifReader* r, MUInt8* rows, GifLzwState* lzw, GifCodeReader* codes,
                  MUInt32 width, MUInt32* rowsWritten) {
  if (rowsWritten) *rowsWritten = 0;
  if (!r || !rows || !lzw || !lzw->table || !codes || !width) return 1;
  const MUInt32 pitch = GifRowPitch(width);
  const MUInt32 rowCount = lzw->rowsToDecode;
  MUInt32 row = 0, col = 0;
  MUInt8* out = rows;
  MUInt8* const stack = lzw->stack;
  // Pops the strings' pixels, first pixel on top, into the rows.
  auto drain = [&]() {
    while (lzw->pending && row < rowCount) {
      MUInt32 n = width - col;
      if (n > lzw->pending) n = lzw->pending;
      for (MUInt32 i = 0; i < n; i++) out[col + i] = stack[lzw->pending - 1 - i];
      lzw->pending -= n;
      col += n;
      if (col == width) {
        col = 0;
        row++;
        out += pitch;
      }
    }
  };
  drain();
  while (row < rowCount) {
    GifRefillIfLow(r);
    MUInt32 code = ReadGIFCode(r, codes);
    if (code == CODE_OUT_OF_DATA) {
      if (rowsWritten) *rowsWritten = row;
      return 1;
    }
    if (code == codes->endCode) {
      // The image ends early: the rows it did not reach are index 0.
      if (rowsWritten) *rowsWritten = row;
      while (row < rowCount) {
        std::memset(out + col, 0, width - col);
        col = 0;
        row++;
        out += pitch;
      }
      return 0;
    }
    if (code == lzw->clearCode) {
      resetWidth(lzw, codes);
      continue;
    }
    MUInt32 sp = 0;
    if (lzw->previousCode == GIF_NO_CODE) {
      if (code > lzw->clearCode) return 1;  // only a root may follow a clear
      stack[sp++] = MUInt8(code);
      lzw->firstByte = MUInt8(code);
      lzw->previousCode = MUInt16(code);
      widenAtLimit(lzw, codes);
      lzw->pending = sp;
      drain();
      continue;
    }
    if (code > lzw->nextFree || (code == lzw->nextFree && lzw->nextFree >= GIF_TABLE_ENTRIES))
      return 1;
    MUInt32 c = code;
    if (code == lzw->nextFree) {
      stack[sp++] = lzw->firstByte;
      c = lzw->previousCode;
    }
    while (c >= lzw->firstFree) {
      if (sp >= GIF_TABLE_ENTRIES - 1) return 1;
      stack[sp++] = lzw->table[c].suffix;
      c = lzw->table[c].prefix;
    }
    stack[sp++] = MUInt8(c);
    lzw->firstByte = MUInt8(c);
    if (lzw->nextFree < GIF_TABLE_ENTRIES) {
      lzw->table[lzw->nextFree].prefix = lzw->previousCode;
      lzw->table[lzw->nextFree].suffix = MUInt8(c);
      lzw->nextFree++;
      widenAtLimit(lzw, codes);
    }
    lzw->previousCode = MUInt16(code);
    lzw->pending = sp;
    drain();
  }
  if (rowsWritten) *rowsWritten = row;
  return 0;
}
