// The EXIF tag model: the descriptor table and the calls that create, free,
// read and change the fixed record. Sizes are checked before anything is
// changed; an allocation failure leaves the old value in place. Every call
// refuses a record that is not a tag model (the small mode-0 record is only
// 28 bytes long and must never be read as one).
#include <cstring>

#include "exif/exif_tags.h"

namespace zkexif {
namespace {

// Gives the byte size of a field stored inside the record itself. ZK_TAG copies it into setSize,
// which MeGetExifFieldData and MeSetExifFieldData demand as the exact size for fixed fields, and
// which the writer uses to scan a field for nonzero bytes.
constexpr MUInt16 kindSize(FieldKind k) {
  switch (k) {
    case K_U8: case K_CHAR: return 1;
    case K_U16: return 2;
    case K_U32: case K_U16X2: case K_BYTES4: case K_OFFSET: case K_HIDDEN: return 4;
    case K_RAT: case K_SRAT: return 8;
    case K_RAT3: return 24;
    case K_DATE: return 20;
    // Kinds held through a pointer (strings, ISO list, maker note) have no fixed size; their
    // length is worked out from the string or the count when needed.
    default: return 0;
  }
}

// For the reader's lookup only: such a tag is accepted in either IFD, while its writeIfd still
// names the single place it is written to.
constexpr MUInt8 kMain = IFD_0 | IFD_EXIF;

// Builds a row whose number in the file equals its model number. The field offset is cast to 16
// bits, so every field named in the table must start within the record's first 65536 bytes.
#define ZK_TAG(tag, slot, kind, field, reads, wifd, order, type, rule, del)                      \
  TagDesc{MUInt32(tag), MUInt16(tag), slot, kind, MUInt16(offsetof(ExifTagModel, field)),        \
          kindSize(kind), reads, wifd, order, type, rule, del}
// For tags whose file number differs from the model number. The interoperability entries are 1 and
// 2 in a file, the same numbers as GPS latitude reference and latitude, so findTag needs distinct
// model numbers to tell them apart.
#define ZK_TAG2(tag, fileTag, slot, kind, field, reads, wifd, order, type, rule, del)            \
  TagDesc{MUInt32(tag), MUInt16(fileTag), slot, kind, MUInt16(offsetof(ExifTagModel, field)),    \
          kindSize(kind), reads, wifd, order, type, rule, del}

}  // namespace

// Rows are grouped by the IFD the writer uses, in its entry order.
constexpr TagDesc kTags[] = {
    // IFD0
    ZK_TAG(256, 70, K_U16, imageWidth, kMain, IFD_0, 0, T_SHORT, W_VALUE, false),
    ZK_TAG(257, 71, K_U16, imageLength, kMain, IFD_0, 1, T_SHORT, W_VALUE, false),
    ZK_TAG(271, 0, K_STR, make, kMain, IFD_0, 2, T_ASCII, W_NONEMPTY, false),
    ZK_TAG(272, 1, K_STR, model, kMain, IFD_0, 3, T_ASCII, W_NONEMPTY, false),
    ZK_TAG(274, 36, K_U16, orientation, kMain, IFD_0, 4, T_SHORT, W_VALUE, false),
    ZK_TAG(282, 5, K_RAT, xResolution, kMain, IFD_0, 5, T_RATIONAL, W_DEN, false),
    ZK_TAG(283, 6, K_RAT, yResolution, kMain, IFD_0, 6, T_RATIONAL, W_DEN, false),
    ZK_TAG(296, 7, K_U32, resolutionUnit, kMain, IFD_0, 7, T_SHORT, W_VALUE, false),
    ZK_TAG(305, 35, K_STR, software, kMain, IFD_0, 8, T_ASCII, W_NONEMPTY, false),
    ZK_TAG(270, 37, K_STR, imageDescription, kMain, IFD_0, 9, T_ASCII, W_SET, false),
    ZK_TAG(306, 34, K_DATE, dateTime, kMain, IFD_0, 10, T_ASCII, W_FIRST_BYTE, false),
    ZK_TAG(531, 38, K_U16, yCbCrPositioning, kMain, IFD_0, 11, T_SHORT, W_VALUE, false),
    ZK_TAG(33432, 39, K_STR, copyright, kMain, IFD_0, 12, T_ASCII, W_SET, false),
    ZK_TAG(34665, 61, K_OFFSET, exifIFDPointer, IFD_0, IFD_0, 13, T_LONG, W_ALWAYS, false),
    ZK_TAG(34853, 62, K_HIDDEN, gpsInfoIFDPointer, IFD_0, IFD_0, 14, T_LONG, W_IF_GPS, false),
    // EXIF IFD
    ZK_TAG(33434, 25, K_RAT, exposureTime, kMain, IFD_EXIF, 0, T_RATIONAL, W_DEN, true),
    ZK_TAG(33437, 22, K_RAT, fNumber, kMain, IFD_EXIF, 1, T_RATIONAL, W_DEN, false),
    ZK_TAG(34855, 14, K_ISO, isoSpeedRatings, kMain, IFD_EXIF, 2, T_SHORT, W_SET, true),
    ZK_TAG(36864, 4, K_BYTES4, exifVersion, kMain, IFD_EXIF, 3, T_UNDEFINED, W_FIRST_BYTE, false),
    ZK_TAG(36867, 2, K_DATE, dateTimeOriginal, kMain, IFD_EXIF, 4, T_ASCII, W_FIRST_BYTE, false),
    ZK_TAG(36868, 3, K_DATE, dateTimeDigitized, kMain, IFD_EXIF, 5, T_ASCII, W_FIRST_BYTE, false),
    ZK_TAG(37121, 40, K_BYTES4, componentsConfiguration, kMain, IFD_EXIF, 6, T_UNDEFINED, W_ALWAYS,
           false),
    ZK_TAG(37122, 24, K_RAT, compressedBitsPerPixel, kMain, IFD_EXIF, 7, T_RATIONAL, W_DEN, false),
    ZK_TAG(37377, 21, K_SRAT, shutterSpeedValue, kMain, IFD_EXIF, 8, T_SRATIONAL, W_DEN, true),
    ZK_TAG(37378, 23, K_RAT, apertureValue, kMain, IFD_EXIF, 9, T_RATIONAL, W_DEN, true),
    ZK_TAG(37379, 27, K_SRAT, brightnessValue, kMain, IFD_EXIF, 10, T_SRATIONAL, W_DEN, true),
    ZK_TAG(37380, 28, K_SRAT, exposureBiasValue, kMain, IFD_EXIF, 11, T_SRATIONAL, W_DEN, true),
    ZK_TAG(37381, 29, K_RAT, maxApertureValue, kMain, IFD_EXIF, 12, T_RATIONAL, W_DEN, false),
    ZK_TAG(37382, 30, K_RAT, subjectDistance, kMain, IFD_EXIF, 13, T_RATIONAL, W_DEN, false),
    ZK_TAG(41492, 16, K_U16X2, subjectLocation, kMain, IFD_EXIF, 14, T_SHORT, W_VALUE, false),
    ZK_TAG(41483, 32, K_RAT, flashEnergy, kMain, IFD_EXIF, 15, T_RATIONAL, W_DEN, false),
    ZK_TAG(37383, 31, K_U32, meteringMode, kMain, IFD_EXIF, 16, T_SHORT, W_VALUE, false),
    ZK_TAG(37384, 17, K_U16, lightSource, kMain, IFD_EXIF, 17, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41728, 12, K_U8, fileSource, kMain, IFD_EXIF, 18, T_UNDEFINED, W_VALUE, false),
    ZK_TAG(41729, 13, K_U8, sceneType, kMain, IFD_EXIF, 19, T_UNDEFINED, W_VALUE, false),
    ZK_TAG(37385, 15, K_U16, flash, kMain, IFD_EXIF, 20, T_SHORT, W_VALUE_OR_COUNT, true),
    ZK_TAG(41493, 33, K_RAT, exposureIndex, kMain, IFD_EXIF, 21, T_RATIONAL, W_DEN, false),
    ZK_TAG(37386, 26, K_RAT, focalLength, kMain, IFD_EXIF, 22, T_RATIONAL, W_DEN, false),
    ZK_TAG(37500, 44, K_MAKER, makerNote, kMain, IFD_EXIF, 23, T_UNDEFINED, W_SET, false),
    ZK_TAG(37510, 8, K_PSTR, userComment, kMain, IFD_EXIF, 24, T_UNDEFINED, W_SET, false),
    ZK_TAG(40960, 41, K_BYTES4, flashpixVersion, kMain, IFD_EXIF, 25, T_UNDEFINED, W_ANY_BYTE, false),
    ZK_TAG(34850, 18, K_U16, exposureProgram, kMain, IFD_EXIF, 26, T_SHORT, W_VALUE, false),
    ZK_TAG(40961, 19, K_U16, colorSpace, kMain, IFD_EXIF, 27, T_SHORT, W_VALUE, false),
    ZK_TAG(41495, 20, K_U16, sensingMethod, kMain, IFD_EXIF, 28, T_SHORT, W_VALUE, false),
    ZK_TAG(40962, 42, K_U16, pixelXDimension, kMain, IFD_EXIF, 29, T_SHORT, W_VALUE, false),
    ZK_TAG(40963, 43, K_U16, pixelYDimension, kMain, IFD_EXIF, 30, T_SHORT, W_VALUE, false),
    ZK_TAG(41987, 52, K_U16, whiteBalance, kMain, IFD_EXIF, 31, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41988, 53, K_RAT, digitalZoomRatio, kMain, IFD_EXIF, 32, T_RATIONAL, W_DEN_OR_COUNT, false),
    ZK_TAG(41992, 54, K_U16, contrast, kMain, IFD_EXIF, 33, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41993, 55, K_U16, saturation, kMain, IFD_EXIF, 34, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41994, 56, K_U16, sharpness, kMain, IFD_EXIF, 35, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41990, 57, K_U16, sceneCaptureType, kMain, IFD_EXIF, 36, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41986, 59, K_U16, exposureMode, kMain, IFD_EXIF, 37, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41985, 66, K_U16, customRendered, kMain, IFD_EXIF, 38, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(41989, 67, K_U16, focalLengthIn35mmFilm, kMain, IFD_EXIF, 39, T_SHORT, W_VALUE_OR_COUNT,
           false),
    ZK_TAG(41991, 68, K_U16, gainControl, kMain, IFD_EXIF, 40, T_SHORT, W_VALUE_OR_COUNT, false),
    ZK_TAG(40965, 63, K_OFFSET, interoperabilityIFDPointer, IFD_EXIF, IFD_EXIF, 41, T_LONG,
           W_IF_INTEROP, false),
    // Interoperability IFD
    ZK_TAG2(ME_TAG_INTEROP_INDEX, 1, 60, K_STR, interoperabilityIndex, IFD_INTEROP, IFD_INTEROP, 0,
            T_ASCII, W_SET, false),
    ZK_TAG2(ME_TAG_INTEROP_VERSION, 2, 69, K_BYTES4, interoperabilityVersion, IFD_INTEROP,
            IFD_INTEROP, 1, T_UNDEFINED, W_ALWAYS, false),
    // GPS IFD
    ZK_TAG(0, 45, K_BYTES4, gpsVersionID, IFD_GPS, IFD_GPS, 0, T_BYTE, W_COUNT, false),
    ZK_TAG(1, 46, K_CHAR, gpsLatitudeRef, IFD_GPS, IFD_GPS, 1, T_ASCII, W_COUNT, false),
    ZK_TAG(2, 47, K_RAT3, gpsLatitude, IFD_GPS, IFD_GPS, 2, T_RATIONAL, W_COUNT, false),
    ZK_TAG(3, 48, K_CHAR, gpsLongitudeRef, IFD_GPS, IFD_GPS, 3, T_ASCII, W_COUNT, false),
    ZK_TAG(4, 49, K_RAT3, gpsLongitude, IFD_GPS, IFD_GPS, 4, T_RATIONAL, W_COUNT, false),
    ZK_TAG(5, 50, K_U8, gpsAltitudeRef, IFD_GPS, IFD_GPS, 5, T_BYTE, W_COUNT, false),
    ZK_TAG(6, 51, K_RAT, gpsAltitude, IFD_GPS, IFD_GPS, 6, T_RATIONAL, W_COUNT, false),
    ZK_TAG(28, 58, K_PSTR, gpsAreaInformation, IFD_GPS, IFD_GPS, 7, T_UNDEFINED, W_SET, false),
    // Kept but never written; the thumbnail tags are written by IFD1's own layout.
    ZK_TAG(40964, 9, K_STR, relatedSoundFile, kMain, IFD_NONE, 0, T_ASCII, W_NEVER, false),
    ZK_TAG(34856, 10, K_STR, oecf, kMain, IFD_NONE, 0, T_UNDEFINED, W_NEVER, false),
    ZK_TAG(41484, 11, K_STR, spatialFrequencyResponse, kMain, IFD_NONE, 0, T_UNDEFINED, W_NEVER, false),
    ZK_TAG(513, 64, K_OFFSET, jpegInterchangeFormat, IFD_1, IFD_NONE, 0, T_LONG, W_NEVER, false),
    ZK_TAG(514, 65, K_OFFSET, jpegInterchangeFormatLength, IFD_1, IFD_NONE, 0, T_LONG, W_NEVER, false),
};
const MUInt32 kTagCount = sizeof(kTags) / sizeof(kTags[0]);
// With as many rows as slots, the range and duplicate tests below also prove that no slot is left
// without a row.
static_assert(sizeof(kTags) / sizeof(kTags[0]) == ME_TAG_SLOTS);

namespace {
// The table must give every slot once and each written IFD its entries in
// ascending order; checked when the library is compiled.
constexpr bool tableIsConsistent() {
  bool seen[ME_TAG_SLOTS] = {};
  for (const TagDesc& d : kTags) {
    // The range test has to come first, since it guards the index into seen.
    if (d.slot >= ME_TAG_SLOTS || seen[d.slot]) return false;
    seen[d.slot] = true;
  }
  // Each row is compared only with the one before it, so the rows of one IFD must stay together.
  // Removing order 23 from the EXIF group, for example, would put 24 after 22 and stop the build.
  for (MUInt32 i = 1; i < ME_TAG_SLOTS; ++i)
    if (kTags[i].writeIfd != IFD_NONE && kTags[i].writeIfd == kTags[i - 1].writeIfd &&
        kTags[i].writeOrder != kTags[i - 1].writeOrder + 1)
      return false;
  return true;
}
static_assert(tableIsConsistent());
}  // namespace

// Looks a tag up by its model number with a linear scan. The result points into the static table,
// so it stays valid and is not to be freed; null means the tag is unknown.
const TagDesc* findTag(MUInt32 modelTag) {
  for (const TagDesc& d : kTags)
    if (d.tag == modelTag) return &d;
  return nullptr;
}

// The IFD is part of the key because file numbers repeat: 1 is gpsLatitudeRef in the GPS IFD but
// interoperabilityIndex in the interoperability IFD. A row matches when its readIfds mask contains
// the given bit.
const TagDesc* findFileTag(MUInt16 fileTag, MUInt8 ifd) {
  for (const TagDesc& d : kTags)
    if (d.fileTag == fileTag && (d.readIfds & ifd)) return &d;
  return nullptr;
}

// Both kinds are held as zero-terminated text, so strlen applies to both. They differ when
// written: K_PSTR gets an 8-byte character code in front and no terminator.
bool isStringKind(FieldKind k) { return k == K_STR || k == K_PSTR; }

// Setting the pointer to null keeps a later free or read from touching released memory. The tag's
// count is not changed here, so a caller that keeps the record has to deal with it.
void freeOwned(ExifTagModel* m, const TagDesc& d) {
  MMemFree(0, ownedGet(m, d));
  ownedSet(m, d, nullptr);
}

}  // namespace zkexif

using namespace zkexif;

namespace {

// These two numbers repeat the slot column of the gpsVersionID and interoperabilityVersion rows
// and must change together with them.
constexpr MUInt32 kGpsVersionSlot = 45;
constexpr MUInt32 kInteropVersionSlot = 69;

// The length leaves out the terminator, and a null pointer gives 0, so an unset string and an
// empty one look the same to the callers.
MUInt32 ownedStrLen(const ExifTagModel* m, const TagDesc& d) {
  const MChar* s = ownedPtr<MChar>(m, d);
  return s ? MUInt32(std::strlen(s)) : 0;
}

// The count MeUpdateTagLength gives a tag, or -1 when it leaves it alone.
MInt32 lengthFor(const ExifTagModel* m, const TagDesc& d) {
  switch (d.kind) {
    // 19 characters of date and time plus the terminator.
    case K_DATE: return 20;
    // Other four-byte fields, such as exifVersion, get 1 here. This does not shorten them in the
    // file, because the writer emits count 4 for every K_BYTES4 field.
    case K_BYTES4: return (d.slot == kGpsVersionSlot || d.slot == kInteropVersionSlot) ? 4 : 1;
    case K_RAT3: return 3;
    case K_U16X2: return 2;
    case K_STR: case K_PSTR: return MInt32(capCount(ownedStrLen(m, d)));
    // The lengths of an ISO list and a maker note cannot be recovered from their pointers, so the
    // count stored when they were set must survive.
    case K_MAKER: case K_OFFSET: case K_HIDDEN: case K_ISO: return -1;
    case K_RAT:
      // These counts only mark the tag as present. The writer does not use them as a number of
      // elements: it emits count 1 for every K_RAT field.
      if (d.tag == 41483 || d.tag == 41493) return 2;
      if (d.tag == 37382) return 23;
      return 1;
    default: return 1;
  }
}

}  // namespace

// Clears the caller's pointer before anything can fail, so after an error it is null rather than
// stale. The result is to be released with MeFreeExifInfo.
MInt32 MeCreateExifInfo(ExifTagModel** out, MUInt32 mode) {
  if (!out) return ME_ERR_PARAM;
  *out = nullptr;
  if (mode == 0) {
    // The small record of seven words; nothing in the library reads it.
    MUInt32* r = static_cast<MUInt32*>(MMemAlloc(0, 7 * sizeof(MUInt32)));
    if (!r) return ME_ERR_NOMEM;
    const MUInt32 init[7] = {0, 0, 0, 0, 300, 300, 2};
    std::memcpy(r, init, sizeof(init));
    *out = reinterpret_cast<ExifTagModel*>(r);
    return ME_OK;
  }
  if (mode != 1) return ME_ERR_NOMEM;
  ExifTagModel* m = static_cast<ExifTagModel*>(MMemAlloc(0, sizeof(ExifTagModel)));
  if (!m) return ME_ERR_NOMEM;
  // The zero fill makes every owned pointer null and every count 0, which the setters and
  // MeFreeExifInfo rely on when they free a field that was never set.
  std::memset(m, 0, sizeof(*m));
  m->kind = 1;
  // These defaults go straight into the fields and leave the counts at 0. MeGetExifFieldData
  // therefore answers ME_ERR_NOTAG for exifVersion on a new model, while the writer, whose rule
  // looks at the first byte, does emit it. The four characters are stored without a terminator.
  std::memcpy(m->exifVersion, "0210", 4);
  // Y, Cb, Cr, none: the component codes of compressed YCbCr data.
  const MUInt8 components[4] = {1, 2, 3, 0};
  std::memcpy(m->componentsConfiguration, components, 4);
  std::memcpy(m->flashpixVersion, "0100", 4);
  // The W_VALUE rule skips a field that is zero, so nonzero defaults are what put these three
  // entries into a block made from a fresh model.
  m->colorSpace = 1;
  m->pixelXDimension = 1;
  m->pixelYDimension = 1;
  *out = m;
  return ME_OK;
}

void MeFreeExifInfo(ExifTagModel* m) {
  if (!m) return;
  // Only a tag model has owned fields to release. Walking the table over the 28-byte record would
  // read past its end, so that one is just freed as a block.
  if (m->kind == 1)
    for (const TagDesc& d : kTags)
      if (isOwned(d.kind)) freeOwned(m, d);
  MMemFree(0, m);
}

// Presence is judged by the count, not by the field's contents, so a default from MeCreateExifInfo
// is not reported until its count has been updated.
MInt32 MeIsTagHas(ExifTagModel* m, MUInt32 tag) {
  if (!isTagModel(m)) return 0;
  const TagDesc* d = findTag(tag);
  if (!d) return 1;
  return m->counts[d->slot] != 0 ? 1 : 0;
}

// Meant to be called twice: with a null buffer it stores the needed size in *size, then with a
// buffer of that size it copies the value. The copying call does not change *size.
MInt32 MeGetExifFieldData(ExifTagModel* m, MUInt32 tag, void* buffer, MInt32* size) {
  if (!isTagModel(m) || !size) return ME_ERR_PARAM;
  const TagDesc* d = findTag(tag);
  // K_HIDDEN can be neither read nor set, whereas K_OFFSET can be read here but is refused by
  // MeSetExifFieldData.
  if (!d || d->kind == K_HIDDEN) return ME_ERR_UNSUPPORTED;
  if (m->counts[d->slot] == 0) return ME_ERR_NOTAG;

  const void* src = fieldPtr(m, *d);
  MInt32 need = d->setSize;
  bool variable = false;
  switch (d->kind) {
    case K_STR: case K_PSTR: {
      const MUInt32 n = ownedStrLen(m, *d);
      // The terminator is included, so "abc" needs 4 bytes; an empty or missing string needs 0.
      need = n ? MInt32(n + 1) : 0;
      src = ownedPtr<MChar>(m, *d);
      variable = true;
      break;
    }
    case K_ISO:
      // Lists of more than two values are refused even when only the size is asked for, so a
      // successful read yields at most 4 bytes.
      if (m->counts[d->slot] > 2) return ME_ERR_PARAM;
      src = ownedPtr<MUInt16>(m, *d);
      // The pointer can be null while the count is not 0, because clearing the ISO tag keeps its
      // count. The call then succeeds with 0 bytes.
      need = src ? MInt32(m->counts[d->slot]) * 2 : 0;
      variable = true;
      break;
    case K_MAKER:
      src = ownedPtr<MUInt8>(m, *d);
      need = src ? MInt32(m->counts[d->slot]) : 0;
      variable = true;
      break;
    default: break;
  }
  if (!buffer) {
    *size = need;
    return ME_OK;
  }
  // Variable values accept a larger buffer, fixed ones only the exact size: a 4-byte string may go
  // into 10 bytes, but gpsLatitude needs exactly 24.
  if (variable ? *size < need : *size != need) return ME_ERR_PARAM;
  // With a need of 0 the source may be null, which memcpy must not be given.
  if (need > 0) std::memcpy(buffer, src, MUInt32(need));
  return ME_OK;
}

// Recomputes the count from the tag's kind and, for strings, the current text. A fixed-size field
// gets a nonzero count whatever it contains, so this call also marks it as present.
MInt32 MeUpdateTagLength(ExifTagModel* m, MUInt32 tag) {
  if (!isTagModel(m)) return ME_ERR_PARAM;
  const TagDesc* d = findTag(tag);
  if (!d) return ME_ERR_UNSUPPORTED;
  const MInt32 n = lengthFor(m, *d);
  if (n >= 0) m->counts[d->slot] = MUInt16(n);
  return ME_OK;
}

// Marks every fixed-size tag other than the pointer entries as present, set or not. That includes
// the GPS fields, so bExistGps is true afterwards.
MInt32 MeUpdateTagLengthAll(ExifTagModel* m) {
  if (!isTagModel(m)) return ME_ERR_PARAM;
  // The result can be ignored: the model was checked above and each tag comes from the table.
  for (const TagDesc& d : kTags) MeUpdateTagLength(m, d.tag);
  return ME_OK;
}

// Works in a fixed order: check the arguments, copy the new data, add an implied version, and only
// then replace the old value. All failing returns lie before the first change to the model.
MInt32 MeSetExifFieldData(ExifTagModel* m, MUInt32 tag, const void* data, MInt32 size) {
  if (!isTagModel(m)) return ME_ERR_PARAM;
  const TagDesc* d = findTag(tag);
  if (!d || d->kind == K_OFFSET || d->kind == K_HIDDEN) return ME_ERR_UNSUPPORTED;

  // An empty string clears its tag like null data: the model would report
  // it absent, so the writer must not emit it either.
  const bool clearing = !data || size <= 0 ||
                        (isStringKind(d->kind) && static_cast<const MChar*>(data)[0] == 0);
  if (!isOwned(d->kind)) {
    // Null data clears only owned values. A fixed field always needs its exact size, for example
    // 20 bytes for a date.
    if (!data || size != MInt32(d->setSize)) return ME_ERR_PARAM;
  } else if (!clearing) {
    // The count array is 16-bit: a length it cannot hold would make the
    // writer disagree with the buffer.
    if (d->kind == K_MAKER && size > 0xFFFF) return ME_ERR_PARAM;
    // The size is in bytes but the count is in 16-bit values, so up to 65535 values, or 131070
    // bytes, fit.
    if (d->kind == K_ISO && size / 2 > 0xFFFF) return ME_ERR_PARAM;
  }

  // Stays null when the tag is being cleared; the code that stores the pointer and count below
  // tells the two cases apart by it.
  MUInt8* copy = nullptr;
  if (isOwned(d->kind) && !clearing) {
    // Strings always get a terminator of their own, so a caller's text
    // without one cannot make a later strlen run off the buffer.
    const MUInt32 extra = isStringKind(d->kind) ? 1 : 0;
    // The size is made unsigned before the extra byte is added, so even the largest positive
    // MInt32 does not overflow.
    copy = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(size) + extra));
    if (!copy) return ME_ERR_NOMEM;
    std::memcpy(copy, data, MUInt32(size));
    if (extra) copy[size] = 0;
  }

  // Setting a GPS tag creates the GPS version, and the interoperability
  // index its version, when they are absent; clearing a tag implies nothing.
  if (!clearing && (d->readIfds & IFD_GPS) && d->slot != kGpsVersionSlot &&
      !m->counts[kGpsVersionSlot]) {
    // The nonzero version count also makes bExistGps true. gpsAreaInformation depends on this, as
    // its slot 58 lies outside the range that function tests, and without it the writer would
    // leave out the whole GPS IFD.
    const MUInt8 v[4] = {2, 2, 0, 0};
    std::memcpy(m->gpsVersionID, v, 4);
    m->counts[kGpsVersionSlot] = 4;
  }
  if (!clearing && d->tag == ME_TAG_INTEROP_INDEX && !m->counts[kInteropVersionSlot]) {
    // The writer emits this version whenever the interoperability IFD is written, without looking
    // at its contents, so it has to be filled in here. A version that already has a count is kept.
    std::memcpy(m->interoperabilityVersion, "0100", 4);
    m->counts[kInteropVersionSlot] = 4;
  }

  if (!isOwned(d->kind)) {
    std::memcpy(fieldPtr(m, *d), data, d->setSize);
    return MeUpdateTagLength(m, tag);
  }
  // The new data has already been copied, so the caller may pass a pointer into the very buffer
  // that is released here.
  freeOwned(m, *d);
  ownedSet(m, *d, copy);
  switch (d->kind) {
    case K_ISO:
      // The size is halved rounding down: 4 bytes give 2 values, and 5 bytes also give 2.
      if (copy) m->counts[d->slot] = MUInt16(size / 2);  // cleared: the count is kept
      break;
    case K_MAKER:
      m->counts[d->slot] = copy ? MUInt16(size) : 0;
      // The writer's placeMakerNote returns at once on 0, so it neither leaves a gap before the
      // note nor adds an OffsetSchema entry. A stale offset would make it place the new note as if
      // it came from the old file.
      m->makerNoteOffset = 0;  // a caller's note goes where it falls
      break;
    default: MeUpdateTagLength(m, tag); break;
  }
  return ME_OK;
}

// Only records the flag: the value and count stay readable, and a flag of 0 brings the tag back.
// The writer heeds it just for rows whose last column is true, so it can suppress exposureTime but
// not fNumber. Unknown tags are ignored and still give ME_OK.
MInt32 MeSetDeleteTagFlag(ExifTagModel* m, MUInt32 tag, MUInt32 flag) {
  if (!isTagModel(m)) return ME_ERR_PARAM;
  const TagDesc* d = findTag(tag);
  if (d) m->deleted[d->slot] = flag;
  return ME_OK;
}

MBool bExistGps(ExifTagModel* m) {
  if (!isTagModel(m)) return 0;
  // Covers slots 45 to 51, from gpsVersionID to gpsAltitude, so those slots must stay adjacent if
  // the table is renumbered.
  for (MUInt32 s = kGpsVersionSlot; s < kGpsVersionSlot + 7; ++s)
    if (m->counts[s]) return 1;
  return 0;
}

MBool bExistInteroperabilty(ExifTagModel* m) {
  if (!isTagModel(m)) return 0;
  // Slot 60 is the interoperability index and 63 the pointer to its IFD. The version in slot 69
  // does not count on its own, so setting only that tag does not cause the IFD to be written.
  return (m->counts[60] || m->counts[63]) ? 1 : 0;
}
