// A region started from the template with interval control, the recovery log and temporary storage in
// place, for tests of the element queue in real region storage.
#pragma once

#include "kon/ti/src/conti_area.h"
#include "reg/dc/test/regdc_region.h"

#include "com/su/comsu.h"
#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"

#include <gtest/gtest.h>

#include <vector>

class ElementQueue : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        if (HasFatalFailure()) return;
        prepareTemplate({"TSD"}, {});
        if (HasFatalFailure()) return;
        startFromTemplate({});
        if (HasFatalFailure()) return;
        ComSU_InitRegion(); // the counts of queued elements and locks
        ConTI_Startup();
        DamJO_InitRegion(); // temporary storage registers with the recovery log
        DamTS_Initialise(); // the scan and a task's end delete an element's start data
        a_ = ConTI_Area();
    }
    ConTI_ICE *create(int32_t expiry, const char *reqId = nullptr,
                      uint32_t kind = CONTI_STARTKIND_UNPROTECTED) {
        ConTI_ICE *ice = nullptr;
        EXPECT_EQ(ConTI_CreateICE(reqId, kind, expiry, CONTI_ICETYPE_START, &ice), QMV_OK);
        return ice;
    }
    std::vector<ConTI_ICE *> queue() const {
        std::vector<ConTI_ICE *> all;
        for (ConTI_ICE *e = a_->ICQHead; e != nullptr; e = e->Next) {
            EXPECT_EQ(e->Prev ? e->Prev->Next.get() : a_->ICQHead.get(), e);
            all.push_back(e);
        }
        return all;
    }
    ConTI_ControlArea *a_ = nullptr;
};
