// The line window under the command area: the statement and function code before and after a command, the
// response after it, and the abend code on the abend screens.
#include "tas/ed/tased_screens.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/terbm_window.h"

#include <string>

using namespace tased_ids;

namespace {

const uint8_t kP[7] = {0x20, 0, 0, 0, 0, 0, 1}, kP0[7] = {0x20, 0, 0, 0, 0, 0, 0},
              kHidden[7] = {0x2C, 0, 0, 0, 0, 0, 1}, kCode[7] = {0x28, 0, 0, 0, 0, 0, 0},
              kUB[7] = {0x08, 0, 0, 0, 0, 0, 0};

} // namespace

KOVA_EXPORT uint32_t TasED_RefreshLineWindow(TCA_Task *, int32_t mode) {
    TasED_TCA *s = TasED_Session();
    auto *window = TasED_Handle<TerBM_Map>(s->LineWindow[0]);
    auto put = [&](int field, const uint8_t *attributes, const std::string &text) {
        const uint32_t rc =
            TerBM_WriteField(window, TasED_Handle<TerBM_Field>(s->LineWindow[field]), attributes,
                             uint16_t(text.size()), reinterpret_cast<const uint8_t *>(text.data()));
        return rc == QMV_OK || rc == TERBM_WDATA_TRUNCATED;
    };
    const auto *eib = reinterpret_cast<const EIB *>(s->EIBImage);
    bool ok = true;
    if (mode == 0) {
        char code[6] = {};
        SupER_AbToStr(code, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
        ok = put(1, kHidden, "") && put(2, kHidden, "") && put(3, kHidden, "") && put(6, kHidden, "") &&
             put(4, kP, TasED_Text(s, TEXT_ABEND)) && put(5, kCode, code);
    } else {
        char statement[161] = "", fn[161] = "";
        const int16_t id = int16_t(s->StatementId);
        TasED_TranslateValue(s, &id, 2, 5, TASED_FTYPE_BINARY, statement);
        TasED_TranslateValue(s, eib->EIBFN, 2, 14, TASED_FTYPE_CHAR | TASED_FTYPE_HEX, fn);
        ok = put(1, kP, TasED_Text(s, TEXT_LINE)) && put(2, kP0, statement) &&
             put(3, kP0, "EIBFN=" + std::string(fn));
        if (ok && mode == 2) {
            int32_t code = int32_t(eib->EIBRESP);
            char name[13] = "";
            if (code >= 0) TasED_GetResp(&code, name);
            char resp[161] = "";
            TasED_TranslateValue(
                s, &eib->EIBRESP, 4, 12,
                uint8_t(TASED_FTYPE_BINARY | ((s->Flags & TASED_FLAG_HEX) ? TASED_FTYPE_HEX : 0)), resp);
            ok = put(4, kP, TasED_Text(s, TEXT_RESPONSE)) && put(5, kUB, name[0] != '\0' ? name : " ") &&
                 put(6, kP0, "EIBRESP=" + std::string(resp));
        } else if (ok) {
            ok = put(4, kHidden, "") && put(5, kHidden, "") && put(6, kHidden, "");
        }
    }
    return ok ? QMV_OK : TasED_RefreshFailed(1);
}
