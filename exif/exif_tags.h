// The tag descriptors: one row per supported tag, shared by the model's get
// and set calls, the reader and both passes of the writer, so that the size
// the writer computes and the bytes it writes come from the same rules.
#pragma once

#include <cstddef>
#include <cstring>

#include "exif/exif.h"

namespace zkexif {

// How the model holds a tag.
enum FieldKind : MUInt8 {
  K_U8,       // one byte
  K_U16,      // one u16
  K_U32,      // one u32
  K_U16X2,    // two u16 (SubjectLocation)
  K_RAT,      // u32 numerator, u32 denominator
  K_SRAT,     // i32 numerator, i32 denominator
  K_RAT3,     // three u32 pairs (GPS latitude, longitude)
  K_DATE,     // char[20]
  K_BYTES4,   // 4 bytes as they stand
  K_CHAR,     // one character (GPS references)
  K_STR,      // owned zero-terminated string
  K_PSTR,     // owned string stored without the file's 8-byte character code
  K_ISO,      // owned u16 array, counts[] = number of values
  K_MAKER,    // owned byte buffer, counts[] = its length
  K_OFFSET,   // u32 offset as read, get only
  K_HIDDEN,   // u32 offset as read, neither get nor set
};

// IFDs, as bits for the reader's acceptance mask and as values for the
// IFD the writer puts a tag in.
enum Ifd : MUInt8 {
  IFD_0 = 1,
  IFD_EXIF = 2,
  IFD_GPS = 4,
  IFD_INTEROP = 8,
  IFD_1 = 16,
  IFD_NONE = 0,
};

// When the writer emits a tag.
enum WriteRule : MUInt8 {
  W_NEVER,
  W_ALWAYS,
  W_VALUE,          // numeric value (any half of a pair) not 0
  W_VALUE_OR_COUNT, // value or count not 0
  W_DEN,            // denominator not 0
  W_DEN_OR_COUNT,   // denominator or count not 0
  W_FIRST_BYTE,     // first byte not 0
  W_ANY_BYTE,       // any of the bytes not 0
  W_NONEMPTY,       // owned string held and not empty
  W_SET,            // owned buffer held (arrays: with at least one value)
  W_COUNT,          // count not 0
  W_IF_GPS,         // the GPS IFD is written
  W_IF_INTEROP,     // the interoperability IFD is written
};

// TIFF field types.
enum TiffType : MUInt16 {
  T_BYTE = 1,
  T_ASCII = 2,
  T_SHORT = 3,
  T_LONG = 4,
  T_RATIONAL = 5,
  T_SBYTE = 6,
  T_UNDEFINED = 7,
  T_SSHORT = 8,
  T_SLONG = 9,
  T_SRATIONAL = 10,
  T_FLOAT = 11,
  T_DOUBLE = 12,
};

struct TagDesc {
  MUInt32 tag;        // model address (plain tag, or 0xFFFF00F8 / 0xFFFF00FC)
  MUInt16 fileTag;    // number in the IFD
  MUInt8 slot;        // index into counts[] and deleted[]
  FieldKind kind;
  MUInt16 offset;     // offset of the field in ExifTagModel
  MUInt16 setSize;    // size MeSetExifFieldData demands; 0 = variable
  MUInt8 readIfds;    // IFDs in which the reader accepts the tag
  MUInt8 writeIfd;    // IFD the writer puts it in (IFD_NONE: never written)
  MUInt8 writeOrder;  // entry position in that IFD
  MUInt16 writeType;  // TIFF type written
  WriteRule rule;
  bool deletable;     // the writer honours the deleted flag
};

extern const TagDesc kTags[];
extern const MUInt32 kTagCount;

const TagDesc* findTag(MUInt32 modelTag);
// The descriptor of a tag number met in an IFD, or null when the reader does
// not keep it there.
const TagDesc* findFileTag(MUInt16 fileTag, MUInt8 ifd);

inline MUInt8* fieldPtr(ExifTagModel* m, const TagDesc& d) {
  return reinterpret_cast<MUInt8*>(m) + d.offset;
}
inline const MUInt8* fieldPtr(const ExifTagModel* m, const TagDesc& d) {
  return reinterpret_cast<const MUInt8*>(m) + d.offset;
}
// Owned fields are pointers of several types (MChar*, MUInt16*, MUInt8*):
// they are read and written as bytes, never through a pointer of another
// type, which the optimiser may assume cannot alias the field.
inline void* ownedGet(const ExifTagModel* m, const TagDesc& d) {
  void* p;
  std::memcpy(&p, fieldPtr(m, d), sizeof(p));
  return p;
}
inline void ownedSet(ExifTagModel* m, const TagDesc& d, void* p) {
  std::memcpy(fieldPtr(m, d), &p, sizeof(p));
}
template <typename T>
inline T* ownedPtr(const ExifTagModel* m, const TagDesc& d) {
  return static_cast<T*>(ownedGet(m, d));
}

// The writer's rule: whether the block made from `m` holds the tag.
bool tagIsWritten(ExifTagModel* m, const TagDesc& d);

inline bool isOwned(FieldKind k) { return k == K_STR || k == K_PSTR || k == K_ISO || k == K_MAKER; }
bool isStringKind(FieldKind k);

// A model record made by MeCreateExifInfo mode 1 or by the reader.
inline bool isTagModel(const ExifTagModel* m) { return m && m->kind == 1; }

// Frees an owned field and clears its pointer.
void freeOwned(ExifTagModel* m, const TagDesc& d);

inline MUInt16 capCount(MUInt64 n) { return n > 0xFFFF ? MUInt16(0xFFFF) : MUInt16(n); }

// The frame size of a JPEG held in memory, from its first frame header.
// False when the bytes hold no whole frame header before SOS or EOI, or
// when it gives a side of 0.
bool jpegFrameSize(const MUInt8* jpeg, MUInt32 n, MUInt32* width, MUInt32* height);

}  // namespace zkexif
