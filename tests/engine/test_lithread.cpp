// Worker threads, events and the split-stage pattern.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/lithread.h"

namespace {

struct Task {
  std::vector<int>* out;
  int begin, end;
  int failAt;
  ulkoMEvent event;
  ulkoDoneFlag done{0};
};

void* worker(void* arg) {
  auto* t = static_cast<Task*>(arg);
  for (int i = t->begin; i < t->end; ++i) {
    if (i == t->failAt) break;
    (*t->out)[size_t(i)] = i * 3;
  }
  ulkoSetDone(&t->done);
  return nullptr;
}

// The split pattern: worker takes [0, split), the caller [split, n).
int runSplit(std::vector<int>& out, int split, int callerFailAt, int workerFailAt) {
  Task task{&out, 0, split, workerFailAt, ulkoMEventCreate(0, 0)};
  const ulkoMThread th = ulkoMThreadCreate(worker, &task);
  if (th == ulkoMThread(0)) {
    ulkoMEventDestroy(0, task.event);
    return 5;
  }
  int failure = 0;
  for (int i = split; i < int(out.size()); ++i) {
    if (i == callerFailAt) {
      failure = 2;
      break;
    }
    out[size_t(i)] = i * 3;
  }
  ulkoWaitForDone(task.event, &task.done);
  ulkoMThreadDestory(th);
  ulkoMEventDestroy(0, task.event);
  return failure;
}

TEST(Lithread, SplitStageWritesDisjointHalves) {
  struct Case { int n, split, callerFail, workerFail, result; std::vector<int> unwritten; };
  const Case cases[] = {
      {5, 3, -1, -1, 0, {}},
      {2, 0, -1, -1, 0, {}},          // the worker has nothing to do
      {6, 3, 4, -1, 2, {4, 5}},       // caller fails; the worker still finishes
      {6, 3, -1, 1, 0, {1, 2}},       // worker stops at its first failure
  };
  for (const auto& c : cases) {
    std::vector<int> out(size_t(c.n), -1);
    EXPECT_EQ(runSplit(out, c.split, c.callerFail, c.workerFail), c.result);
    for (int i = 0; i < c.n; ++i) {
      bool skip = false;
      for (int u : c.unwritten) skip |= u == i;
      EXPECT_EQ(out[size_t(i)], skip ? -1 : i * 3) << c.n << " " << i;
    }
  }
}

TEST(Lithread, CreateAndJoinEdges) {
  EXPECT_EQ(ulkoMThreadCreate(nullptr, nullptr), ulkoMThread(0));
  EXPECT_EQ(ulkoMThreadExit(ulkoMThread(0)), 0);
  EXPECT_EQ(ulkoMThreadDestory(ulkoMThread(0)), 0);
  std::atomic<int> ran{0};
  const ulkoMThread th = ulkoMThreadCreate(
      [](void* a) -> void* {
        static_cast<std::atomic<int>*>(a)->store(7);
        return nullptr;
      },
      &ran);
  ASSERT_NE(th, ulkoMThread(0));
  EXPECT_EQ(ulkoMThreadExit(th), 0);
  EXPECT_EQ(ran.load(), 7);
}

TEST(Lithread, EventWaitAndSignal) {
  ulkoMEvent e = ulkoMEventCreate(0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ulkoMEventWait(e, 1), 0);   // unsignalled, polling: at once
  EXPECT_EQ(ulkoMEventSignal(e), 0);
  EXPECT_EQ(ulkoMEventWait(e, -1), 0);  // signalled: at once, flag cleared
  EXPECT_EQ(e->flag, 0u);
  EXPECT_EQ(ulkoMEventSignal(e), 0);
  EXPECT_EQ(ulkoMEventWait(e, 1), 0);
  EXPECT_EQ(e->flag, 0u);

  // A waiter with timeout -1, signalled once: before its wait begins (the
  // flag keeps the signal, the wait returns at once), and after (the wait
  // blocks until the signal and then returns).
  struct Arg {
    ulkoMEvent e;
    std::atomic<int> entered{0};
    ulkoDoneFlag done{0};
    MInt32 rc = -9;
  };
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "signal before the wait" : "signal during the wait");
    Arg arg{e};
    if (before) {
      ASSERT_EQ(ulkoMEventSignal(e), 0);
    }
    const ulkoMThread th = ulkoMThreadCreate(
        [](void* p) -> void* {
          auto* a = static_cast<Arg*>(p);
          a->entered.store(1);
          a->rc = ulkoMEventWait(a->e, -1);
          ulkoSetDone(&a->done);
          return nullptr;
        },
        &arg);
    ASSERT_NE(th, ulkoMThread(0));
    while (arg.entered.load() == 0) sched_yield();
    if (!before) {
      // Unsignalled, the waiter must still be waiting a while later.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(arg.done.load(std::memory_order_acquire), 0) << "the wait did not block";
      ASSERT_EQ(ulkoMEventSignal(e), 0);
    }
    // The one signal is enough; give up after a generous while rather than hang.
    for (int i = 0; i < 1000 && arg.done.load(std::memory_order_acquire) != 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool returned = arg.done.load(std::memory_order_acquire) == 1;
    EXPECT_TRUE(returned) << "the signal was lost";
    while (arg.done.load(std::memory_order_acquire) != 1) {
      ulkoMEventSignal(e);  // release the waiter so the thread can be joined
      sched_yield();
    }
    ulkoMThreadExit(th);
    EXPECT_EQ(arg.rc, 0);
    EXPECT_EQ(e->flag, 0u);
  }
  EXPECT_EQ(ulkoMEventDestroy(0, e), 0);

  EXPECT_EQ(ulkoMEventSignal(nullptr), -2);
  EXPECT_EQ(ulkoMEventWait(nullptr, -1), -2);
  EXPECT_EQ(ulkoMEventDestroy(0, nullptr), -2);
  // A missing event does not stop the polling from ending once another
  // thread sets the flag.
  ulkoDoneFlag done{0};
  const ulkoMThread setter = ulkoMThreadCreate(
      [](void* p) -> void* {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ulkoSetDone(static_cast<ulkoDoneFlag*>(p));
        return nullptr;
      },
      &done);
  ASSERT_NE(setter, ulkoMThread(0));
  ulkoWaitForDone(nullptr, &done);
  EXPECT_EQ(done.load(), 1);
  ulkoMThreadExit(setter);
}

}  // namespace
