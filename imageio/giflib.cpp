// GIF stream reader: a 4096-byte window over the stream, the header and
// screen descriptor with the global colour table, and the walk from block to
// block to any image of the stream (backwards by a rewind to the first
// frame). Every block is checked to lie wholly in the window's filled bytes
// before one of its bytes is read; a block that does not ends the walk.
#include "imageio/giflib.h"

#include <cstdlib>
#include <cstring>

namespace {

MUInt32 unread(const GifReader* r) { return r->fill > r->offset ? r->fill - r->offset : 0; }
bool have(const GifReader* r, MUInt32 n) { return unread(r) >= n; }
MUInt16 le16(const MUInt8* p) { return MUInt16(p[0] | (p[1] << 8)); }

// Reads six bytes, so the caller checks the length first. Letters match in either case, digits
// exactly: GIF87a and gif89A pass, GIF88a does not.
bool sameSignature(const MUInt8* p) {
  auto up = [](MUInt8 c) { return MUInt8(c >= 'a' && c <= 'z' ? c - 32 : c); };
  if (up(p[0]) != 'G' || up(p[1]) != 'I' || up(p[2]) != 'F' || p[3] != '8') return false;
  return (p[4] == '7' || p[4] == '9') && up(p[5]) == 'A';
}

MUInt32 windowCapacity(const GifReader* r) {
  return r->fileSize < GIF_WINDOW_BYTES ? r->fileSize : GIF_WINDOW_BYTES;
}

// Reloads the window from a file offset; false when the seek fails.
bool reloadAt(GifReader* r, MUInt32 fileOffset) {
  // The seek comes first, so a failed one leaves the window and its counters as they were. A read
  // that yields nothing still returns true with an empty window, which atEnd then reports.
  if (MStreamSeek(r->stream, MSTREAM_SEEK_BEGIN, MInt32(fileOffset)) != 0) return false;
  r->filePosition = fileOffset;
  r->fill = 0;
  r->offset = 0;
  MUInt32 want = r->fileSize > fileOffset ? r->fileSize - fileOffset : 0;
  if (want > windowCapacity(r)) want = windowCapacity(r);
  MInt32 got = want ? MStreamRead(r->stream, r->window, MInt32(want)) : 0;
  if (got > 0) {
    r->fill = MUInt32(got);
    r->filePosition += MUInt32(got);
  }
  r->refills++;
  return true;
}

// Passes `n` bytes, refilling on the way; false when the data ends first.
bool passBytes(GifReader* r, MUInt32 n) {
  while (n) {
    GifRefillIfLow(r);
    MUInt32 step = unread(r);
    if (!step) return false;
    if (step > n) step = n;
    r->offset += step;
    n -= step;
  }
  return true;
}

// Passes the rest of the image whose descriptor the walk left behind.
bool passStagedImage(GifReader* r) {
  // Stage 1 passes both the table and the code size byte, stage 2 the byte alone. The frame
  // counter moves only once the terminator was reached.
  if (r->imageStage == 1 && !passBytes(r, r->stageTableBytes)) return false;
  if (r->imageStage <= 2 && !passBytes(r, 1)) return false;
  if (GifSkipSubBlocks(r) != 0) return false;
  r->imageStage = 0;
  r->frameCounter++;
  return true;
}

bool atEnd(GifReader* r) {
  GifRefillIfLow(r);
  return !have(r, 1) || r->window[r->offset] == ';';
}

// filePosition is the file offset just behind the filled bytes, so subtracting fill gives the
// offset of window[0]. With filePosition 8192, fill 4096 and window offset 100 the result is 4196.
MUInt32 fileOffsetOf(const GifReader* r, MUInt32 windowOffset) {
  return r->filePosition - r->fill + windowOffset;
}

}  // namespace

void GifRefillIfLow(GifReader* r) {
  // A fill below 4096 is taken as the end of the data and is not refilled. The limit of 1024
  // leaves room for a 768-byte colour table or a 256-byte sub-block.
  if (r->fill >= GIF_WINDOW_BYTES && unread(r) < GIF_REFILL_BELOW) ReadFileDataToBuffer(r, unread(r));
}

MUInt32 ReadFileDataToBuffer(GifReader* r, MUInt32 keep) {
  if (keep > r->fill) keep = r->fill;
  // The kept bytes are the last ones of the fill; memmove is needed since source and target may
  // overlap. With 1000 of 4096 kept, up to 3096 new bytes go behind them. Window offsets taken
  // earlier no longer hold afterwards, which the refill count shows.
  std::memmove(r->window, r->window + r->fill - keep, keep);
  MUInt32 room = windowCapacity(r) - keep;
  MUInt32 left = r->fileSize > r->filePosition ? r->fileSize - r->filePosition : 0;
  MUInt32 want = left < room ? left : room;
  MInt32 got = want ? MStreamRead(r->stream, r->window + keep, MInt32(want)) : 0;
  if (got < 0) got = 0;
  r->filePosition += MUInt32(got);
  r->fill = keep + MUInt32(got);
  r->offset = 0;
  r->refills++;
  return 1;
}

MUInt32 GifSkipSubBlocks(GifReader* r) {
  for (;;) {
    GifRefillIfLow(r);
    if (!have(r, 1)) return 1;
    MUInt32 len = r->window[r->offset];
    // The offset moves only over a block that is wholly present. The bytes 03 aa bb cc 00 take two
    // turns: four bytes, then the terminator.
    if (!have(r, 1 + len)) return 1;
    r->offset += 1 + len;
    if (!len) return 0;
  }
}

MUInt32 InitGif(MStream stream, GifReader** out) {
  if (!stream || !out) return GIFD_ERR_PARAM;
  *out = nullptr;
  // Zeroed memory is the start state the other functions rely on: no image passed, no stage, no
  // first frame met, no screen or table.
  auto* r = static_cast<GifReader*>(std::calloc(1, sizeof(GifReader)));
  if (!r) return GIFD_ERR_MEMORY;
  r->stream = stream;
  MUInt32 size = MStreamGetSize(stream);
  MUInt32 pos = MStreamTell(stream);
  if (size == 0xFFFFFFFFu || pos == 0xFFFFFFFFu || size <= pos) {
    std::free(r);
    return GIFD_ERR_READ;
  }
  r->fileSize = size;
  r->startPosition = pos;
  r->filePosition = pos;
  r->window = static_cast<MUInt8*>(std::malloc(windowCapacity(r)));
  if (!r->window) {
    std::free(r);
    return GIFD_ERR_MEMORY;
  }
  MInt32 got = MStreamRead(stream, r->window, MInt32(windowCapacity(r)));
  if (got <= 0) {
    std::free(r->window);
    std::free(r);
    return GIFD_ERR_READ;
  }
  r->fill = MUInt32(got);
  // From here on filePosition stands behind the filled bytes. The caller owns the reader and frees
  // it with ReleaseGif, which leaves the stream open.
  r->filePosition += r->fill;
  *out = r;
  return GIFD_OK;
}

MUInt32 GetColorTable(GifReader* r, GifColorTable* table, MUInt32 count) {
  if (!r || !table || !count || !have(r, count * 3)) return 0;
  auto* rgb = static_cast<MUInt8*>(std::malloc(count * 3));
  if (!rgb) return 0;
  std::memcpy(rgb, r->window + r->offset, count * 3);
  table->count = count;
  table->rgb = rgb;
  r->offset += count * 3;
  return 1;
}

MUInt32 ReadHead(GifReader* r) {
  if (!r) return GIFD_ERR_PARAM;
  if (!have(r, 13) || !sameSignature(r->window + r->offset)) return GIFD_ERR_NOT_GIF;
  const MUInt8* p = r->window + r->offset + 6;
  auto* screen = static_cast<GifScreenInfo*>(std::calloc(1, sizeof(GifScreenInfo)));
  if (!screen) return GIFD_ERR_MEMORY;
  screen->width = le16(p);
  screen->height = le16(p + 2);
  // The low three bits hold the table size: 0xF7 gives 8 bits, so 256 entries, and colour
  // resolution 7. The flags keep their raw bit (0x80, 0x08), so test them for non-zero, not for 1.
  screen->colorTableBits = (p[4] & 7u) + 1;
  screen->globalTableFlag = p[4] & 0x80u;
  screen->sortFlag = p[4] & 0x08u;
  screen->colorResolution = MUInt8((p[4] >> 4) & 7);
  screen->background = p[5];
  r->offset += 13;
  if (screen->globalTableFlag && !r->globalTable) {
    auto* table = static_cast<GifColorTable*>(std::calloc(1, sizeof(GifColorTable)));
    // GetColorTable sets rgb only when it succeeds, so freeing the table struct is enough here.
    // The previous screen stays in place until the new one is complete.
    if (!table || !GetColorTable(r, table, 1u << screen->colorTableBits)) {
      std::free(table);
      std::free(screen);
      return GIFD_ERR_MEMORY;
    }
    r->globalTable = table;
  }
  std::free(r->screen);
  r->screen = screen;
  return GIFD_OK;
}

MUInt32 MovetoFrame(GifReader* r, MInt32 frameArg, GifFrameInfo* info) {
  if (!r || !info || frameArg < 0) return 0;
  MUInt32 frame = MUInt32(frameArg);
  // The walk only goes forward, so an earlier frame needs the rewind: at counter 5, frame 2 is
  // reached again from frame 0.
  bool rewind = r->frameCounter > frame;
  if (r->imageStage) {
    if (frame == r->frameCounter && r->imageStage != 3 && r->descriptorRefills == r->refills) {
      // The descriptor asked for again is still in the window.
      r->offset = r->descriptorOffset;
      r->imageStage = 0;
      info->delay = r->stageDelay;
      info->disposal = r->stageDisposal;
      info->transparent = r->stageTransparent;
      info->transIndex = r->stageTransIndex;
    } else if (frame > r->frameCounter && r->imageStage != 3) {
      if (!passStagedImage(r)) return 0;
    } else {
      // An earlier frame, an image whose data was already entered, or a descriptor displaced by a
      // refill can only be reached from the first frame.
      rewind = true;
    }
  }
  if (rewind) {
    if (!r->firstFrameOffset || !reloadAt(r, r->firstFrameOffset)) return 0;
    r->frameCounter = 0;
    r->imageStage = 0;
  }
  if (atEnd(r)) return 0;
  for (;;) {
    const MUInt8* p = r->window + r->offset;
    if (p[0] == '!' && have(r, 2)) {
      MUInt8 label = p[1];
      if (label == 0xF9) {
        if (!have(r, 3) || !have(r, 3 + MUInt32(p[2]))) return 0;
        // Frame 0 begins at its control block where it has one, so that a rewind reads its delay
        // and transparency again.
        if (r->frameCounter == 0 && r->firstFrameOffset == 0)
          r->firstFrameOffset = fileOffsetOf(r, r->offset);
        if (p[2] >= 4) {
          info->delay = le16(p + 4);
          info->disposal = (p[3] >> 2) & 7u;
          info->transparent = p[3] & 1u;
          info->transIndex = p[6];
        }
        r->offset += 3 + p[2];
        if (GifSkipSubBlocks(r) != 0) return 0;
      } else {
        // Comment, application, plain text and any label not known here:
        // data sub-blocks up to the terminator, never read for blocks.
        r->offset += 2;
        if (GifSkipSubBlocks(r) != 0) return 0;
      }
    } else if (p[0] == ',') {
      // The offset stays on the comma; GetFrameInfo checks and reads the descriptor from there.
      if (r->frameCounter == frame) {
        if (frame == 0 && r->firstFrameOffset == 0) r->firstFrameOffset = fileOffsetOf(r, r->offset);
        return 1;
      }
      if (!have(r, 10)) return 0;
      MUInt8 packed = p[9];
      info->localTableFlag = packed & 0x80u;
      info->localTableBits = MUInt16((packed & 7u) + 1);
      if (r->frameCounter == 0 && r->firstFrameOffset == 0)
        r->firstFrameOffset = fileOffsetOf(r, r->offset);
      r->offset += 10;
      // With packed 0x87 the table has 3 << 8 = 768 bytes; the extra byte passed is the LZW code
      // size.
      MUInt32 table = (packed & 0x80u) ? 3u << ((packed & 7u) + 1) : 0;
      if (!passBytes(r, table + 1) || GifSkipSubBlocks(r) != 0) return 0;
      r->frameCounter++;
      // A graphic-control block describes the one image after it only.
      info->delay = 0;
      info->disposal = 0;
      info->transparent = 0;
      info->transIndex = 0;
    } else {
      r->offset += 1;
    }
    if (atEnd(r)) return 0;
  }
}

MUInt32 GetFrameInfo(GifReader* r, MUInt32 frame, GifFrameInfo* info) {
  // The upper limit keeps the cast to MInt32 from turning negative.
  if (!r || !info || !r->screen || frame > 0x7FFFFFFFu) return 1;
  if (!MovetoFrame(r, MInt32(frame), info)) return 1;
  if (!have(r, 10)) return 1;
  const MUInt8* p = r->window + r->offset;
  info->left = le16(p + 1);
  info->top = le16(p + 3);
  info->width = le16(p + 5);
  info->height = le16(p + 7);
  MUInt8 packed = p[9];
  info->interlace = packed & 0x40u;
  info->localTableFlag = packed & 0x80u;
  info->localTableBits = MUInt16((packed & 7u) + 1);
  if (info->left > r->screen->width) info->left = 0;
  if (info->top > r->screen->height) info->top = 0;
  // Recorded before the offset moves on, so that MovetoFrame can return to the comma as long as no
  // refill has happened since.
  r->descriptorOffset = r->offset;
  r->descriptorRefills = r->refills;
  r->stageDelay = info->delay;
  r->stageDisposal = info->disposal;
  r->stageTransparent = info->transparent;
  r->stageTransIndex = info->transIndex;
  r->stageTableBytes = info->localTableFlag ? 3u << info->localTableBits : 0;
  r->imageStage = info->localTableFlag ? 1 : 2;
  r->offset += 10;
  // Tested last, with the stage already set, so that a later call can still pass this empty image.
  if (!info->width || !info->height) return 1;
  return 0;
}

void ReleaseGif(GifReader* r) {
  if (!r) return;
  std::free(r->window);
  if (r->globalTable) std::free(r->globalTable->rgb);
  std::free(r->globalTable);
  std::free(r->screen);
  std::free(r);
}
