// Maps on a real emulator: the sample map set ENQUIRY (compiled by the build from samples/maps) defined as
// a program of type map and loaded by the storage manager; SEND MAP's stream built from it and shown on
// s3270, the operator's typing unpacked into the symbolic map, and the refusals of map location.
#include "reg/te/regte.h"
#include "sto/re/test/store_load.h"
#include "ter/bm/src/terbm_options.h"
#include "ter/bm/terbm_map.h"
#include "ter/bm/terbm_mapc.h"
#include "ter/bm/terbm_window.h"
#include "inf/du/test/dumpfile.h"
#include "ter/bm/test/terbm_emulator.h"
#include "ter/bm/test/terbm_orders.h"
#include "ter/bm/test/terbm_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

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
        ASSERT_EQ(
            loadtest::installProgram("ENQUIRY", loadtest::MAP, std::string(stage) + "/samples/maps/ENQUIRY"),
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
        ASSERT_TRUE(codes_.ok());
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
        if (TerBM_Translate(&p, &n, 0, 0, 1, heapAlloc, heapFree, iconvConvert, codes_.fromHost, 1,
                            nullptr) != QMV_OK)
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
        uint32_t rc =
            TerBM_BuildMap("ENQUIRY", "m1", 1, entry_->NumColumns, entry_->NumLines, &set, &map, &span);
        if (rc != QMV_OK) return rc;
        map_ = map;
        auto opts = std::make_unique<PincaOptions>();
        opts->OpMask = 1u << terbm_opt::MAP | (erase ? 1u << terbm_opt::ERASE : 0) | 1u << terbm_opt::FREEKB;
        TerBM_Control control{};
        TerBM_OptionsToControl(opts.get(), &control);
        if ((rc = TerBM_ControlString(tioa_, opts.get(), &control, 80, 1920)) != QMV_OK) return rc;
        return TerBM_CreateDatastream(tioa_, "T001", entry_, set, map, operation, opts.get(), &control, 2, 80,
                                      span, reinterpret_cast<const uint8_t *>(from));
    }
    // The emulator's ENTER record taken as RECEIVE MAP takes it: AID and cursor, then the fields into map.
    uint32_t receiveMap(const std::string &record, M1Map *into) {
        std::string ascii = fromEBCDIC(record);
        uint8_t *p = reinterpret_cast<uint8_t *>(ascii.data());
        uint16_t n = uint16_t(ascii.size());
        const uint32_t aid = TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task);
        if (aid != QMV_OK) return aid;
        return TerBM_UnpackDatastream(entry_, p, n, map_, TERBM_OPERATION_READ,
                                      reinterpret_cast<uint8_t *>(into));
    }

    // Compiles source and defines the image as map set name: the definition's insert code, QMV_CONDITION
    // when the source is refused.
    uint32_t installMapSet(const char *name, const std::string &source, uint32_t enable = loadtest::ENABLED) {
        std::string image;
        TerBM_MapFault fault{};
        if (!TerBM_CompileMapSet(source.data(), source.size(), "t.map", &image, nullptr, &fault)) {
            ADD_FAILURE() << fault.Text;
            return QMV_CONDITION;
        }
        const std::string path = region_.regionDir() + "/" + name;
        std::ofstream(path, std::ios::binary) << image;
        return loadtest::installProgram(name, loadtest::MAP, path, enable);
    }

    RegDC_UseControl_t *use_ = nullptr;
    RegTE_IEntry *entry_ = nullptr;
    TerBM_TIOA *tioa_ = nullptr;
    TerBM_Map *map_ = nullptr;
    Converters codes_;
};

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
    const std::string expected = "52" + sba(0) + "\x13" + sba(29) + sfe(0x38) + "CUSTOMER ENQUIRY" +
                                 sba(160) + sfe(0x30) + "Name:" + sba(169) +
                                 sfe(0x00, std::string("\x42"
                                                       "1",
                                                       2)) +
                                 "\x13" + "AB" + sba(180) + sfe(0x30) + sba(240) + sfe(0x30) +
                                 "Amount:" + sba(249) + sfe(0x10) + sba(256) + sfe(0x30);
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

// The output operations' choices, each against its bytes: what DATAONLY sends and leaves out, the default
// extended attribute (0xFF), a terminal without extended attributes, and the erasure of a map's area.
TEST_F(MapScreens, EachOperationSendsWhatItsFieldsAsk) {
    TerBM_MapSet *set = nullptr;
    TerBM_Map *m1 = nullptr, *msg = nullptr;
    uint32_t span = 0, msgSpan = 0;
    ASSERT_EQ(TerBM_BuildMap("ENQUIRY", "M1", 1, 80, 24, &set, &m1, &span), QMV_OK);
    ASSERT_EQ(TerBM_BuildMap("ENQUIRY", "MSG", 1, 80, 24, &set, &msg, &msgSpan), QMV_OK);
    auto body = [&](TerBM_Map *map, uint32_t mapSpan, int32_t op, const M1Map *from, int32_t cursorMode) {
        tioa_->DataLength = 0;
        const uint32_t rc =
            TerBM_CreateDatastream(tioa_, "T001", entry_, set, map, op, nullptr, nullptr, cursorMode, 80,
                                   mapSpan, reinterpret_cast<const uint8_t *>(from));
        return rc == QMV_OK ? data(tioa_) : "rc " + std::to_string(rc);
    };
    const std::string blue = std::string("\x42"
                                         "1",
                                         2);
    // DATAONLY without a symbolic map: the cursor's default alone.
    EXPECT_EQ(body(m1, span, TERBM_OPERATION_SEND_DATA_ONLY, nullptr, 1), sba(0) + "\x13");
    // DATAONLY: NAME's data at its data position without an attribute (IC from its attribute's bit);
    // AMT, whose data starts with 0 and gives nothing else, is left out.
    M1Map m{};
    m.NAME[0] = 'Q';
    EXPECT_EQ(body(m1, span, TERBM_OPERATION_SEND_DATA_ONLY, &m, 1),
              sba(0) + "\x13" + sba(170) + "\x13" + "Q");
    // A colour of 0xFF under DATAONLY: the attribute last sent goes again, without a colour pair.
    m.NAMEC = char(0xFF);
    EXPECT_EQ(body(m1, span, TERBM_OPERATION_SEND_DATA_ONLY, &m, 0), sba(169) + sfe(0x00) + "Q");
    // ... and under SEND_ALL the field's default colour.
    EXPECT_NE(body(m1, span, TERBM_OPERATION_SEND_ALL, &m, 0).find(sba(169) + sfe(0x00, blue) + "Q"),
              std::string::npos);
    // An attribute given in the symbolic map replaces the map's (bright, protected here).
    m.NAMEA = char(TerBM_BinaryToGraphic[0x28]);
    EXPECT_NE(body(m1, span, TERBM_OPERATION_SEND_ALL, &m, 0).find(sba(169) + sfe(0x28, blue) + "Q"),
              std::string::npos);
    // MAPONLY ignores the symbolic map.
    EXPECT_NE(
        body(m1, span, TERBM_OPERATION_SEND_MAP_ONLY, &m, 0).find(sba(169) + sfe(0x00, blue) + sba(180)),
        std::string::npos);
    // Without extended attributes on the terminal: SF, never SFE.
    entry_->ExtDS = 0;
    const std::string plain = body(m1, span, TERBM_OPERATION_SEND_ALL, nullptr, 0);
    EXPECT_EQ(plain.find('\x10'), std::string::npos);
    EXPECT_EQ(plain.substr(0, 5), sba(29) + "\x1D" + char(TerBM_BinaryToGraphic[0x38]));
    entry_->ExtDS = 1;
    // The message map stands at the bottom: line 24.
    EXPECT_EQ(body(msg, msgSpan, TERBM_OPERATION_SEND_MAP_ONLY, nullptr, 0).substr(0, 3), sba(23 * 80 + 1));
    // Erasing: the whole-screen map turns the write command into Erase/Write; the full-width last line is
    // filled by RA to address 0.
    ASSERT_EQ(TerBM_WriteTIOA(tioa_, "1B", 2, TERBM_REPLACE), QMV_OK);
    ASSERT_EQ(TerBM_EraseMap(tioa_, m1, 24, 80), QMV_OK);
    EXPECT_EQ(data(tioa_), "5B");
    ASSERT_EQ(TerBM_EraseMap(tioa_, msg, 24, 80), QMV_OK);
    EXPECT_EQ(data(tioa_), "5B" + sba(23 * 80) + "\x14" + sba(0).substr(1) + " ");
    // A map narrower than the screen is blanked line by line.
    msg->Width = 40;
    tioa_->DataLength = 0;
    ASSERT_EQ(TerBM_EraseMap(tioa_, msg, 24, 80), QMV_OK);
    EXPECT_EQ(data(tioa_), sba(23 * 80) + "\x14" + sba(23 * 80 + 40).substr(1) + " ");
    msg->Width = 80;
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
        std::string image =
            kovatest::readFile(std::string(std::getenv("KOVAPATH")) + "/samples/maps/ENQUIRY");
        image.resize(image.size() / 2);
        std::ofstream(path, std::ios::binary) << image;
    }
    ASSERT_EQ(loadtest::installProgram("BROKEN", loadtest::MAP, path), QMV_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TerBM_BuildMap("BROKEN", "M1", 1, 80, 24, &set, &map, &span), QMV_ABEND);
    EXPECT_EQ(abend(), "ABMM");
    testing::internal::GetCapturedStderr();
}

// With the region's screen-size variants on, the principal terminal's width picks the map set: 40 columns
// "L", 80 "M", others none, the plain name tried after the variant. A variant that is disabled gives way to
// the plain name, and when that is missing too the abend is the plain name's: not found.
TEST_F(MapScreens, TheTerminalsWidthPicksTheMapSetsVariantBeforeThePlainName) {
    const auto install = [&](const char *name, const char *text, uint32_t enable = loadtest::ENABLED) {
        return installMapSet(name,
                             std::string("mapset ") + name + "\nmap V size=1,20\n" +
                                 "  field at=1,2 length=8 attr=askip initial=\"" + text + "\"\n",
                             enable);
    };
    ASSERT_EQ(install("VAR", "PLAIN"), QMV_OK);
    ASSERT_EQ(install("VARL", "FORTY"), QMV_OK);
    ASSERT_EQ(install("VARM", "EIGHTY"), QMV_OK);
    ASSERT_EQ(install("OFFM", "DISABLED", loadtest::DISABLED), QMV_OK);
    // The region definition as region start leaves it (this fixture's region has none).
    ASSERT_FALSE(ConCO_RCAptr->Perm.RegionRecord);
    void *record = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegRE_IEntry), nullptr, 62, &record), QMV_OK);
    std::memset(record, 0, sizeof(RegRE_IEntry));
    RegRE_IEntry *def = static_cast<RegRE_IEntry *>(record);
    ConCO_RCAptr->Perm.RegionRecord = def;
    const uint16_t columns = entry_->NumColumns;
    const auto shown = [&](uint16_t width) {
        entry_->NumColumns = width;
        TerBM_MapSet *set = nullptr;
        TerBM_Map *map = nullptr;
        uint32_t span = 0;
        // Another terminal's size is given: the variant still follows the principal one.
        if (TerBM_BuildMap("VAR", "v", 1, 132, 27, &set, &map, &span) != QMV_OK) return std::string("failed");
        return std::string(reinterpret_cast<const char *>(map->FirstField->InitialData.get()),
                           map->FirstField->DataLength);
    };
    def->SufficesSupported = 1;
    EXPECT_EQ(shown(40), "FORTY");
    EXPECT_EQ(shown(80), "EIGHTY");
    EXPECT_EQ(shown(132), "PLAIN");
    def->SufficesSupported = 0;
    EXPECT_EQ(shown(80), "PLAIN");
    EXPECT_EQ(shown(40), "PLAIN");

    def->SufficesSupported = 1;
    entry_->NumColumns = 80;
    TerBM_MapSet *set = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TerBM_BuildMap("OFF", "V", 1, 80, 24, &set, &map, &span), QMV_ABEND);
    const std::string console = testing::internal::GetCapturedStderr();
    ConCO_RCAptr->Perm.RegionRecord = nullptr;
    EXPECT_EQ(StoRE_RegionDeallocate(record, 0), QMV_OK);
    entry_->NumColumns = columns;
    EXPECT_EQ(abend(), "APCT");
    EXPECT_NE(console.find("QMV062006E"), std::string::npos) << console;
    EXPECT_EQ(console.find("OFFM"), std::string::npos) << "the name as the program gave it: " << console;
    const std::string symptoms = kovatest::readSymptoms(region_.regionDir());
    EXPECT_NE(symptoms.find("Mapset OFF not found"), std::string::npos) << symptoms;
    EXPECT_EQ(symptoms.find("has been disabled"), std::string::npos) << symptoms;
}

// SEND MAP and RECEIVE MAP as the command handlers take them: the options record of the command.
struct MapCommand {
    std::unique_ptr<PincaOptions> o = std::make_unique<PincaOptions>();
    MapCommand(uint32_t function, const char *map, const char *set) {
        o->Function = function;
        o->OpMask = 1u << terbm_opt::MAP | 1u << 16;
        std::memset(o->Values.MAP.Str, ' ', 8);
        std::memset(o->Values.MAPSET.Str, ' ', 8);
        std::memcpy(o->Values.MAP.Str, map, std::strlen(map));
        std::memcpy(o->Values.MAPSET.Str, set, std::strlen(set));
    }
    MapCommand &with(uint32_t bit) {
        o->OpMask |= 1u << bit;
        return *this;
    }
    MapCommand &from(const void *p) {
        o->Values.FROM.Ptr = const_cast<void *>(p);
        return with(terbm_opt::FROM);
    }
    MapCommand &length(int16_t n) {
        o->Values.LENGTH.Half = n;
        return with(terbm_opt::LENGTH);
    }
    MapCommand &into(void *p) {
        o->Values.INTO.Ptr = p;
        return with(8);
    }
};
enum : uint32_t { FN_RECEIVE_MAP = 68, FN_SEND_MAP = 76, DATAONLY = 17 };

// A symbolic map's room in the region pool, each byte fill; null when the pool has none.
void *inRegionPool(uint8_t fill) {
    void *pool = nullptr;
    if (StoRE_RegionAllocate(sizeof(M1Map), nullptr, 62, &pool) != QMV_OK) return nullptr;
    std::memset(pool, fill, sizeof(M1Map));
    return pool;
}

// SEND MAP's operations and checks: DATAONLY sends the program's data without the map's own text and with a
// map-only length is INVREQ; a symbolic map in the region pool abends ASRA; a printer takes the map's line
// width into the WCC unless a keyboard or print option asks for the terminal's own.
TEST_F(MapScreens, SendMapTakesDataOnlyThePrintersLineWidthAndNoSymbolicMapInTheRegionPool) {
    auto out = std::make_unique<M1Map>();
    std::memset(out.get(), 0, sizeof *out);
    out->NAMEL = -1;
    std::memcpy(out->NAME, "AB", 2);
    auto send = [&](MapCommand &c) {
        tioa_->DataLength = 0;
        const uint32_t rc = TerBM_ECSend(c.o.get());
        return rc;
    };
    MapCommand all(FN_SEND_MAP, "M1", "ENQUIRY");
    ASSERT_EQ(send(all.from(out.get())), QMV_OK) << abend();
    EXPECT_NE(data(tioa_).find("CUSTOMER ENQUIRY"), std::string::npos);
    EXPECT_NE(data(tioa_).find("AB"), std::string::npos);
    MapCommand dataOnly(FN_SEND_MAP, "M1", "ENQUIRY");
    ASSERT_EQ(send(dataOnly.from(out.get()).with(DATAONLY)), QMV_OK) << abend();
    EXPECT_EQ(data(tioa_).find("CUSTOMER ENQUIRY"), std::string::npos) << data(tioa_);
    EXPECT_NE(data(tioa_).find("AB"), std::string::npos) << data(tioa_);
    MapCommand noData(FN_SEND_MAP, "M1", "ENQUIRY");
    EXPECT_EQ(send(noData.from(out.get()).with(DATAONLY).length(12)), QMV_CONDITION);
    EXPECT_EQ(TasTA_TheTCA->Task.EIBPtr->EIBRESP, 16u);

    void *pool = inRegionPool(0);
    ASSERT_NE(pool, nullptr);
    MapCommand inPool(FN_SEND_MAP, "M1", "ENQUIRY");
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(inPool.from(pool)), QMV_ABEND);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(abend(), "ASRA");
    EXPECT_NE(console.find("QMV062028E"), std::string::npos) << console;
    EXPECT_EQ(tioa_->DataLength, 0);

    // A printer map of 40 columns: the WCC's format bits say 40 (0x10); FREEKB or PRINT keep the terminal's
    // 80 (0x30); a display takes its own width whatever the map says.
    ASSERT_EQ(installMapSet("PRTSET", "mapset PRTSET usage=output\nmap P1 size=2,40 printer=40\n"
                                      "  field at=1,1 length=5 attr=askip initial=\"TOTAL\"\n"),
              QMV_OK);
    struct Case {
        uint8_t printer;
        uint32_t option; // 0: none
        uint8_t bits;
    } cases[] = {{1, 0, 0x10}, {1, terbm_opt::FREEKB, 0x30}, {1, terbm_opt::PRINT, 0x30}, {0, 0, 0x30}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "printer " << int(k.printer) << " option " << k.option);
        entry_->IsPrinter = k.printer;
        MapCommand c(FN_SEND_MAP, "P1", "PRTSET");
        if (k.option != 0) c.with(k.option);
        ASSERT_EQ(send(c.with(terbm_opt::ERASE)), QMV_OK) << abend();
        const std::string stream = data(tioa_);
        ASSERT_GE(stream.size(), 2u);
        const uint8_t wcc =
            uint8_t(std::strchr(reinterpret_cast<const char *>(TerBM_BinaryToGraphic), stream[1]) -
                    reinterpret_cast<const char *>(TerBM_BinaryToGraphic));
        EXPECT_EQ(wcc & 0x30, k.bits);
    }
    entry_->IsPrinter = 0;
    EXPECT_EQ(StoRE_RegionDeallocate(pool, 0), QMV_OK);
}

// RECEIVE MAP FROM unpacks the program's own stream into the symbolic map without a converse; an empty one
// is MAPFAIL, and an INTO area in the region pool abends ASRA before anything is written.
TEST_F(MapScreens, ReceiveMapFromUnpacksTheProgramsStream) {
    ASSERT_EQ(sendMap(nullptr, TERBM_OPERATION_SEND_MAP_ONLY), QMV_OK);
    tioa_->DataLength = 0;
    const std::string stream = sba(170) + "xyz" + sba(250) + "42";
    auto in = std::make_unique<M1Map>();
    std::memset(in.get(), 0, sizeof *in);
    MapCommand receive(FN_RECEIVE_MAP, "M1", "ENQUIRY");
    ASSERT_EQ(
        TerBM_ECReceive(receive.from(stream.data()).length(int16_t(stream.size())).into(in.get()).o.get()),
        QMV_OK)
        << abend();
    EXPECT_EQ(in->NAMEL, 3);
    EXPECT_EQ(std::string(in->NAME, 10), "xyz       ") << "the program's data is not upper-cased";
    EXPECT_EQ(std::string(in->AMT, 6), "000042");
    EXPECT_EQ(tioa_->DataLength, 0) << "no converse";

    MapCommand empty(FN_RECEIVE_MAP, "M1", "ENQUIRY");
    EXPECT_EQ(TerBM_ECReceive(empty.from(stream.data()).length(0).into(in.get()).o.get()), QMV_CONDITION);
    EXPECT_EQ(TasTA_TheTCA->Task.EIBPtr->EIBRESP, 36u);

    void *pool = inRegionPool(0x55);
    ASSERT_NE(pool, nullptr);
    MapCommand inPool(FN_RECEIVE_MAP, "M1", "ENQUIRY");
    testing::internal::CaptureStderr();
    EXPECT_EQ(TerBM_ECReceive(inPool.from(stream.data()).length(int16_t(stream.size())).into(pool).o.get()),
              QMV_ABEND);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(abend(), "ASRA");
    EXPECT_EQ(static_cast<uint8_t *>(pool)[12], 0x55);
    EXPECT_EQ(StoRE_RegionDeallocate(pool, 0), QMV_OK);
}

// Window storage below 4 GiB, as the diagnostic facility's task storage is.
uint32_t lowAlloc(uint32_t size, void **block) {
    return StoRE_TaskSharedAllocate(size, nullptr, block, 0, 62);
}
uint32_t lowFree(void *block) {
    return StoRE_TaskSHFree(block);
}

class Windows : public MapScreens {
  protected:
    void TearDown() override {
        if (set_ != nullptr) {
            EXPECT_EQ(TerBM_DeleteSet(set_, nullptr), QMV_OK);
        }
        MapScreens::TearDown();
    }
    TerBM_Map *window(uint16_t lines, uint16_t width, uint16_t height, uint16_t column, uint16_t line,
                      uint16_t slots, uint32_t marker = 0) {
        if (set_ == nullptr && TerBM_CreateSet("W", 2, 0, lowAlloc, lowFree, &set_) != QMV_OK) return nullptr;
        TerBM_Map *w = nullptr;
        const uint32_t rc = TerBM_CreateWindow(set_, "", nullptr, nullptr, nullptr, nullptr, lines, width,
                                               height, width, column, line, 0, slots, marker, 0, &w);
        return rc == QMV_OK ? w : nullptr;
    }
    uint32_t field(TerBM_Map *w, uint16_t x, uint16_t y, uint16_t length, const std::string &text,
                   TerBM_Field **out = nullptr, uint8_t attribute = 0x20) {
        const uint8_t attributes[7] = {attribute};
        TerBM_Field *f = nullptr;
        const uint32_t rc =
            TerBM_CreateField(w, 0, 0, attributes, TerBM_Just{}, length, uint16_t(text.size()),
                              reinterpret_cast<const uint8_t *>(text.data()), x, y, 0, 0, &f);
        if (out != nullptr) *out = f;
        return rc;
    }
    TerBM_MapSet *set_ = nullptr;
};

TEST_F(Windows, TheToolkitKeepsItsFieldsOrderedBoundedAndScrollsWithinItsLines) {
    TerBM_Map *w = nullptr;
    EXPECT_NE(window(1024, 8, 10, 1, 1, 3), nullptr);
    EXPECT_NE(window(2, 512, 2, 1, 1, 3), nullptr);
    EXPECT_EQ(TerBM_CreateWindow(set_, "", nullptr, nullptr, nullptr, nullptr, 1025, 80, 10, 80, 1, 1, 0, 1,
                                 0, 0, &w),
              TERBM_EBAD_PARAMETER);
    EXPECT_EQ(TerBM_CreateWindow(set_, "", nullptr, nullptr, nullptr, nullptr, 10, 513, 10, 513, 1, 1, 0, 1,
                                 0, 0, &w),
              TERBM_EBAD_PARAMETER);
    TerBM_Map *none = window(5, 20, 5, 1, 1, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(field(none, 1, 1, 2, "ab"), TERBM_ENO_FIELD_SLOT);

    // Fields created out of order are chained by line, then column.
    w = window(40, 40, 13, 10, 5, 3);
    ASSERT_NE(w, nullptr);
    TerBM_Field *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(field(w, 1, 3, 5, "three", &a), QMV_OK);
    ASSERT_EQ(field(w, 5, 1, 3, "one", &b), QMV_OK);
    ASSERT_EQ(field(w, 2, 1, 2, "x", &c), QMV_OK);
    std::vector<std::pair<int, int>> order;
    for (const TerBM_Field *f = w->FirstField; f != nullptr && f->Length != TERBM_FREE_SLOT; f = f->Next)
        order.emplace_back(f->Line, f->Column);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 2}, {1, 5}, {3, 1}}));
    EXPECT_EQ(field(w, 1, 9, 2, "zz"), TERBM_ENO_FIELD_SLOT);
    EXPECT_EQ(TerBM_DeleteField(w, b), QMV_OK);
    EXPECT_EQ(TerBM_DeleteField(w, b), TERBM_EFAILED);
    TerBM_Field *d = nullptr;
    ASSERT_EQ(field(w, 1, 31, 10, "", &d), QMV_OK); // exactly the room one delete made
    EXPECT_EQ(field(w, 1, 32, 1, ""), TERBM_ENO_FIELD_SLOT);

    // Lengths: twice the columns is the most a field holds; a field past the area or its columns is refused.
    EXPECT_EQ(
        TerBM_WriteField(w, d, nullptr, 21, reinterpret_cast<const uint8_t *>(std::string(21, 'q').data())),
        TERBM_EDATA_TOO_LONG);
    EXPECT_EQ(TerBM_WriteField(w, d, nullptr, 12, reinterpret_cast<const uint8_t *>("ABCDEFGHIJKL")),
              TERBM_WDATA_TRUNCATED);
    uint8_t buffer[21] = {};
    uint16_t n = 20;
    d->Modified = 1;
    ASSERT_EQ(TerBM_ReadField(w, d, nullptr, &n, buffer), QMV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer)), "ABCDEFGHIJ");
    EXPECT_EQ(d->Modified, 0u);
    n = 21;
    EXPECT_EQ(TerBM_ReadField(w, d, nullptr, &n, buffer), TERBM_EBAD_PARAMETER);
    TerBM_Map *small = window(2, 10, 2, 1, 1, 4);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(field(small, 1, 1, 10, std::string(21, 'x')), TERBM_EBAD_PARAMETER);
    EXPECT_EQ(field(small, 11, 1, 1, ""), TERBM_EBAD_PARAMETER);
    EXPECT_EQ(field(small, 5, 2, 7, ""), TERBM_EBAD_PARAMETER) << "past the end of the area";
    EXPECT_EQ(field(small, 5, 1, 6, ""), QMV_OK) << "into the next line is inside the area";

    // Scrolling: height 13, the lowest field on line 31.
    EXPECT_EQ(TerBM_ScrollWindow(w, TERBM_SCROLL_DOWN, 12), QMV_OK);
    EXPECT_EQ(w->FirstLineShown, 12);
    EXPECT_EQ(TerBM_ScrollWindow(w, TERBM_SCROLL_DOWN, 12), QMV_OK);
    EXPECT_EQ(w->FirstLineShown, 24);
    EXPECT_EQ(TerBM_ScrollWindow(w, TERBM_SCROLL_DOWN, 12), TERBM_WSCROLL_LIMIT);
    EXPECT_EQ(w->FirstLineShown, 24);
    w->FirstLineShown = 3;
    EXPECT_EQ(TerBM_ScrollWindow(w, TERBM_SCROLL_UP, 5), TERBM_WSCROLL_LIMIT);
    EXPECT_EQ(w->FirstLineShown, 0);
    EXPECT_EQ(TerBM_DeleteWindow(set_, w, nullptr), QMV_OK);
    EXPECT_EQ(TerBM_DeleteWindow(set_, w, nullptr), TERBM_EFAILED);
}

TEST_F(Windows, DisplayWindowShowsTwoWindowsWithScrollMarkersAndReadsTheReplyIntoThem) {
    TerBM_Map *header = window(1, 80, 1, 1, 1, 2);
    TerBM_Map *list = window(40, 40, 13, 10, 5, 40, 1);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(list, nullptr);
    TerBM_Field *input = nullptr;
    ASSERT_EQ(field(header, 2, 1, 20, "WINDOWS", nullptr, 0x28), QMV_OK);
    ASSERT_EQ(field(header, 30, 1, 8, "", &input, 0x00), QMV_OK);
    for (int line = 1; line <= 31; ++line) {
        char text[16];
        std::snprintf(text, sizeof text, "LINE %02d", line);
        ASSERT_EQ(field(list, 3, uint16_t(line), 10, text), QMV_OK);
    }
    ASSERT_EQ(TerBM_ScrollWindow(list, TERBM_SCROLL_DOWN, 12), QMV_OK);
    TerBM_Control control{};
    control.Command = '5';
    control.WCC = TERBM_WCC_FREEKB;
    const TerBM_WindowOp ops[] = {{TERBM_OPERATION_SEND_ALL, header},
                                  {TERBM_OPERATION_SEND_ALL, nullptr},
                                  {TERBM_OPERATION_SEND_ALL, list},
                                  {TERBM_OPERATION_END, nullptr},
                                  {TERBM_OPERATION_ERASE, header}};
    ASSERT_EQ(TerBM_DisplayWindow(nullptr, &control, ops, 5), QMV_OK);
    const std::string stream = data(tioa_);
    EXPECT_LT(stream.find(sba(4 * 80 + 9) + "\x1D-+"), stream.find("LINE 13")) << "markers first";

    Emulator screen;
    screen.connect();
    ASSERT_TRUE(screen.show(stream));
    EXPECT_EQ(screen.waitLine(0, "WINDOWS", 2).substr(2, 7), "WINDOWS");
    // The list shows lines 13 to 25 from screen line 5, with "+" at its column on its first and last line.
    EXPECT_EQ(screen.waitLine(4, "LINE 13", 12).substr(10, 9), "+ LINE 13");
    EXPECT_EQ(screen.waitLine(16, "LINE 25", 12).substr(10, 9), "+ LINE 25");
    EXPECT_EQ(screen.waitLine(17, "LINE 26", 12).substr(12, 7), "       ") << "line 26 is below the window";

    // The operator types into the header's input field; the reply goes into the windows' fields, and with
    // READ_SELECT the field under the cursor is marked.
    ASSERT_TRUE(screen.run("MoveCursor(0,30)"));
    ASSERT_TRUE(screen.run("String(\"ab\")"));
    std::string ascii = fromEBCDIC(screen.press("Enter()"));
    uint8_t *p = reinterpret_cast<uint8_t *>(ascii.data());
    uint16_t n = uint16_t(ascii.size());
    ASSERT_EQ(TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task), QMV_OK);
    EXPECT_EQ(TasTA_TheTCA->Task.EIBPtr->EIBCPOSN, 32);
    EXPECT_EQ(TerBM_UnpackDatastream(entry_, p, n, header, TERBM_OPERATION_READ_SELECT, nullptr), QMV_OK);
    EXPECT_EQ(TerBM_UnpackDatastream(entry_, p, n, list, TERBM_OPERATION_READ, nullptr), QMV_OK);
    EXPECT_EQ(input->Modified, 1u);
    EXPECT_EQ(input->Selected, 1u);
    EXPECT_EQ(header->HasInput, 1u);
    uint8_t got[17] = {};
    uint16_t room = 16;
    ASSERT_EQ(TerBM_ReadField(header, input, nullptr, &room, got), QMV_OK);
    EXPECT_STREQ(reinterpret_cast<char *>(got), "ab");
    // Nothing of the reply lay in the list.
    for (const TerBM_Field *f = list->FirstField; f != nullptr && f->Length != TERBM_FREE_SLOT; f = f->Next)
        EXPECT_EQ(f->Modified, 0u);
    // The AID alone (CLEAR): nothing to unpack.
    ascii = fromEBCDIC(screen.press("Clear()"));
    EXPECT_EQ(TerBM_UnpackDatastream(entry_, reinterpret_cast<const uint8_t *>(ascii.data()) + 1, 0, header,
                                     TERBM_OPERATION_READ, nullptr),
              TERBM_WSHORT_READ);
}

TEST_F(Windows, DisplayWindowTakesOnlyTheTasksOwnWindowsAndFacility) {
    TerBM_Map *w = window(1, 80, 1, 1, 1, 2);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(field(w, 2, 1, 5, "HELLO"), QMV_OK);
    // A right-justified field goes out with its fill.
    const uint8_t attributes[7] = {0x20};
    TerBM_Field *amount = nullptr;
    ASSERT_EQ(TerBM_CreateField(w, 0, 0, attributes, TerBM_Just{TERBM_JUST_RIGHT | TERBM_JUST_ZERO, 0}, 6, 0,
                                nullptr, 10, 1, 0, 0, &amount),
              QMV_OK);
    ASSERT_EQ(TerBM_WriteField(w, amount, nullptr, 2, reinterpret_cast<const uint8_t *>("42")), QMV_OK);
    struct Request {
        uint32_t Facility;
        int32_t Operations[20];
        uint32_t Windows[20];
    };
    auto request = std::make_unique<Request>();
    auto opts = std::make_unique<PincaOptions>();
    opts->OpMask = 1u << terbm_opt::FROM | 1u << terbm_opt::FREEKB;
    opts->ArgList[0].Number = terbm_opt::FROM;
    opts->ArgList[0].Area = request.get();
    opts->ListCount = 1;
    auto run = [&] {
        tioa_->DataLength = 0;
        return TerBM_ECDisplayWindow(opts.get());
    };
    // No END among the 20 pairs: the list ends after the 20th.
    for (int i = 0; i < 20; ++i)
        request->Operations[i] = TERBM_OPERATION_SEND_ALL;
    request->Windows[0] = RegionWord(w);
    EXPECT_EQ(run(), QMV_OK);
    EXPECT_NE(data(tioa_).find("HELLO"), std::string::npos);
    EXPECT_NE(data(tioa_).find("000042"), std::string::npos);
    // A window of no set of this task, and another terminal's facility: INVREQ, nothing written.
    uint8_t fake[96] = {};
    request->Windows[1] = RegionWord(entry_); // region memory, but no window of ours
    EXPECT_EQ(run(), QMV_CONDITION);
    EXPECT_EQ(TasTA_TheTCA->Task.EIBPtr->EIBRESP, 16u);
    EXPECT_EQ(tioa_->DataLength, 0);
    (void)fake;
    request->Windows[1] = 0;
    request->Facility = RegionWord(entry_);
    EXPECT_EQ(run(), QMV_CONDITION);
    EXPECT_EQ(TasTA_TheTCA->Task.EIBPtr->EIBRESP, 16u);
    request->Facility = RegionWord(use_);
    EXPECT_EQ(run(), QMV_OK);
}

TEST_F(MapScreens, TheHelpMapIsSentFromTheRegionsMapSet) {
    // The template defines the map set; its image is the installation's.
    ASSERT_EQ(TerBM_SendMap(nullptr, "EDF1HLP", "KJWINFO", 0, nullptr, 1, 1, 0), QMV_OK);
    const std::string stream = data(tioa_);
    // A map over the whole screen erased: Erase/Write; only keyboard restore in the WCC.
    EXPECT_EQ(stream.substr(0, 2), std::string("5") + char(TerBM_BinaryToGraphic[0x32]));
    Emulator screen;
    screen.connect();
    ASSERT_TRUE(screen.show(stream));
    EXPECT_EQ(screen.waitLine(0, "EXECUTION DIAGNOSTICS - HELP", 25).substr(25, 28),
              "EXECUTION DIAGNOSTICS - HELP");
    EXPECT_EQ(screen.waitLine(4, "PF3", 2).substr(2, 3), "PF3");
    // Without a map-set name the map set is named like the map (the stream before went out).
    tioa_->DataLength = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TerBM_SendMap(nullptr, "EDF1HLP", nullptr, 0, nullptr, 1, 1, 0), QMV_ABEND);
    EXPECT_EQ(abend(), "APCT");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("EDF1HLP"), std::string::npos);
}

TEST_F(MapScreens, ALoadedMapSetIsDumpedRecordByRecord) {
    TerBM_MapSet *set = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    ASSERT_EQ(TerBM_BuildMap("ENQUIRY", "M1", 1, 80, 24, &set, &map, &span), QMV_OK);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), QMV_OK);
    ASSERT_EQ(TerBM_DumpMap(1, set), QMV_OK); // another part's dump: nothing
    ASSERT_EQ(TerBM_DumpMap(0, set), QMV_OK);
    const std::vector<dumptest::Record> records = dir.records();
    std::vector<uint16_t> ids;
    for (const auto &r : records)
        if (r.Id >= 3489 && r.Id <= 3494) ids.push_back(r.Id);
    // The marker, the header, then per map its record, per field its record and initial data, its area.
    std::vector<uint16_t> expected = {3489, 3490};
    for (const TerBM_Map *m = set->FirstMap; m != nullptr; m = m->NextMap) {
        expected.push_back(3491);
        for (const TerBM_Field *f = m->FirstField; f != nullptr; f = f->Next) {
            expected.push_back(3492);
            if (f->DataLength != 0) expected.push_back(3493);
        }
        expected.push_back(3494);
    }
    EXPECT_EQ(ids, expected);
    const std::map<uint16_t, size_t> sizes = {{3490, 44}, {3491, 96}, {3492, 64}};
    for (const auto &r : records) {
        const auto s = sizes.find(r.Id);
        EXPECT_TRUE(s == sizes.end() || r.Data.size() == s->second) << r.Id;
    }
    EXPECT_EQ(TerBM_DumpMapInternal(nullptr), 0x1A200003u);
    EXPECT_EQ(TerBM_IntrospectMap(set, 0), QMV_OK);
}

} // namespace terbm_mapscreen_test
