// Code generators of the post-processor and the call into generated code.
// The A32 back end is not part of this build yet: every generator answers
// "unsupported" (3), so creation never hands out a generated converter.
#include "postprocess/pp_internal.h"

MInt32 Compile_AnyToAny(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }
MInt32 Compile_AnyToAnyStretch(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }
MInt32 Compile_AnyToAnyFix(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }
MInt32 Compile_AnyToAny_2x2(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }
MInt32 Compile_AnyToRGB_2x2Stretch(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }
MInt32 Compile_AnyToYUV_4x4Stretch(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }

void MPPCallGenerated(MPP_CONVERTER*, const MInt32*, const MInt32*, MUInt8* const*) {}
