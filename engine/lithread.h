// Worker threads and events of the engine's split stages: a thin wrapper
// over POSIX threads. A stage starts exactly one worker, does its own share,
// polls the worker's done flag and joins the worker before it returns, on
// every path. Events live on the C heap, never in an engine pool.
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/mtypes.h"

// The worker's pthread_t; 0 means no thread.
typedef pthread_t ulkoMThread;
typedef void* (*ulkoMThreadProc)(void* argument);

struct ulkoMEventRecord {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  MUInt32 flag;  // 1 = signalled
};
typedef ulkoMEventRecord* ulkoMEvent;

// The flag a worker sets as its very last write (release); the calling
// thread reads it while the worker may still run (acquire).
typedef std::atomic<MInt32> ulkoDoneFlag;

ulkoMThread ulkoMThreadCreate(ulkoMThreadProc routine, void* argument);
MInt32 ulkoMThreadExit(ulkoMThread thread);
MInt32 ulkoMThreadDestory(ulkoMThread thread);

ulkoMEvent ulkoMEventCreate(MInt32 unused1, MInt32 unused2);
MInt32 ulkoMEventSignal(ulkoMEvent event);
// Timeout -1 waits once on an unsignalled event; any other value returns at
// once. The flag is cleared either way.
MInt32 ulkoMEventWait(ulkoMEvent event, MInt32 timeout);
MInt32 ulkoMEventDestroy(MInt32 unused, ulkoMEvent event);

// Marks a worker finished: a release store, after every other write.
inline void ulkoSetDone(ulkoDoneFlag* done) { done->store(1, std::memory_order_release); }

// Step 4 of a split stage: polls the done flag through the (never signalled)
// event until the worker has finished, yielding the processor between polls.
void ulkoWaitForDone(ulkoMEvent event, const ulkoDoneFlag* done);
