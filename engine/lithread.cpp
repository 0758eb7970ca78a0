// POSIX thread and event wrapper. Threads run with default attributes; the
// event is a mutex, a condition variable and a flag, created with default
// attributes. A handle of 0 stands for "no thread" throughout.
#include "engine/lithread.h"

#include <sched.h>

#include <cstdlib>

ulkoMThread ulkoMThreadCreate(ulkoMThreadProc routine, void* argument) {
  if (!routine) return ulkoMThread(0);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, routine, argument) != 0) return ulkoMThread(0);
  return thread;
}

MInt32 ulkoMThreadExit(ulkoMThread thread) {
  if (thread != ulkoMThread(0)) pthread_join(thread, nullptr);
  return 0;
}

MInt32 ulkoMThreadDestory(ulkoMThread thread) { return ulkoMThreadExit(thread); }

ulkoMEvent ulkoMEventCreate(MInt32, MInt32) {
  auto* event = static_cast<ulkoMEventRecord*>(std::malloc(sizeof(ulkoMEventRecord)));
  if (!event) return nullptr;
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    std::free(event);
    return nullptr;
  }
  if (pthread_cond_init(&event->cond, nullptr) != 0) {
    pthread_mutex_destroy(&event->mutex);
    std::free(event);
    return nullptr;
  }
  event->flag = 0;
  return event;
}

MInt32 ulkoMEventSignal(ulkoMEvent event) {
  if (!event) return -2;
  if (pthread_mutex_lock(&event->mutex) != 0) return -1;
  event->flag = 1;
  const int rc = pthread_cond_signal(&event->cond);
  pthread_mutex_unlock(&event->mutex);
  return rc == 0 ? 0 : -1;
}

MInt32 ulkoMEventWait(ulkoMEvent event, MInt32 timeout) {
  if (!event) return -2;
  if (pthread_mutex_lock(&event->mutex) != 0) return -1;
  MInt32 result = 0;
  if (event->flag == 0 && timeout == -1) {
    // One wait only: a spurious wake-up returns as well.
    if (pthread_cond_wait(&event->cond, &event->mutex) != 0) result = -1;
  }
  event->flag = 0;
  if (pthread_mutex_unlock(&event->mutex) != 0) result = -1;
  return result;
}

MInt32 ulkoMEventDestroy(MInt32, ulkoMEvent event) {
  if (!event) return -2;
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  std::free(event);
  return 0;
}

void ulkoWaitForDone(ulkoMEvent event, const ulkoDoneFlag* done) {
  while (done->load(std::memory_order_acquire) != 1) {
    ulkoMEventWait(event, 1);
    sched_yield();
  }
}
