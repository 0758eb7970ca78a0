// Buffered byte streams over a counting memory stream: the link wraps the
// platform's read and write calls (see CMakeLists.txt), so each call the
// handle makes on the stream is recorded and can be made to fall short.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "exif/exif_extra.h"

namespace {

// Tests a buffered byte-stream handle by comparing what its calls return with the read and write
// calls that reach the stream underneath. The linker sends the platform's stream calls to wrapRead
// and wrapWrite, which record the requested count when the stream is the one g_probe points at and
// then forward to the real function. The take setting lets a test cut a write in half or refuse
// it. The fixture opens the memory stream and publishes the probe before a test and withdraws both
// afterwards, so a test has to release its handle before it ends. The fixture's own helpers use
// the real calls and so leave no trace in the records.
struct Probe {
  MStream stream = nullptr;
  std::vector<MInt32> reads, writes;  // counts asked of the stream
  enum { kAll, kHalf, kNone } take = kAll;
};
// While this is null the wrappers only forward, so streams used outside a running BuffStream test
// are neither recorded nor cut short.
Probe* g_probe = nullptr;

}  // namespace

// Mangled names of MStreamRead/MStreamWrite as the linker wraps them.
MInt32 realRead(MStream, void*, MInt32) __asm__("__real__Z11MStreamReadPvS_i");
MInt32 realWrite(MStream, const void*, MInt32) __asm__("__real__Z12MStreamWritePvPKvi");

MInt32 wrapRead(MStream s, void* b, MInt32 n) __asm__("__wrap__Z11MStreamReadPvS_i");
MInt32 wrapRead(MStream s, void* b, MInt32 n) {
  // The count is stored before the real call, so reads tells what was asked for, even where the
  // stream has fewer bytes left to give.
  if (g_probe && s == g_probe->stream) g_probe->reads.push_back(n);
  return realRead(s, b, n);
}

MInt32 wrapWrite(MStream s, const void* b, MInt32 n) __asm__("__wrap__Z12MStreamWritePvPKvi");
MInt32 wrapWrite(MStream s, const void* b, MInt32 n) {
  if (g_probe && s == g_probe->stream) {
    g_probe->writes.push_back(n);
    // kNone reports 0 bytes without touching the stream. kHalf really writes the first half and
    // returns that count, so for 40 bytes 20 land and the caller has to keep the other 20.
    if (g_probe->take == Probe::kNone) return 0;
    if (g_probe->take == Probe::kHalf) return realWrite(s, b, n / 2);
  }
  return realWrite(s, b, n);
}

namespace {

using Bytes = std::vector<MUInt8>;

class BuffStream : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_.stream = MStreamOpenFromMemoryBlock(nullptr, 0);
    ASSERT_NE(probe_.stream, nullptr);
    // Published only once the stream is known to be open. GoogleTest builds a new fixture for each
    // test, so the records start empty and take starts at kAll.
    g_probe = &probe_;
  }
  void TearDown() override {
    // Withdrawn first, because probe_ dies with the fixture and a later wrapped call must not
    // reach it through the global.
    g_probe = nullptr;
    MStreamClose(probe_.stream);
  }
  // Fills the stream with bytes 0, 1, 2, ... and rewinds it.
  void fill(MUInt32 n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), MUInt8(0));
    // Calling the real function keeps this setup write out of probe_.writes, which several tests
    // compare as a whole.
    realWrite(probe_.stream, b.data(), MInt32(n));
    MStreamSeek(probe_.stream, MSTREAM_SEEK_BEGIN, 0);
  }
  // Shows only the bytes that have reached the stream; what a handle still holds in its buffer is
  // missing until it is passed on. The stream's position is put back, so the look does not disturb
  // a handle that is still open.
  Bytes contents() {
    Bytes b(MStreamGetSize(probe_.stream));
    const MUInt32 at = MStreamTell(probe_.stream);
    MStreamSeek(probe_.stream, MSTREAM_SEEK_BEGIN, 0);
    if (!b.empty()) realRead(probe_.stream, b.data(), MInt32(b.size()));
    MStreamSeek(probe_.stream, MSTREAM_SEEK_BEGIN, MInt32(at));
    return b;
  }
  MdBuffStream open(MUInt32 mode, MInt32 size = 512) {
    MdBuffStream h = nullptr;
    // EXPECT rather than ASSERT, because ASSERT_EQ can only be used in a function that returns
    // void. Tests that go on to read the handle's fields check it for null themselves.
    EXPECT_EQ(MdBSInit(probe_.stream, mode, 0, size, &h), ME_OK);
    return h;
  }
  Probe probe_;
};

TEST_F(BuffStream, InitRoundsCapacityAndRefusesBadArguments) {
  struct Row {
    MInt32 size;
    MUInt32 capacity;
  };
  // The rows fit a floor of 512 and, above it, rounding up to a multiple of 64: 513 becomes 9 * 64
  // = 576 and 1000 becomes 16 * 64 = 1024.
  for (const Row r : {Row{1, 512}, Row{100, 512}, Row{512, 512}, Row{513, 576}, Row{1000, 1024}}) {
    MdBuffStream h = open(MDBS_MODE_READ, r.size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->buffered, 1u);
    EXPECT_EQ(h->capacity, r.capacity) << r.size;
    EXPECT_EQ(MdBSUninit(h), ME_OK);
  }
  MdBuffStream h = nullptr;
  // Each refusal below spoils one argument and leaves the others valid, so the error can be traced
  // to that argument.
  EXPECT_EQ(MdBSInit(probe_.stream, 3, 0, 100, &h), ME_ERR_PARAM);
  EXPECT_EQ(MdBSInit(probe_.stream, 0, 0, 100, &h), ME_ERR_PARAM);
  EXPECT_EQ(MdBSInit(probe_.stream, MDBS_MODE_READ, 0, 0, &h), ME_ERR_PARAM);
  EXPECT_EQ(MdBSInit(probe_.stream, MDBS_MODE_READ, 0, -5, &h), ME_ERR_PARAM);
  EXPECT_EQ(MdBSInit(nullptr, MDBS_MODE_READ, 0, 100, &h), ME_ERR_PARAM);
  EXPECT_EQ(MdBSInit(probe_.stream, MDBS_MODE_READ, 0, 100, nullptr), ME_ERR_PARAM);
  EXPECT_EQ(MdBSUninit(nullptr), ME_ERR_PARAM);
  // A null handle gets the same failure values a live one gives: 0 from read, write and flush, 1
  // from seek, and -1 from the size. Note that 0 means success for a seek but failure for a flush.
  EXPECT_EQ(MdBSRead(nullptr, nullptr, 1), 0);
  EXPECT_EQ(MdBSWrite(nullptr, nullptr, 1), 0);
  EXPECT_EQ(MdBSSeek(nullptr, 0, 0), 1);
  EXPECT_EQ(MdBSTell(nullptr), -1);
  EXPECT_EQ(MdBSGetSize(nullptr), -1);
  EXPECT_EQ(MdBSFlush(nullptr), 0);
}

TEST_F(BuffStream, LargestSizeRoundsWithoutWrapping) {
  // 0x7FFFFFFF rounds to 2 GiB, past what a signed 32-bit size holds. The
  // handle is buffered with the whole capacity or, where that much cannot be
  // allocated, passes through; either way the bytes arrive.
  MdBuffStream h = open(MDBS_MODE_WRITE, 0x7FFFFFFF);
  ASSERT_NE(h, nullptr);
  if (h->buffered) {
    EXPECT_EQ(h->capacity, 0x80000000u);
  }
  const Bytes b(40, 7);
  // At least 1, because the two kinds of handle answer differently: a buffered write returns 1 for
  // success, a pass-through write returns the stream's own count, here 40.
  EXPECT_GE(MdBSWrite(h, b.data(), 40), 1);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
  EXPECT_EQ(contents(), b);
}

TEST_F(BuffStream, SmallWritesReachTheStreamAsOne) {
  MdBuffStream h = open(MDBS_MODE_WRITE, 100);
  Bytes all;
  for (int i = 0; i < 3; ++i) {
    const Bytes b(10, MUInt8(i + 1));
    EXPECT_EQ(MdBSWrite(h, b.data(), 10), 1);
    all.insert(all.end(), b.begin(), b.end());
  }
  // The three writes total 30 bytes and fit the buffer, so nothing has been passed on, yet the
  // handle's position already counts them.
  EXPECT_TRUE(probe_.writes.empty());
  EXPECT_EQ(MdBSTell(h), 30);
  EXPECT_EQ(MdBSFlush(h), 1);
  EXPECT_EQ(probe_.writes, std::vector<MInt32>{30});
  EXPECT_EQ(contents(), all);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
  // The flush left nothing pending, so releasing the handle adds no second write.
  EXPECT_EQ(probe_.writes.size(), 1u);
}

TEST_F(BuffStream, WritesPastTheRoomPassOnThenGoStraight) {
  MdBuffStream h = open(MDBS_MODE_WRITE, 512);
  const Bytes a(500, 1), b(20, 2), c(600, 3);
  // 500 bytes fit in 512. The next 20 would make 520, so the first 500 have to leave before they
  // can be buffered.
  EXPECT_EQ(MdBSWrite(h, a.data(), 500), 1);
  EXPECT_EQ(MdBSWrite(h, b.data(), 20), 1);   // a passed on, b buffered
  EXPECT_EQ(probe_.writes, std::vector<MInt32>{500});
  EXPECT_EQ(MdBSWrite(h, c.data(), 600), 1);  // b passed on, c straight through
  EXPECT_EQ(probe_.writes, (std::vector<MInt32>{500, 20, 600}));
  // 500 + 20 + 600. The position covers bytes passed on, bytes buffered and bytes written straight
  // through alike.
  EXPECT_EQ(MdBSTell(h), 1120);
  EXPECT_EQ(MdBSGetSize(h), 1120);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

TEST_F(BuffStream, ReadFillsOnceThenServesFromTheBuffer) {
  fill(1000);
  MdBuffStream h = open(MDBS_MODE_READ, 512);
  Bytes out(100);
  EXPECT_EQ(MdBSRead(h, out.data(), 100), 100);
  ASSERT_EQ(probe_.reads.size(), 1u);
  // The request was for 100 bytes, but the handle reads ahead. Only the lower bound matters here:
  // with 128 bytes fetched, the next 20 (positions 100 to 119) need no further read.
  EXPECT_GE(probe_.reads[0], 128);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[99], 99);
  EXPECT_EQ(MdBSRead(h, out.data(), 20), 20);
  EXPECT_EQ(probe_.reads.size(), 1u);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(MdBSTell(h), 120);
  // A request beyond the capacity is read straight from the logical position.
  Bytes big(600);
  // The read-ahead has left the stream itself beyond 120, so the handle must first account for
  // that gap; otherwise big[0] would not be byte 120.
  EXPECT_EQ(MdBSRead(h, big.data(), 600), 600);
  EXPECT_EQ(big[0], 120);
  EXPECT_EQ(big[599], MUInt8(719 & 0xFF));
  EXPECT_EQ(MdBSTell(h), 720);
  // The end: what is left, then nothing.
  EXPECT_EQ(MdBSRead(h, big.data(), 500), 280);
  EXPECT_EQ(big[279], MUInt8(999 & 0xFF));
  EXPECT_EQ(MdBSRead(h, big.data(), 10), 0);
  EXPECT_EQ(MdBSTell(h), 1000);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

TEST_F(BuffStream, ReadsAcrossTheBufferCompactTheUnreadBytes) {
  fill(3000);
  MdBuffStream h = open(MDBS_MODE_READ, 512);
  Bytes out(300);
  MUInt32 at = 0;
  // 300-byte steps force top-ups that move the unread tail to the front.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(MdBSRead(h, out.data(), 300), 300);
    // The fill pattern repeats after 256 bytes, so position 300 holds 44. A tail that was moved
    // wrongly or a top-up in the wrong place breaks the sequence.
    for (MUInt32 k = 0; k < 300; ++k) ASSERT_EQ(out[k], MUInt8((at + k) & 0xFF)) << at + k;
    at += 300;
    ASSERT_EQ(MdBSTell(h), MInt32(at));
  }
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

TEST_F(BuffStream, CountsBelowOneMoveNothing) {
  fill(50);
  MdBuffStream r = open(MDBS_MODE_READ);
  MUInt8 b[4] = {};
  EXPECT_EQ(MdBSRead(r, b, 0), 0);
  EXPECT_EQ(MdBSRead(r, b, -1), 0);
  // Counts of 0 and -1 are turned away before the stream is asked, so not even a read-ahead takes
  // place.
  EXPECT_TRUE(probe_.reads.empty());
  EXPECT_EQ(MdBSTell(r), 0);
  EXPECT_EQ(MdBSWrite(r, b, 4), 0);  // a read handle takes no writes
  EXPECT_EQ(MdBSFlush(r), 0);
  EXPECT_EQ(MdBSUninit(r), ME_OK);
  MdBuffStream w = open(MDBS_MODE_WRITE);
  EXPECT_EQ(MdBSWrite(w, b, 0), 0);
  EXPECT_EQ(MdBSWrite(w, b, -7), 0);
  EXPECT_EQ(MdBSRead(w, b, 4), 0);  // a write handle gives no reads
  EXPECT_EQ(MdBSTell(w), 0);
  EXPECT_EQ(MdBSUninit(w), ME_OK);
  EXPECT_TRUE(probe_.writes.empty());
}

TEST_F(BuffStream, SeekBackAndOverwrite) {
  MdBuffStream h = open(MDBS_MODE_WRITE);
  Bytes first(30);
  std::iota(first.begin(), first.end(), MUInt8(0));
  ASSERT_EQ(MdBSWrite(h, first.data(), 30), 1);
  EXPECT_EQ(MdBSSeek(h, MSTREAM_SEEK_BEGIN, 10), 0);
  EXPECT_EQ(MdBSTell(h), 10);
  const Bytes five(5, 0xEE);
  ASSERT_EQ(MdBSWrite(h, five.data(), 5), 1);
  EXPECT_EQ(MdBSTell(h), 15);
  EXPECT_EQ(MdBSFlush(h), 1);
  Bytes want = first;
  std::fill(want.begin() + 10, want.begin() + 15, 0xEE);
  // Five bytes change, at 10 to 14. Bytes 15 to 29 must survive, although the handle's position
  // stood at 15 when it was flushed.
  EXPECT_EQ(contents(), want);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

TEST_F(BuffStream, SeeksInsideAndOutsideTheReadBuffer) {
  fill(1000);
  MdBuffStream h = open(MDBS_MODE_READ);
  MUInt8 b[8];
  ASSERT_EQ(MdBSRead(h, b, 8), 8);  // buffer holds 0..127 (or more)
  const size_t reads = probe_.reads.size();
  struct Row {
    MInt32 origin, offset, tell;
    bool streamMoved;
  };
  // The rows run in order on one handle, and the relative ones build on the row before: 50 - 20 =
  // 30, then 30 + 5 = 35, and at the end 3 + 600 = 603.
  const Row rows[] = {
      {MSTREAM_SEEK_BEGIN, 50, 50, false},   // inside: only the position moves
      {MSTREAM_SEEK_CUR, -20, 30, false},
      {MSTREAM_SEEK_CUR, 5, 35, false},
      {MSTREAM_SEEK_BEGIN, 900, 900, true},  // leaves the buffer: base follows the stream
      {MSTREAM_SEEK_END, -10, 990, true},
      {MSTREAM_SEEK_BEGIN, 3, 3, true},
      {MSTREAM_SEEK_CUR, 600, 603, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.origin << " " << r.offset);
    ASSERT_EQ(MdBSSeek(h, r.origin, r.offset), 0);
    EXPECT_EQ(MdBSTell(h), r.tell);
    const size_t before = probe_.reads.size();
    ASSERT_EQ(MdBSRead(h, b, 1), 1);
    EXPECT_EQ(b[0], MUInt8(r.tell & 0xFF));
    // Reading one byte shows where the seek went: inside the buffer it costs no stream read,
    // outside it must cause at least one.
    EXPECT_EQ(probe_.reads.size() > before, r.streamMoved);
    // Takes back the byte just read, so the next relative row starts from this row's tell value.
    ASSERT_EQ(MdBSSeek(h, MSTREAM_SEEK_CUR, -1), 0);
  }
  EXPECT_GT(probe_.reads.size(), reads);
  // An unknown origin and a target before the start both fail with 1.
  EXPECT_EQ(MdBSSeek(h, 7, 0), 1);
  EXPECT_EQ(MdBSSeek(h, MSTREAM_SEEK_CUR, -5000), 1);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

TEST_F(BuffStream, SeekFromTheEndTellsSizePlusOffset) {
  fill(300);
  for (MUInt32 mode : {MDBS_MODE_READ, MDBS_MODE_WRITE}) {
    MdBuffStream h = open(mode);
    EXPECT_EQ(MdBSSeek(h, MSTREAM_SEEK_END, -40), 0);
    // 300 - 40 = 260, in both modes.
    EXPECT_EQ(MdBSTell(h), 260) << mode;
    EXPECT_EQ(MdBSGetSize(h), 300);
    EXPECT_EQ(MdBSUninit(h), ME_OK);
  }
}

TEST_F(BuffStream, PartlyTakenPassOnKeepsTheRestAndFails) {
  MdBuffStream h = open(MDBS_MODE_WRITE);
  Bytes b(40);
  std::iota(b.begin(), b.end(), MUInt8(1));
  ASSERT_EQ(MdBSWrite(h, b.data(), 40), 1);
  probe_.take = Probe::kHalf;
  EXPECT_EQ(MdBSFlush(h), 0);
  EXPECT_EQ(probe_.writes, std::vector<MInt32>{40});
  EXPECT_EQ(MdBSTell(h), 40);  // the bytes not taken are still the handle's
  // Seeking and asking for the size both have to pass the pending bytes on first, and fail when
  // that falls short. The seek offers 20 and 10 are taken; the size call offers 10 and 5 are
  // taken.
  EXPECT_EQ(MdBSSeek(h, MSTREAM_SEEK_BEGIN, 0), 1);
  EXPECT_EQ(MdBSGetSize(h), -1);
  probe_.take = Probe::kAll;
  EXPECT_EQ(MdBSFlush(h), 1);
  // The takes are 20, 10, 5 and the final 5, which add up to 40: no byte is lost or sent twice
  // over the four attempts.
  EXPECT_EQ(probe_.writes, (std::vector<MInt32>{40, 20, 10, 5}));
  EXPECT_EQ(contents(), b);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

TEST_F(BuffStream, RefusingStreamFailsAtUninit) {
  MdBuffStream h = open(MDBS_MODE_WRITE);
  const Bytes b(10, 9);
  // The write succeeds because it only reaches the buffer. The refusal first shows when the
  // release tries to pass the bytes on, so callers must check that result too.
  ASSERT_EQ(MdBSWrite(h, b.data(), 10), 1);
  probe_.take = Probe::kNone;
  EXPECT_EQ(MdBSUninit(h), ME_ERR_WRITE);
  EXPECT_TRUE(contents().empty());
}

TEST_F(BuffStream, RefusingStreamFailsABigWrite) {
  MdBuffStream h = open(MDBS_MODE_WRITE);
  const Bytes b(1000, 9);
  probe_.take = Probe::kNone;
  // 1000 bytes exceed the 512-byte buffer and go straight to the stream, so the refusal shows at
  // once and the position stays at 0.
  EXPECT_EQ(MdBSWrite(h, b.data(), 1000), 0);
  EXPECT_EQ(MdBSTell(h), 0);
  EXPECT_EQ(MdBSUninit(h), ME_OK);  // nothing was pending
}

TEST_F(BuffStream, PassThroughHandleBehavesAsTheStream) {
  // A pool with room for the small record only: no buffer, so every call
  // goes straight to the stream.
  alignas(16) static MUInt8 pool[256];
  const MMemContext ctx = MMemMgrCreate(pool, sizeof pool);
  ASSERT_NE(ctx, 0u);
  fill(100);
  MdBuffStream h = nullptr;
  // The 1000-byte buffer cannot come from a 256-byte pool. That is no error: the handle is still
  // made, with buffered at 0.
  ASSERT_EQ(MdBSInit(probe_.stream, MDBS_MODE_READ, ctx, 1000, &h), ME_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->buffered, 0u);
  MUInt8 b[10];
  EXPECT_EQ(MdBSRead(h, b, 10), 10);
  EXPECT_EQ(probe_.reads, std::vector<MInt32>{10});
  EXPECT_EQ(MdBSTell(h), 10);
  // A buffered read handle returns 0 for a write; without a buffer the mode is not enforced and
  // the 4 bytes land at positions 10 to 13, which leaves the size at 100.
  EXPECT_EQ(MdBSWrite(h, b, 4), 4);  // the stream's own result
  EXPECT_EQ(probe_.writes, std::vector<MInt32>{4});
  EXPECT_EQ(MdBSSeek(h, MSTREAM_SEEK_END, -1), 0);
  EXPECT_EQ(MdBSTell(h), 99);
  EXPECT_EQ(MdBSGetSize(h), 100);
  EXPECT_EQ(MdBSFlush(h), 1);
  EXPECT_EQ(MdBSUninit(h), ME_OK);
}

}  // namespace
