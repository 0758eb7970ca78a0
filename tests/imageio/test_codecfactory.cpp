// Memory-manager record, the component create protocol and the lookup of
// components by class and subtype, with fake components registered here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "imageio/codecfactory.h"

namespace {

// Each output variable is given a wrong value before its call, so a call that returns without
// writing it would be caught. Zero, 0x80000000 and -1 as sizes all give null.
TEST(MMgr, Record) {
  MMgr* m = nullptr;
  ASSERT_EQ(MMgrInit(0, &m), 0u);
  EXPECT_EQ(MMgrAlloc(m, 0), nullptr);
  EXPECT_EQ(MMgrAlloc(m, 0x80000000u), nullptr);
  EXPECT_EQ(MMgrAllocFast(m, -1), nullptr);
  EXPECT_EQ(MMgrAlloc(nullptr, 16), nullptr);
  void* b = MMgrAllocFast(m, 32);
  ASSERT_NE(b, nullptr);
  MMgrFree(m, b);
  MMgrFree(m, nullptr);
  // The call fails with 2 yet still clears its output: 77 becomes 0.
  MMemContext ctx = 77;
  EXPECT_EQ(MMgrGetMemContext(nullptr, &ctx), 2u);
  EXPECT_EQ(ctx, 0u);
  void* iram = &ctx;
  EXPECT_EQ(MMgrGetIramMgr(m, &iram), 0u);
  EXPECT_EQ(iram, nullptr);
  EXPECT_EQ(MMgrSetIramMgr(m), 0u);
  EXPECT_EQ(MMgrSetIramMgr(nullptr), 2u);
  EXPECT_EQ(MMgrUninit(m), 0u);
  // A null record is accepted here and gives 0, while the setter above answers 2 for it.
  EXPECT_EQ(MMgrUninit(nullptr), 0u);
}

// A fake component in the system's layout: head, own state, table last.
struct FakeComponent {
  // Must stay the first member: the same object pointer is cast both to MCodecComponent and to
  // FakeComponent.
  MCodecComponent head;
  MUInt32 id;
  // Each object's own copy of the slots. Its offset goes to MCodecComponentCreate, and head.table
  // ends up pointing here.
  MCodecComponentTable table;
};

MUInt32 fakeInit(void*, void*) { return 0; }
// Reads the id from the object itself, which gives 0 for a fresh object because its storage starts
// zeroed.
MUInt32 fakeTypeId(void* self, MUInt32* id) {
  if (!id) return 2;
  *id = static_cast<FakeComponent*>(self)->id;
  return 0;
}
MUInt32 fakeGetProp(void*, MUInt32, void*, MInt32) { return 2; }
MUInt32 fakeSetProp(void*, MUInt32, const void*, MInt32) { return 2; }

// The value initialisation leaves any slot not named here null. Destroy and version info are the
// real shared functions, so calls through the table test them as well.
const MCodecComponentTable kFakeSlots = [] {
  MCodecComponentTable t{};
  t.s_Init = fakeInit;
  t.s_Destroy = MCodecComponentDestroy;
  t.s_GetTypeID = fakeTypeId;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = fakeGetProp;
  t.s_SetProp = fakeSetProp;
  t.s_DecScanlines = nullptr;
  return t;
}();

// A null out is handed on as null so that MCodecComponentCreate does the refusing. Since *out is
// written only on 0, that refusal also keeps the null from being dereferenced.
MRESULT fakeCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(FakeComponent),
                                          offsetof(FakeComponent, table), &kFakeSlots,
                                          out ? &c : nullptr);
  if (r == 0) *out = c;
  return MRESULT(r);
}

// Every test gets a fresh manager, so components registered in one test can't turn up in another's
// lookup.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZEKO_Create(0, &zeko_), 0); }
  void TearDown() override { ZEKO_Destroy(zeko_); }
  void reg(MUInt32 id, MUInt32 cls, MUInt32 sub, MUInt32 prio) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(ZEKO_RegisterEx(zeko_, id, cls, sub, prio, fakeCreate), 0);
  }
  // The ids found, or {code} when the lookup fails.
  std::vector<MUInt32> find(MUInt32 query) {
    MUInt32 ids[10] = {};
    const MUInt32 r = MdUtilsFindCodecComponents(zeko_, query, ids, 10);
    // A failure looks like a one-element list, so {0x80000} in the tests below is an error code
    // and not a component id.
    if (r) return {r};
    std::vector<MUInt32> v;
    for (MUInt32 id : ids)
      if (id) v.push_back(id);
    return v;
  }
  ZEKO_HANDLE zeko_ = nullptr;
};

TEST(ComponentLookup, SubTypes) {
  // Pairs of query value and expected subtype. Single listed bits map to a subtype; two bits
  // together (2 | 4), no bits, or the unlisted bit 16 give 0.
  const MUInt32 rows[][2] = {{1, 1},    {2, 2},    {4, 3},     {8, 4},     {32, 5},  {1024, 6},
                             {128, 7},  {256, 8},  {2048, 9},  {4096, 10}, {2 | 4, 0}, {0, 0},
                             {16, 0},   {0xFFFFFFFF, 0}};
  for (const auto& r : rows) EXPECT_EQ(GetCodecSubType(r[0]), r[1]) << r[0];
}

// In the queries 0x1000000 selects decoders and 0x2000000 encoders, with the subtype in the low
// digits: 0x1000003 finds the decoder registered under 3.
TEST_F(Lookup, FrontEndComponents) {
  reg(MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3);
  reg(MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3);
  reg(MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3);
  EXPECT_EQ(find(0x1000002), std::vector<MUInt32>{0x81001202});
  EXPECT_EQ(find(0x2000002), std::vector<MUInt32>{0x81002202});
  EXPECT_EQ(find(0x1000003), std::vector<MUInt32>{0x81001003});
  EXPECT_EQ(find(0x1000004), std::vector<MUInt32>{0x80000});
  EXPECT_EQ(find(0x1000000), std::vector<MUInt32>{0x80000});
  // A component registered for any subtype answers subtype 0 as well as 2. With equal priority the
  // larger id leads, so 0x81001FFF comes before 0x81001202.
  reg(0x81001FFF, MCODEC_CLASS_DECODER, MCODEC_SUBTYPE_ANY, 3);
  EXPECT_EQ(find(0x1000000), std::vector<MUInt32>{0x81001FFF});
  EXPECT_EQ(find(0x1000002), (std::vector<MUInt32>{0x81001FFF, 0x81001202}));
  EXPECT_EQ(MdUtilsFindCodecComponents(nullptr, 0x1000002, nullptr, 0), 2u);
}

TEST_F(Lookup, Order) {
  // Equal priority: descending id; a higher priority first whatever its id.
  reg(0x100, MCODEC_CLASS_DECODER, 4, 3);
  reg(0x200, MCODEC_CLASS_DECODER, 4, 3);
  reg(0x300, MCODEC_CLASS_DECODER, 4, 3);
  EXPECT_EQ(find(0x1000004), (std::vector<MUInt32>{0x300, 0x200, 0x100}));
  // Subtype 6 registers the higher priority first and subtype 9 registers it last, so neither id
  // nor registration order can explain the result.
  reg(0x050, MCODEC_CLASS_DECODER, 6, 5);
  reg(0x060, MCODEC_CLASS_DECODER, 6, 3);
  reg(0x400, MCODEC_CLASS_DECODER, 9, 3);
  reg(0x500, MCODEC_CLASS_DECODER, 9, 5);
  EXPECT_EQ(find(0x1000006), (std::vector<MUInt32>{0x050, 0x060}));
  EXPECT_EQ(find(0x1000009), (std::vector<MUInt32>{0x500, 0x400}));
  // At most `room` ids are written.
  MUInt32 ids[2] = {0, 0};
  // Three components match but there is room for one: the call still succeeds and leaves ids[1]
  // untouched.
  EXPECT_EQ(MdUtilsFindCodecComponents(zeko_, 0x1000004, ids, 1), 0u);
  EXPECT_EQ(ids[0], 0x300u);
  EXPECT_EQ(ids[1], 0u);
}

TEST_F(Lookup, AtMostTenCandidates) {
  for (MUInt32 i = 1; i <= 12; ++i) reg(0x1000 + i, MCODEC_CLASS_DECODER, 5, i == 12 ? 9 : 3);
  // The enumeration stops after ten retained records: 0x100B and 0x100C
  // (the one of priority 9) are never seen.
  const std::vector<MUInt32> got = find(0x1000005);
  // The cut to ten comes before the sort. Had 0x100C been kept, its priority 9 would put it at the
  // front instead of 0x100A.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front(), 0x100Au);
  EXPECT_EQ(got.back(), 0x1001u);
}

TEST(ComponentLookup, QuickSortMixed) {
  ZEKO_COMPONENT_INFO r[7];
  // Duplicates and the largest unsigned value are included; compared as signed, 0xFFFFFFFF would
  // be -1 and sort first.
  const MUInt32 prio[7] = {3, 7, 1, 3, 0xFFFFFFFF, 2, 7};
  for (int i = 0; i < 7; ++i) r[i] = {MUInt32(i), 0, 0, prio[i]};
  // Both bounds are inclusive, and the order is ascending, the reverse of what a lookup returns.
  DoQuickSort(r, 0, 6);
  for (int i = 1; i < 7; ++i) EXPECT_LE(r[i - 1].priority, r[i].priority);
  EXPECT_EQ(r[6].priority, 0xFFFFFFFFu);
}

TEST_F(Lookup, CreateProtocol) {
  reg(0x81001234, MCODEC_CLASS_DECODER, 2, 3);
  void* obj = nullptr;
  ASSERT_EQ(ZEKO_CreateComponent(zeko_, 0x81001234, &obj), 0);
  MCodecComponent* c = static_cast<MCodecComponent*>(obj);
  FakeComponent* f = static_cast<FakeComponent*>(obj);
  EXPECT_EQ(c->table, &f->table);
  EXPECT_EQ(c->zeko, zeko_);
  EXPECT_NE(c->mgr, nullptr);
  EXPECT_EQ(f->id, 0u);  // zeroed
  // Minor starts at 9 because its expected value is 0, which an unwritten zero would hide.
  MInt32 major = 0, minor = 9, build = 0;
  char text[32] = {};
  EXPECT_EQ(c->table->s_GetVersionInfo(c, &major, &minor, &build, text, sizeof text), 0u);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(build, 2);
  EXPECT_STREQ(text, "2.0.2.01252007");
  EXPECT_EQ(c->table->s_GetTypeID(c, nullptr), 2u);
  EXPECT_EQ(c->table->s_Destroy(c), 0u);
  EXPECT_EQ(MCodecComponentDestroy(nullptr), 2u);
  EXPECT_EQ(fakeCreate(nullptr, &obj), 2);
  EXPECT_EQ(fakeCreate(zeko_, nullptr), 2);
  // A table offset equal to the object size leaves no bytes for the table.
  EXPECT_EQ(MCodecComponentCreate(zeko_, sizeof(MCodecComponent), sizeof(MCodecComponent),
                                  &kFakeSlots, &c),
            2u);  // no room for the table
}

TEST_F(Lookup, ObjectsComeFromTheThreadsContext) {
  // A pool as the memory context, and the internal-RAM flag set: the
  // object, its MMgr and the MMgr's blocks all lie in the pool.
  std::vector<MUInt8> pool(64 * 1024);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  ASSERT_NE(ctx, 0u);
  // Both settings must be in place before the component is created, since creation is what takes
  // memory from the context.
  ASSERT_EQ(ZEKO_SetGlobalData(zeko_, ZEKO_GD_MEMCONTEXT, &ctx, sizeof ctx), 0);
  const MUInt32 iram = 1;
  ASSERT_EQ(ZEKO_SetGlobalData(zeko_, ZEKO_GD_INTERNAL_RAM, &iram, sizeof iram), 0);
  reg(0x81001234, MCODEC_CLASS_DECODER, 2, 3);
  void* obj = nullptr;
  ASSERT_EQ(ZEKO_CreateComponent(zeko_, 0x81001234, &obj), 0);
  auto inPool = [&](const void* p) {
    return p >= pool.data() && p < pool.data() + pool.size();
  };
  MCodecComponent* c = static_cast<MCodecComponent*>(obj);
  EXPECT_TRUE(inPool(c));
  EXPECT_TRUE(inPool(c->mgr));
  MMemContext got = 0;
  EXPECT_EQ(MMgrGetMemContext(c->mgr, &got), 0u);
  EXPECT_EQ(got, ctx);
  void* b = MMgrAlloc(c->mgr, 100);
  EXPECT_TRUE(inPool(b));
  MMgrFree(c->mgr, b);
  // The object lies inside the pool, so it is destroyed while the pool still exists. The manager
  // outlives this local buffer until TearDown, hence the removal of both settings afterwards.
  EXPECT_EQ(c->table->s_Destroy(c), 0u);
  ZEKO_RemoveGlobalData(zeko_, ZEKO_GD_MEMCONTEXT);
  ZEKO_RemoveGlobalData(zeko_, ZEKO_GD_INTERNAL_RAM);
}

}  // namespace
