// Java home and class path options. The runtime directory comes from JAVA_HOME alone: no registry key is
// read for it on this platform, and a path is its own short form. The Java home is made once per process;
// the class path options read the environment on every call.
#include "sup/os/supos_java.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The archives of the runtime, in the order the options list them: all but one in D/jre/lib, the
// development archive in D/lib. sunrsasign.jar is the runtime maker's cryptography provider.
struct Archive {
    bool underJre;
    const char *name;
};
constexpr Archive ARCHIVES[] = {
    {true, "rt.jar"},     {false, "tools.jar"}, {true, "i18n.jar"},     {true, "sunrsasign.jar"},
    {true, "jsse.jar"},   {true, "jce.jar"},    {true, "charsets.jar"}, {true, "resources.jar"},
    {true, "plugin.jar"}, {true, "deploy.jar"},
};
static_assert(sizeof ARCHIVES / sizeof ARCHIVES[0] == 10);

std::string_view environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The Java home string for runtime directory dir.
void buildJavaHome(std::string_view dir, char *out) {
    std::snprintf(out, SUPOS_JAVA_HOME_SIZE, "JAVA_HOME=");
    if (dir.size() > SUPOS_JAVA_DIR_MAX) {
        SupER_ServiceLog("JAVA_HOME is longer than %d characters and is not used", SUPOS_JAVA_DIR_MAX);
        return;
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    // A runtime's own "jre" directory stands for the installation above it.
    if (dir.size() > 4 && dir.ends_with("/jre")) dir.remove_suffix(4);
    std::snprintf(out, SUPOS_JAVA_HOME_SIZE, "JAVA_HOME=%.*s", static_cast<int>(dir.size()), dir.data());
}

// The archives under dir, separated by SUPOS_JAVA_PATH_SEP.
std::string archiveList(std::string_view dir) {
    std::string list;
    for (const Archive &a : ARCHIVES) {
        if (!list.empty()) list += SUPOS_JAVA_PATH_SEP;
        list.append(dir).append(a.underJre ? "/jre/lib/" : "/lib/").append(a.name);
    }
    return list;
}

// text in storage from malloc, or NULL (said on the service log) when there is none.
char *mallocCopy(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        SupER_ServiceLog("No storage for a Java option of %zu bytes", text.size() + 1);
        return nullptr;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The application class path option; its trace records carry this name.
char *SupOS_GetJavaRunTimeClassPath(const char *extraPath) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", extraPath != nullptr ? extraPath : "(null)");
    std::string option = "-Djava.class.path=" + archiveList(environment("JAVA_HOME"));
    for (std::string_view more : {environment("CLASSPATH"), std::string_view(extraPath ? extraPath : "")}) {
        if (more.empty()) continue;
        option += SUPOS_JAVA_PATH_SEP;
        option.append(more);
    }
    char *result = mallocCopy(option);
    INFTR_EXIT_VOID();
    return result;
}

} // namespace

KOVA_EXPORT const char *SupOS_GetJavaHome(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    // Made under the guard of a local static, so threads that ask first all see the whole text.
    static const struct Home {
        char text[SUPOS_JAVA_HOME_SIZE];
        Home() { buildJavaHome(environment("JAVA_HOME"), text); }
    } home;
    INFTR_EXIT_VOID();
    return home.text;
}

KOVA_EXPORT char *SupOS_GetJavaXbootClassPath(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    char *result = mallocCopy("-Xbootclasspath:" + archiveList(environment("JAVA_HOME")));
    INFTR_EXIT_VOID();
    return result;
}

KOVA_EXPORT char *SupOS_GetJavaApplicationClassPath(const char *extraPath) {
    return SupOS_GetJavaRunTimeClassPath(extraPath);
}
