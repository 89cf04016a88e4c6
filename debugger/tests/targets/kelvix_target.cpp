// A small 32-bit program for the debugger's tests. Its arguments are steps run
// in order by the main thread:
//   threads:N      start N threads that wait until "stop"
//   stop           end and join those threads
//   dlopen:LIB     load a library; dlclose unloads it
//   string:TEXT    OutputDebugStringW(TEXT); astring:TEXT the narrow form
//   sleep:MS       sleep
//   crash          write through a null pointer
//   crashheld      the same, with a handler that holds the crashed thread for
//                  ever (as a crash reporter waits for its dump); it prints
//                  "ready" from the handler
//   crashraw       the same, the handler set with the kernel's own call and
//                  a return trampoline without unwind information (as the C
//                  library's own, used where the kernel gives no vDSO)
//   exit:CODE      end the process
//   wait:PATH      write a heartbeat counter to PATH every 20 ms, for ever
//   chains:K:N     start K threads, each calling kelvix_chain N deep, then
//                  blocking for ever in pause() (a known, still call stack)
//   trigger:PATH   wait until PATH exists
//   churn:N        start and join N short threads, 16 at a time; prints
//                  "churn MS" with the time it took
//   parked:K:N     like chains, then each of those threads is sent SIGUSR1,
//                  whose handler (taking a siginfo) holds it for ever
// It prints "ready" once the steps before the first sleep or wait are done.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/output.h"
#include "platform/wstr.h"

// In the sanitizer build: the leak check would trace the process itself (which
// fails under a debugger), and the crash must end the process by its signal.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:handle_segv=0"; }

namespace {
std::atomic<bool> g_stop{false};
std::vector<pthread_t> g_threads;
void* g_library = nullptr;

void* Nothing(void*) { return nullptr; }

int g_chainDepth = 0;
void* Chain(void*);
}  // namespace

std::atomic<bool> g_chainsRun{true};

extern "C" __attribute__((noinline)) int kelvix_chain(int n) {
    if (n <= 0) {
        while (g_chainsRun) pause();
        return 0;
    }
    return kelvix_chain(n - 1) + 1;  // not a tail call: every level keeps its frame
}

namespace {
void* Chain(void*) {
    kelvix_chain(g_chainDepth);
    return nullptr;
}

void* Worker(void*) {
    while (!g_stop) usleep(5000);
    return nullptr;
}

__attribute__((noinline, no_sanitize("undefined"))) void Crash() {
    volatile int* p = nullptr;
    *p = 1;
}

std::atomic<int> g_parked{0};
void HoldParked(int, siginfo_t*, void*) {
    ++g_parked;
    for (;;) pause();
}

char g_readyText[32];
void HoldCrashed(int);
void HoldCrashedInfo(int sig, siginfo_t*, void*) { HoldCrashed(sig); }
}  // namespace

// rt_sigreturn, with no call-frame information, under the C library's name
// for it (a local symbol of this file).
extern "C" void __restore_rt();
// The nop before it keeps a lookup of the address before it out of the
// function in front, as the C library does.
asm(".text\n"
    "    nop\n"
    "    .align 16\n"
    ".type __restore_rt, @function\n"
    "__restore_rt:\n"
    "    movl $173, %eax\n"
    "    int $0x80\n");

namespace {
void HoldCrashed(int) {
    if (write(1, g_readyText, strlen(g_readyText)) < 0) {
    }
    for (;;) pause();
}
}  // namespace

int main(int argc, char** argv) {
    bool announced = false;
    auto announce = [&] {
        if (!announced) {
            printf("ready %d\n", getpid());
            fflush(stdout);
            announced = true;
        }
    };
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::string arg = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        if (step.rfind("threads:", 0) == 0) {
            for (int n = atoi(arg.c_str()); n > 0; --n) {
                pthread_t t;
                pthread_create(&t, nullptr, Worker, nullptr);
                g_threads.push_back(t);
            }
        } else if (step.rfind("chains:", 0) == 0) {
            int count = atoi(arg.c_str());
            g_chainDepth = atoi(arg.substr(arg.find(':') + 1).c_str());
            for (int n = 0; n < count; ++n) {
                pthread_t t;
                pthread_create(&t, nullptr, Chain, nullptr);
            }
            usleep(200000);  // they reach their pause
        } else if (step.rfind("parked:", 0) == 0) {
            int count = atoi(arg.c_str());
            g_chainDepth = atoi(arg.substr(arg.find(':') + 1).c_str());
            struct sigaction sa {};
            sa.sa_sigaction = HoldParked;
            sa.sa_flags = SA_SIGINFO;
            sigaction(SIGUSR1, &sa, nullptr);
            std::vector<pthread_t> parked(static_cast<size_t>(count));
            for (pthread_t& t : parked) pthread_create(&t, nullptr, Chain, nullptr);
            usleep(200000);  // they reach their pause
            for (pthread_t t : parked) pthread_kill(t, SIGUSR1);
            while (g_parked < count) usleep(1000);
            usleep(50000);  // and the handler's
        } else if (step == "stop") {
            g_stop = true;
            for (pthread_t t : g_threads) pthread_join(t, nullptr);
            g_threads.clear();
            g_stop = false;
        } else if (step.rfind("dlopen:", 0) == 0) {
            g_library = dlopen(arg.c_str(), RTLD_NOW);
        } else if (step == "dlclose") {
            if (g_library) dlclose(g_library);
            g_library = nullptr;
        } else if (step.rfind("string:", 0) == 0) {
            OutputDebugStringW(plat::ToUtf16(arg + "\n").c_str());
        } else if (step.rfind("astring:", 0) == 0) {
            OutputDebugStringA((arg + "\n").c_str());
        } else if (step.rfind("sleep:", 0) == 0) {
            announce();
            usleep(static_cast<useconds_t>(atoi(arg.c_str())) * 1000);
        } else if (step.rfind("trigger:", 0) == 0) {
            announce();
            while (access(arg.c_str(), F_OK) != 0) usleep(1000);
        } else if (step.rfind("churn:", 0) == 0) {
            timespec a, b;
            clock_gettime(CLOCK_MONOTONIC, &a);
            for (int left = atoi(arg.c_str()); left > 0;) {
                pthread_t batch[16];
                int n = left < 16 ? left : 16;
                for (int k = 0; k < n; ++k) pthread_create(&batch[k], nullptr, Nothing, nullptr);
                for (int k = 0; k < n; ++k) pthread_join(batch[k], nullptr);
                left -= n;
            }
            clock_gettime(CLOCK_MONOTONIC, &b);
            printf("churn %ld\n", (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000);
            fflush(stdout);
        } else if (step == "crash") {
            Crash();
        } else if (step == "crashheld") {
            snprintf(g_readyText, sizeof g_readyText, "ready %d\n", getpid());
            fflush(stdout);
            struct sigaction sa {};
            sa.sa_handler = HoldCrashed;
            sigaction(SIGSEGV, &sa, nullptr);
            Crash();
        } else if (step == "crashraw") {
            snprintf(g_readyText, sizeof g_readyText, "ready %d\n", getpid());
            fflush(stdout);
            struct {
                void (*handler)(int, siginfo_t*, void*);
                unsigned long flags;
                void (*restorer)();
                unsigned long mask[2];
            } ka{HoldCrashedInfo, SA_SIGINFO | 0x04000000 /* SA_RESTORER */, __restore_rt, {}};
            syscall(SYS_rt_sigaction, SIGSEGV, &ka, nullptr, sizeof ka.mask);
            Crash();
        } else if (step.rfind("exit:", 0) == 0) {
            exit(atoi(arg.c_str()));
        } else if (step.rfind("wait:", 0) == 0) {
            announce();
            for (unsigned long beat = 0;; ++beat) {
                if (FILE* f = fopen(arg.c_str(), "w")) {
                    fprintf(f, "%lu\n", beat);
                    fclose(f);
                }
                usleep(20000);
            }
        }
    }
    announce();
    return 0;
}
