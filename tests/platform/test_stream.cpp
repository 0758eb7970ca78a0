// Memory streams (fixed and growable), file streams and the 64-bit handles.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/stream.h"

namespace {

// Looks behind the stream handle at its record, so that tests can check the marker and the
// capacity.
MStreamRecord* R(MStream s) { return static_cast<MStreamRecord*>(s); }

// The process id in the name keeps test runs going on at the same time apart. Only the path is
// built here; creating and deleting the file is left to the test.
std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + name)).string();
}

TEST(MemStream, FixedView) {
  unsigned char buf[10] = {};
  MStream s = MStreamOpenFromMemoryBlock(buf, 10);
  ASSERT_NE(s, nullptr);
  std::vector<unsigned char> src(15, 7);
  // A stream over the caller's block cannot grow: of 15 bytes offered, the 10 that fit are written
  // and counted.
  EXPECT_EQ(MStreamWrite(s, src.data(), 15), 10);
  EXPECT_EQ(MStreamGetSize(s), 10u);
  EXPECT_EQ(buf[9], 7);
  EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 4), 0);
  unsigned char out[20];
  // From position 4 of 10 only 6 bytes remain, so a request for 20 returns 6 rather than failing.
  EXPECT_EQ(MStreamRead(s, out, 20), 6);
  EXPECT_EQ(MStreamClose(s), 1);  // the buffer stays the caller's
  EXPECT_EQ(buf[0], 7);
}

// A null block with size 0 opens a stream that owns its memory and grows in chunks of 16384 bytes.
// Writing 20000 bytes takes two chunks, hence the capacity of 32768, while the size counts only
// what was written.
TEST(MemStream, GrowableChunks) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(R(s)->marker, MSTREAM_GROWABLE_MARKER);
  std::vector<unsigned char> data(20000);
  // 31 is odd, so the pattern repeats only after 256 bytes, and data shifted by less than that
  // would fail the comparison below.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31);
  EXPECT_EQ(MStreamWrite(s, data.data(), 20000), 20000);
  EXPECT_EQ(R(s)->capacity, 32768u);
  EXPECT_EQ(MStreamGetSize(s), 20000u);
  EXPECT_EQ(MStreamTell(s), 20000u);

  // Reads across the chunk edge give back exactly what was written.
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 16000), 0);
  // The buffer asks for more than is left: 20000 - 16000 = 4000 bytes, of which 384 lie before the
  // chunk edge at 16384 and 3616 after it.
  std::vector<unsigned char> back(5000);
  EXPECT_EQ(MStreamRead(s, back.data(), 5000), 4000);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4000, data.begin() + 16000));

  // Each row starts where the one before it left the position, so the order matters: 20000 - 4 =
  // 19996, then 19996 - 96 = 19900. Targets outside the data are clamped to 0 or to the size and
  // still return 0; only a bad origin returns 1.
  struct Seek {
    MInt32 origin, offset;
    MInt32 result;
    MUInt32 position;
  } seeks[] = {
      {MSTREAM_SEEK_END, -4, 0, 19996},   // origin 1 counts from the end
      {MSTREAM_SEEK_CUR, -96, 0, 19900},  // origin 2 from the current position
      {MSTREAM_SEEK_BEGIN, 30000, 0, 20000},
      {MSTREAM_SEEK_BEGIN, -5, 0, 0},
      {MSTREAM_SEEK_BEGIN, 16384, 0, 16384},  // end of the first chunk
      {3, 10, 1, 16384},                      // bad origin: position kept
  };
  for (const Seek& k : seeks) {
    EXPECT_EQ(MStreamSeek(s, k.origin, k.offset), k.result) << k.origin << " " << k.offset;
    EXPECT_EQ(MStreamTell(s), k.position) << k.origin << " " << k.offset;
  }
  // The result is the size after the call, not a status code, so 0 here means the stream is now
  // empty.
  EXPECT_EQ(MStreamSetSize(s, 0), 0);
  EXPECT_EQ(MStreamTell(s), 0u);  // the position comes back to the new end
  EXPECT_EQ(MStreamSetSize(s, 100), 0);  // never raises the size
  EXPECT_EQ(MStreamClose(s), 1);
}

// After a cut, the next write must continue from the new end. If the position or size stayed at
// 100, the cut bytes would be part of the data again.
TEST(MemStream, WriteAfterSetSizeNeverBringsBackCutBytes) {
  // The first pass uses a growable stream, the second a fixed view over the first 100 bytes of
  // buf.
  for (MUInt32 fixed = 0; fixed < 2; ++fixed) {
    std::vector<unsigned char> buf(200, 0);
    MStream s = MStreamOpenFromMemoryBlock(fixed ? buf.data() : nullptr, fixed ? 100 : 0);
    ASSERT_NE(s, nullptr);
    const std::vector<unsigned char> old(100, 'o');
    ASSERT_EQ(MStreamWrite(s, old.data(), 100), 100);
    EXPECT_EQ(MStreamSetSize(s, 10), 10);
    EXPECT_EQ(MStreamTell(s), 10u) << fixed;
    EXPECT_EQ(MStreamWrite(s, "new", 3), 3);
    EXPECT_EQ(MStreamGetSize(s), 13u) << fixed;
    ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
    std::vector<unsigned char> back(200, 0);
    const MInt32 n = MStreamRead(s, back.data(), 200);
    ASSERT_GE(n, 13);
    // Bytes 8 and 9 are the last two that survived the cut to 10, and "new" follows directly, so
    // the size is 10 + 3 = 13.
    EXPECT_EQ(std::string(back.begin() + 8, back.begin() + 13), "oonew") << fixed;
    EXPECT_EQ(MStreamClose(s), 1);
  }
}

// A size without a block sets only the first chunk. Here 200 bytes overflow its 100, and the chunk
// added next has the usual 16384.
TEST(MemStream, FirstChunkOfGivenSize) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 100);
  ASSERT_NE(s, nullptr);
  std::vector<unsigned char> data(200, 3);
  EXPECT_EQ(MStreamWrite(s, data.data(), 200), 200);
  EXPECT_EQ(R(s)->capacity, 100u + 16384u);
  EXPECT_EQ(MStreamClose(s), 1);
}

// A close reports bytes that never reached the file: those of its own final
// flush and those of an earlier flush whose failure went unheeded.
TEST(FileStream, CloseFailsWhenAWriteFailed) {
  // On Linux, /dev/full accepts an open but fails writes as if the disk were full. Ten bytes stay
  // in the stream's buffer, so the error does not appear until a flush or the close.
  if (!MStreamFileExistsS("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const char text[] = "0123456789";
  for (bool flushFirst : {false, true}) {
    SCOPED_TRACE(flushFirst);
    MStream w = MStreamOpenFromFileS("/dev/full", MSTREAM_MODE_WRITE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(MStreamWrite(w, text, 10), 10);  // into the buffer
    if (flushFirst) {
      EXPECT_EQ(MStreamFlush(w), 0);
    }
    EXPECT_EQ(MStreamClose(w), 0);
  }
}

TEST(FileStream, ModesSeekAndSize) {
  const std::string path = tempPath("stream.bin");
  MStream w = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
  ASSERT_NE(w, nullptr);
  const char text[] = "0123456789";
  EXPECT_EQ(MStreamWrite(w, text, 10), 10);
  EXPECT_EQ(MStreamFlush(w), 1);
  // File streams cannot be cut: the call gives -1, where a memory stream gives its new size.
  EXPECT_EQ(MStreamSetSize(w, 3), -1);
  EXPECT_EQ(MStreamClose(w), 1);

  MStream r = MStreamOpenFromFileS(path.c_str(), 7);  // unknown mode reads
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(MStreamWrite(r, text, 1), 0);
  // Positions traced: 10 - 3 = 7, reading '7' moves to 8, and 8 - 5 = 3.
  EXPECT_EQ(MStreamSeek(r, MSTREAM_SEEK_END, -3), 0);
  char c = 0;
  EXPECT_EQ(MStreamRead(r, &c, 1), 1);
  EXPECT_EQ(c, '7');
  EXPECT_EQ(MStreamSeek(r, MSTREAM_SEEK_CUR, -5), 0);
  EXPECT_EQ(MStreamTell(r), 3u);
  // The size query sits between two equal position checks because it must leave the position where
  // it was.
  EXPECT_EQ(MStreamGetSize(r), 10u);
  EXPECT_EQ(MStreamTell(r), 3u);
  EXPECT_EQ(MStreamClose(r), 1);

  EXPECT_EQ(MStreamFileGetSizeS(path.c_str()), 10u);
  const std::string moved = tempPath("moved.bin");
  EXPECT_EQ(MStreamFileMoveS(moved.c_str(), path.c_str()), 1);  // destination first
  EXPECT_EQ(MStreamFileExistsS(path.c_str()), 0);
  // The copy takes the destination first as well: path was moved away above and is recreated here
  // from moved.
  EXPECT_EQ(MStreamFileCopyS(path.c_str(), moved.c_str()), 1);
  EXPECT_EQ(MStreamFileGetSizeS(path.c_str()), 10u);
  EXPECT_EQ(MStreamFileDeleteS(moved.c_str()), 1);
  EXPECT_EQ(MStreamFileDeleteS(path.c_str()), 1);
  // For a file that does not exist the 32-bit size is 0xFFFFFFFF, so 0 remains free to mean an
  // empty file.
  EXPECT_EQ(MStreamFileGetSizeS(path.c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ), nullptr);
}

TEST(FileStream, WideNamesRefusedRatherThanTruncated) {
  const std::string path = tempPath("wide.bin");
  // Widens the path one char to one unit; the terminator has to be added by hand because the range
  // leaves it out.
  std::vector<MWChar> wide(path.begin(), path.end());
  wide.push_back(0);
  MStream s = MStreamOpenFromFileW(wide.data(), MSTREAM_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  MStreamClose(s);
  EXPECT_EQ(MStreamFileExistsW(wide.data()), 1);

  std::vector<MWChar> high = wide;
  // Index size() - 2 is the last letter, just before the terminator. The low byte of 0x0162 is
  // 0x62, 'b', so cutting the unit to a byte would quietly name another file.
  high[high.size() - 2] = 0x0162;  // "...wide.bi" + a unit above 0xFF
  EXPECT_EQ(MStreamOpenFromFileW(high.data(), MSTREAM_MODE_READ), nullptr);
  EXPECT_EQ(MStreamOpenFromFile64W(high.data(), MSTREAM_MODE_READ), nullptr);

  // A name of 256 letters is refused even in write mode, and the 64-bit size query answers -1 for
  // it just as for a null name.
  std::vector<MWChar> longName(256, 'a');
  longName.push_back(0);
  EXPECT_EQ(MStreamOpenFromFileW(longName.data(), MSTREAM_MODE_WRITE), nullptr);
  EXPECT_EQ(MStreamFileGetSize64W(longName.data()), -1);
  EXPECT_EQ(MStreamFileGetSize64W(nullptr), -1);
  MStreamFileDeleteS(path.c_str());
}

TEST(FileStream, CopyOpensTheSourceFirstAndRefusesTheSameFile) {
  const std::string src = tempPath("copy_src.bin");
  const std::string dst = tempPath("copy_dst.bin");
  const std::string missing = tempPath("copy_missing.bin");
  const std::string alias = tempPath("copy_alias.bin");
  // ASSERT_NE returns from the lambda alone, so a failed open is recorded but the test itself goes
  // on.
  auto put = [](const std::string& path, const char* text) {
    MStream w = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
    ASSERT_NE(w, nullptr);
    MStreamWrite(w, text, MInt32(std::strlen(text)));
    MStreamClose(w);
  };
  put(src, "source!");
  put(dst, "keep me");
  // A hard link gives the same file a second name, so comparing path texts would not notice it.
  // Opening the alias for writing would empty the source before it was read.
  std::filesystem::create_hard_link(src, alias);
  // A missing source fails and leaves the destination as it was.
  EXPECT_EQ(MStreamFileCopyS(dst.c_str(), missing.c_str()), 0);
  // Seven bytes are still there: had the destination been opened for writing before the source was
  // found missing, it would be empty.
  EXPECT_EQ(MStreamFileGetSizeS(dst.c_str()), 7u);
  // The same file, by its own name or another link, is refused untouched.
  EXPECT_EQ(MStreamFileCopyS(src.c_str(), src.c_str()), 0);
  EXPECT_EQ(MStreamFileCopyS(alias.c_str(), src.c_str()), 0);
  EXPECT_EQ(MStreamFileGetSizeS(src.c_str()), 7u);
  EXPECT_EQ(MStreamFileCopyS(dst.c_str(), src.c_str()), 1);
  // Both texts are seven bytes long, so the size cannot tell them apart and the content is read
  // back. The eighth byte stays zero and ends the string.
  char back[8] = {};
  MStream r = MStreamOpenFromFileS(dst.c_str(), MSTREAM_MODE_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(MStreamRead(r, back, 7), 7);
  MStreamClose(r);
  EXPECT_STREQ(back, "source!");
  for (const std::string* p : {&src, &dst, &alias}) MStreamFileDeleteS(p->c_str());
}

// Files past 2 and 4 GiB, made sparse so that they take no room: sizes and
// positions are exact where the result has room, and 0xFFFFFFFF (never a
// wrapped number) where a 32-bit result cannot hold them.
TEST(FileStream, LargeFilesSizesAndPositions) {
  // The two sizes fail in different ways when narrowed: 3221225482 fits an unsigned 32-bit number
  // but not a signed one, and 4294967306 fits neither and would wrap to 10.
  struct Case {
    const char* name;
    MUInt64 size;
  } cases[] = {{"past2g", (MUInt64(3) << 30) + 10}, {"past4g", (MUInt64(4) << 30) + 10}};
  for (const Case& c : cases) {
    const std::string path = tempPath(c.name);
    {
      MHandle h = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_WRITE);
      ASSERT_NE(h, nullptr);
      // Seeking beyond the end of the empty file and writing five bytes there sets the full
      // length, leaving a hole in front of them.
      ASSERT_EQ(MStreamSeek64(h, MSTREAM_SEEK_BEGIN, MInt64(c.size) - 5), 0);
      ASSERT_EQ(MStreamWrite64(h, "tail!", 5), 5);
      EXPECT_EQ(MStreamGetSize64(h), MInt64(c.size)) << c.name;
      EXPECT_EQ(MStreamTell64(h), MInt64(c.size)) << c.name;
      EXPECT_EQ(MStreamClose64(h), 1);
    }
    // The comparison is strict because 0xFFFFFFFF itself is the value that reports a size with no
    // 32-bit form.
    const bool fits = c.size < 0xFFFFFFFFull;
    const MUInt32 want32 = fits ? MUInt32(c.size) : 0xFFFFFFFFu;
    EXPECT_EQ(MStreamFileGetSize64S(path.c_str()), MInt64(c.size)) << c.name;
    EXPECT_EQ(MStreamFileGetSizeS(path.c_str()), want32) << c.name;
    // Existence must not be judged by the 32-bit size, which for the larger file is the same
    // 0xFFFFFFFF that a missing file gives.
    EXPECT_EQ(MStreamFileExistsS(path.c_str()), 1) << c.name;

    MStream s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(MStreamGetSize(s), want32) << c.name;
    EXPECT_EQ(MStreamTell(s), 0u);  // the size query puts the position back
    // The 32-bit offset is signed and cannot reach the tail from the start, but counting back from
    // the end can.
    ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_END, -5), 0);
    EXPECT_EQ(MStreamTell(s), fits ? MUInt32(c.size - 5) : 0xFFFFFFFFu) << c.name;
    char tail[6] = {};
    EXPECT_EQ(MStreamRead(s, tail, 5), 5);
    EXPECT_STREQ(tail, "tail!");
    EXPECT_EQ(MStreamClose(s), 1);

    MHandle r = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MStreamGetSize64(r), MInt64(c.size));
    ASSERT_EQ(MStreamSeek64(r, MSTREAM_SEEK_END, -5), 0);
    EXPECT_EQ(MStreamTell64(r), MInt64(c.size) - 5);
    EXPECT_EQ(MStreamClose64(r), 1);
    EXPECT_EQ(MStreamFileDeleteS(path.c_str()), 1);
  }
}

TEST(File64, WriteRecordsTheSizeFromThePositionAfterIt) {
  const std::string path = tempPath("f64size.bin");
  {
    MHandle h = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_WRITE);
    ASSERT_NE(h, nullptr);
    const std::vector<char> hundred(100, 'a');
    ASSERT_EQ(MStreamWrite64(h, hundred.data(), 100), 100);
    MStreamClose64(h);
  }
  // Append mode after a seek: the write lands at the end, 110 bytes.
  MHandle a = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_APPENDREAD);
  ASSERT_NE(a, nullptr);
  // The position before the write is 0, so a size based on it would see 0 + 10 and stay at 100.
  // The position after the write, 110, gives the true end.
  ASSERT_EQ(MStreamSeek64(a, MSTREAM_SEEK_BEGIN, 0), 0);
  ASSERT_EQ(MStreamWrite64(a, "0123456789", 10), 10);
  EXPECT_EQ(MStreamGetSize64(a), 110);
  EXPECT_EQ(MStreamClose64(a), 1);
  EXPECT_EQ(MStreamFileGetSize64S(path.c_str()), 110);

  // A short write: the file may not grow past 150 bytes, so of 200 bytes
  // asked at 0 only 150 are written, and the size says 150.
  struct rlimit keep;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &keep), 0);
  // By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, it lets
  // the write come back short instead.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = keep;
  // Lowering only the soft limit allows it to be raised again later without special rights.
  small.rlim_cur = 150;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  MHandle w = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_WRITE);
  const std::vector<char> big(200, 'b');
  // Between lowering the limit and restoring it, results are only stored. An ASSERT that failed
  // here would return from the test with the limit and the signal setting still in force for the
  // tests after it. -2 marks a failed open.
  const MInt32 wrote = w ? MStreamWrite64(w, big.data(), 200) : -2;
  const MInt64 size = w ? MStreamGetSize64(w) : -2;
  setrlimit(RLIMIT_FSIZE, &keep);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(wrote, 150);
  EXPECT_EQ(size, 150);
  MStreamClose64(w);
  MStreamFileDeleteS(path.c_str());
}

TEST(File64, ReadWriteSeek) {
  const std::string path = tempPath("f64.bin");
  MHandle h = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_WRITEREAD);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MStreamWrite64(h, "abcdef", 6), 6);
  EXPECT_EQ(MStreamGetSize64(h), 6);
  EXPECT_EQ(MStreamSeek64(h, MSTREAM_SEEK_BEGIN, 2), 0);
  // Overwriting inside the file leaves the size at 6 and moves the position to 2 + 2 = 4; adding
  // the count to the size would give 8.
  EXPECT_EQ(MStreamWrite64(h, "XY", 2), 2);
  EXPECT_EQ(MStreamGetSize64(h), 6);
  EXPECT_EQ(MStreamTell64(h), 4);
  EXPECT_EQ(MStreamSeek64(h, MSTREAM_SEEK_END, -1), 0);
  char c = 0;
  EXPECT_EQ(MStreamRead64(h, &c, 1), 1);
  EXPECT_EQ(c, 'f');
  EXPECT_EQ(MStreamClose64(h), 1);
  EXPECT_EQ(MStreamFileGetSize64S(path.c_str()), 6);

  MHandle a = MStreamOpenFromFile64S(path.c_str(), MSTREAM_MODE_APPEND);
  ASSERT_NE(a, nullptr);
  // Append mode starts at the end of the file, before anything has been written.
  EXPECT_EQ(MStreamTell64(a), 6);
  EXPECT_EQ(MStreamClose64(a), 1);

  // With a null handle, read and tell give -1, because 0 would be a valid count or position. Close
  // gives 0, its failure result.
  EXPECT_EQ(MStreamRead64(nullptr, &c, 1), -1);
  EXPECT_EQ(MStreamTell64(nullptr), -1);
  EXPECT_EQ(MStreamClose64(nullptr), 0);
  EXPECT_EQ(MStreamOpenFromFile64S(nullptr, 1), nullptr);
  // A memory stream closes through the 64-bit call too.
  EXPECT_EQ(MStreamClose64(MStreamOpenFromMemoryBlock(nullptr, 0)), 1);
  MStreamFileDeleteS(path.c_str());
}

}  // namespace
