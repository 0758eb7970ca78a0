// GIF frame decoder: opens a stream, chooses a downscaled output size, hands
// out the screen and frame records and the palette, and pulls a frame's rows
// as 8-bit indexes in strips (or one row at a time when interlaced or
// scaled). Beside it, walkers read the header size, the loop count and the
// image count straight from a stream without a decoder.
#include <cstdlib>
#include <cstring>

#include "imageio/giflib.h"

namespace {

// Rounds halves up and expects a value that is not negative: 7.5 gives 8 and 0.4 gives 0.
MUInt32 roundScaled(double v) { return MUInt32(v + 0.5); }

// Keeps a scaled size from vanishing: 3 pixels at scale 0.1 round to 0 and become 1.
MUInt32 atLeastOne(MUInt32 v) { return v ? v : 1; }

// Passes what is left of the current image after its rows, and counts it.
void passImageEnd(GifDecoder* d) {
  GifReader* r = d->reader;
  GifCodeReader* c = d->codes;
  // Stage 3 means the reader stands inside the code data. Once ended is set, the closing
  // zero-length block has already been read, and skipping further would eat into whatever follows
  // the image.
  if (r->imageStage == 3 && !c->ended) {
    MUInt32 n = c->blockLeft;
    while (n) {
      GifRefillIfLow(r);
      MUInt32 step = r->fill > r->offset ? r->fill - r->offset : 0;
      // The window has no more bytes even after a refill, so the loop gives up instead of
      // spinning.
      if (!step) break;
      if (step > n) step = n;
      r->offset += step;
      n -= step;
    }
    // Only with the current block used up is the next byte a block length; otherwise pixel data
    // would be taken for one.
    if (!n) GifSkipSubBlocks(r);
  }
  r->imageStage = 0;
  r->frameCounter++;
  d->started = 0;
}

// Moves currentRow to the row the next decoded line belongs to. An interlaced frame of height 5
// goes 0, 4, 2, 1, 3: row 0 plus 8 passes the end, so pass 1 starts at 4, and so on.
void advanceRow(GifDecoder* d, MUInt32 count) {
  if (!d->interlace) {
    d->currentRow += count;
    return;
  }
  static const MUInt32 start[4] = {0, 4, 2, 1};
  static const MUInt32 step[4] = {8, 8, 4, 2};
  d->currentRow += step[d->pass];
  // A loop, not a single test, because a pass can be empty: at height 3, pass 1 would start at row
  // 4 and is skipped, giving 0, 2, 1.
  while (d->currentRow >= d->frameHeight && d->pass < 3) {
    d->pass++;
    d->currentRow = start[d->pass];
  }
}

// Decodes `count` source rows into `rows` (spaced by the frame pitch).
MUInt32 decodeRows(GifDecoder* d, MUInt8* rows, MUInt32 count) {
  // After an early end code the remaining rows are handed out as index 0 without touching the
  // reader, so the frame still yields its full height.
  if (d->frameEnded) {
    for (MUInt32 i = 0; i < count; i++) std::memset(rows + i * GifRowPitch(d->frameWidth), 0, d->frameWidth);
    return 0;
  }
  d->lzw->rowsToDecode = count;
  MUInt32 written = 0;
  MUInt32 rc = DeCompGIF(d->reader, rows, d->lzw, d->codes, d->frameWidth, &written);
  // A short count with no error means the end code came. DeCompGIF has already zeroed the rest of
  // this strip, and the flag covers later calls.
  if (rc == 0 && written < count) d->frameEnded = 1;
  return rc;
}

void finishIfDone(GifDecoder* d) {
  // Runs after the last source row, so that the reader is moved past the image's closing blocks at
  // once. It clears started but leaves rowsDone at the frame height, which marks the frame as used
  // up.
  if (d->started && d->rowsDone >= d->frameHeight) passImageEnd(d);
}

// Drops what remains of a begun frame so that the reader stands after it.
void dumpPreviousFrame(GifDecoder* d) {
  if (d->started) {
    if (d->rowsDone < d->frameHeight && !d->frameEnded && d->rowBuffer) {
      // The scratch buffer is used for a single row here, so the leftover rows are decoded one by
      // one and thrown away.
      d->lzw->rowsToDecode = 1;
      while (d->rowsDone < d->frameHeight) {
        MUInt32 written = 0;
        if (DeCompGIF(d->reader, d->rowBuffer, d->lzw, d->codes, d->frameWidth, &written) != 0) break;
        if (written < 1) break;
        d->rowsDone++;
      }
    }
    passImageEnd(d);
  }
  // Left at the old height, rowsDone could make GIF_DecodeScanLines take the next frame for a
  // finished one.
  d->rowsDone = 0;
  d->nextOutputRow = 0;
}

MUInt32 startFrame(GifDecoder* d) {
  // The old table and stack must be freed before the memset wipes their pointers. InitDeComp then
  // finds null and allocates new ones.
  GifLzwFree(d->lzw);
  std::memset(d->lzw, 0, sizeof(*d->lzw));
  std::memset(d->codes, 0, sizeof(*d->codes));
  MUInt32 noMemory = 0;
  if (!InitDeComp(d->reader, d->lzw, d->codes, &noMemory)) return noMemory ? GIFD_ERR_MEMORY : GIFD_ERR_FAILED;
  d->rowsDone = 0;
  d->pass = 0;
  d->currentRow = 0;
  d->nextOutputRow = 0;
  d->frameEnded = 0;
  // The maps are sized by the longer side, so one column map serves to build both directions. For
  // a 100x60 frame at scale 0.5, big is 100 and n is 50.
  MUInt32 big = d->frameWidth > d->frameHeight ? d->frameWidth : d->frameHeight;
  MUInt32 n = atLeastOne(roundScaled(big * d->scale));
  std::free(d->rowMap);
  std::free(d->columnMap);
  std::free(d->rowBuffer);
  d->rowMap = static_cast<MUInt16*>(std::malloc(big * sizeof(MUInt16)));
  d->columnMap = static_cast<MUInt16*>(std::malloc(n * sizeof(MUInt16)));
  d->rowBuffer = static_cast<MUInt8*>(std::calloc(GifRowPitch(d->frameWidth) + 3072, 1));
  if (!d->rowMap || !d->columnMap || !d->rowBuffer) return GIFD_ERR_MEMORY;
  d->rowMapSize = big;
  d->columnMapSize = n;
  // Filling with 0xFF bytes makes each entry 0xFFFF, the mark for a source row with no output row.
  std::memset(d->rowMap, 0xFF, big * sizeof(MUInt16));
  for (MUInt32 j = n; j-- > 0;) {
    // Each output position j takes source position j / scale. At scale 0.5, output 3 takes source
    // 6, so columnMap[3] is 6 and rowMap[6] is 3, while source row 5 keeps 0xFFFF and is dropped.
    MUInt32 s = roundScaled(j / d->scale);
    d->columnMap[j] = MUInt16(s > 0xFFFF ? 0xFFFF : s);
    // The column range can be longer than the frame is high, so positions past the last row get no
    // entry.
    if (s < d->frameHeight) d->rowMap[s] = MUInt16(j);
  }
  d->started = 1;
  return GIFD_OK;
}

}  // namespace

MUInt32 GIF_DecodeInit(MStream stream, GifDecoder** out) {
  if (!stream || !out) return GIFD_ERR_PARAM;
  *out = nullptr;
  if (MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0) != 0) return GIFD_ERR_SEEK;
  // Zeroed memory matters on the failure path: GIF_DecodeUninit may get a decoder whose LZW state,
  // maps and row buffer were not allocated, and both free and GifLzwFree accept null.
  auto* d = static_cast<GifDecoder*>(std::calloc(1, sizeof(GifDecoder)));
  if (!d) return GIFD_ERR_MEMORY;
  MUInt32 rc = InitGif(stream, &d->reader);
  if (rc == GIFD_OK) rc = ReadHead(d->reader);
  if (rc == GIFD_OK) {
    d->lzw = static_cast<GifLzwState*>(std::calloc(1, sizeof(GifLzwState)));
    d->codes = static_cast<GifCodeReader*>(std::calloc(1, sizeof(GifCodeReader)));
    if (!d->lzw || !d->codes) rc = GIFD_ERR_MEMORY;
  }
  if (rc != GIFD_OK) {
    GIF_DecodeUninit(d);
    return rc;
  }
  // The count is a power of two, so 8 table bits give 256 colours. GIF_DecodeGetFrameInfo sets it
  // again for each frame.
  d->colorCount = 1u << d->reader->screen->colorTableBits;
  d->scale = 1.0;
  *out = d;
  return GIFD_OK;
}

MUInt32 GIF_DecodeUninit(GifDecoder* d) {
  if (!d) return GIFD_ERR_PARAM;
  ReleaseGif(d->reader);
  // Frees the table and stack that the LZW state points to, so it must come before the state
  // itself is freed.
  GifLzwFree(d->lzw);
  std::free(d->lzw);
  std::free(d->codes);
  std::free(d->rowMap);
  std::free(d->columnMap);
  std::free(d->rowBuffer);
  std::free(d);
  return GIFD_OK;
}

// Picks one scale for both directions and writes the size really used back to the caller. The
// first frame's record is read on the way, just to see that there is one, and that moves the
// reader.
MUInt32 GIF_DecodeSetDimension(GifDecoder* d, MUInt32* width, MUInt32* height) {
  if (!d || !width || !height) return GIFD_ERR_PARAM;
  GifReader* r = d->reader;
  const GifReader saved = *r;
  GifFrameInfo info{};
  MUInt32 found = GetFrameInfo(r, 0, &info);
  // With no refill the window still holds the same bytes, so putting the offsets and stage back is
  // enough to resume a frame in progress.
  if (r->refills == saved.refills) {
    // Nothing moved in the window: the reader goes back where it stood.
    r->offset = saved.offset;
    r->frameCounter = saved.frameCounter;
    r->imageStage = saved.imageStage;
    r->descriptorOffset = saved.descriptorOffset;
    r->descriptorRefills = saved.descriptorRefills;
    r->stageTableBytes = saved.stageTableBytes;
  } else if (d->started) {
    // The frame being decoded lost its place in the stream: it has no rows left.
    d->started = 0;
    d->frameEnded = 1;
    // Together with the cleared started flag, this makes GIF_DecodeScanLines refuse until another
    // frame record is read, instead of starting to decode at a wrong place.
    d->rowsDone = d->frameHeight;
  }
  if (found != 0) return GIFD_ERR_FAILED;
  const MUInt32 sw = r->screen->width, sh = r->screen->height;
  if (!sw || !sh) return GIFD_ERR_NOT_GIF;  // no scale can be taken from an empty screen
  if (*width == 0 || *height == 0) {
    *width = sw;
    *height = sh;
    return GIFD_OK;
  }
  double s = double(*width) / sw;
  double t = double(*height) / sh;
  // The smaller ratio wins, so the picture fits in both directions: an 800x600 screen asked for
  // 400x400 has ratios 0.5 and 0.67 and gets 400x300.
  if (t < s) s = t;
  if (s > 1.0) s = 1.0;
  d->scale = s;
  *width = atLeastOne(roundScaled(sw * s));
  *height = atLeastOne(roundScaled(sh * s));
  return GIFD_OK;
}

MUInt32 GIF_DecodeGetGlobInfo(GifDecoder* d, void* out) {
  if (!d || !out) return GIFD_ERR_PARAM;
  std::memcpy(out, d->reader->screen, sizeof(GifScreenInfo));
  return GIFD_OK;
}

MUInt32 GIF_DecodeGetFrameInfo(GifDecoder* d, GifFrameInfo* out, MInt32 frame) {
  if (!d || !out || frame < 0) return GIFD_ERR_PARAM;
  // Must come before the new record is read: a frame left halfway would keep the reader inside its
  // code data. Asking for the current frame again therefore also ends its decoding.
  dumpPreviousFrame(d);
  std::memset(out, 0, sizeof(*out));
  if (GetFrameInfo(d->reader, MUInt32(frame), out) != 0) return GIFD_ERR_FAILED;
  // The decoder keeps the size as stored in the file, because LZW rows come out at that width.
  // Just the record for the caller is scaled below.
  d->frameWidth = out->width;
  d->frameHeight = out->height;
  d->interlace = out->interlace ? 1 : 0;
  d->localTableFlag = out->localTableFlag ? 1 : 0;
  d->frameIndex = MUInt32(frame);
  d->started = 0;
  d->frameEnded = 0;
  // A frame without a local table uses the global one again.
  d->colorCount = 1u << (d->localTableFlag ? out->localTableBits : d->reader->screen->colorTableBits);
  const double s = d->scale;
  // Positions may round to 0, but sizes may not. At scale 0.5, a left of 15 becomes 8 and a width
  // of 1 stays 1.
  out->left = MUInt16(roundScaled(out->left * s));
  out->top = MUInt16(roundScaled(out->top * s));
  out->width = MUInt16(atLeastOne(roundScaled(out->width * s)));
  out->height = MUInt16(atLeastOne(roundScaled(out->height * s)));
  d->scaledHeight = out->height;
  return GIFD_OK;
}

// With a null palette this reports the size and leaves the reader alone. Filling a palette from a
// local table consumes it from the stream, so that works once per read of the frame record, and
// only before the rows are started.
MUInt32 GIF_DecodeGetColorTab(GifDecoder* d, MUInt8* palette, MUInt32* size) {
  if (!d || !size) return GIFD_ERR_PARAM;
  GifReader* r = d->reader;
  if (!d->localTableFlag && !r->globalTable) return GIFD_ERR_FAILED;
  *size = d->colorCount * 4;
  if (!palette) return GIFD_OK;
  const MUInt8* rgb;
  MUInt32 count;
  GifColorTable local{};
  if (d->localTableFlag) {
    if (r->imageStage != 1) return GIFD_ERR_MEMORY;  // already consumed or passed
    GifRefillIfLow(r);
    if (!GetColorTable(r, &local, d->colorCount)) return GIFD_ERR_MEMORY;
    // Tells InitDeComp that the table is behind the reader; at stage 1 it would skip those bytes a
    // second time.
    r->imageStage = 2;
    rgb = local.rgb;
    count = local.count;
  } else {
    rgb = r->globalTable->rgb;
    count = r->globalTable->count;
    // The caller's buffer is sized from colorCount, so a longer table is cut to it.
    if (count > d->colorCount) count = d->colorCount;
  }
  for (MUInt32 i = 0; i < count; i++) {
    const MUInt8* e = rgb + 3 * i;
    // Entries are written blue first unless rgbOrder is set: 10, 20, 30 in the file becomes 30,
    // 20, 10. The fourth byte is not touched.
    palette[4 * i + 0] = d->rgbOrder ? e[0] : e[2];
    palette[4 * i + 1] = e[1];
    palette[4 * i + 2] = d->rgbOrder ? e[2] : e[0];
  }
  // For the global table local.rgb is null and this does nothing; that table stays with the
  // reader.
  std::free(local.rgb);
  return GIFD_OK;
}

MUInt32 GIF_DecodeScanLines(GifDecoder* d, MUInt8* rows, MUInt32 lineCount, MUInt32* firstRow,
                            MUInt32* rowsOut) {
  if (!d || !rows || !firstRow || !rowsOut) return GIFD_ERR_PARAM;
  *rowsOut = 0;
  if (!d->frameWidth || !d->frameHeight) return GIFD_ERR_FAILED;
  if (!d->started) {
    // A finished frame has started cleared but rowsDone at its height. Without this check the call
    // would start a new frame on data that is not its own.
    if (d->rowsDone >= d->frameHeight && d->rowsDone) return GIFD_ERR_FAILED;
    MUInt32 rc = startFrame(d);
    if (rc != GIFD_OK) return rc;
  }
  if (d->rowsDone >= d->frameHeight) return GIFD_ERR_FAILED;
  if (d->scale >= 1.0) {
    MUInt32 count = lineCount;
    if (count > d->frameHeight - d->rowsDone) count = d->frameHeight - d->rowsDone;
    // Neighbouring interlaced lines belong to different places, and a single firstRow can describe
    // just one of them.
    if (d->interlace && count > 1) count = 1;
    if (!count) return GIFD_OK;
    MUInt32 rc = decodeRows(d, rows, count);
    if (rc != GIFD_OK) return rc;
    *firstRow = d->currentRow;
    *rowsOut = count;
    advanceRow(d, count);
    d->rowsDone += count;
    finishIfDone(d);
    return GIFD_OK;
  }
  // Scaled: source rows go through the scratch row until one maps to an output row.
  for (;;) {
    // Reached when the last source rows map to no output row, so a scaled frame can report its end
    // as this failure.
    if (d->rowsDone >= d->frameHeight) return GIFD_ERR_FAILED;
    // Taken before advanceRow moves currentRow on to the next line.
    MUInt32 source = d->currentRow;
    MUInt32 rc = decodeRows(d, d->rowBuffer, 1);
    if (rc != GIFD_OK) return rc;
    advanceRow(d, 1);
    d->rowsDone++;
    MUInt32 target = source < d->rowMapSize ? d->rowMap[source] : 0xFFFF;
    if (target != 0xFFFF && target < d->scaledHeight) {
      const GifScreenInfo* sc = d->reader->screen;
      // Columns beyond the screen's width are not produced when the frame is wider than the
      // screen.
      MUInt32 span = sc->width < d->frameWidth ? sc->width : d->frameWidth;
      MUInt32 columns = atLeastOne(roundScaled(span * d->scale));
      if (columns > d->columnMapSize) columns = d->columnMapSize;
      for (MUInt32 x = 0; x < columns; x++) {
        MUInt32 s = d->columnMap[x];
        rows[x] = d->rowBuffer[s < d->frameWidth ? s : d->frameWidth - 1];
      }
      d->nextOutputRow = target + 1;
      *firstRow = target;
      *rowsOut = 1;
      finishIfDone(d);
      return GIFD_OK;
    }
    finishIfDone(d);
  }
}

// Fills a 40-byte bitmap header for the whole scaled screen at 8 bits per pixel. Reading the frame
// record for it drops a frame in progress. Bytes 24 to 31 are left as the caller had them.
MUInt32 GIF_DecodeGetInfoHeader(GifDecoder* d, void* header40) {
  if (!d || !header40) return GIFD_ERR_PARAM;
  GifFrameInfo info{};
  MUInt32 rc = GIF_DecodeGetFrameInfo(d, &info, MInt32(d->frameIndex));
  if (rc != GIFD_OK) return rc;
  auto* h = static_cast<MUInt8*>(header40);
  const GifScreenInfo* sc = d->reader->screen;
  MInt32 w = MInt32(atLeastOne(roundScaled(sc->width * d->scale)));
  MInt32 ht = MInt32(atLeastOne(roundScaled(sc->height * d->scale)));
  MUInt32 words[3] = {40, MUInt32(w), MUInt32(ht)};
  std::memcpy(h, words, 12);
  MUInt16 planes[2] = {1, 8};
  std::memcpy(h + 12, planes, 4);
  MUInt32 tail[2] = {0, GifRowPitch(MUInt32(w)) * MUInt32(ht)};
  std::memcpy(h + 16, tail, 8);
  // The two colour-count fields at offset 32 carry the transparency flag and index instead.
  MUInt32 trans[2] = {info.transparent, info.transIndex};
  std::memcpy(h + 32, trans, 8);
  return GIFD_OK;
}

MUInt32 GIF_DecodeSetFrameIndex(GifDecoder* d, MInt32 frame) {
  if (!d || frame < 0) return GIFD_ERR_PARAM;
  // Stored for GIF_DecodeGetInfoHeader; a successful GIF_DecodeGetFrameInfo overwrites it with its
  // own frame number.
  d->frameIndex = MUInt32(frame);
  return GIFD_OK;
}

MUInt32 GIF_DecodeSetRGBInvert(GifDecoder* d) {
  if (!d) return GIFD_ERR_PARAM;
  d->rgbOrder = 1;
  return GIFD_OK;
}

// ---- Stream walkers -----------------------------------------------------

namespace {

bool readByte(MStream s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }
bool skip(MStream s, MInt32 n) { return MStreamSeek(s, MSTREAM_SEEK_CUR, n) == 0; }

// Folds ASCII letters only and compares exactly n bytes, so neither side needs a terminator but
// both must hold n.
bool equalNoCase(const MUInt8* a, const char* b, MUInt32 n) {
  for (MUInt32 i = 0; i < n; i++) {
    MUInt8 x = a[i], y = MUInt8(b[i]);
    if (x >= 'a' && x <= 'z') x = MUInt8(x - 32);
    if (y >= 'a' && y <= 'z') y = MUInt8(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

MUInt32 GIF_GetInfoFromFile(MStream s, MUInt32* width, MUInt32* height, MUInt32* bits) {
  if (!s) return GIFD_ERR_PARAM;
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return GIFD_ERR_SEEK;
  MUInt8 h[13];
  MInt32 got = MStreamRead(s, h, 13);
  // Rewinding before the length check leaves the stream at its start even when the header is too
  // short.
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return GIFD_ERR_SEEK;
  if (got < 13) return GIFD_ERR_NOT_GIF;
  // Sizes are stored low byte first: 0x40, 0x01 gives 320.
  if (width) *width = MUInt32(h[6] | (h[7] << 8));
  if (height) *height = MUInt32(h[8] | (h[9] << 8));
  if (bits) *bits = (h[10] & 7u) + 1;
  return GIFD_OK;
}

// Expects the stream at its start and does not rewind it afterwards. The results are zeroed first,
// so each return without a loop record leaves them at 0.
MUInt32 GIF_GetGifInfo(MStream s, MUInt32 info[3]) {
  if (!s || !info) return GIFD_ERR_PARAM;
  info[0] = info[1] = info[2] = 0;
  MUInt8 h[13];
  if (MStreamRead(s, h, 6) != 6) return GIFD_ERR_READ;
  if (!equalNoCase(h, "GIF87a", 6) && !equalNoCase(h, "GIF89a", 6)) return GIFD_ERR_NOT_GIF;
  if (MStreamRead(s, h + 6, 7) != 7) return GIFD_ERR_READ;
  if (h[10] & 0x80u) {
    // The low three bits give the table size: a value of 7 means 3 << 8 = 768 bytes, or 256
    // colours.
    if (!skip(s, MInt32(3u << ((h[10] & 7u) + 1)))) return GIFD_ERR_SEEK;
  }
  for (;;) {
    MUInt8 b;
    if (!readByte(s, &b)) return GIFD_OK;
    if (b == ';' || b == ',') return GIFD_OK;
    if (b != '!') continue;
    MUInt8 label;
    if (!readByte(s, &label)) return GIFD_OK;
    // The search ends at the first of these extensions, so a loop record is found only when it
    // stands before them.
    if (label == 0xF9 || label == 0xFE || label == 0x01) return GIFD_OK;
    if (label != 0xFF) continue;
    MUInt8 app[12];
    if (MStreamRead(s, app, 12) != 12) return GIFD_ERR_READ;
    MUInt8 sub[4];  // size, id, two loop-count bytes
    if (MStreamRead(s, sub, 4) != 4) return GIFD_ERR_READ;
    // The first byte is the block's length, 11, and the name follows it.
    if (app[0] == 11 && equalNoCase(app + 1, "NETSCAPE2.0", 11)) {
      info[1] = 1;
      info[2] = MUInt32(sub[2] | (sub[3] << 8));
    }
    skip(s, 1);
    return GIFD_OK;
  }
}

MUInt32 GIF_GetDuration(MStream s, MUInt32* out) {
  if (!out) return GIFD_ERR_PARAM;
  MUInt32 info[3] = {0, 0, 0};
  MUInt32 rc = GIF_GetGifInfo(s, info);
  *out = info[0];
  return rc;
}

// Steps over images by their block lengths without decoding. The stream must stand at its start,
// and count holds the images passed so far even when an error is returned.
MUInt32 GIF_GetFrameCount(MStream s, MUInt32* count) {
  if (!s || !count) return GIFD_ERR_PARAM;
  *count = 0;
  MUInt8 h[13];
  if (MStreamRead(s, h, 3) != 3) return GIFD_ERR_READ;
  if (h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return GIFD_ERR_STATE;
  if (!skip(s, 3)) return GIFD_ERR_STATE;
  if (MStreamRead(s, h, 4) != 4) return GIFD_ERR_PARAM;
  if (MStreamRead(s, h + 4, 3) != 3) return GIFD_ERR_READ;
  if ((h[4] & 0x80u) && !skip(s, MInt32(3u << ((h[4] & 7u) + 1)))) return GIFD_ERR_STATE;
  MUInt32 result = GIFD_OK;
  auto skipSubBlocks = [&]() -> MUInt32 {
    for (;;) {
      MUInt8 len;
      // Each block is a length byte and that many bytes; a length of 0 closes the chain.
      if (!readByte(s, &len)) return GIFD_ERR_READ;
      if (!len) return GIFD_OK;
      if (!skip(s, len)) return GIFD_ERR_STATE;
    }
  };
  for (;;) {
    MUInt8 type;
    // A stream that stops without a trailer is accepted here.
    if (!readByte(s, &type)) return result;
    if (type == ',') {
      MUInt8 d[9];
      if (MStreamRead(s, d, 9) != 9) return GIFD_ERR_READ;
      if ((d[8] & 0x80u) && !skip(s, MInt32(3u << ((d[8] & 7u) + 1)))) return GIFD_ERR_STATE;
      MUInt8 minSize;
      if (!readByte(s, &minSize)) return GIFD_ERR_READ;
      // An image is counted only after its closing zero block, so one cut off in its data is left
      // out.
      MUInt32 rc = skipSubBlocks();
      if (rc != GIFD_OK) return rc;
      (*count)++;
    } else if (type == '!') {
      MUInt8 label;
      if (!readByte(s, &label)) return GIFD_ERR_READ;
      MUInt32 rc = skipSubBlocks();
      if (rc != GIFD_OK) {
        // A failed seek inside an extension is remembered for the return value while the walk goes
        // on.
        result = rc;
        if (rc == GIFD_ERR_READ) return result;  // the stream has ended
      }
    } else if (type == ';') {
      readByte(s, &type);
      return result;
    } else {
      return result;
    }
  }
}
