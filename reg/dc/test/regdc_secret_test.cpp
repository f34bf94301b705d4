// The password check of XA open strings: the keyword and URI forms a libpq connection string may carry a
// password in, and strings that only name a password file or a service; and a conversion of an XA stanza
// that carries one refuses the value and leaves no trace of it in the entry.
#include "reg/dc/regdc_conv.h"
#include "reg/dc/regdc_tables.h"
#include "reg/dc/src/regdc_secret.h"
#include "reg/xa/regxa.h"

#include <gtest/gtest.h>

#include <string>

namespace regdc_secret_test {

TEST(RegDCSecret, OpenStringsWithAPasswordAreToldFromThoseNamingAFile) {
    struct Case {
        const char *text;
        bool password;
    };
    for (const Case &c :
         {Case{"host=/tmp/x dbname=kova password=secret kova_region=R", true}, Case{"password = 'a b'", true},
          Case{"dbname=kova PASSWORD=x", true}, Case{"postgresql://kova:secret@localhost/kova", true},
          Case{"postgresql://localhost/kova?user=kova&password=secret", true},
          Case{"host=/tmp/x dbname=kova passfile=/home/k/.pgpass kova_region=R", false},
          Case{"service=kova kova_region=R", false}, Case{"postgresql://kova@localhost/kova", false},
          Case{"dbname=mypassword", false}, Case{"application_name=password", false}, Case{"", false},
          Case{"password", false}})
        EXPECT_EQ(regdc::openStringNamesPassword(c.text), c.password) << c.text;
    EXPECT_FALSE(regdc::openStringNamesPassword(nullptr));
    // Stanza text is the site's: any bytes end in an answer.
    uint32_t seed = 89;
    const char alphabet[] = "password=:/@?& \t\"'xX\x01\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string text(seed % 40, ' ');
        for (char &c : text) {
            seed = seed * 1103515245u + 12345u;
            c = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        regdc::openStringNamesPassword(text.c_str());
    }
}

TEST(RegDCSecret, AnXAStanzaWhoseOpenStringCarriesAPasswordIsRefusedAndTheEntryKeepsNoTraceOfIt) {
    for (const std::string open :
         {"dbname=kova password=s3cr3tpw kova_region=R", "dbname=kova passfile=/p"}) {
        std::string text = "XAOpen=\"" + open + "\"\nXAClose=\"\"\n";
        RegXA_IEntry entry = {};
        testing::internal::CaptureStderr();
        const uint32_t rc = RegDC_EEntryToIEntry(text.data(), RegDC_ConvTabXAD, &entry, REGDC_CLASS_XA);
        const std::string log = testing::internal::GetCapturedStderr();
        const bool password = open.find("password") != std::string::npos;
        EXPECT_EQ(rc != 0, password) << open;
        EXPECT_EQ(std::string(entry.XAOpen), password ? "" : open);
        EXPECT_EQ(log.find("s3cr3tpw"), std::string::npos) << log;
        EXPECT_EQ(log.find("QMV034119E") != std::string::npos, password) << log;
    }
}

} // namespace regdc_secret_test
