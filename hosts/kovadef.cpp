// kovadef: puts definitions into a running region, or takes them out, through the region's transaction
// CURD, as a client terminal of the region; with --permanent it keeps the region's stanza files in step.
// Every stanza of a file is checked before anything is sent: a faulty one is reported with its line and
// nothing changes. One line per definition tells CURD's return code.
#include "com/df/comdf.h"
#include "hosts/hostfile.h"
#include "hosts/hostsay.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_stanza.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kovadef [-r REGION] [--permanent] [--replace] [--netname NAME] COMMAND ...\n"
    "  install CLASS FILE   checks every stanza of FILE (definitions of class CLASS: PD, TD, FD, ...)\n"
    "                       and installs them in the running region through its transaction CURD\n"
    "  delete CLASS KEY     deletes definition KEY of class CLASS from the running region\n"
    "  list CLASS           prints the keys of the region's stanza file of class CLASS\n"
    "  --permanent  install: each definition installed is also written into the region's stanza file of\n"
    "               its class and its recovery image, so that the next auto start installs it (and a\n"
    "               cold start, when the stanza gives ActivateOnStartup=yes);\n"
    "               delete: the definition leaves both\n"
    "  --replace    install: a definition installed already is deleted first, in the same conversation\n"
    "  --netname    the net name of the region's terminal definition that kovadef takes (default KOVADEF);\n"
    "               one kovadef at a time takes a terminal (another finds it installed: exit 4)\n"
    "A stanza gives the attributes that differ from the class's default stanza in the region's stanza file.\n"
    "-r names the region (default: KOVAREGION); its listener is found in the endpoint map KOVA_EPMAP_DIR\n"
    "names, as kovarpcc finds it. CURD runs as the user this process proves it is: only a user whose\n"
    "keys allow transaction CURD changes definitions.\n"
    "Exit codes: 0 every definition went in (or was deleted, or the list was printed), 1 a definition was\n"
    "refused (a faulty stanza: nothing is sent), 2 usage, 3 FILE cannot be read or is too large, 4 the\n"
    "region cannot be reached or did not converse to the end, 5 the region changed but a stanza file did "
    "not.\n";

enum : int {
    EXIT_DONE = 0,
    EXIT_REFUSED = 1,
    EXIT_USAGE = 2,
    EXIT_UNREADABLE = 3,
    EXIT_REGION = 4,
    EXIT_FILES = 5,
};

// Codes of CURD itself and of the store, by their kind and code (a class module puts its own component in
// front of the store's code).
constexpr uint32_t CURD_REFUSED = 0x11200010u;
constexpr uint32_t CURD_NO_HANDLER = 0x11200018u;
uint32_t storeCode(uint32_t code) {
    return code & 0x7FFFFFu;
}

struct Options {
    const char *Region = std::getenv("KOVAREGION");
    const char *NetName = "KOVADEF";
    bool Permanent = false, Replace = false;
    std::vector<const char *> Words;
};

// One definition's line: its meaning from the code.
bool tell(const char *key, const char *cls, bool install, uint32_t code) {
    uint32_t id = kova::msg::QMV034205E;
    if (code == 0)
        id = install ? kova::msg::QMV034200I : kova::msg::QMV034201I;
    else if (code == CURD_REFUSED)
        id = kova::msg::QMV034206E;
    else if (code == CURD_NO_HANDLER)
        id = kova::msg::QMV034207E;
    else if (storeCode(code) == (REGDC_WDUPLICATE_ENTRY & 0x7FFFFFu) && install)
        id = kova::msg::QMV034202W;
    else if (storeCode(code) == (REGDC_WENTRY_NOTFOUND & 0x7FFFFFu) && !install)
        id = kova::msg::QMV034203W;
    else if (storeCode(code) == (REGDC_WENTRY_IN_USE & 0x7FFFFFu))
        id = kova::msg::QMV034204W;
    kovaSay(code == 0 ? stdout : stderr, id, 1, key, cls, code);
    return code == 0;
}

// The region's names for the stanza files; false after the message.
bool regionNames(const char *region) {
    if (SupPR_InitNames(region) == 0) return true;
    kovaSay(stderr, kova::msg::QMV034224E, 2, region);
    return false;
}

// The conversation's end as a message: the exit code (0 when it went to its end).
int conversed(ComDF_Result r, const char *region, const char *netName, const ComDF_Session &s) {
    switch (r) {
    case COMDF_DONE:
        return EXIT_DONE;
    case COMDF_NO_SERVER:
        kovaSay(stderr, kova::msg::QMV034226E, 3, region);
        break;
    case COMDF_NO_LISTENER:
        kovaSay(stderr, kova::msg::QMV034218E, 3, region, s.Status);
        break;
    case COMDF_NO_TERMINAL:
        kovaSay(stderr, kova::msg::QMV034219E, 3, region, netName, int(s.Result), s.Status);
        break;
    case COMDF_NO_CURD:
        kovaSay(stderr, kova::msg::QMV034220E, 3, region, int(s.Result),
                s.Abend.empty() ? "-" : s.Abend.c_str(), s.Status);
        break;
    case COMDF_BAD_REPLY:
        kovaSay(stderr, kova::msg::QMV034221E, 3, region);
        break;
    }
    return EXIT_REGION;
}

// The name of the attribute on line of stanza s (never its value, which may be a secret), or "-".
std::string attributeAt(const ComDF_Stanza *s, uint32_t line) {
    if (s != nullptr)
        for (const ComDF_Line &l : s->Attributes)
            if (l.Number == line) {
                const std::string name = l.Text.substr(0, std::min(l.Text.find('='), size_t(32)));
                return name.find_first_not_of(" \t") == std::string::npos ? "-" : name;
            }
    return "-";
}

// The message of a fault of the file, with its line.
void faulty(const char *path, ComDF_Fault fault, uint32_t line, const std::string &key,
            const ComDF_Stanza *stanza = nullptr) {
    const int n = int(line);
    const std::string shown = kovaShownPath(path);
    switch (fault) {
    case COMDF_FAULT_NONE:
        break;
    case COMDF_FAULT_LINE:
        kovaSay(stderr, kova::msg::QMV034208E, 4, shown.c_str(), n);
        break;
    case COMDF_FAULT_LONG:
        kovaSay(stderr, kova::msg::QMV034212E, 4, shown.c_str(), n);
        break;
    case COMDF_FAULT_DEFAULT:
        kovaSay(stderr, kova::msg::QMV034213E, 4, shown.c_str(), n);
        break;
    case COMDF_FAULT_DUPLICATE:
        kovaSay(stderr, kova::msg::QMV034214E, 4, shown.c_str(), n);
        break;
    case COMDF_FAULT_TOO_BIG:
        kovaSay(stderr, kova::msg::QMV034215E, 4, shown.c_str(), unsigned(COMDF_FILE_MAX));
        break;
    case COMDF_FAULT_EMPTY:
        kovaSay(stderr, kova::msg::QMV034217E, 4, shown.c_str());
        break;
    case COMDF_FAULT_KEY:
        kovaSay(stderr, kova::msg::QMV034211E, 4, shown.c_str(), n);
        break;
    case COMDF_FAULT_VALUE:
        kovaSay(stderr, kova::msg::QMV034209E, 4, shown.c_str(), n, key.c_str(),
                attributeAt(stanza, line).c_str());
        break;
    case COMDF_FAULT_MANDATORY:
        kovaSay(stderr, kova::msg::QMV034210E, 4, shown.c_str(), n, key.c_str());
        break;
    case COMDF_FAULT_NO_DEFAULT:
        break; // told once by the caller
    }
}

int install(const Options &o, int32_t Class, const char *path) {
    const char *cls = RegDC_ClassShortName(uint32_t(Class));
    struct stat st {};
    std::string text;
    errno = 0;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > COMDF_FILE_MAX) {
        kovaSay(stderr, kova::msg::QMV034215E, 5, kovaShownPath(path).c_str(), unsigned(COMDF_FILE_MAX));
        return EXIT_UNREADABLE;
    }
    if (!kovaReadFile(path, &text)) {
        const int error = errno;
        kovaSay(stderr, kova::msg::QMV034216E, 5, kovaShownPath(path).c_str(), error);
        return EXIT_UNREADABLE;
    }
    const ComDF_Parsed parsed = ComDF_ParseStanzas(text.data(), text.size());
    explicit_bzero(text.data(), text.size());
    if (parsed.Fault != COMDF_FAULT_NONE) {
        faulty(path, parsed.Fault, parsed.FaultLine, "");
        return parsed.Fault == COMDF_FAULT_TOO_BIG ? EXIT_UNREADABLE : EXIT_REFUSED;
    }
    if (!regionNames(o.Region)) return EXIT_REGION;
    // Every stanza is checked before anything goes.
    std::vector<std::string> requests, keys;
    bool bad = false;
    for (const ComDF_Stanza &s : parsed.Stanzas) {
        std::vector<uint8_t> entry;
        std::string key;
        uint32_t line = 0;
        const ComDF_Fault fault = ComDF_BuildEntry(Class, s, &entry, &key, &line);
        if (fault == COMDF_FAULT_NO_DEFAULT) {
            kovaSay(stderr, kova::msg::QMV034225E, 6, cls, uint32_t(REGDC_EFILE));
            return EXIT_REGION;
        }
        if (fault != COMDF_FAULT_NONE) {
            faulty(path, fault, line, s.Key, &s);
            bad = true;
            continue;
        }
        if (o.Replace) requests.push_back(ComDF_Request(COMDF_REQUEST_UNINSTALL, Class, key, {}));
        requests.push_back(ComDF_Request(COMDF_REQUEST_INSTALL, Class, key, entry));
        explicit_bzero(entry.data(), entry.size());
        keys.push_back(key);
    }
    if (bad) return EXIT_REFUSED;
    std::vector<ComDF_Answer> answers;
    ComDF_Session session;
    const ComDF_Result r = ComDF_Converse(o.Region, o.NetName, requests, &answers, &session);
    for (std::string &q : requests)
        explicit_bzero(q.data(), q.size());
    int exit = EXIT_DONE;
    const size_t step = o.Replace ? 2 : 1;
    for (size_t i = 0; i < keys.size(); ++i) {
        const ComDF_Answer &a = answers[i * step + step - 1];
        if (!a.Answered) {
            kovaSay(stderr, kova::msg::QMV034222E, 7, keys[i].c_str(), cls);
            exit = EXIT_REFUSED;
            continue;
        }
        if (!tell(keys[i].c_str(), cls, true, a.Code)) {
            exit = EXIT_REFUSED;
            continue;
        }
        if (!o.Permanent) continue;
        const char *file = "";
        if (const uint32_t rc = ComDF_KeepEntry(Class, parsed.Stanzas[i], &file); rc != 0) {
            const std::string name = std::string(cls) + "." + file;
            kovaSay(stderr, kova::msg::QMV034223E, 8, keys[i].c_str(), cls, name.c_str(), rc);
            if (exit == EXIT_DONE) exit = EXIT_FILES;
        }
    }
    const int region = conversed(r, o.Region, o.NetName, session);
    return region != EXIT_DONE ? region : exit;
}

int drop(const Options &o, int32_t Class, const char *given) {
    const char *cls = RegDC_ClassShortName(uint32_t(Class));
    char key[REGDC_KEY_MAX + 1] = {};
    if (std::strlen(given) > COMDF_KEY_MAX || RegDC_ValidKey(Class, 0, 1, given, key) != 0) {
        kovaSay(stderr, kova::msg::QMV034227E, 9, kovaShown(given).c_str(), cls);
        return EXIT_USAGE;
    }
    if (!regionNames(o.Region)) return EXIT_REGION;
    const std::vector<std::string> requests = {ComDF_Request(COMDF_REQUEST_UNINSTALL, Class, key, {})};
    std::vector<ComDF_Answer> answers;
    ComDF_Session session;
    const ComDF_Result r = ComDF_Converse(o.Region, o.NetName, requests, &answers, &session);
    int exit = EXIT_DONE;
    if (!answers[0].Answered) {
        kovaSay(stderr, kova::msg::QMV034222E, 10, key, cls);
        exit = EXIT_REFUSED;
    } else if (!tell(key, cls, false, answers[0].Code) &&
               !(o.Permanent && storeCode(answers[0].Code) == (REGDC_WENTRY_NOTFOUND & 0x7FFFFFu))) {
        exit = EXIT_REFUSED;
    } else if (o.Permanent) {
        // A definition not installed may still stand in the files.
        const char *file = "";
        if (const uint32_t rc = ComDF_DropEntry(Class, key, &file); rc != 0) {
            const std::string name = std::string(cls) + "." + file;
            kovaSay(stderr, kova::msg::QMV034223E, 11, key, cls, name.c_str(), rc);
            exit = EXIT_FILES;
        }
    }
    const int region = conversed(r, o.Region, o.NetName, session);
    return region != EXIT_DONE ? region : exit;
}

int list(const Options &o, int32_t Class) {
    if (!regionNames(o.Region)) return EXIT_REGION;
    if (const uint32_t rc = ComDF_ListKeys(Class, stdout); rc != 0) {
        kovaSay(stderr, kova::msg::QMV034225E, 12, RegDC_ClassShortName(uint32_t(Class)), rc);
        return EXIT_REGION;
    }
    return EXIT_DONE;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return EXIT_DONE;
        }
        if (std::strcmp(a, "-r") == 0 && i + 1 < argc) {
            o.Region = argv[++i];
        } else if (std::strcmp(a, "--netname") == 0 && i + 1 < argc && std::strlen(argv[i + 1]) <= 8) {
            o.NetName = argv[++i];
        } else if (std::strcmp(a, "--permanent") == 0) {
            o.Permanent = true;
        } else if (std::strcmp(a, "--replace") == 0) {
            o.Replace = true;
        } else if (a[0] == '-') {
            kovaSay(stderr, kova::msg::QMV034230E, 13, kovaShown(a).c_str());
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        } else {
            o.Words.push_back(a);
        }
    }
    const size_t n = o.Words.size();
    const char *command = n > 0 ? o.Words[0] : "";
    const int32_t Class = n > 1 ? ComDF_ClassOf(o.Words[1]) : -1;
    const bool fits = (std::strcmp(command, "install") == 0 && n == 3) ||
                      (std::strcmp(command, "delete") == 0 && n == 3) ||
                      (std::strcmp(command, "list") == 0 && n == 2);
    if (n > 0 && std::strcmp(command, "install") != 0 && std::strcmp(command, "delete") != 0 &&
        std::strcmp(command, "list") != 0) {
        kovaSay(stderr, kova::msg::QMV034228E, 14, kovaShown(command).c_str());
        return EXIT_USAGE;
    }
    if (n > 1 && Class < 0) {
        std::string classes;
        for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c)
            classes += (c == 0 ? "" : ", ") + std::string(RegDC_ClassShortName(uint32_t(c)));
        kovaSay(stderr, kova::msg::QMV034229E, 15, kovaShown(o.Words[1]).c_str(), classes.c_str());
        return EXIT_USAGE;
    }
    if (!fits || Class < 0 || o.Region == nullptr || o.Region[0] == '\0') {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    if (std::strcmp(command, "install") == 0) return install(o, Class, o.Words[2]);
    if (std::strcmp(command, "delete") == 0) return drop(o, Class, o.Words[2]);
    return list(o, Class);
}
