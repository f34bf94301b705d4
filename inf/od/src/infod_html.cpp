// Help as an HTML page in the region's browser: the page of a transaction id, its address under the help
// directory, and the browser started and waited for.
#include "inf/od/infod.h"
#include "inf/od/src/infod_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "sup/os/supos_locale.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_names.h"
#include "reg/dc/regdc_rca.h"
#include "reg/re/regre.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t COMPONENT = 20;
// The transaction ids that have a page; the page file is the id and "HLP.HTM".
const char *const kPages[13] = {"CALF", "CDCN", "CADB", "CEBR", "CECI", "CEDF", "CEMT",
                                "CESF", "CESN", "CGWY", "CRTE", "CSTD", "CLGV"};
constexpr size_t LOCALE_MAX = 32;

// A directory with its "/" at the end.
std::string asDirectory(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

} // namespace

std::string InfOD_HelpPageAddress(const char *key, const char *cstHtml, const char *msgDir,
                                  const char *locale) {
    const char *page = nullptr;
    for (const char *tran : kPages)
        if (std::strcmp(tran, key) == 0) page = tran;
    if (page == nullptr) return "";
    std::string dir;
    if (cstHtml != nullptr) {
        dir = asDirectory(cstHtml);
    } else if (msgDir != nullptr && *msgDir != '\0') {
        std::string name(locale != nullptr && *locale != '\0' ? locale : "C");
        name.resize(std::min(name.size(), LOCALE_MAX));
        if (name.compare(0, 5, "En_GB") == 0) name.replace(0, 5, "En_US");
        if (name.compare(0, 5, "en_GB") == 0) name.replace(0, 5, "en_US");
        dir = asDirectory(msgDir) + name + "/csthelp/";
    }
    // An absolute directory brings its own leading "/" after the scheme's.
    std::string address = (dir.empty() || dir[0] != '/' ? "file:///" : "file://") + dir + page + "HLP.HTM";
    // The directory from the environment has no bound of its own.
    if (address.size() > PATH_MAX + 16) return "";
    return address;
}

KOVA_EXPORT uint32_t InfOD_DisplayHtml(const char *Key) {
    SUPER_ASSERT(Key != NULL, COMPONENT, 7, "A57A", SUPER_HALT_TASK, "No help key provided");
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (def == nullptr || def->HTMLBrowser[0] == '\0') return INFOD_EFAIL;
    const std::string address =
        InfOD_HelpPageAddress(Key, std::getenv("KOVA_CST_HTML"), SupPR_GetNames(SUPPR_NAME_INSTALL_MSG),
                              SupOS_SetLocale(LC_CTYPE, nullptr));
    if (address.empty()) return INFOD_EFAIL;
    std::string browser(def->HTMLBrowser, strnlen(def->HTMLBrowser, sizeof def->HTMLBrowser));
    std::string page = address;
    char *argv[] = {browser.data(), page.data(), nullptr};
    SupOS_ExecOptions request{};
    request.Flags = SUPOS_EXEC_STDIN_INHERIT | SUPOS_EXEC_STDOUT_INHERIT | SUPOS_EXEC_STDERR_INHERIT |
                    SUPOS_EXEC_USE_DEFAULTS;
    SupOS_ExecResult started{};
    if (SupOS_Exec(browser.c_str(), argv, &request, &started) != QMV_OK) return INFOD_EFAIL;
    // The asking task waits until the user closes the browser.
    int32_t code = 0;
    return SupOS_Wait(&code, started.ProcessId, started.ProcessHandle) < 0 ? INFOD_EFAIL : QMV_OK;
}
