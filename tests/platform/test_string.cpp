// Byte/wide/UTF-8 conversions, wide strings, case mapping and MSSprintf.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "platform/mstring.h"

namespace {

// The three characters take 1, 2 and 3 bytes, so the text is 6 bytes long and needs 7 with its
// terminator. The result leaves the terminator out.
TEST(Utf8, UnicodeToUtf8) {
  const MWChar s[] = {0x41, 0xE9, 0x20AC, 0};
  unsigned char out[8];
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(MUnicodeToUTF8(s, reinterpret_cast<MChar*>(out), 7), 6);
  const unsigned char want[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00};
  EXPECT_EQ(0, std::memcmp(out, want, 7));
  // Too small: a failure distinct from the empty string's 0, and the buffer
  // holds the characters that fit, terminated.
  std::memset(out, 0xEE, sizeof(out));
  // With 6 bytes, one is kept for the terminator. The first two characters use 3 of the other 5,
  // and the last needs 3 more, so it is dropped whole instead of being split.
  EXPECT_EQ(MUnicodeToUTF8(s, reinterpret_cast<MChar*>(out), 6), -1);
  EXPECT_EQ(0, std::memcmp(out, "\x41\xC3\xA9\0", 4));
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(MUnicodeToUTF8(s, reinterpret_cast<MChar*>(out), 1), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(MUnicodeToUTF8(s, reinterpret_cast<MChar*>(out), 0), -1);
  // A null buffer asks for the length, while a real buffer of size 0, as in the call above, is a
  // failure.
  EXPECT_EQ(MUnicodeToUTF8(s, nullptr, 0), 6);  // counting only
  // A surrogate unit has no UTF-8 form of its own, so conversion stops after the 'A'. Counting
  // fails as well, so a caller learns of it before allocating.
  const MWChar surrogate[] = {0x41, 0xD800, 0x42, 0};
  EXPECT_EQ(MUnicodeToUTF8(surrogate, reinterpret_cast<MChar*>(out), 8), -1);
  EXPECT_EQ(0, std::memcmp(out, "A\0", 2));
  EXPECT_EQ(MUnicodeToUTF8(surrogate, nullptr, 0), -1);
  const MWChar empty[] = {0};
  EXPECT_EQ(MUnicodeToUTF8(empty, reinterpret_cast<MChar*>(out), 4), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(Utf8, Utf8ToUnicode) {
  MWChar buf[8];
  EXPECT_EQ(MUTF8ToUnicode("\xF0\x9F\x98\x80", buf, 8), -1);  // no four-byte form
  // Too small: -1, the units that fit and a terminator.
  for (MWChar& u : buf) u = 0xEEEE;
  // Sizes are in units and include the terminator: three units hold 'a', 'b' and the zero.
  EXPECT_EQ(MUTF8ToUnicode("abc", buf, 3), -1);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 'b');
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(MWCsLen(buf), 2);
  buf[0] = 0xEEEE;
  EXPECT_EQ(MUTF8ToUnicode("abc", buf, 1), -1);
  EXPECT_EQ(buf[0], 0);
  // One unit is enough for an empty string, and 0 tells this success from the -1 just above for
  // the same size.
  EXPECT_EQ(MUTF8ToUnicode("", buf, 1), 0);
  EXPECT_EQ(MUTF8ToUnicode("abc", buf, 0), -1);
  EXPECT_EQ(MUTF8ToUnicode("abc", buf, 4), 3);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[2], 'c');
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(MUTF8ToUnicode("\xC3\xA9\xE2\x82\xAC", buf, 8), 2);
  EXPECT_EQ(buf[0], 0xE9);
  EXPECT_EQ(buf[1], 0x20AC);
  EXPECT_EQ(MUTF8ToUnicode("\xC3\xA9", nullptr, 0), 1);
  // A sequence cut off by the terminator is not read past it.
  EXPECT_EQ(MUTF8ToUnicode("a\xE2\x82", buf, 8), -1);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 0);
  // A continuation byte cannot begin a character.
  EXPECT_EQ(MUTF8ToUnicode("\x80", buf, 8), -1);
  EXPECT_EQ(MUTF8ToUnicode("", buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
}

// Every ill-formed sequence of RFC 3629 (within the 1- to 3-byte forms the
// conversion reads) fails with -1 and leaves the units before it, terminated.
TEST(Utf8, IllFormedSequencesFail) {
  // The number of units converted before the bad sequence is also the index where the terminator
  // must stand. Overlong rows spell a character in more bytes than it needs: C0 AF would decode to
  // 0x2F, the slash. Literals such as "\xC3" "A" are split because the A would otherwise be read
  // as another hex digit of the escape.
  struct Case {
    const char* name;
    const char* text;
    MInt32 before;  // units converted before the bad sequence
  } cases[] = {
      {"OverlongSlash", "..\xC0\xAF..", 2},
      {"OverlongC1", "\xC1\xBF", 0},
      {"OverlongThreeByte", "a\xE0\x80\xAF", 1},
      {"OverlongThreeByteTop", "\xE0\x9F\xBF", 0},
      {"SurrogateLow", "\xED\xA0\x80", 0},
      {"SurrogateHigh", "x\xED\xBF\xBF", 1},
      {"SecondByteNotContinuation", "\xC3" "A", 0},
      {"ThirdByteNotContinuation", "\xE2\x82" "A", 0},
      {"SecondByteTooHigh", "\xC3\xC0", 0},
      {"LoneContinuation", "ab\xBF", 2},
      {"FourByteLead", "\xF0\x9F\x98\x80", 0},
      {"LeadF5", "\xF5\x80\x80\x80", 0},
      {"LeadFF", "\xFF", 0},
      {"CutByTerminator", "\xE2\x82", 0},
  };
  for (const Case& c : cases) {
    MWChar buf[16];
    // The fill is not zero, so a zero found at the expected index must have been written by the
    // call.
    for (MWChar& u : buf) u = 0xEEEE;
    EXPECT_EQ(MUTF8ToUnicode(c.text, buf, 16), -1) << c.name;
    EXPECT_EQ(buf[c.before], 0) << c.name;
    // Counting applies the same checks as converting, so an ill-formed text never yields a length.
    EXPECT_EQ(MUTF8ToUnicode(c.text, nullptr, 0), -1) << c.name;
  }
  // The edges of the accepted ranges still convert.
  struct Good {
    // The rows are the first and last two-byte values, the first and last three-byte values, and
    // the neighbours of the surrogate gap, 0xD7FF and 0xE000. For example, C2 80 gives 2 * 64 + 0
    // = 0x80.
    const char* text;
    MWChar unit;
  } goods[] = {{"\xC2\x80", 0x80},   {"\xDF\xBF", 0x7FF},   {"\xE0\xA0\x80", 0x800},
               {"\xED\x9F\xBF", 0xD7FF}, {"\xEE\x80\x80", 0xE000}, {"\xEF\xBF\xBF", 0xFFFF}};
  for (const Good& g : goods) {
    MWChar buf[4] = {};
    EXPECT_EQ(MUTF8ToUnicode(g.text, buf, 4), 1) << g.unit;
    EXPECT_EQ(buf[0], g.unit);
  }
}

TEST(Utf8, MultiByteAndBack) {
  MWChar wide[8];
  const char bytes[] = "a\xC3\xA9\xE2\x82\xAC";
  // The input length is given in bytes, 1 + 2 + 3 = 6 here, and the result counts units.
  EXPECT_EQ(MMultiByteToWideChar(0, bytes, 6, wide, 8), 3);
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(wide[2], 0x20AC);
  EXPECT_EQ(MMultiByteToWideChar(0, bytes, 5, wide, 8), 2);  // the cut character is not read
  // With too little room the call returns the two units that fit, where MUTF8ToUnicode would
  // return -1.
  EXPECT_EQ(MMultiByteToWideChar(0, bytes, 6, wide, 2), 2);
  EXPECT_EQ(MMultiByteToWideChar(0, bytes, 0, wide, 8), 0);

  unsigned char out[8];
  const MWChar zero[] = {0};
  // A zero unit inside the counted input is written as C0 80, so the only zero byte in the output
  // is the terminator, which the result of 2 leaves out.
  EXPECT_EQ(MWideCharToMultiByte(0, zero, 1, reinterpret_cast<MChar*>(out), 8), 2);
  EXPECT_EQ(out[0], 0xC0);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0x00);
  const MWChar three[] = {0x41, 0x20AC};
  EXPECT_EQ(MWideCharToMultiByte(0, three, 2, reinterpret_cast<MChar*>(out), 4), 1);  // 0x20AC + 0 won't fit
  // 1 + 3 bytes and the terminator need exactly 5; the result is 4.
  EXPECT_EQ(MWideCharToMultiByte(0, three, 2, reinterpret_cast<MChar*>(out), 5), 4);
}

TEST(Widen, CharToWCharAndBack) {
  MWChar w[4];
  // This result does count the terminator: three letters and a zero fill the four units.
  EXPECT_EQ(MCharToWChar("abcdef", w, 4), 4);
  EXPECT_EQ(w[2], 'c');
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(MCharToWChar("ab", w, 4), 3);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(MCharToWChar("ab", w, 1), 1);
  EXPECT_EQ(w[0], 0);
  // Without a buffer the result is 1, not the 3 units that "ab" would need, so this call cannot be
  // used to measure.
  EXPECT_EQ(MCharToWChar("ab", nullptr, 0), 1);
  EXPECT_EQ(MCharToWChar("\xE9", w, 4), 2);
  EXPECT_EQ(w[0], 0xE9);  // bytes are unsigned units

  const MWChar units[] = {0x41, 0x0100, 0x42, 0};
  char b[8];
  // Conversion stops at the first unit that does not fit in a byte, so 'B' is not reached. The 2
  // counts 'A' and the terminator.
  EXPECT_EQ(MWCharToChar(units, b, 8), 2);
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(b[1], 0);
}

TEST(WideString, Basics) {
  const MWChar hay[] = {'h', 'e', 'l', 'l', 'o', 0};
  const MWChar ll[] = {'l', 'l', 0};
  const MWChar none[] = {'x', 0};
  const MWChar empty[] = {0};
  const MWChar longer[] = {'h', 'e', 'l', 'l', 'o', '!', 0};
  EXPECT_EQ(MWCsLen(hay), 5);
  EXPECT_EQ(MWCsLen(nullptr), 0);
  EXPECT_EQ(MWCsStr(hay, ll), hay + 2);
  EXPECT_EQ(MWCsStr(hay, none), nullptr);
  // An empty search string matches at the very start, so the result is the text itself and not
  // null.
  EXPECT_EQ(MWCsStr(hay, empty), hay);
  EXPECT_EQ(MWCsStr(hay, longer), nullptr);
  MWChar buf[16];
  EXPECT_EQ(MWCsCpy(buf, hay), buf);
  EXPECT_EQ(MWCsCat(buf, ll), buf);
  EXPECT_EQ(MWCsLen(buf), 7);
  // Source and destination may be the same buffer.
  EXPECT_EQ(MWCsCpy(buf, buf), buf);
  EXPECT_EQ(MWCsCpy(nullptr, hay), nullptr);
  EXPECT_EQ(MWCsMakeUpper(buf), 0);
  EXPECT_EQ(buf[0], 'H');
  EXPECT_EQ(MWCsMakeLower(nullptr), 2);
}

TEST(ByteString, CaseAndPrintf) {
  char s[] = "aZ\xE9!";
  EXPECT_EQ(MSCsMakeUpper(s), 0);
  // Only the ASCII letters change case: the byte E9 and the '!' pass through both directions
  // unchanged.
  EXPECT_STREQ(s, "AZ\xE9!");
  EXPECT_EQ(MSCsMakeLower(s), 0);
  EXPECT_STREQ(s, "az\xE9!");
  EXPECT_EQ(MSCsMakeUpper(nullptr), 2);

  char out[8];
  EXPECT_EQ(MSSprintf(out, sizeof(out), "%d-%s", 42, "abc"), 6);
  EXPECT_STREQ(out, "42-abc");
  // The result is the full length, 9, although only three characters and the terminator were
  // stored. A result not below the size therefore means the text was cut.
  EXPECT_EQ(MSSprintf(out, 4, "%s", "truncated"), 9);  // snprintf's count
  EXPECT_STREQ(out, "tru");
  // A null buffer with size 0 measures the text without writing it.
  EXPECT_EQ(MSSprintf(nullptr, 0, "%d", 12345), 5);
  EXPECT_EQ(MSCsICmp("AbC", "aBc"), 0);
  EXPECT_STREQ(MSCsRChr("a/b/c", '/'), "/c");
}

}  // namespace
