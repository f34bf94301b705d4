// Maps on a real emulator: the sample map set ENQUIRY (compiled by the build from samples/maps) defined as
// a program of type map and loaded by the storage manager; SEND MAP's stream built from it and shown on
// s3270, the operator's typing unpacked into the symbolic map, and the refusals of map location.
#include "reg/te/regte.h"
#include "sto/re/test/store_load.h"
#include "ter/bm/src/terbm_options.h"
#include "ter/bm/terbm_map.h"
#include "ter/bm/test/terbm_emulator.h"
#include "ter/bm/test/terbm_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace terbm_mapscreen_test {

using namespace terbmtest;

// The symbolic map of ENQUIRY's M1 as the staged header lays it out (the build checks that it compiles).
#pragma pack(push, 1)
struct M1Map {
    char Prefix[12];
    int16_t NAMEL;
    char NAMEA;
    char NAMEC;
    char NAME[10];
    int16_t AMTL;
    char AMTA;
    char AMTC;
    char AMT[6];
};
#pragma pack(pop)
static_assert(sizeof(M1Map) == 36);

class MapScreens : public dctest::StoreTest {
  protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        TCA *tca = TasTA_TheTCA;
        tca->TaskNumber = 7;
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(108, nullptr, 14, &eib), QMV_OK);
        tca->Task.TCA_EIB = eib;
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(eib) + 8);
        const char *stage = std::getenv("KOVAPATH");
        ASSERT_NE(stage, nullptr);
        ASSERT_EQ(loadtest::installProgram("ENQUIRY", loadtest::MAP, std::string(stage) + "/samples/maps/ENQUIRY"),
                  QMV_OK);
        RegTE_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        std::strcpy(e.NetName, "NETT001");
        e.NumLines = 24;
        e.NumColumns = 80;
        e.ExtDS = 1;
        e.Foreground = 1;
        ASSERT_EQ(RegTE_InsertRun("T001", &e), QMV_OK);
        ASSERT_EQ(RegTE_UseRun("T001", &use_), QMV_OK);
        entry_ = reinterpret_cast<RegTE_IEntry *>(use_->IEntry.get());
        if (!entry_->TIOA) {
            ASSERT_EQ(TerBM_Init("T001", entry_), QMV_OK);
        }
        tioa_ = static_cast<TerBM_TIOA *>(entry_->TIOA.get());
        tioa_->Owner = 7;
        tca->Task.PrinFacility = use_;
        ASSERT_TRUE(codes_.open());
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            StoRE_CollectGarbage();
            TasTA_TheTCA->Task.PrinFacility = nullptr;
        }
        if (use_ != nullptr) RegTE_EndUseRun(use_);
        StoreTest::TearDown();
    }
    std::string abend() {
        char code[6] = {};
        SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
        return code;
    }
    std::string toEBCDIC(const std::string &ascii) {
        std::string copy = ascii;
        uint8_t *p = reinterpret_cast<uint8_t *>(copy.data()), *in = p;
        uint16_t n = uint16_t(copy.size());
        if (TerBM_Translate(&p, &n, 1, 1, 0, heapAlloc, heapFree, iconvConvert, codes_.toHost, 1, nullptr) !=
            QMV_OK)
            return "";
        std::string out = bytes(p, n);
        if (p != in) std::free(p);
        return out;
    }
    std::string fromEBCDIC(const std::string &host) {
        std::string copy = host;
        uint8_t *p = reinterpret_cast<uint8_t *>(copy.data()), *in = p;
        uint16_t n = uint16_t(copy.size());
        if (TerBM_Translate(&p, &n, 0, 0, 1, heapAlloc, heapFree, iconvConvert, codes_.fromHost, 1, nullptr) !=
            QMV_OK)
            return "";
        std::string out = bytes(p, n);
        if (p != in) std::free(p);
        return out;
    }
    // SEND MAP M1 MAPSET(ENQUIRY) ERASE FREEKB CURSOR from map, as the output command builds it.
    uint32_t sendMap(const M1Map *from, int32_t operation = TERBM_OPERATION_SEND_ALL, bool erase = true) {
        TerBM_MapSet *set = nullptr;
        TerBM_Map *map = nullptr;
        uint32_t span = 0;
        uint32_t rc = TerBM_BuildMap("ENQUIRY", "m1", 1, entry_->NumColumns, entry_->NumLines, &set, &map, &span);
        if (rc != QMV_OK) return rc;
        map_ = map;
        auto opts = std::make_unique<PincaOptions>();
        opts->OpMask = 1u << terbm_opt::MAP | (erase ? 1u << terbm_opt::ERASE : 0) | 1u << terbm_opt::FREEKB;
        TerBM_Control control{};
        TerBM_OptionsToControl(opts.get(), &control);
        if ((rc = TerBM_ControlString(tioa_, opts.get(), &control, 80, 1920)) != QMV_OK) return rc;
        return TerBM_CreateDatastream(tioa_, "T001", entry_, set, map, operation, opts.get(), &control, 2, 80, span,
                                      reinterpret_cast<const uint8_t *>(from));
    }
    // The emulator's ENTER record taken as RECEIVE MAP takes it: AID and cursor, then the fields into map.
    uint32_t receiveMap(const std::string &record, M1Map *into) {
        std::string ascii = fromEBCDIC(record);
        uint8_t *p = reinterpret_cast<uint8_t *>(ascii.data());
        uint16_t n = uint16_t(ascii.size());
        const uint32_t aid = TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task);
        if (aid != QMV_OK) return aid;
        return TerBM_UnpackDatastream(entry_, p, n, map_, TERBM_OPERATION_READ, reinterpret_cast<uint8_t *>(into));
    }

    RegDC_UseControl_t *use_ = nullptr;
    RegTE_IEntry *entry_ = nullptr;
    TerBM_TIOA *tioa_ = nullptr;
    TerBM_Map *map_ = nullptr;
    Converters codes_;
};

std::string sba(uint16_t at) {
    uint8_t a[2];
    TerBM_StoreAddress(at, a);
    return std::string("\x11", 1) + char(a[0]) + char(a[1]);
}
std::string sfe(uint8_t attribute, const std::string &pairs = "") {
    return std::string("\x10", 1) + char(1 + pairs.size() / 2) + pairs + std::string("\xC0", 1) +
           char(TerBM_BinaryToGraphic[attribute]);
}

TEST_F(MapScreens, SendMapShowsTheMapAndTheTypedFieldsComeBackIntoTheSymbolicMap) {
    M1Map out{};
    out.NAMEL = -1; // the cursor goes to NAME
    std::memcpy(out.NAME, "AB", 2);
    ASSERT_EQ(sendMap(&out), QMV_OK);
    // Erase/Write with FREEKB, the cursor's default at 0, then each field: SBA, SFE (the map carries
    // colour, the terminal has extended attributes), the data; NAME blue with the cursor after its order.
    const std::string expected =
        "52" + sba(0) + "\x13" + sba(29) + sfe(0x38) + "CUSTOMER ENQUIRY" + sba(160) + sfe(0x30) + "Name:" +
        sba(169) + sfe(0x00, std::string("\x42" "1", 2)) + "\x13" + "AB" + sba(180) + sfe(0x30) + sba(240) +
        sfe(0x30) + "Amount:" + sba(249) + sfe(0x10) + sba(256) + sfe(0x30);
    EXPECT_EQ(data(tioa_), expected);
    EXPECT_EQ(entry_->LastMapLine, 1);
    EXPECT_EQ(entry_->LastMapWidth, 80);

    Emulator screen;
    screen.connect();
    ASSERT_TRUE(screen.show(data(tioa_)));
    EXPECT_EQ(screen.waitLine(0, "CUSTOMER ENQUIRY", 30).substr(30, 16), "CUSTOMER ENQUIRY");
    EXPECT_EQ(screen.waitLine(2, "AB", 10).substr(0, 12), " Name:    AB");
    EXPECT_TRUE(screen.waitCursor("2 10"));

    // The operator types over NAME, tabs to AMT and presses ENTER.
    ASSERT_TRUE(screen.run("String(\"xyz\")"));
    ASSERT_TRUE(screen.run("Tab()"));
    ASSERT_TRUE(screen.run("String(\"42\")"));
    M1Map in{};
    ASSERT_EQ(receiveMap(screen.press("Enter()"), &in), QMV_OK);
    EXPECT_EQ(uint8_t(in.Prefix[0]) | uint8_t(in.Prefix[1]) << 8, int(sizeof in));
    EXPECT_EQ(in.NAMEL, 3);
    EXPECT_EQ(in.NAMEA, 0);
    EXPECT_EQ(std::string(in.NAME, 10), "xyz       ");
    EXPECT_EQ(in.AMTL, 2);
    EXPECT_EQ(std::string(in.AMT, 6), "000042"); // numeric: right-justified, zero fill
    EXPECT_EQ(TasTA_TheTCA->Task.EIBPtr->EIBAID, '\'');

    // The fields that came back modified are this terminal's (its copy of the map, not the shared image):
    // a SEND of the modified fields without ERASE sends those two alone.
    tioa_->DataLength = 0;
    M1Map again{};
    std::memcpy(again.NAME, "xyz", 3);
    ASSERT_EQ(sendMap(&again, TERBM_OPERATION_SEND_MODIFIED, false), QMV_OK);
    const std::string modified = data(tioa_);
    EXPECT_NE(modified.find(sba(169)), std::string::npos);
    EXPECT_EQ(modified.find("CUSTOMER"), std::string::npos) << "only the modified fields";

    // NAME cleared with ERASE EOF: length 0, flag 0x80.
    tioa_->DataLength = 0;
    ASSERT_EQ(sendMap(&out), QMV_OK);
    ASSERT_TRUE(screen.show(data(tioa_)));
    ASSERT_TRUE(screen.waitCursor("2 10"));
    ASSERT_TRUE(screen.run("EraseEOF()"));
    M1Map cleared{};
    ASSERT_EQ(receiveMap(screen.press("Enter()"), &cleared), QMV_OK);
    EXPECT_EQ(cleared.NAMEL, 0);
    EXPECT_EQ(uint8_t(cleared.NAMEA), 0x80);
    EXPECT_EQ(cleared.AMTL, 0);
}

TEST_F(MapScreens, MapLocationRefusesWhatDoesNotFitOrDoesNotExist) {
    TerBM_MapSet *set = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    // A map as wide as the terminal fits; a 40-column terminal is too narrow for it.
    EXPECT_EQ(TerBM_BuildMap("ENQUIRY", "M1", 1, 80, 24, &set, &map, &span), QMV_OK);
    EXPECT_GT(span, sizeof(TerBM_Map));
    EXPECT_EQ(TerBM_BuildMap("ENQUIRY", "M1", 1, 40, 24, &set, &map, &span), TERBM_EADDRESS_RANGE);
    EXPECT_EQ(TerBM_BuildMap("ENQUIRY", "M1", 0, 79, 24, &set, &map, &span), TERBM_EADDRESS_RANGE);
    EXPECT_EQ(map, nullptr);
    TerBM_Field *first = nullptr;
    EXPECT_EQ(TerBM_GetMapInfo("ENQUIRY", "M1", &first), QMV_OK);
    EXPECT_NE(first, nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(TerBM_BuildMap("NOSUCH", "M1", 1, 80, 24, &set, &map, &span), QMV_ABEND);
    EXPECT_EQ(abend(), "APCT");
    EXPECT_EQ(TerBM_BuildMap("ENQUIRY", "m9", 1, 80, 24, &set, &map, &span), QMV_ABEND);
    EXPECT_EQ(abend(), "ABM0");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("QMV062006E"), std::string::npos) << console;
    EXPECT_NE(console.find("Map m9 is not in map set ENQUIRY"), std::string::npos) << console;

    // A damaged image behind the definition: refused at load, ABMM.
    const std::string path = region_.regionDir() + "/BROKEN";
    {
        std::string image = kovatest::readFile(std::string(std::getenv("KOVAPATH")) + "/samples/maps/ENQUIRY");
        image.resize(image.size() / 2);
        std::ofstream(path, std::ios::binary) << image;
    }
    ASSERT_EQ(loadtest::installProgram("BROKEN", loadtest::MAP, path), QMV_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TerBM_BuildMap("BROKEN", "M1", 1, 80, 24, &set, &map, &span), QMV_ABEND);
    EXPECT_EQ(abend(), "ABMM");
    testing::internal::GetCapturedStderr();
}

} // namespace terbm_mapscreen_test
