// oltest: a test open-listener program. Started by a region's listener manager from a listener definition
// with Protocol open, it joins the region with the bind string in KOVA_OL_BINDSTRING, registers its stop
// callback, links an entry with request blocks into the region's open-listener registry, and at the stop
// (event 11 at shutdown) cleans its entry up. With a script it first holds conversations with the region's
// open-listener mirror: each opens an XP session, schedules the mirror's transaction with the session in its
// start data, sends the script's requests and logs each response. What it saw goes to the output file, one
// line a step.
#include "com/cb/comcb.h"
#include "com/ol/comol.h"
#include "com/su/comsu.h"
#include "kon/ts/conts.h"
#include "kon/ts/conts_input.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The process's exit codes; HELP lists the same numbers for the user, so the two have to change
// together.
enum Exit { OK = 0, USAGE = 1, NO_BIND = 2, NO_AREA = 3, NO_STORAGE = 4, NO_STOP = 5 };

const char HELP[] =
    "usage: oltest -o FILE [-n BLOCKS] [-s SCRIPT]\n"
    "A test open listener: started by a region's listener manager (KOVA_OL_BINDSTRING), it links\n"
    "an entry with BLOCKS request blocks (default 5) into the open-listener registry, runs the\n"
    "conversations of SCRIPT, waits for the region's stop callback and cleans its entry up,\n"
    "writing each step to FILE. SCRIPT lines:\n"
    "  open TRAN [wild]             a new session; TRAN scheduled with it (start type 7), or\n"
    "                               with start data that names no session\n"
    "  send TYPE PROGRAM N [LENGTH] a request of N COMMAREA bytes (byte i is i, or the text\n"
    "                               after '=' in PROGRAM=TEXT), sent as LENGTH bytes (28 + N),\n"
    "                               and the response it gets\n"
    "  sendwild                     a request in a region block that is no transport buffer\n"
    "  iiop TRAN [USER]             a new session; TRAN scheduled with an IIOP request's start\n"
    "                               data naming it (and USER)\n"
    "  ask KIND TYPE PROGRAM N [LENGTH] an IIOP record of request kind KIND and message type\n"
    "                               TYPE with N inline bytes (byte i is i), sent as LENGTH\n"
    "                               bytes (44 + N), and the reply it gets\n"
    "  await                        the next reply without sending\n"
    "  pause                        waits to be killed\n"
    "Exit codes: 0 done, 1 usage, 2 no join, 3 no open-listener control block, 4 no region\n"
    "storage, 5 no stop within 300 s.\n";

// Atomic because main polls them while the callback may run on another thread. The argument is
// stored before the count rises, so once main sees a call it also sees that call's argument.
std::atomic<int32_t> stopArgument{0}, stopCalls{0};
void onStop(int32_t argument) {
    stopArgument = argument;
    ++stopCalls;
}

// Turns the store's return code into a pointer: null stands for any failure.
void *allocate(uint32_t size, const char *tag) {
    void *b = nullptr;
    return StoRE_RegionAllocate(size, tag, 99, &b) == 0 ? b : nullptr;
}

bool registered(const ComOL_RegionArea_t *a, int32_t pid) {
    for (const ComOL_ListenerEntry_t *e = a->First.get(); e != nullptr; e = e->Next.get())
        if (e->ProcessId == pid) return true;
    return false;
}

// One conversation with the mirror: the session, the buffer held between requests (the one the last
// response came back in) and the first request's buffer.
struct Conversation {
    // Zero until ComSU_XPOpen fills it in; the lines of the script that send or receive use this
    // handle.
    ComSU_XPHandle_t h{};
    void *held = nullptr;
    // Kept only to compare addresses with later responses, never to reach the memory, which may
    // have been released by then.
    void *first = nullptr;
    uint32_t heldSize = 0;
};

// Raised before each use, so the first session gets 1 and every session of this process a number
// of its own. openIIOP also builds its request key from it.
uint32_t sessions = 0;

void open(FILE *out, Conversation &c, const std::string &tran, bool wild) {
    c = Conversation{};
    // Each later step runs only while rc is 0, so the logged rc is that of the first step that
    // failed, or of the scheduling.
    uint32_t rc = ComSU_XPOpen(uint32_t(getpid()), 1, int32_t(++sessions), COMSU_XP_UNIQUE, &c.h);
    // The session's responses come to this thread's receive, never to a wait-any chain.
    if (rc == 0) rc = ComSU_XPRecvLock(c.h);
    uint32_t task = 0;
    if (rc == 0) {
        // The start data: an open-listener request whose data is the session handle.
        auto *block = static_cast<ConTS_InputBlock_t *>(allocate(CONTS_INPUT_HEADER + sizeof c.h, nullptr));
        // Clearing the header is enough here, since the copy of the handle below fills the whole
        // data part.
        std::memset(static_cast<void *>(block), 0, CONTS_INPUT_HEADER);
        block->RequestType = CONTS_INPUT_OPEN_LISTENER;
        block->DataLength = sizeof c.h;
        std::memcpy(block->Data, &c.h, sizeof c.h);
        // A handle that names no session: a word inside the region pool that is no session cell.
        if (wild) std::memcpy(block->Data, &block, 4);
        rc = ConTS_ScheduleWork(tran.c_str(), nullptr, "", 0, 0, block, nullptr, 0, &task, nullptr, nullptr);
    }
    std::fprintf(out, "open %s rc=%u\n", tran.c_str(), rc);
}

// Builds a request with a 28-byte header: the program name at 0, N at 12, the type at 16 and the
// COMMAREA from 28. The length sent is a separate argument, so a script can claim more or fewer
// bytes than the header and N need.
void send(FILE *out, Conversation &c, int type, const std::string &program, uint32_t n, uint32_t length) {
    // "PROG1=AB" splits into name PROG1 and text AB. Without '=' the whole word is the name and
    // the text is empty.
    const size_t eq = program.find('=');
    const std::string name = program.substr(0, eq),
                      text = eq == std::string::npos ? "" : program.substr(eq + 1);
    // The buffer has to hold what is filled in and also what is sent: N 10 with LENGTH 100 needs
    // 100 bytes, N 10 with LENGTH 20 needs 38.
    const uint32_t size = std::max<uint32_t>(28 + n, length);
    if (c.held == nullptr || c.heldSize < size) {
        if (c.held != nullptr) ComSU_XPRlsBuf(c.held);
        c.held = nullptr;
        // A new buffer has at least 4124 bytes, so that later, larger requests can mostly go out
        // in a buffer already held.
        c.heldSize = std::max<uint32_t>(size, 28 + 4096);
        if (ComSU_XPGetBuf(c.heldSize, &c.held) != 0) {
            std::fprintf(out, "resp nobuffer\n");
            return;
        }
    }
    // Set by the conversation's first request alone; the "same" field of each response line is
    // measured against it.
    if (c.first == nullptr) c.first = c.held;
    auto *b = static_cast<uint8_t *>(c.held);
    std::memset(b, 0, 28);
    std::snprintf(reinterpret_cast<char *>(b), 12, "%s", name.c_str());
    const uint16_t n16 = uint16_t(n);
    const int16_t t16 = int16_t(type);
    std::memcpy(b + 12, &n16, 2);
    std::memcpy(b + 16, &t16, 2);
    // Past the end of the text the pattern goes on by index: text AB with N 4 gives 'A', 'B', 2,
    // 3.
    for (uint32_t i = 0; i < n && 28 + i < c.heldSize; ++i)
        b[28 + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(i);
    uint32_t rc = ComSU_XPSend(c.h, 0, c.held, length);
    // Given up whatever the send returned, so this code does not touch or release the buffer
    // again; the next request takes a new one unless a response brings one back.
    c.held = nullptr;
    if (rc != 0) {
        std::fprintf(out, "resp send rc=%#x\n", rc);
        return;
    }
    void *back = nullptr;
    uint32_t got = 0;
    rc = ComSU_XPRecv(c.h, 0, &back, &got);
    // The test is on the buffer and not on rc, because COMSU_XP_LASTBUF is a nonzero code that
    // comes with a response.
    if (back == nullptr) {
        std::fprintf(out, "resp none rc=%#x\n", rc);
        return;
    }
    const auto *r = static_cast<const uint8_t *>(back);
    // A response has the abend code in its first 8 bytes, then three words (COMMAREA length,
    // abended, rolled back), and its data from byte 20.
    uint32_t words[3];
    std::memcpy(words, r + 8, sizeof words);
    // One byte longer than the code, so that a code filling all 8 characters still ends in a null.
    char abend[9] = {};
    std::memcpy(abend, r, 8);
    // The COMMAREA bytes as text where they are letters or digits, else as "." .
    std::string data;
    for (uint32_t i = 0; i < words[0] && 20 + i < got + 1 && i < 16; ++i)
        data += std::isalnum(r[20 + i]) ? char(r[20 + i]) : '.';
    // The sum goes on past the 16 characters shown as text, so a difference further along still
    // changes the line.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words[0] && 20 + i < got + 1; ++i)
        sum += r[20 + i];
    std::fprintf(out, "resp flags=%#x length=%u abend=%s n=%u abended=%u rolled=%u same=%d sum=%u data=%s\n",
                 rc == COMSU_XP_LASTBUF ? 0x12u : 0x10u, got, abend, words[0], words[1], words[2],
                 back == c.first ? 1 : 0, sum, data.c_str());
    // After the last buffer nothing is kept: c.held stays null, and a further send would start
    // with a new buffer.
    if (rc == COMSU_XP_LASTBUF) {
        ComSU_XPRlsBuf(back);
        return;
    }
    // The response's buffer becomes the one the next request is written into.
    c.held = back;
}

// An IIOP session: TRAN scheduled with start data whose byte 1 marks an IIOP request and whose attributes
// name the session.
void openIIOP(FILE *out, Conversation &c, const std::string &tran, const std::string &user) {
    c = Conversation{};
    uint32_t rc = ComSU_XPOpen(uint32_t(getpid()), 2, int32_t(++sessions), COMSU_XP_UNIQUE, &c.h);
    if (rc == 0) rc = ComSU_XPRecvLock(c.h);
    uint32_t task = 0;
    if (rc == 0) {
        constexpr uint32_t length = 2 + sizeof(ComCB_RequestAttributes);
        auto *block = static_cast<ConTS_InputBlock_t *>(allocate(CONTS_INPUT_HEADER + length, nullptr));
        // Header and data are both cleared, as the data's first byte is not written afterwards.
        std::memset(static_cast<void *>(block), 0, CONTS_INPUT_HEADER + length);
        block->RequestType = CONTS_INPUT_ATTACH;
        block->DataLength = length;
        block->Data[1] = 0x40;
        // Built in a local and copied, because the attributes start at data byte 2, where the
        // structure may not be aligned.
        ComCB_RequestAttributes a{};
        std::snprintf(reinterpret_cast<char *>(a.RequestKey), sizeof a.RequestKey, "OLTEST%u", sessions);
        a.XPHandle = c.h;
        a.ListenerAddress = htonl(INADDR_LOOPBACK);
        std::snprintf(a.ListenerName, sizeof a.ListenerName, "OLTEST");
        // A script line without USER leaves an empty user id.
        std::snprintf(a.UserId, sizeof a.UserId, "%s", user.c_str());
        std::memcpy(block->Data + 2, &a, sizeof a);
        rc = ConTS_ScheduleWork(tran.c_str(), nullptr, "", 0, 0, block, nullptr, 0, &task, nullptr, nullptr);
    }
    std::fprintf(out, "iiop %s rc=%u\n", tran.c_str(), rc);
}

// The next IIOP reply of the session: its flags, length and header.
void reply(FILE *out, Conversation &c) {
    void *back = nullptr;
    uint32_t got = 0;
    const uint32_t rc = ComSU_XPRecv(c.h, 0, &back, &got);
    // A buffer too short for the header is logged as no reply, with its length, and released,
    // since the header copy below would read past its end.
    if (back == nullptr || got < COMCB_HEADER) {
        std::fprintf(out, "reply none rc=%#x length=%u\n", rc, got);
        if (back != nullptr) ComSU_XPRlsBuf(back);
        return;
    }
    ComCB_IIOPHeader h;
    std::memcpy(&h, back, sizeof h);
    const auto *data = static_cast<const uint8_t *>(back) + COMCB_HEADER;
    uint32_t sum = 0;
    // Bounded by the length the header claims and by the bytes received, so a header claiming too
    // much does not lead the sum out of the reply.
    for (uint32_t i = 0; i < h.DataLength && COMCB_HEADER + i < got; ++i)
        sum += data[i];
    char abend[6] = {};
    std::memcpy(abend, h.AbendCode, 4);
    std::fprintf(out, "reply flags=%#x length=%u abend=%s abended=%u rolled=%u type=%u n=%u sum=%u\n",
                 rc == COMSU_XP_LASTBUF ? 0x12u : 0x10u, got, abend, h.AbendFlag, h.RollbackFlag,
                 unsigned(h.MsgType), h.DataLength, sum);
    // As in send, the last buffer is released and not held.
    if (rc == COMSU_XP_LASTBUF) {
        ComSU_XPRlsBuf(back);
        return;
    }
    c.held = back;
    c.heldSize = got;
}

void ask(FILE *out, Conversation &c, int kind, int type, const std::string &program, uint32_t n,
         uint32_t length) {
    // Room for the filled part and the sent part: with the 44-byte header, N 10 and LENGTH 20 take
    // 54 bytes, of which 20 are sent.
    const uint32_t size = std::max<uint32_t>(COMCB_HEADER + n, length);
    // Unlike send, which writes into the held buffer, each IIOP request takes a new one, so the
    // previous reply's is released first.
    if (c.held != nullptr) ComSU_XPRlsBuf(c.held);
    c.held = nullptr;
    void *buffer = nullptr;
    if (ComSU_XPGetBuf(size, &buffer) != 0) {
        std::fprintf(out, "reply nobuffer\n");
        return;
    }
    ComCB_IIOPHeader h{};
    std::snprintf(h.TargetProgram, sizeof h.TargetProgram, "%s", program.c_str());
    h.DataLength = n;
    h.RequestKind = uint16_t(kind);
    h.MsgType = uint8_t(type);
    h.DataInline = 1;
    auto *b = static_cast<uint8_t *>(buffer);
    std::memcpy(b, &h, sizeof h);
    for (uint32_t i = 0; i < n && COMCB_HEADER + i < size; ++i)
        b[COMCB_HEADER + i] = uint8_t(i);
    const uint32_t rc = ComSU_XPSend(c.h, 0, buffer, length);
    if (rc != 0) {
        // A refused send leaves the buffer to be released here; after a successful one this code
        // does not use it again.
        ComSU_XPRlsBuf(buffer);
        std::fprintf(out, "reply send rc=%#x\n", rc);
        return;
    }
    reply(out, c);
}

// Runs the lines in order on a single conversation: "open" and "iiop" replace it, and the other
// verbs act on the latest one. Blank lines and unknown verbs do nothing, and a script that cannot
// be opened simply ends with "script done".
void runScript(FILE *out, const std::string &path) {
    std::ifstream script(path);
    Conversation c;
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "open") {
            std::string tran, how;
            words >> tran >> how;
            open(out, c, tran, how == "wild");
        } else if (verb == "send") {
            int type = 1;
            std::string program;
            uint32_t n = 0, length = 0;
            words >> type >> program >> n;
            // A missing LENGTH makes the extraction fail, and the matching length is used: "send 1
            // PROG1 10" sends 38 bytes.
            if (!(words >> length)) length = 28 + n;
            send(out, c, type, program, n, length);
        } else if (verb == "iiop") {
            std::string tran, user;
            words >> tran >> user;
            openIIOP(out, c, tran, user);
        } else if (verb == "ask") {
            int kind = 1, type = 0;
            std::string program;
            uint32_t n = 0, length = 0;
            words >> kind >> type >> program >> n;
            if (!(words >> length)) length = COMCB_HEADER + n;
            ask(out, c, kind, type, program, n, length);
        } else if (verb == "await") {
            reply(out, c);
        } else if (verb == "sendwild") {
            // A request in a region block that is no transport buffer.
            auto *b = static_cast<uint8_t *>(allocate(64, nullptr));
            std::memset(b, 0, 64);
            std::memcpy(b, "PROG1", 5);
            // 28 bytes are a header alone, with a COMMAREA length of 0. The receive follows only
            // when the send was accepted, so the logged rc is the send's error or else the
            // receive's result.
            uint32_t rc = ComSU_XPSend(c.h, 0, b, 28);
            void *back = nullptr;
            uint32_t got = 0;
            if (rc == 0) rc = ComSU_XPRecv(c.h, 0, &back, &got);
            std::fprintf(out, "resp %s rc=%#x\n", back == nullptr ? "none" : "some", rc);
        } else if (verb == "pause") {
            std::fprintf(out, "paused\n");
            // pause returns after a handled signal, so the loop keeps the process here until it is
            // killed.
            for (;;)
                pause();
        }
    }
    std::fprintf(out, "script done\n");
}

} // namespace

// Joins the region, registers the callback, links a fully built entry, runs the script, waits for
// the stop and then checks the clean-up. The order matters: the control block is reached through
// the joined region, and the callback has to be in place before a stop can be counted.
int main(int argc, char **argv) {
    std::string output, script;
    int blocks = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            return OK;
        }
        if (i + 1 >= argc) break;
        if (a == "-o")
            output = argv[++i];
        else if (a == "-n")
            blocks = std::atoi(argv[++i]);
        else if (a == "-s")
            script = argv[++i];
        else
            break;
    }
    if (output.empty() || blocks < 0 || blocks > 1000) {
        std::fputs(HELP, stderr);
        return USAGE;
    }
    SupOS_BlockOperatorSignals();
    // Comes before the output file is opened, so a failed join shows only in the exit code.
    if (ConCO_BindNewProcess(std::getenv("KOVA_OL_BINDSTRING"), argv[0]) != 0) return NO_BIND;
    // Opened for appending, so lines already in the file stay.
    FILE *out = std::fopen(output.c_str(), "ae");
    if (out == nullptr) return USAGE;
    // Line buffering puts each step into the file as it happens, which keeps the steps logged so
    // far when the process is killed, as after "pause".
    setvbuf(out, nullptr, _IOLBF, 0);
    const int32_t pid = int32_t(getpid());
    auto *a = static_cast<ComOL_RegionArea_t *>(ConCO_RCAptr->ComOL_Anchor.get());
    if (a == nullptr || std::memcmp(a->Tag, "QMV106RC", 8) != 0) return NO_AREA;
    if (ConCO_RegisterCallBack(onStop) != 0) return NO_BIND;

    auto *e = static_cast<ComOL_ListenerEntry_t *>(allocate(sizeof(ComOL_ListenerEntry_t), "QMV106LE"));
    if (e == nullptr) return NO_STORAGE;
    e->ProcessId = pid;
    // Remembers every region block made here, so that the clean-up can be checked block by block.
    // With the default 5 request blocks it holds 9: the entry, the 5, and the owned areas of
    // blocks 0, 2 and 4.
    std::vector<void *> mine = {e};
    for (int i = 0; i < blocks; ++i) {
        auto *r = static_cast<ComOL_RequestBlock_t *>(allocate(sizeof(ComOL_RequestBlock_t), "QMV106RB"));
        if (r == nullptr) return NO_STORAGE;
        mine.push_back(r);
        if (i % 2 == 0) {
            r->Owned = allocate(256, nullptr);
            if (!r->Owned) return NO_STORAGE;
            mine.push_back(r->Owned.get());
        }
        // The factor spreads the blocks over the chains: 0, 37 and 74 for the first three, each
        // taken modulo COMOL_CHAINS. A block goes in at the head of its chain.
        const uint32_t chain = uint32_t(i * 37) % COMOL_CHAINS;
        r->Next = e->Chains[chain].get();
        e->Chains[chain] = r;
    }
    // The registry is shared with the region's other processes, so the links at its head change
    // under the mutex. The entry's own chains were finished before, while nobody else could reach
    // it.
    SupPR_MutexLockFP(&a->Mutex);
    e->Next = a->First.get();
    if (e->Next) e->Next->Prev = e;
    a->First = e;
    SupPR_MutexUnlockFP(&a->Mutex);
    std::fprintf(out, "registered %d blocks %zu\n", pid, mine.size());
    if (!script.empty()) runScript(out, script);

    using namespace std::chrono;
    // The 300 s start after the script. A stop that came while the script ran is already counted,
    // and the loop then ends at once.
    for (const auto until = steady_clock::now() + 300s; stopCalls == 0;) {
        if (steady_clock::now() > until) return NO_STOP;
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms); // a second call would come now
    std::fprintf(out, "stop %d calls %d\n", int(stopArgument), int(stopCalls));

    ComOL_CleanUpOPENListener(pid);
    // Counts the remembered blocks the store still knows as region blocks; 0 means the clean-up
    // freed the entry, its request blocks and their owned areas.
    size_t live = 0;
    for (void *b : mine)
        live += StoRE_IsRegionBlock(b, 1) != 0 ? 1 : 0;
    std::fprintf(out, "cleaned live %zu registered %d\n", live, registered(a, pid) ? 1 : 0);
    ComOL_ListenerEntry_t *head = a->First.get();
    // Repeats the clean-up when this process's entry should be gone; the comparison shows whether
    // the second call left the head of the registry alone.
    ComOL_CleanUpOPENListener(pid);
    std::fprintf(out, "again unchanged %d\n", a->First.get() == head ? 1 : 0);
    std::fclose(out);
    // Out of the region as its processes leave it; the responder threads still run, so no static
    // destructors under them.
    TasTA_TerminateProcess(TasTA_TheTCA, 1);
    // _exit does not flush stdio buffers, so whatever is still pending is written out first.
    std::fflush(nullptr);
    _exit(OK);
}
