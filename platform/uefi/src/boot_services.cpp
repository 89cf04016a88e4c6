// Boot services of the host firmware: pool, handles and protocols, events and
// timers on the platform clock, Stall, CRC-32.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include <zlib.h>

#include "internal.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/profile.h"

namespace uefi_host::detail {
namespace {

// ---- Handles ----
struct HandleRec {
    bool alive = true;
    std::vector<std::pair<EFI_GUID, void*>> protocols;
};
// A handle is the address of its record. Destroyed records stay here until ResetHandles, so a new
// handle cannot take the address of a dead one and a stale handle stays recognisably invalid.
std::vector<std::unique_ptr<HandleRec>> g_handles;
std::unordered_set<const void*> g_live;

// Looks the pointer up in g_live before casting, so an arbitrary or stale value from the
// application is rejected without being dereferenced.
HandleRec* Rec(EFI_HANDLE h) {
    if (h == nullptr || !g_live.count(h)) return nullptr;
    return static_cast<HandleRec*>(h);
}

// ---- Pool ----
std::unordered_map<void*, size_t> g_pool;
// Sum of the sizes requested by the blocks in g_pool; both must change together, or the limit
// check in AllocatePoolSvc drifts.
size_t g_poolBytes = 0;
// The firmware's memory: the device has no more to give than this.
constexpr int64_t kDefaultPoolLimitMiB = 1536;

// ---- Events ----
struct Event {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    void* context;
    // Latched by Signal and cleared when CheckEvent reports it. Events of type EVT_NOTIFY_SIGNAL
    // run their function instead and do not use it.
    bool signaled = false;
    bool armed = false;
    bool periodic = false;
    UINT64 periodUs = 0;
    // Absolute device time in microseconds; it has a meaning only while armed is set.
    UINT64 dueUs = 0;
};
// The application's EFI_EVENT is the address of the Event, which stays put while other events are
// added or removed.
std::list<std::unique_ptr<Event>> g_events;
EFI_TPL g_tpl = TPL_APPLICATION;
// Set while DispatchTimers runs, so that services called from a notification do not start a second
// pass.
bool g_dispatching = false;

// Compares addresses without dereferencing e, so a closed or made-up event value simply gives
// null.
Event* FindEvent(EFI_EVENT e) {
    for (auto& ev : g_events)
        if (ev.get() == e) return ev.get();
    return nullptr;
}

// Runs the function at the event's own level, then puts the old level back directly, without the
// dispatch that RestoreTPL does. The function may close its own event, so ev is not used after the
// call.
void Notify(Event* ev) {
    if (ev->notify == nullptr) return;
    EFI_TPL old = g_tpl;
    g_tpl = ev->tpl;
    ev->notify(ev, ev->context);
    g_tpl = old;
}

// The function of an EVT_NOTIFY_SIGNAL event runs right here, before Signal returns. Other events
// just latch the flag for CheckEvent or WaitForEvent to consume.
void Signal(Event* ev) {
    if (ev->type & EVT_NOTIFY_SIGNAL) {
        Notify(ev);
    } else {
        ev->signaled = true;
    }
}

}  // namespace

EFI_HANDLE NewHandle() {
    g_handles.push_back(std::make_unique<HandleRec>());
    g_live.insert(g_handles.back().get());
    return g_handles.back().get();
}

bool IsHandle(EFI_HANDLE h) { return Rec(h) != nullptr; }

// A handle carries each GUID at most once; a duplicate is refused and the first interface stays.
// The interface pointer is stored as given, so its owner must keep it valid until it is
// uninstalled.
EFI_STATUS InstallProtocol(EFI_HANDLE h, const EFI_GUID& guid, void* iface) {
    HandleRec* r = Rec(h);
    if (r == nullptr) return EFI_INVALID_PARAMETER;
    for (auto& p : r->protocols)
        if (p.first == guid) return EFI_INVALID_PARAMETER;
    r->protocols.emplace_back(guid, iface);
    return EFI_SUCCESS;
}

EFI_STATUS UninstallProtocol(EFI_HANDLE h, const EFI_GUID& guid) {
    HandleRec* r = Rec(h);
    if (r == nullptr) return EFI_INVALID_PARAMETER;
    auto it = std::find_if(r->protocols.begin(), r->protocols.end(),
                           [&](const auto& p) { return p.first == guid; });
    if (it == r->protocols.end()) return EFI_NOT_FOUND;
    r->protocols.erase(it);
    // Removing the last protocol ends the handle: from then on IsHandle is false for it.
    if (r->protocols.empty()) DestroyHandle(h);
    return EFI_SUCCESS;
}

// Clears the record but leaves it in g_handles, which keeps its address from being reused. Unknown
// or already destroyed handles are ignored.
void DestroyHandle(EFI_HANDLE h) {
    HandleRec* r = Rec(h);
    if (r == nullptr) return;
    r->protocols.clear();
    r->alive = false;
    g_live.erase(h);
}

void* FindProtocol(EFI_HANDLE h, const EFI_GUID& guid) {
    HandleRec* r = Rec(h);
    if (r == nullptr) return nullptr;
    for (auto& p : r->protocols)
        if (p.first == guid) return p.second;
    return nullptr;
}

// The result follows the order in which handles were created, so LocateProtocol picks the oldest
// match. It is a snapshot and is not affected by later installs or removals.
std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) {
    std::vector<EFI_HANDLE> out;
    for (auto& r : g_handles)
        if (r->alive && FindProtocol(r.get(), guid) != nullptr) out.push_back(r.get());
    return out;
}

// Frees the records themselves, so their addresses may be handed out again. Handles from before
// this call must not be used after it.
void ResetHandles() {
    g_handles.clear();
    g_live.clear();
}

// Lets a configured fault replace the result of a service. *status is written only when the return
// is true, so callers use it only in that case.
bool Fault(const char* point, EFI_STATUS* status) {
    DWORD err = 0;
    if (!plat::CheckFault(u"UEFI", point, &err)) return false;
    *status = err;
    return true;
}

// Called at the start of many services: timers make progress when the application calls in, not
// through an interrupt or a thread of their own.
void Enter() { uefi_host::DispatchTimers(); }

namespace {
std::vector<std::string> g_calls;
}  // namespace

void NoteCall(const char* name) { g_calls.push_back(name); }

void ReusePoolMemory() {
    // Large pool blocks come from the heap and go back to it, as a firmware's
    // pool reuses its pages, instead of being mapped and zeroed afresh each time.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Free memory at the top of the heap is given back to the system only above 512 MiB, so
    // repeated large allocations can reuse it.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// Frees the blocks the application has not returned; pointers to them are invalid afterwards.
void ResetPool() {
    for (auto& b : g_pool) std::free(b.first);
    g_pool.clear();
    g_poolBytes = 0;
}
size_t PoolBlocks() { return g_pool.size(); }

void ResetEvents() {
    g_events.clear();
    g_tpl = TPL_APPLICATION;
}

namespace {

// ---- The services ----
EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
    EFI_TPL old = g_tpl;
    if (tpl > g_tpl) g_tpl = tpl;
    return old;
}

// Sets the level without comparing it with the current one. The dispatch afterwards lets timers
// run that came due while the higher level held them back.
VOID EFIAPI RestoreTPL(EFI_TPL tpl) {
    g_tpl = tpl;
    Enter();
}

// Other services allocate through here as well, so their memory counts against the same limit and
// meets the same fault point. The memory type is ignored, and *buffer is written only on success.
EFI_STATUS EFIAPI AllocatePoolSvc(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    Enter();
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("AllocatePool", &st)) return st;
    // The limit is read anew on each call, and a negative setting counts as 0. The default of 1536
    // MiB is 1610612736 bytes.
    const uint64_t limit =
        uint64_t(std::max<int64_t>(0, plat::ProfileInt("uefi.pool_limit_mib", kDefaultPoolLimitMiB))) << 20;
    // The sum is 64-bit so that a huge request cannot wrap past the limit. With 1535 MiB in use, a
    // request for 2 MiB fails.
    if (uint64_t(g_poolBytes) + size > limit) return EFI_OUT_OF_RESOURCES;
    // An empty request still gets a unique pointer that can be freed; it is recorded with size 0.
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    g_pool[p] = size;
    g_poolBytes += size;
    *buffer = p;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePoolSvc(VOID* buffer) {
    // Only addresses found in g_pool reach free, so an unknown pointer, a null or a second release
    // returns EFI_INVALID_PARAMETER and leaves the heap alone.
    auto it = g_pool.find(buffer);
    if (it == g_pool.end()) return EFI_INVALID_PARAMETER;
    std::free(it->first);
    g_poolBytes -= it->second;
    g_pool.erase(it);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mem, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
    if (memory == nullptr) return EFI_INVALID_PARAMETER;
    if (type != AllocateAnyPages) return EFI_UNSUPPORTED;
    // Keeps the multiplication below within 32 bits. With 4096-byte pages the largest count is
    // 1048575; one page more would wrap to 0 bytes and yield a tiny block.
    if (pages > 0xFFFFFFFFu / EFI_PAGE_SIZE) return EFI_OUT_OF_RESOURCES;
    VOID* p = nullptr;
    EFI_STATUS st = AllocatePoolSvc(mem, pages * EFI_PAGE_SIZE, &p);
    if (EFI_ERROR(st)) return st;
    *memory = reinterpret_cast<uintptr_t>(p);
    return EFI_SUCCESS;
}

// The page count is ignored: the whole block that starts at this address is released, so a range
// cannot be freed in parts.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN) {
    // A larger address would lose its upper half in the cast and might then match an unrelated
    // block.
    if (memory > UINTPTR_MAX) return EFI_NOT_FOUND;
    EFI_STATUS st = FreePoolSvc(reinterpret_cast<void*>(uintptr_t(memory)));
    // The pool's answer for an unknown address is translated into the one that page callers
    // expect.
    return st == EFI_INVALID_PARAMETER ? EFI_NOT_FOUND : st;
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID* ctx,
                              EFI_EVENT* event) {
    Enter();
    if (event == nullptr) return EFI_INVALID_PARAMETER;
    const UINT32 known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
    if (type & ~known) return EFI_INVALID_PARAMETER;
    if ((type & EVT_NOTIFY_WAIT) && (type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
    // Events with a notification need a function and one of the two levels at which functions may
    // run. For other types, fn and tpl are stored unchecked.
    if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
        if (fn == nullptr) return EFI_INVALID_PARAMETER;
        if (tpl != TPL_CALLBACK && tpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    if (Fault("CreateEvent", &st)) return st;
    auto ev = std::make_unique<Event>();
    ev->type = type;
    ev->tpl = tpl;
    ev->notify = fn;
    ev->context = ctx;
    *event = ev.get();
    // The move empties ev, so the caller's pointer has to be taken from it beforehand. The Event
    // itself does not move in memory.
    g_events.push_back(std::move(ev));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger100ns) {
    Enter();
    Event* ev = FindEvent(event);
    if (ev == nullptr || !(ev->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("SetTimer", &st)) return st;
    switch (type) {
        // Cancelling stops future expiries but keeps a signal that is already latched.
        case TimerCancel: ev->armed = false; return EFI_SUCCESS;
        case TimerPeriodic:
        case TimerRelative: break;
        default: return EFI_INVALID_PARAMETER;
    }
    ev->periodic = type == TimerPeriodic;
    // Triggers come in units of 100 ns: 10000000 becomes 1000000 microseconds, one second. Values
    // under 10 round down to 0, which makes the timer due at once.
    ev->periodUs = trigger100ns / 10;
    ev->dueUs = plat::DeviceMicros() + ev->periodUs;
    ev->armed = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
    Event* ev = FindEvent(event);
    if (ev == nullptr) return EFI_INVALID_PARAMETER;
    Signal(ev);
    return EFI_SUCCESS;
}

// Destroys the event. It may be called from a notification, which is why DispatchTimers looks each
// collected event up again before touching it.
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    for (auto it = g_events.begin(); it != g_events.end(); ++it) {
        if (it->get() == event) {
            g_events.erase(it);
            return EFI_SUCCESS;
        }
    }
    return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
    Enter();
    Event* ev = FindEvent(event);
    if (ev == nullptr || (ev->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
    // Reporting a signal also consumes it, so one signal satisfies one successful check.
    if (ev->signaled) {
        ev->signaled = false;
        return EFI_SUCCESS;
    }
    // The function of a wait event gets a chance to signal the event, typically through
    // SignalEvent; the flag is therefore tested a second time.
    if (ev->type & EVT_NOTIFY_WAIT) Notify(ev);
    if (ev->signaled) {
        ev->signaled = false;
        return EFI_SUCCESS;
    }
    return EFI_NOT_READY;
}

// Sleeps for a stretch of device time converted to real time, held between 50 microseconds and 10
// ms. The floor prevents busy spinning at small time scales; the ceiling makes long waits return
// early, so callers must loop and read the clock again.
void RealPause(UINT64 deviceUs) {
    double realUs = double(deviceUs) * plat::TimeScale();
    if (realUs > 10000) realUs = 10000;
    if (realUs < 50) realUs = 50;
    timespec ts{0, long(realUs * 1000)};
    nanosleep(&ts, nullptr);
}

// Blocks without a timeout until one of the events is signalled. If several are, the lowest index
// wins and the others keep their signals.
EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
    if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    if (g_tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
    // All events are validated before waiting starts, and *index names the first bad one.
    // EVT_NOTIFY_SIGNAL events are refused because they never latch a signal to wait for.
    for (UINTN i = 0; i < count; ++i) {
        Event* ev = FindEvent(events[i]);
        if (ev == nullptr || (ev->type & EVT_NOTIFY_SIGNAL)) {
            *index = i;
            return EFI_INVALID_PARAMETER;
        }
    }
    for (;;) {
        for (UINTN i = 0; i < count; ++i) {
            // CheckEvent also dispatches due timers, which is how a timer in the list gets
            // signalled during this loop.
            if (CheckEvent(events[i]) == EFI_SUCCESS) {
                *index = i;
                return EFI_SUCCESS;
            }
        }
        RealPause(1000);
    }
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* guid,
                                           EFI_INTERFACE_TYPE type, VOID* iface) {
    Enter();
    if (handle == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE)
        return EFI_INVALID_PARAMETER;
    bool created = false;
    if (*handle == nullptr) {
        *handle = NewHandle();
        created = true;
    }
    EFI_STATUS st = InstallProtocol(*handle, *guid, iface);
    // A handle created for this call is withdrawn again on failure, so the caller does not keep a
    // handle without protocols. A handle passed in by the caller is left alone.
    if (EFI_ERROR(st) && created) {
        DestroyHandle(*handle);
        *handle = nullptr;
    }
    return st;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* guid, VOID* iface) {
    Enter();
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    // The interface must be the one installed, so a caller cannot remove another owner's protocol
    // by GUID alone.
    if (FindProtocol(handle, *guid) != iface) return EFI_NOT_FOUND;
    return UninstallProtocol(handle, *guid);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID* guid, VOID** iface) {
    Enter();
    if (guid == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
    *iface = nullptr;
    // Separates two failures: a value that is not a live handle is an invalid parameter, while a
    // live handle without the protocol gives EFI_UNSUPPORTED below.
    if (!IsHandle(handle)) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("HandleProtocol", &st)) return st;
    void* p = FindProtocol(handle, *guid);
    if (p == nullptr) return EFI_UNSUPPORTED;
    *iface = p;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, EFI_GUID* guid, VOID** iface, EFI_HANDLE,
                               EFI_HANDLE, UINT32 attributes) {
    Enter();
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    // A pure test for presence needs no place for the result, so iface may be null in that mode
    // alone.
    if (!(attributes & EFI_OPEN_PROTOCOL_TEST_PROTOCOL) && iface == nullptr)
        return EFI_INVALID_PARAMETER;
    if (iface) *iface = nullptr;
    if (!IsHandle(handle)) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("OpenProtocol", &st)) return st;
    void* p = FindProtocol(handle, *guid);
    if (p == nullptr) return EFI_UNSUPPORTED;
    if (iface && !(attributes & EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) *iface = p;
    return EFI_SUCCESS;
}

// Opens are not tracked, so there is nothing to release; this reports whether the protocol is
// present on the handle.
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, EFI_GUID* guid, EFI_HANDLE, EFI_HANDLE) {
    if (guid == nullptr || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
    return FindProtocol(handle, *guid) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Common search of the two handle listing services. Finding nothing is not an error here: *st
// stays EFI_SUCCESS and the callers turn the empty list into EFI_NOT_FOUND.
std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, EFI_STATUS* st) {
    *st = EFI_SUCCESS;
    if (type == AllHandles) {
        std::vector<EFI_HANDLE> all;
        for (auto& r : g_handles)
            if (r->alive) all.push_back(r.get());
        return all;
    }
    if (type != ByProtocol || guid == nullptr) {
        *st = EFI_INVALID_PARAMETER;
        return {};
    }
    return HandlesWith(*guid);
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, VOID*,
                               UINTN* bufferSize, EFI_HANDLE* buffer) {
    Enter();
    if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    std::vector<EFI_HANDLE> found = Search(type, guid, &st);
    if (EFI_ERROR(st)) return st;
    if (found.empty()) return EFI_NOT_FOUND;
    UINTN need = UINTN(found.size() * sizeof(EFI_HANDLE));
    // The caller's capacity is saved before *bufferSize is overwritten with the size needed, so a
    // first call with size 0 learns how much to allocate. Three handles need 12 bytes.
    UINTN have = *bufferSize;
    *bufferSize = need;
    if (have < need) return EFI_BUFFER_TOO_SMALL;
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, found.data(), need);
    return EFI_SUCCESS;
}

// The array comes from the pool and belongs to the caller, who releases it with FreePool. *buffer
// and *count are set only on success.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, VOID*,
                                     UINTN* count, EFI_HANDLE** buffer) {
    Enter();
    if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    std::vector<EFI_HANDLE> found = Search(type, guid, &st);
    if (EFI_ERROR(st)) return st;
    if (found.empty()) return EFI_NOT_FOUND;
    VOID* p = nullptr;
    st = AllocatePoolSvc(EfiBootServicesData, UINTN(found.size() * sizeof(EFI_HANDLE)), &p);
    if (EFI_ERROR(st)) return st;
    std::memcpy(p, found.data(), found.size() * sizeof(EFI_HANDLE));
    *buffer = static_cast<EFI_HANDLE*>(p);
    *count = UINTN(found.size());
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* guid, VOID*, VOID** iface) {
    Enter();
    if (guid == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
    *iface = nullptr;
    EFI_STATUS st;
    if (Fault("LocateProtocol", &st)) return st;
    std::vector<EFI_HANDLE> found = HandlesWith(*guid);
    if (found.empty()) return EFI_NOT_FOUND;
    *iface = FindProtocol(found.front(), *guid);
    return EFI_SUCCESS;
}

// The handle with the protocol whose device path is the longest prefix of
// *path; *path moves past the matched nodes.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                   EFI_HANDLE* device) {
    Enter();
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr)
        return EFI_INVALID_PARAMETER;
    const UINTN total = GetDevicePathSize(*path);
    if (total == 0) return EFI_INVALID_PARAMETER;
    const std::vector<UINT8> want = PathBytes(*path);
    EFI_HANDLE best = nullptr;
    size_t bestLen = 0;
    bool any = false;
    for (EFI_HANDLE h : HandlesWith(*guid)) {
        auto* dp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(FindProtocol(h, gEfiDevicePathProtocolGuid));
        if (dp == nullptr) continue;
        std::vector<UINT8> have = PathBytes(dp);
        // A longer path cannot be a prefix, and without this test the comparison below would read
        // past the end of want.
        if (have.size() > want.size()) continue;
        if (!std::equal(have.begin(), have.end(), want.begin())) continue;
        // The match must end on a node boundary of the searched path.
        const UINT8* p = reinterpret_cast<const UINT8*>(*path);
        // Walks the searched path node by node. With nodes of 12 and 8 bytes, a match of 12 or 20
        // bytes ends on a boundary, whereas one of 16 overshoots to 20 and is skipped.
        size_t off = 0;
        while (off < have.size()) off += DevicePathNodeLength(p + off);
        if (off != have.size()) continue;
        // On equal lengths the earlier handle stays, so the oldest of several equal matches wins.
        if (!any || have.size() > bestLen) {
            best = h;
            bestLen = have.size();
            any = true;
        }
    }
    if (!any) return EFI_NOT_FOUND;
    *device = best;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*path) + bestLen);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
    // Starts at 0 and lasts as long as the process; no reset here rewinds it.
    static UINT64 next = 0;
    if (count == nullptr) return EFI_INVALID_PARAMETER;
    *count = next++;
    return EFI_SUCCESS;
}

// Waits in device time, in slices: RealPause sleeps at most 10 ms of real time, and timers are
// dispatched between slices, so notifications keep running during a long stall.
EFI_STATUS EFIAPI Stall(UINTN us) {
    Enter();
    const UINT64 end = plat::DeviceMicros() + us;
    for (;;) {
        UINT64 now = plat::DeviceMicros();
        if (now >= end) break;
        RealPause(end - now);
        Enter();
    }
    return EFI_SUCCESS;
}

// Accepts the request but arms nothing.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI CalculateCrc32Svc(const VOID* data, UINTN size, UINT32* crc) {
    if (data == nullptr || crc == nullptr || size == 0) return EFI_INVALID_PARAMETER;
    *crc = CalculateCrc32(data, size);
    return EFI_SUCCESS;
}

// Uses memmove because source and destination may overlap. A zero length returns before the
// pointers are used.
VOID EFIAPI CopyMemSvc(VOID* d, const VOID* s, UINTN n) {
    if (n) std::memmove(d, s, n);
}
VOID EFIAPI SetMemSvc(VOID* b, UINTN n, UINT8 v) {
    if (n) std::memset(b, v, n);
}

// Services the host does not provide (memory maps, image loading, driver
// binding, ...) stay null.
EFI_BOOT_SERVICES g_bs = {
    .Hdr = {0x56524553544f4f42ull, 0x00020046u, sizeof(EFI_BOOT_SERVICES), 0, 0},
    .RaiseTPL = RaiseTPL,
    .RestoreTPL = RestoreTPL,
    .AllocatePages = AllocatePages,
    .FreePages = FreePages,
    .AllocatePool = AllocatePoolSvc,
    .FreePool = FreePoolSvc,
    .CreateEvent = CreateEvent,
    .SetTimer = SetTimer,
    .WaitForEvent = WaitForEvent,
    .SignalEvent = SignalEvent,
    .CloseEvent = CloseEvent,
    .CheckEvent = CheckEvent,
    .InstallProtocolInterface = InstallProtocolInterface,
    .UninstallProtocolInterface = UninstallProtocolInterface,
    .HandleProtocol = HandleProtocol,
    .LocateHandle = LocateHandle,
    .LocateDevicePath = LocateDevicePath,
    .Exit = Exit,
    .GetNextMonotonicCount = GetNextMonotonicCount,
    .Stall = Stall,
    .SetWatchdogTimer = SetWatchdogTimer,
    .OpenProtocol = OpenProtocol,
    .CloseProtocol = CloseProtocol,
    .LocateHandleBuffer = LocateHandleBuffer,
    .LocateProtocol = LocateProtocol,
    .CalculateCrc32 = CalculateCrc32Svc,
    .CopyMem = CopyMemSvc,
    .SetMem = SetMemSvc,
};

}  // namespace

EFI_BOOT_SERVICES* BootServices() { return &g_bs; }

}  // namespace uefi_host::detail

UINT32 CalculateCrc32(const VOID* data, UINTN size) {
    // The IEEE 802.3 CRC-32, as the firmware's boot services compute it.
    return static_cast<UINT32>(::crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

namespace uefi_host {

void DispatchTimers() {
    using namespace detail;
    // A notification may call services that enter here again. Returning at once keeps the outer
    // pass in control and prevents unbounded recursion.
    if (g_dispatching) return;
    g_dispatching = true;
    // The time is read once, so the whole pass judges events against the same instant, however
    // long the notifications take.
    const UINT64 now = plat::DeviceMicros();
    // Collect first: a notification may create or close events.
    std::vector<Event*> due;
    // An event whose level is not above the current one stays armed with its due time unchanged,
    // so a dispatch after the level drops can pick it up.
    for (auto& ev : g_events)
        if (ev->armed && ev->dueUs <= now && ev->tpl > g_tpl) due.push_back(ev.get());
    for (Event* ev : due) {
        // An earlier notification in this pass may have closed or cancelled this event. The lookup
        // must come first, because the pointer may already be dangling.
        if (FindEvent(ev) == nullptr || !ev->armed) continue;
        if (ev->periodic) {
            // A period of 0 is treated as 1 microsecond, so the due time moves forward.
            UINT64 period = ev->periodUs ? ev->periodUs : 1;
            ev->dueUs += period;
            // With period 1000 and due time 5000, a pass at 5300 sets 6000 and keeps the rhythm; a
            // pass at 8200 finds 6000 already past and sets 9200, signalling once instead of four
            // times.
            if (ev->dueUs <= now) ev->dueUs = now + period;  // missed ticks coalesce
        } else {
            // Disarmed before the signal, so that a notification can arm the timer again with
            // SetTimer without having that undone here.
            ev->armed = false;
        }
        Signal(ev);
    }
    g_dispatching = false;
}

// Counts blocks and not bytes, so an allocation of size 0 shows up too. The total includes arrays
// from LocateHandleBuffer and pages not yet freed.
size_t OutstandingPoolBlocks() { return detail::PoolBlocks(); }

std::vector<std::string> PartitionerCalls() { return detail::g_calls; }
void ClearPartitionerCalls() { detail::g_calls.clear(); }

}  // namespace uefi_host
