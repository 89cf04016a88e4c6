// Inside the layer: the one lock and condition variable that every waitable
// kernel object (events, semaphores, mutexes, threads, message queues) shares,
// and the base class WaitForMultipleObjects works on.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/handles.h"
#include "platform/types.h"

namespace plat {

std::mutex& KLock();
std::condition_variable& KCond();

class Waitable : public HandleObject {
  public:
    // Both called with the kernel lock held.
    virtual bool Signaled(DWORD tid) const = 0;
    virtual void Acquire(DWORD tid) = 0;
};

// Called by Sleep before and after it sleeps: a thread that TerminateThread
// ended leaves its start routine here (waits check the same in the kernel).
void EndIfTerminated();

// Waits on KCond (lock held) until pred() holds or `ms` device milliseconds
// pass (INFINITE: no limit). Returns pred()'s last value.
template <class Pred>
bool WaitKernel(std::unique_lock<std::mutex>& g, DWORD ms, Pred pred);

}  // namespace plat

#include "platform/clock.h"

template <class Pred>
bool plat::WaitKernel(std::unique_lock<std::mutex>& g, DWORD ms, Pred pred) {
    if (ms == INFINITE) {
        KCond().wait(g, pred);
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(RealMicrosFor(ms));
    return KCond().wait_until(g, deadline, pred);
}
