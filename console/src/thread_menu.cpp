// The thread tests: five workers, each waiting on its own semaphore, woken,
// asked to end or terminated from the menu.
#include <atomic>

#include "console_io.h"
#include "menus.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace {

struct ThreadSlot {
    HANDLE handle;
    int32_t number;
    HANDLE semaphore;
    std::atomic<uint32_t> exitFlag;
};
// Workers keep running after the menu returns, so the slots live for the
// process.
ThreadSlot s_slots[5];

DWORD testThreadProc(LPVOID param) {
    ThreadSlot* slot = static_cast<ThreadSlot*>(param);
    consolePrint("thread %d initialized\n", slot->number);
    do {
        if (WaitForSingleObject(slot->semaphore, INFINITE) == WAIT_OBJECT_0)
            consolePrint("thread %d woke up\n", slot->number);
    } while (slot->exitFlag.load() == 0);
    consolePrint("thread %d exiting\n", slot->number);
    return 1;
}

// The slot a thread number names, or null with the range line.
ThreadSlot* slotFor(int32_t n) {
    if (static_cast<uint32_t>(n) < 5) return &s_slots[n];
    consolePrint("value out of range\n");
    return nullptr;
}

}  // namespace

int threadMenu() {
    int32_t choice = 0, wake = 0, stop = 0, kill = 0;
    for (;;) {
        consolePrint(
            "\nThread Menu:\n1  - launch 5 threads\n2  - wake thread n\n3  - voluntarily exit "
            "thread n\n4  - kill thread n\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        ThreadSlot* slot;
        switch (choice) {
            case 1:
                for (int32_t i = 0; i < 5; ++i) {
                    ThreadSlot& s = s_slots[i];
                    // A second launch gives back the handles of the first; its
                    // threads run on.
                    if (s.handle) CloseHandle(s.handle);
                    s.number = i;
                    s.semaphore = CreateSemaphoreW(nullptr, 0, 99999, nullptr);
                    s.exitFlag = 0;
                    s.handle = CreateThread(nullptr, 0, testThreadProc, &s, 0, nullptr);
                }
                break;
            case 2:
                promptDecimal("Thread to wake -> ", &wake);
                if ((slot = slotFor(wake))) ReleaseSemaphore(slot->semaphore, 1, nullptr);
                break;
            case 3:
                promptDecimal("Thread to wake & force to exit -> ", &stop);
                if ((slot = slotFor(stop))) {
                    slot->exitFlag = 1;
                    ReleaseSemaphore(slot->semaphore, 1, nullptr);
                }
                break;
            case 4:
                promptDecimal("Thread to directly kill -> ", &kill);
                if ((slot = slotFor(kill))) TerminateThread(slot->handle, 0);
                break;
            case 99:
                return 1;
            default:
                consolePrint("invalid value\n");
        }
    }
}
