// The virtual memory manager: swapping under a budget and reading back,
// locked blocks kept, the stale copy after a lock for overwriting, and the
// swap files: private names, exclusive creation, mode 0600, links never
// followed, nothing left after destruction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "imageio/mdutils.h"

namespace fs = std::filesystem;

namespace {

struct Dir {
  fs::path path;
  explicit Dir(const char* tag) {
    path = fs::temp_directory_path() / ("zk_vmm_" + std::string(tag) + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Dir() { fs::remove_all(path); }
  size_t Files() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(path)) n += e.is_regular_file() || e.is_symlink();
    return n;
  }
};

struct Manager {
  VMM* vmm = nullptr;
  explicit Manager(const fs::path& dir, MUInt32 max = 1000) {
    EXPECT_EQ(VMM_Create(0, &vmm), 0u);
    EXPECT_EQ(VMM_SetStoragePath(vmm, dir.c_str()), 0u);
    EXPECT_EQ(VMM_SetMaxMem(vmm, max), 0u);
  }
  ~Manager() { EXPECT_EQ(VMM_Destroy(vmm), 0u); }
  VMMBlock* Block(MUInt32 size, MUInt8 fill) {
    VMMBlock* b = nullptr;
    EXPECT_EQ(VMM_Alloc(vmm, size, 2, &b), 0u);
    void* p = nullptr;
    EXPECT_EQ(VMM_Lock(vmm, b, &p), 0u);
    if (p) std::memset(p, fill, size);
    EXPECT_EQ(VMM_Unlock(vmm, b, 1), 0u);
    return b;
  }
  MUInt32 Info(int i) {
    MUInt32 info[5] = {};
    EXPECT_EQ(VMM_GetInfo(vmm, info), 0u);
    return info[i];
  }
};

bool All(const void* p, MUInt8 v, size_t n) {
  const MUInt8* b = static_cast<const MUInt8*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != v) return false;
  return true;
}

TEST(Vmm, SwapsUnderTheBudgetAndReadsBack) {
  Dir dir("swap");
  Manager m(dir.path);
  VMMBlock* a = m.Block(600, 0xA1);
  VMMBlock* b = m.Block(600, 0xB2);  // locking it swaps a out
  EXPECT_EQ(m.Info(3), 600u);
  EXPECT_EQ(m.Info(2), 600u);
  struct stat st;
  ASSERT_EQ(::lstat(VMM_BlockFileName(a), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  void* p = nullptr;
  ASSERT_EQ(VMM_Lock(m.vmm, a, &p), 0u);  // b goes out, a comes back
  EXPECT_TRUE(All(p, 0xA1, 600));
  MUInt32 read = 0, written = 0;
  EXPECT_EQ(VMM_ReadWriteGetBytes(m.vmm, &read, &written), 0u);
  EXPECT_EQ(read, 600u);
  EXPECT_EQ(written, 1200u);
  // A locked block is never swapped: b cannot come in while a is held.
  EXPECT_EQ(VMM_Lock(m.vmm, b, &p), 4u);
  EXPECT_EQ(VMM_Unlock(m.vmm, a, 0), 0u);
  ASSERT_EQ(VMM_Lock2(m.vmm, b, &p), 0u);  // not read back
  EXPECT_EQ(VMM_ReadWriteGetBytes(m.vmm, &read, nullptr), 0u);
  EXPECT_EQ(read, 600u);
  EXPECT_EQ(VMM_Unlock(m.vmm, b, 0), 0u);
  VMMBlock* big = nullptr;
  EXPECT_EQ(VMM_Alloc(m.vmm, 1001, 0, &big), 4u);
  EXPECT_EQ(VMM_Alloc(m.vmm, 10, 5, &big), 2u);
}

TEST(Vmm, LockForOverwritingDropsTheStaleCopy) {
  Dir dir("stale");
  Manager m(dir.path);
  VMMBlock* a = m.Block(600, 0x11);
  VMMBlock* b = m.Block(600, 0x22);  // a on disk
  void* p = nullptr;
  ASSERT_EQ(VMM_Lock2(m.vmm, a, &p), 0u);  // b out, a in without its bytes
  std::memset(p, 0x33, 600);
  ASSERT_EQ(VMM_Unlock(m.vmm, a, 0), 0u);  // the caller says unmodified
  ASSERT_EQ(VMM_Lock(m.vmm, b, &p), 0u);   // a must be written again
  ASSERT_EQ(VMM_Unlock(m.vmm, b, 0), 0u);
  ASSERT_EQ(VMM_Lock(m.vmm, a, &p), 0u);
  EXPECT_TRUE(All(p, 0x33, 600));
}

TEST(Vmm, TwoManagersShareADirectoryAndLinksAreNotFollowed) {
  Dir dir("share");
  const fs::path victim = dir.path / "victim";
  { std::ofstream(victim) << "keep"; }
  // Links at the names a manager with fixed names would use.
  for (int i = 0; i < 4; ++i)
    fs::create_symlink(victim, dir.path / ("vmm_" + std::to_string(i) + ".tmp"));
  const size_t planted = dir.Files();
  {
    Manager one(dir.path), two(dir.path);
    VMMBlock* a1 = one.Block(600, 0x01);
    VMMBlock* a2 = two.Block(600, 0x02);
    one.Block(600, 0x03);
    two.Block(600, 0x04);
    EXPECT_NE(std::string(VMM_BlockFileName(a1)), VMM_BlockFileName(a2));
    void* p = nullptr;
    ASSERT_EQ(VMM_Lock(one.vmm, a1, &p), 0u);
    EXPECT_TRUE(All(p, 0x01, 600));
    ASSERT_EQ(VMM_Lock(two.vmm, a2, &p), 0u);
    EXPECT_TRUE(All(p, 0x02, 600));
    EXPECT_EQ(dir.Files(), planted + 4);  // two blocks of each on disk
  }
  EXPECT_EQ(dir.Files(), planted);  // both managers' files gone, the links kept
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST(Vmm, StoragePathAndArguments) {
  VMM* vmm = nullptr;
  ASSERT_EQ(VMM_Create(0, &vmm), 0u);
  EXPECT_EQ(VMM_IsSetStorageSpace(vmm), 0u);
  EXPECT_EQ(VMM_SetStoragePath(vmm, ""), 2u);
  EXPECT_EQ(VMM_SetStoragePath(vmm, "/proc"), 0x1008u);  // not writable, even for root
  EXPECT_EQ(VMM_IsSetStorageSpace(vmm), 0u);
  Dir dir("path");
  const std::string withSlash = dir.path.string() + "/", withBack = dir.path.string() + "\\";
  EXPECT_EQ(VMM_SetStoragePath(vmm, withBack.c_str()), 0u);
  EXPECT_EQ(VMM_IsSetStorageSpace(vmm), 1u);
  EXPECT_EQ(VMM_SetStoragePath(vmm, withSlash.c_str()), 5u);
  EXPECT_EQ(dir.Files(), 0u);  // the probe is gone
  VMMBlock* b = nullptr;
  ASSERT_EQ(VMM_Alloc(vmm, 8, 1, &b), 0u);
  const std::string name = VMM_BlockFileName(b);
  EXPECT_EQ(name.rfind(dir.path.string() + "/vmm_", 0), 0u) << name;
  EXPECT_EQ(name.find("//"), std::string::npos);
  EXPECT_EQ(VMM_SetPriority(vmm, b, 4), 0u);
  EXPECT_EQ(VMM_SetPriority(vmm, b, 5), 2u);
  void* p = nullptr;
  EXPECT_EQ(VMM_Lock(vmm, b, &p), 0u);
  EXPECT_EQ(VMM_Free(vmm, b), 0u);
  EXPECT_EQ(VMM_Lock(nullptr, b, &p), 2u);
  EXPECT_EQ(VMM_Alloc(vmm, 0, 1, &b), 2u);
  EXPECT_EQ(VMM_Destroy(vmm), 0u);
  EXPECT_EQ(VMM_Destroy(nullptr), 2u);
}

}  // namespace
