// RETRIEVE in real region storage, on the task's own element and on further due starts of its terminal and
// transaction: an item that does not hold what its element says is not copied from, the found start is
// read and deleted, and nothing more gives ENDDATA.
#include "kon/ti/test/conti_queue_fixture.h"

#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <string>

namespace {

class Retrieve : public ElementQueue {
  protected:
    void SetUp() override {
        ElementQueue::SetUp();
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        // The data are read into task storage.
        ASSERT_NE(TasTA_TheTCA, nullptr);
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        task().ConTI_StartElement = nullptr;
        task().ConTI_StartType = 0;
        std::memset(task().FacilityId, 0, sizeof task().FacilityId);
        std::memcpy(task().TranId, "TIT1", 5);
    }
    void TearDown() override {
        task().ConTI_StartElement = nullptr;
        task().ConTI_StartType = 0;
        std::memset(task().FacilityId, 0, sizeof task().FacilityId);
        if (TasTA_TheTCA != nullptr) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        ElementQueue::TearDown();
    }
    static TCA_Task &task() { return TasTA_MyTCA()->Task; }
    // A START of TIT1 on terminal TRM1 whose queue's item 2 holds data (item length: its header and data).
    ConTI_ICE *startWith(int32_t expiry, const std::string &data, uint16_t dataLength) {
        ConTI_ICE *ice = create(expiry);
        std::memcpy(ice->Transid, "TIT1", 5);
        std::memcpy(ice->Terminal, "TRM1", 5);
        ice->DataFlags = CONTI_DATA_FROM;
        ice->DataLength = dataLength;
        uint16_t item = 0;
        EXPECT_EQ(DamTS_LocalWrite(ice->ReqId, ice, sizeof *ice, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DO, 0,
                                   KOVA_COMP_IC, &item),
                  QMV_OK);
        const std::string record = std::string(16, ' ') + data;
        EXPECT_EQ(DamTS_LocalWrite(ice->ReqId, record.data(), uint16_t(record.size()), DAMTS_STORAGE_MAIN,
                                   DAMTS_CREATE_DONT, 0, KOVA_COMP_IC, &item),
                  QMV_OK);
        return ice;
    }
    // RETRIEVE INTO(into) LENGTH(*length): EIBRESP.
    uint32_t retrieve(char *into, int16_t *length) {
        PincaOptions o{};
        o.OpMask = 1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH;
        o.Values.INTO.Ptr = into;
        o.Values.LENGTH_2.Ptr = length;
        eib().EIBRESP = 0;
        ConTI_Retrieve(&o);
        return eib().EIBRESP;
    }
};

} // namespace

TEST_F(Retrieve, AnItemShorterThanItsElementSaysIsNotCopiedFromAndItsQueueGoes) {
    ConTI_ICE *own = startWith(10, "twenty bytes of data", 25);
    own->Status = CONTI_ICESTATUS_STARTED;
    task().ConTI_StartElement = own;
    task().ConTI_StartType = CONTI_STARTTYPE_START_DATA;
    char into[41] = {};
    int16_t length = 40;
    EXPECT_EQ(retrieve(into, &length), 22u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(into[0], '\0');
    EXPECT_EQ(DamTS_LocalDelete(own->ReqId, 0), DAMTS_QUEUE_NOT_FOUND);
    EXPECT_EQ(own->Status, CONTI_ICESTATUS_RETRIEVED);
    EXPECT_EQ(own->Unhashed, 1u) << "kept until the task ends, out of the reqid hash";
}

TEST_F(Retrieve, FurtherDueStartsOfTheTerminalAreReadInTurnAndThenThereIsNoMore) {
    ConTI_ICE *own = startWith(10, "first", 5);
    ConTI_ICE *second = startWith(20, "second", 6);
    ConTI_ExpirableICE(second);
    own->Status = CONTI_ICESTATUS_STARTED;
    task().ConTI_StartElement = own;
    task().ConTI_StartType = CONTI_STARTTYPE_START_DATA;
    std::memcpy(task().FacilityId, "TRM1", 5);
    char into[41] = {};
    int16_t length = 40;
    EXPECT_EQ(retrieve(into, &length), 0u);
    EXPECT_EQ(std::string(into, size_t(length)), "first");
    length = 40;
    EXPECT_EQ(retrieve(into, &length), 0u);
    EXPECT_EQ(std::string(into, size_t(length)), "second");
    EXPECT_EQ(ConTI_GetICE(second->ReqId), nullptr) << "a found unprotected start goes at once";
    EXPECT_EQ(a_->NextStartICE.get(), nullptr);
    length = 40;
    EXPECT_EQ(retrieve(into, &length), 29u) << "ENDDATA";
    // Not started by interval control: nothing to retrieve.
    task().ConTI_StartType = 0;
    EXPECT_EQ(retrieve(into, &length), 29u);
}
