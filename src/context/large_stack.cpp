/*
 * Runs a function on a new thread created with a stack of kContextStackSize, and joins that thread
 * before returning.
 */
#include "context/large_stack.hpp"

#include <pthread.h>

namespace zf {

namespace {

void* run_body(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_large_stack(std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                 pthread_create(&thread, &attr, run_body, &body) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fail("unable to create thread with 8MiB stack");
  // Joining here keeps `body`, which was passed by address, alive for the whole run.
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace zf
