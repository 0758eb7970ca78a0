// What the smile and blink detect calls have in common: the accepted pixel
// formats, the input checks in their fixed order (the first failure gives 2
// and nothing is written), and the abort poll.
#include "smileblink/haarlike.h"

MInt32 DUSKA_ryAcceptedFormat(MUInt32 f) {
  switch (f) {
    case 0x101: case 0x105: case 0x201: case 0x302: case 0x501: case 0x502: case 0x503:
    case 0x504: case 0x601: case 0x603: case 0x605: case 0x701: case 0x801: case 0x802:
    case 0x803: case 0xB03:
      return 1;
    default:
      return 0;
  }
}

DUSKA_ERR DUSKA_ryCheckDetectInput(const void* engine, const ORTL_OFFSCREEN* img,
                                   const DUSKA_FACEINPUT* in, const DUSKA_DETECTRESULT* out) {
  if (!engine || !img || !in || !out) return DUSKA_ERR_PARAM;
  if (img->height < 1 || img->width < 1 || !img->planes[0] || img->pitch[0] < 1)
    return DUSKA_ERR_PARAM;
  if (!DUSKA_ryAcceptedFormat(img->format)) return DUSKA_ERR_PARAM;
  if (in->count < 1 || in->count > DUSKA_MAX_FACES || !in->orient || !in->rects)
    return DUSKA_ERR_PARAM;
  const MInt32 W = img->width, H = img->height;
  for (MInt32 i = 0; i < in->count; i++) {
    const __tag_rect& r = in->rects[i];
    const MInt32 o = in->orient[i];
    if (o < 1 || o > 12) return DUSKA_ERR_PARAM;
    if (r.left < 0 || r.left >= W || r.right < 0 || r.right >= W) return DUSKA_ERR_PARAM;
    if (r.top < 0 || r.top >= H || r.bottom < 0 || r.bottom >= H) return DUSKA_ERR_PARAM;
    if (r.left >= r.right || r.top >= r.bottom) return DUSKA_ERR_PARAM;
  }
  return DUSKA_OK;
}

MInt32 DUSKA_ryAskStop(DUSKA_AbortCallback callback, void* param) {
  return callback && callback(0, param) == 1 ? 1 : 0;
}
