// The TCP/IP listener process's main thread: its configuration from its listener definition, the send and
// accept threads, the start message and the wait for the stop; the hand-off events, the trace ring and the
// frame every thread of the listener runs in.
#include "comip_listener.h"

#include "com/cb/comcb.h"
#include "com/ip/comip_session.h"
#include "com/su/comsu.h"
#include "kon/co/conco_listn.h"
#include "platform/dce/dce.h"
#include "reg/li/regli.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_netdb.h"
#include "sup/os/supos_signal.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace comip {

// The state of this listener process, shared by its main, send and accept threads.
Listener L;

namespace {

constexpr uint32_t RING_SIZE = 6400;
uint8_t *ring = nullptr;
// Where the next record goes, a multiple of 16; ringLock guards it together with the ring's bytes.
uint32_t ringAt = 0;
std::mutex ringLock;

// A host's addresses: 0 and the list, or RC_NO_HOST after QMV044012E.
uint32_t hostByName(const char *host, std::vector<uint32_t> *addresses) {
    hostent entry{};
    int32_t error = 0;
    // An empty list or an address that is not 4 bytes long counts as a failure too, so a return of
    // 0 means at least one address was added.
    if (SupOS_gethostbyname_r(host, &entry, &error) != 0 || entry.h_addr_list == nullptr ||
        entry.h_length != 4 || entry.h_addr_list[0] == nullptr) {
        const int32_t code = error == HOST_NOT_FOUND ? 2
                             : error == NO_RECOVERY  ? 10061
                             : error == NO_DATA      ? 10049
                                                     : 10060;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044012E, 1, L.Definition->TCPAddress, L.Name, code);
        return RC_NO_HOST;
    }
    for (char **a = entry.h_addr_list; *a != nullptr; ++a) {
        uint32_t address = 0;
        // The bytes are copied as they are, so the address stays in network order.
        std::memcpy(&address, *a, 4);
        addresses->push_back(address);
    }
    return 0;
}

// The port and address of the definition, and the address lists of its share block.
uint32_t configure() {
    RegLI_IEntry &def = *L.Definition;
    std::snprintf(L.Name, sizeof L.Name, "%s", def.Key);
    std::snprintf(L.PipeName, sizeof L.PipeName, "%s", def.NamedPipeName);
    // Keeps the first failure. The address is still looked up after a bad service, so one start
    // reports both errors.
    uint32_t rc = 0;
    if (def.TCPService[0] == '\0' && def.NamedPipeName[0] == '\0') {
        L.Cfg.Port = htons(1435);
    } else {
        servent service{};
        if (SupOS_getservbyname_r(def.TCPService, "tcp", &service) == 0 && service.s_port != 0) {
            L.Cfg.Port = htons(uint16_t(service.s_port));
        } else {
            // The text may hold a password: it is shown masked.
            char shown[sizeof def.TCPService + 1] = {};
            // The field may be full and without a terminator; the extra zeroed byte of shown ends
            // the text.
            std::memcpy(shown, def.TCPService, strnlen(def.TCPService, sizeof def.TCPService));
            ComCB_MaskService(shown, std::strlen(shown));
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044001E, 1, shown, L.Name);
            rc = RC_NO_SERVICE;
        }
    }
    std::vector<uint32_t> host;
    // A dotted or named address gives one entry. Only an empty one, which listens on address 0,
    // lists every address of this host.
    uint32_t count = 1;
    in_addr dotted{};
    if (def.TCPAddress[0] == '\0') {
        L.Cfg.Address = 0;
        char name[256] = "";
        gethostname(name, sizeof name - 1);
        const uint32_t lookup = hostByName(name, &host);
        if (lookup != 0 && rc == 0) rc = lookup;
        count = uint32_t(host.size());
    } else if (inet_pton(AF_INET, def.TCPAddress, &dotted) == 1) {
        L.Cfg.Address = dotted.s_addr;
    } else {
        const uint32_t lookup = hostByName(def.TCPAddress, &host);
        if (lookup != 0 && rc == 0) rc = lookup;
        if (!host.empty()) L.Cfg.Address = host[0];
        // Only the first of several addresses is used, and the message says so.
        if (host.size() > 1) SupER_Log(SUPER_CONSOLE, kova::msg::QMV044011W, 1, def.TCPAddress, L.Name);
    }
    if (rc != 0 || count == 0) return rc != 0 ? rc : RC_NO_HOST;
    void *block = nullptr;
    // Each address takes 13 bytes: 4 for itself and 9 for its net name with the terminator. With
    // two addresses the block has 26 bytes, the addresses at 0 and 4, the names at 8 and 17.
    if (StoRE_RegionAllocate(count * 13, nullptr, COMPONENT_IP, &block) != QMV_OK) return RC_FAILED;
    auto *addresses = static_cast<uint8_t *>(block);
    char *names = reinterpret_cast<char *>(addresses + 4 * count);
    for (uint32_t i = 0; i < count; ++i) {
        // With Address 0, host has count entries; otherwise count is 1 and host may be empty, so
        // it is not read.
        const uint32_t a = L.Cfg.Address != 0 ? L.Cfg.Address : host[i];
        std::memcpy(addresses + 4 * i, &a, 4);
        ComIP_GetNetName(a, L.Cfg.Port, names + 9 * i);
    }
    ComIP_ListenerShare &share = def.Share;
    share.AddressList = block;
    share.NetNameList = names;
    // The count tells whether the lists are there: it is set after them, and freeAddresses clears
    // it before them.
    share.AddressCount = uint16_t(count);
    return 0;
}

// Does nothing when configure failed before its allocation, so it can follow any failed start.
// NetNameList points into the same block and is not freed by itself.
void freeAddresses() {
    ComIP_ListenerShare &share = L.Definition->Share;
    if (share.AddressCount == 0) return;
    void *block = share.AddressList.get();
    share.AddressCount = 0;
    share.AddressList = nullptr;
    share.NetNameList = nullptr;
    StoRE_RegionDeallocate(block, 0);
}

// "a.b.c.d e.f.g.h [port]", within 256 characters.
std::string addressText() {
    const ComIP_ListenerShare &share = L.Definition->Share;
    const auto *addresses = static_cast<const uint8_t *>(share.AddressList.get());
    std::string text;
    for (uint32_t i = 0; i < share.AddressCount; ++i) {
        // 20 is a space, 15 characters of address and the 4 of " ...", so the mark still fits
        // after the last address that was added.
        if (text.size() + 20 > 256) {
            text += " ...";
            break;
        }
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, addresses + 4 * i, dotted, sizeof dotted);
        if (!text.empty()) text += ' ';
        text += dotted;
    }
    // The longest port text, " [65535]", has 8 characters: a text of 248 grows to exactly 256, and
    // a longer one goes without its port.
    if (text.size() + 7 < 256) text += " [" + std::to_string(ntohs(L.Cfg.Port)) + "]";
    return text;
}

// Stores the abend code and logs the error before it halts the whole region, not just this
// process. The thread's name goes to the service log only.
void fatal(const char *thread, const char *what) {
    char text[160];
    std::snprintf(text, sizeof text, "Exception (%s) in %s", what, thread);
    SupER_StoreAbend(SupER_StrToAb("U4419", 0));
    SupER_ServiceLog("%s", text);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV044019E, 1, what);
    SupER_Halt(SUPER_HALT_REGION);
}

} // namespace

// Adds a 16-byte record: the mark, the thread and the code, with the last 4 bytes left as they
// were. Without a ring it does nothing.
void trace(uint32_t code) {
    if (ring == nullptr) return;
    std::lock_guard<std::mutex> hold(ringLock);
    // Offset 6352 is the last one used: the next would be 6368, and 6368 + 36 is more than 6400,
    // so writing starts again at 0.
    if (ringAt + 36 > RING_SIZE) ringAt = 0;
    const uint32_t thread = drav_ThreadSelf();
    std::memcpy(ring + ringAt, "#MAJ", 4);
    std::memcpy(ring + ringAt + 4, &thread, 4);
    std::memcpy(ring + ringAt + 8, &code, 4);
    ringAt += 16;
    // Marks the place of the next record, whose '#' then overwrites it.
    ring[ringAt] = '_';
}

void traceLine(const char *text) {
    if (!L.StderrTrace) return;
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

// Readies an event for one wait. It must run before the thread that will signal is started, since
// clearing Signalled later would lose a wake-up. Mutex and condition are made on first use only.
void sleepy(Event *event) {
    trace(0x61);
    if (event->Initialised == 0) {
        drav_MutexInit(&event->Mutex);
        drav_CondInit(&event->Cond);
        event->Initialised = 1;
    }
    event->Signalled = 0;
    trace(0x65);
}

void sleep(Event *event) {
    trace(0x66);
    drav_MutexLock(&event->Mutex);
    // The flag decides, not the condition: a wakeUp that came first lets this return at once, and
    // a spurious wake-up waits again.
    while (event->Signalled == 0)
        drav_CondWait(&event->Cond, &event->Mutex);
    drav_MutexUnlock(&event->Mutex);
    trace(0x6B);
}

void wakeUp(Event *event) {
    trace(0x6C);
    drav_MutexLock(&event->Mutex);
    // Set under the mutex, so a sleeper between its test and its wait cannot miss it.
    event->Signalled = 1;
    drav_CondSignal(&event->Cond);
    drav_MutexUnlock(&event->Mutex);
    trace(0x6F);
}

// Runs body and turns an exception that leaves it into a region halt. The inner try takes C++
// exceptions, the outer TRY those of the threads library, and LiveThreads is counted down on
// either path.
void frame(const char *thread, void (*body)(void *), void *argument) {
    const char *what = nullptr;
    char name[64] = "";
    __atomic_add_fetch(&L.LiveThreads, 1u, __ATOMIC_SEQ_CST);
    SupOS_InstallSignalConverter(); // an abort in this thread comes to the handler below
    TRY {
        try {
            body(argument);
        } catch (const std::exception &e) {
            // The text is copied because the exception object is gone once its handler ends.
            std::snprintf(name, sizeof name, "%s", e.what());
            what = name;
        }
    }
    // Stands before CATCH_ALL, so that a cancelled thread leaves what null and ends without a
    // halt.
    CATCH(pthread_cancel_e) {
        // the process ends its threads
    }
    CATCH_ALL {
        std::snprintf(name, sizeof name, "%s", SupPR_ExceptionToString(THIS_CATCH));
        what = name;
    }
    ENDTRY
    __atomic_sub_fetch(&L.LiveThreads, 1u, __ATOMIC_SEQ_CST);
    if (what != nullptr) fatal(thread, what);
}

} // namespace comip

using namespace comip;

namespace {

void sendBody(void *index) {
    frame("ComIP_SocketSendThread", sendThread, index);
}
void acceptBody(void *) {
    frame("ComIP_SocketConnectThread", acceptThread, nullptr);
}

} // namespace

namespace comip {

// Each thread gets its index as the pointer's value, so nothing has to outlive the loop. The mutex
// and the thread's own slot are ready before it starts.
uint32_t startSendThreads() {
    drav_MutexInit(&L.SendMutex);
    for (uintptr_t i = 0; i < SEND_THREADS; ++i) {
        L.Send[i] = {};
        if (drav_ThreadCreate(sendBody, reinterpret_cast<void *>(i), -1, 0, &L.SendThreads[i]) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044006E, 1);
            return RC_FAILED;
        }
    }
    return 0;
}

} // namespace comip

// Brings the listener up in steps, each run only while status is 0, then reports the outcome.
KOVA_EXPORT void ComIP_SocketStartListener(void) {
    L.StderrTrace = std::getenv("KOVA_COMIP_TRACE") != nullptr;
    void *block = nullptr;
    // Comes before the first trace call and before any thread; if it fails, the listener runs
    // without a ring.
    if (StoRE_RegionAllocate(RING_SIZE, nullptr, COMPONENT_IP, &block) == QMV_OK)
        ring = static_cast<uint8_t *>(block);
    traceLine("ComIP_SocketStartListener BEGIN");
    trace(1);
    L.Pid = uint32_t(getpid());
    RegLI_IEntry copy;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&copy);
    if (pib == nullptr || pib->Definition.get() == nullptr)
        SUPER_HALT_REGION_U5701("((RetCode == QMV_OK) && (Found == TRUE))", COMPONENT_IP, 1,
                                "No suitable listener definition found");
    if (copy.Protocol != REGLI_PROTOCOL_TCP)
        SUPER_HALT_REGION_U5701("((IEntry.Protocol == REGLI_PROTOCOL_TCP))", COMPONENT_IP, 2,
                                "Listener definition has wrong protocol");
    // The definition itself, not the local copy: configure writes the address lists into its share
    // block.
    L.Definition = static_cast<RegLI_IEntry *>(pib->Definition.get());
    L.Cfg.PIB = pib;
    traceLine("ComSU_XPInitListener");
    ComSU_XPInitListener(1);
    ComSU_ConvertA2EInit(); // TPNs and install messages are EBCDIC
    traceLine("ComIP_SocketConfigure");
    uint32_t status = configure();
    trace(2);
    traceLine("ComIP_SocketSendThread BEGIN");
    if (status == 0) status = startSendThreads();
    traceLine("ComIP_SocketSendThread END");
    if (status == 0) {
        traceLine("ComIP_SocketConnectThread");
        // Readied before the thread exists, so its signal cannot come too early.
        sleepy(&L.Start);
        if (drav_ThreadCreate(acceptBody, nullptr, -1, 0, nullptr) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044006E, 2);
            status = RC_FAILED;
        } else {
            sleep(&L.Start);
            // Read only after Start was signalled.
            status = L.AcceptStatus;
            traceLine("ComIP_SocketConnectThread IS RUNNING");
        }
    }
    trace(5);
    if (status != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044009E, 1, L.Name);
        freeAddresses();
    } else if (L.Definition->TCPProcessCount >= 1) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044008I, 1, addressText().c_str(), L.Name);
    } else {
        const ConCO_PIB *master = L.Definition->Share.Master.get();
        const auto *masterDef =
            master != nullptr ? static_cast<const RegLI_IEntry *>(master->Definition.get()) : nullptr;
        // A definition with no process count of its own names its master's key instead of
        // addresses, or an empty text when there is none.
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044023I, 1, L.Name,
                  masterDef != nullptr ? masterDef->Key : "");
    }
    traceLine("ComIP_SocketStartListener END");
    trace(7);
    // Reached after a failed start too, with the address lists already freed.
    ConCO_ListenerReadyWait(pib);
}
