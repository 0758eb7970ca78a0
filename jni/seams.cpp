// The entries of g_jniServices as the library is linked: the owners'
// functions, through thin adapters where the front end's call differs
// (no detection callback, the save's signed quality, the GIF component's
// creator type). The EXIF object's entries come from seams_exif.cpp.
#include "jni/seams.h"

#include "imageio/codecfactory.h"
#include "imageio/gif_decode.h"
#include "imageio/mdutils.h"

namespace {

MRESULT faceDetect(MMemContext ctx, NUV_ENGINE engine, ORTL_OFFSCREEN* image, NUV_FACERES* result) {
  return NUV_StillImageFaceDetection(ctx, engine, image, result, nullptr, nullptr);
}

MUInt32 bitmapSaveEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                     MInt32 quality, MUInt32 colorID) {
  // A negative quality is the encoder's lowest.
  return MdBitmapSaveEx(zeko, stream, fileType, bitmap,
                        quality < 0 ? 0u : static_cast<MUInt32>(quality), colorID);
}

MRESULT gifDecoderCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* made = nullptr;
  MUInt32 res = MDecoder_GIFCreate(zeko, out ? &made : nullptr);
  if (out) *out = made;
  return static_cast<MRESULT>(res);
}

}  // namespace

JniServices linkedServices() {
  JniServices s{};
  s.faceInit = NUV_InitialFaceEngine;
  s.faceDetect = faceDetect;
  s.faceUninit = NUV_UninitialFaceEngine;
  s.frameCheck = CheckFrameBytes;
  s.bitmapLoad = MdBitmapLoad;
  s.bitmapSaveEx = bitmapSaveEx;
  s.codecEncodeCreate = MCodec_EncodeCreate;
  s.codecSetProp = MCodec_SetProp;
  s.codecEncodeScanlines = MCodec_EncodeScanlines;
  s.codecDestroy = MCodec_Destroy;
  s.jpegDecoderCreate = MDecoder_OVX2Create;
  s.jpegEncoderCreate = MEncoder_OVX2Create;
  s.gifDecoderCreate = gifDecoderCreate;
  linkExifServices(s);
  return s;
}

JniServices g_jniServices = linkedServices();
