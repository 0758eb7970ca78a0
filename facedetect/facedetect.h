// Public header of the face detector: its records, cascades and the
// compiled-in model tables.
#pragma once

#include "facedetect/base_sumpixels.h"
#include "facedetect/datastructs.h"
#include "facedetect/face_base.h"
#include "facedetect/haar.h"
#include "facedetect/YUV422.h"
