// GIF decoder component: the frame decoder behind the codec component
// contract. The framework sets the output size and the frame, reads the
// frame record and the palette through properties and pulls 8-bit index rows
// through the decode slot. Rows are delivered one at a time through a frame
// row of the component's own and copied clipped to the output width, so no
// call writes past the caller's row or row count.
#include <cstring>

#include "imageio/gif_decode.h"
#include "imageio/giflib.h"

namespace {

// The framework's MCodecComponent comes first, so one address serves both as its handle and as the
// GifComponent that self() casts back to.
struct GifComponent {
  MCodecComponent head;
  GifDecoder* decoder;
  MStream stream;
  MUInt32 outWidth;
  MUInt32 outHeight;
  // Set through 0x1301 and used only by the next read of 0x1305, so storing it does not disturb
  // the frame being decoded.
  MUInt32 frameIndex;
  MUInt32 bitsPerPixel;
  MUInt32 loopInfo[3];
  MUInt32 imageCount;
  MUInt32 imageCounted;
  GifFrameInfo frame;  // the last record read through 0x1305
  // Set once a read of 0x1305 succeeds. Until then rows are clipped with a left of 0 and the
  // decoder's own frame width.
  MUInt32 frameKept;
  MUInt8* row;         // one frame row
  // Capacity of row, or 0 after a failed allocation, which makes the next call try again.
  MUInt32 rowBytes;
  MCodecComponentTable table;
};

GifComponent* self(void* p) { return static_cast<GifComponent*>(p); }

MUInt32 s_Init(void* p, void* arg) {
  GifComponent* c = self(p);
  if (!c || !arg) return IMG_ERR_INVALID_PARAM;
  MStream s = static_cast<MStream>(arg);
  c->stream = s;
  c->frameIndex = c->imageCount = c->imageCounted = 0;
  c->loopInfo[0] = c->loopInfo[1] = c->loopInfo[2] = 0;
  MUInt32 w = 0, h = 0, bits = 0;
  MUInt32 rc = GIF_GetInfoFromFile(s, &w, &h, &bits);
  if (rc != IMG_OK) return rc;
  // An empty screen has no scale and no rows.
  if (!w || !h) return IMG_ERR_UNSUPPORTED;
  c->outWidth = w;
  c->outHeight = h;
  // Rows go out as one index byte per pixel whatever the depth in the header, so the depth read
  // into bits is not kept.
  c->bitsPerPixel = 8;
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return IMG_ERR_STREAM_SEEK;
  // The walker reads from the current position, hence the seek before it. Its result is not
  // checked: a failed walk leaves loopInfo at zero, and the frames can still be decoded.
  GIF_GetGifInfo(s, c->loopInfo);
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return IMG_ERR_STREAM_SEEK;
  rc = GIF_DecodeInit(s, &c->decoder);
  if (rc != IMG_OK) return rc;
  c->frameIndex = 0;
  return IMG_OK;
}

// The row goes back to the manager before the component is destroyed, because the manager's handle
// lives in the component's head. An error from the decoder does not stop the teardown and is
// returned at the end.
MUInt32 s_Destroy(void* p) {
  GifComponent* c = self(p);
  if (!c) return IMG_ERR_INVALID_PARAM;
  MUInt32 rc = IMG_OK;
  if (c->decoder) rc = GIF_DecodeUninit(c->decoder);
  MMgrFree(c->head.mgr, c->row);
  MCodecComponentDestroy(c);
  return rc;
}

MUInt32 s_GetTypeID(void*, MUInt32* id) {
  if (!id) return IMG_ERR_INVALID_PARAM;
  *id = MCODEC_ID_GIF_DECODER;
  return IMG_OK;
}

void put2(void* buffer, MUInt32 a, MUInt32 b) {
  MUInt32 v[2] = {a, b};
  // memcpy puts no alignment demand on the caller's buffer.
  std::memcpy(buffer, v, 8);
}

void put1(void* buffer, MUInt32 a) { std::memcpy(buffer, &a, 4); }

MUInt32 s_GetProp(void* p, MUInt32 id, void* buffer, MInt32 size) {
  GifComponent* c = self(p);
  if (!c || !buffer) return IMG_ERR_INVALID_PARAM;
  if (id == 0x1002 || id == 0x1006) return IMG_ERR_UNSUPPORTED;
  // Id 1 is answered even before s_Init, while the others need a decoder.
  if (!c->decoder && id != 1) return IMG_ERR_WRONG_STATE;
  auto need = [&](MInt32 n) { return size == n; };
  switch (id) {
    case 1:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, 2);
      return IMG_OK;
    case 2:
      if (!need(8)) return IMG_ERR_INVALID_PARAM;
      // This is the full screen size from the header; 0x1007 gives the scaled output size instead.
      put2(buffer, c->decoder->reader->screen->width, c->decoder->reader->screen->height);
      return IMG_OK;
    case 0x1000: {
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      MUInt32 bytes = 0;
      // A null palette asks for the byte count alone, 4 per colour: 256 colours give 1024.
      MUInt32 rc = GIF_DecodeGetColorTab(c->decoder, nullptr, &bytes);
      if (rc != IMG_OK) return rc;
      put1(buffer, bytes);
      return IMG_OK;
    }
    case 0x1001: {
      MUInt32 bytes = 0;
      MUInt32 rc = GIF_DecodeGetColorTab(c->decoder, nullptr, &bytes);
      if (rc != IMG_OK) return rc;
      // Unlike the other ids, this one takes a buffer larger than needed. The size is queried
      // first so that nothing is written, and no local table is consumed, when the buffer is too
      // small.
      if (size < 0 || MUInt32(size) < bytes) return IMG_ERR_INVALID_PARAM;
      return GIF_DecodeGetColorTab(c->decoder, static_cast<MUInt8*>(buffer), &bytes);
    }
    case 0x1005:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, c->bitsPerPixel);
      return IMG_OK;
    case 0x1007:
      if (!need(8)) return IMG_ERR_INVALID_PARAM;
      put2(buffer, c->outWidth, c->outHeight);
      return IMG_OK;
    case 0x1008:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, 25);
      return IMG_OK;
    case 0x1009:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, 1);
      return IMG_OK;
    case 0x100E:
      // From the kept record: reading the frame again would end the one
      // being decoded.
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, c->frameKept ? c->frame.transparent : 0);
      return IMG_OK;
    case 0x1301:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, c->frameIndex);
      return IMG_OK;
    case 0x1302:
      if (!need(20)) return IMG_ERR_INVALID_PARAM;
      return GIF_DecodeGetGlobInfo(c->decoder, buffer);
    case 0x1303:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      put1(buffer, c->loopInfo[0]);
      return IMG_OK;
    case 0x1304:
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      // Without a loop record the answer is 0. A stored count of 5 gives 5, and a stored 0, which
      // means endless looping in this extension, gives 0xFFFFFFFF.
      put1(buffer, !c->loopInfo[1] ? 0 : c->loopInfo[2] ? c->loopInfo[2] : 0xFFFFFFFFu);
      return IMG_OK;
    case 0x1305: {
      // The decoder takes a signed frame number, so an index above 0x7FFFFFFF would arrive
      // negative.
      if (!need(32) || c->frameIndex > 0x7FFFFFFFu) return IMG_ERR_INVALID_PARAM;
      GifFrameInfo info{};
      // This call drops the rest of a frame in progress. It fills a local record, so a failure
      // leaves the kept one as it was; positions and sizes come back already scaled.
      MUInt32 rc = GIF_DecodeGetFrameInfo(c->decoder, &info, MInt32(c->frameIndex));
      if (rc != IMG_OK) return rc;
      c->frame = info;
      c->frameKept = 1;
      std::memcpy(buffer, &info, 32);
      return IMG_OK;
    }
    case 0x1306: {
      if (!need(4)) return IMG_ERR_INVALID_PARAM;
      if (!c->imageCounted) {
        // Counting walks the stream the decoder also reads from, so the position is saved and put
        // back. The walk runs once; if it breaks off, the images counted so far stand as the
        // answer.
        MUInt32 at = MStreamTell(c->stream);
        MStreamSeek(c->stream, MSTREAM_SEEK_BEGIN, 0);
        GIF_GetFrameCount(c->stream, &c->imageCount);
        MStreamSeek(c->stream, MSTREAM_SEEK_BEGIN, MInt32(at));
        c->imageCounted = 1;
      }
      put1(buffer, c->imageCount);
      return IMG_OK;
    }
    default:
      return IMG_ERR_INVALID_PARAM;
  }
}

// The size is a request that the decoder may change to keep the aspect ratio and avoid enlarging:
// 400x400 asked of an 800x600 screen becomes 400x300.
MUInt32 setOutputSize(GifComponent* c, const void* data) {
  MUInt32 v[2];
  std::memcpy(v, data, 8);
  MUInt32 rc = GIF_DecodeSetDimension(c->decoder, &v[0], &v[1]);
  if (rc != IMG_OK) return rc;
  c->outWidth = v[0];
  c->outHeight = v[1];
  // The caller learns the size it got in its own record.
  std::memcpy(const_cast<void*>(data), v, 8);
  return IMG_OK;
}

MUInt32 s_SetProp(void* p, MUInt32 id, const void* data, MInt32 size) {
  GifComponent* c = self(p);
  if (!c || !data || size <= 3) return IMG_ERR_INVALID_PARAM;
  if (!c->decoder) return IMG_ERR_WRONG_STATE;
  switch (id) {
    case 0x1301:
      std::memcpy(&c->frameIndex, data, 4);
      return IMG_OK;
    case 0x1007:
      return size == 8 ? setOutputSize(c, data) : IMG_ERR_INVALID_PARAM;
    case 1: case 2: case 0x1000: case 0x1001: case 0x1002: case 0x1005: case 0x1006: case 0x1008:
      // An 8-byte record under these ids acts as 0x1007; just the error for other sizes differs.
      return size == 8 ? setOutputSize(c, data) : IMG_ERR_UNSUPPORTED;
    case 0x1302: case 0x1303: case 0x1305:
      return IMG_ERR_UNSUPPORTED;
    default:
      return IMG_ERR_INVALID_PARAM;
  }
}

// On entry lines holds the rows wanted, on return the rows delivered, and firstRow the frame row
// of the first one. Fewer rows than asked is a normal result, so callers must go by the returned
// count.
MUInt32 s_DecScanlines(void* p, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow, MInt32* lines) {
  GifComponent* c = self(p);
  if (!c || !c->decoder) return IMG_ERR_WRONG_STATE;
  if (!planes || !planes[0] || !pitches || !firstRow || !lines || *lines < 0) return IMG_ERR_INVALID_PARAM;
  const MUInt32 asked = MUInt32(*lines);
  // Rows are padded to 4 bytes: a width of 10 gives (80 + 31) / 32 * 4 = 12. A single row needs no
  // such pitch, since its offset is 0.
  const MUInt32 alignedPitch = (c->outWidth * c->bitsPerPixel + 31) / 32 * 4;
  if (asked > 1 && MUInt32(pitches[0]) != alignedPitch) return IMG_ERR_INVALID_PARAM;
  GifDecoder* d = c->decoder;
  const MUInt32 need = GifRowPitch(d->frameWidth) + 3072;
  if (c->rowBytes < need) {
    MMgrFree(c->head.mgr, c->row);
    c->row = static_cast<MUInt8*>(MMgrAlloc(c->head.mgr, need));
    c->rowBytes = c->row ? need : 0;
    if (!c->row) return IMG_ERR_NO_MEMORY;
  }
  // The bytes of a row that fall on the screen.
  MUInt32 left = c->frameKept ? c->frame.left : 0;
  MUInt32 width = c->frameKept ? c->frame.width : d->frameWidth;
  // Clamping left first keeps the subtraction below from wrapping. With an output width of 100, a
  // frame at 90 that is 30 wide copies 10 bytes, and one at 120 copies none.
  if (left > c->outWidth) left = c->outWidth;
  if (width > c->outWidth - left) width = c->outWidth - left;
  MUInt32 done = 0, first = 0;
  while (done < asked) {
    MUInt32 rowAt = 0, got = 0;
    // Bytes the decoder does not write then go out as index 0.
    std::memset(c->row, 0, c->rowBytes);
    MUInt32 rc = GIF_DecodeScanLines(d, c->row, 1, &rowAt, &got);
    // A failure before the first row is returned to the caller. After at least one row, the call
    // ends as a success with the shorter count.
    if (rc != IMG_OK || !got) {
      if (!done) {
        *lines = 0;
        return rc != IMG_OK ? rc : IMG_ERR_FAILED;
      }
      break;
    }
    if (!done) first = rowAt;
    std::memcpy(planes[0] + size_t(done) * MUInt32(pitches[0]), c->row, width);
    done++;
    // Interlaced and scaled rows are not consecutive: one per call.
    if (d->interlace || d->scale < 1.0) break;
  }
  *firstRow = MInt32(first);
  *lines = MInt32(done);
  return IMG_OK;
}

}  // namespace

MUInt32 MDecoder_GIFCreate(ZEKO_HANDLE zeko, MCodecComponent** out) {
  // The table is built once, on the first call, and slots not named here stay null.
  static const MCodecComponentTable slots = [] {
    MCodecComponentTable t{};
    t.s_Init = s_Init;
    t.s_Destroy = s_Destroy;
    t.s_GetTypeID = s_GetTypeID;
    t.s_GetVersionInfo = MCodecComponentVersionInfo;
    t.s_GetProp = s_GetProp;
    t.s_SetProp = s_SetProp;
    t.s_DecScanlines = s_DecScanlines;
    return t;
  }();
  return MCodecComponentCreate(zeko, sizeof(GifComponent), offsetof(GifComponent, table), &slots, out);
}
