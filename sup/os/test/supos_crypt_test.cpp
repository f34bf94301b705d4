// SupOS_crypt against the system's own crypt(3) (libcrypt, loaded at run time so the region library never
// links it): every salt of the crypt(3) alphabet, keys of every length up to 8 and beyond, random printable
// keys; and the rules the system library does not show: 8 characters used, 7 bits each, a one-character
// salt, refused arguments, and threads that hash at the same time.
#include "sup/os/supos_crypt.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// 64 characters, so indexes 0 to 63 are valid and there are 64 * 64 = 4096 two-character salts.
const std::string kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The system's crypt, or null when libcrypt cannot be loaded.
using CryptFn = char *(*)(const char *, const char *);
// Looked up once, on the first call. The library handle is never closed, because the returned
// pointer is valid only while the library stays loaded.
CryptFn systemCrypt() {
    static CryptFn fn = [] {
        void *lib = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<CryptFn>(dlsym(lib, "crypt")) : nullptr;
    }();
    return fn;
}

// Copies the result at once, so that a later hash cannot change it. "(null)" cannot be mistaken
// for a hash, which has 13 characters.
std::string ours(const std::string &key, const std::string &salt) {
    const char *r = SupOS_crypt(key.c_str(), salt.c_str());
    return r ? r : "(null)";
}

std::string theirs(const std::string &key, const std::string &salt) {
    const char *r = systemCrypt()(key.c_str(), salt.c_str());
    return r ? r : "(null)";
}

// The assertion ends a test before its body runs, so theirs() never calls a null pointer. Tests
// that need only ours() do not use this fixture and run without libcrypt.
class SupOSCrypt : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(systemCrypt(), nullptr) << "libcrypt.so.1 with crypt() is needed"; }
};

TEST(SupOSCryptKnown, KnownAnswers) {
    EXPECT_EQ(ours("password", "t4"), "t4tvv4ixmbXn.");
    EXPECT_EQ(ours("ab", ".."), "..HPdYBZEJCRQ");
    EXPECT_EQ(ours("", ".."), "..X8NBuQ4l6uQ");
}

TEST_F(SupOSCrypt, AgreesWithTheSystemForEverySalt) {
    const std::vector<std::string> keys = {"",         "a",       "ab",        "abc",      "Pass",
                                           "12345",    "~}|{zy",  "\"quote\"", "8chars!!", "longer than 8",
                                           "        ", "\x7F\x01"};
    size_t k = 0;
    for (char s0 : kAlphabet)
        for (char s1 : kAlphabet) {
            // The 12 keys take turns over the 4096 salts, so each key meets at least 341 of them:
            // ".." goes with the empty key, "./" with "a".
            const std::string salt{s0, s1}, &key = keys[k++ % keys.size()];
            ASSERT_EQ(ours(key, salt), theirs(key, salt)) << "key \"" << key << "\" salt " << salt;
        }
}

TEST_F(SupOSCrypt, AgreesWithTheSystemForRandomPrintableKeys) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> length(0, 8), printable(0x20, 0x7E), saltChar(0, 63);
    for (int i = 0; i < 3000; ++i) {
        std::string key(size_t(length(random)), ' ');
        for (char &c : key)
            c = char(printable(random));
        const std::string salt{kAlphabet[size_t(saltChar(random))], kAlphabet[size_t(saltChar(random))]};
        ASSERT_EQ(ours(key, salt), theirs(key, salt)) << "key \"" << key << "\" salt " << salt;
    }
}

TEST(SupOSCryptRules, OnlyTheLow7BitsOfTheFirst8CharactersCount) {
    EXPECT_EQ(ours("abcdefgh", "t4"), ours("abcdefghXYZ", "t4"));
    EXPECT_NE(ours("abcdefg", "t4"), ours("abcdefgh", "t4"));
    // Without their top bits 0xC1 is 0x41 ('A') and 0xE2 is 0x62 ('b').
    EXPECT_EQ(ours("\xC1\xE2", "t4"), ours("Ab", "t4"));
}

TEST(SupOSCryptRules, AOneCharacterSaltCountsTwice) {
    const std::string one = ours("secret", "x");
    EXPECT_EQ(one, ours("secret", "xx"));
    EXPECT_EQ(one.substr(0, 2), "xx");
}

TEST(SupOSCryptRules, SaltOutsideTheAlphabetIsCopiedAndCounted) {
    const std::string r = ours("secret", "!~");
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(r.substr(0, 2), "!~");
    // The search starts at 2 because the salt itself is outside the alphabet; only the 11 hash
    // characters must be in it.
    EXPECT_EQ(r.find_first_not_of(kAlphabet, 2), std::string::npos);
    // Differing from the hash for ".." shows that a foreign salt is not simply treated as zero.
    EXPECT_NE(r.substr(2), ours("secret", "..").substr(2));
}

TEST(SupOSCryptRules, MissingArgumentsGiveNull) {
    EXPECT_EQ(SupOS_crypt(nullptr, "t4"), nullptr);
    EXPECT_EQ(SupOS_crypt("key", nullptr), nullptr);
    EXPECT_EQ(SupOS_crypt("key", ""), nullptr);
}

TEST(SupOSCryptRules, ThreadsHashingAtOnceKeepTheirOwnResults) {
    const std::vector<std::string> keys = {"alpha", "bravo", "charlie", "delta"};
    std::vector<std::string> expected;
    for (const std::string &k : keys)
        expected.push_back(ours(k, "t4"));
    std::vector<int> mismatches(keys.size(), 0);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of mismatches, which is read after the joins, so no
    // lock is needed. t is captured by value because the loop goes on changing it.
    for (size_t t = 0; t < keys.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const char *r = SupOS_crypt(keys[t].c_str(), "t4");
                // Gives the other threads a chance to hash between the call and the comparison; a
                // result buffer shared by all threads would then show up as a mismatch.
                std::this_thread::yield();
                if (r == nullptr || expected[t] != r) ++mismatches[t];
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t t = 0; t < keys.size(); ++t)
        EXPECT_EQ(mismatches[t], 0) << keys[t];
}

} // namespace
