// The deliverable as the daemon loads it: its exported symbols, the weak ones giving way to the
// platform's, and a model decision through the shared library.

#include "kinora_fixture.h"

#include <cutils/properties.h>
#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace kinora_test;

namespace {

// Tests the built shared library from outside: it reads the ELF symbol table, asks the dynamic
// linker which object serves a function, and makes calls through the exported entry points. The
// executable defines thp_log_callback itself, so the library's log lines land in gCallbackLines.
// This mutex guards that list, since lines may come from worker threads while a test reads it. No
// test clears the list, so lines gather over a run.
std::mutex gLinesLock;
std::vector<std::string> gCallbackLines;

}  // namespace

// The executable's own save-log hook, as the daemon defines it: it takes the library's lines.
extern "C" void thp_log_callback(const char* line) {
    std::lock_guard<std::mutex> g(gLinesLock);
    gCallbackLines.emplace_back(line);
}

namespace {

// Defined dynamic symbols of an ELF64 shared object and their binding.
std::map<std::string, int> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> out;
    // A file that cannot be read gives an empty map, which the test then reports as a mismatch
    // with the expected symbols.
    if (image.size() < sizeof(Elf64_Ehdr)) return out;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section with its names, and each st_name
        // is an offset into that section.
        const char* names = image.data() + sh[sh[i].sh_link].sh_offset;
        const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
        // Imports have the section index SHN_UNDEF and are left out, as is the nameless null entry
        // at index 0. What remains is what the library itself defines.
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k)
            if (sym[k].st_shndx != SHN_UNDEF && sym[k].st_name != 0)
                out[names + sym[k].st_name] = ELF64_ST_BIND(sym[k].st_info);
    }
    return out;
}

std::string objectOf(void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    std::string name = info.dli_fname;
    // Just the file name is kept, so the build directory does not matter. Without a slash rfind
    // gives npos, npos + 1 wraps to 0, and the whole name is returned.
    return name.substr(name.rfind('/') + 1);
}

class KinoraSharedLibraryTest : public KinoraTest {};

TEST_F(KinoraSharedLibraryTest, ExportsExactlyTheEntryPointsWithTheHooksWeak) {
    // The maps are compared as a whole, so an additional export fails the test just as a missing
    // symbol or a changed binding does.
    const std::map<std::string, int> expected = {
            {"initKinora", STB_GLOBAL},
            {"updateData", STB_GLOBAL},
            {"updateFingerStatus", STB_GLOBAL},
            {"updateSuspendStatus", STB_GLOBAL},
            {"updateWaterSensorCtrl", STB_GLOBAL},
            {"kinora_deinit", STB_GLOBAL},
            {"show_version", STB_GLOBAL},
            {"getDownThreshold", STB_GLOBAL},
            {"KINORA_THP_LOG", STB_GLOBAL},
            {"kinora_log_set_level", STB_GLOBAL},
            {"property_get", STB_WEAK},
            {"property_set", STB_WEAK},
            {"thp_log_callback", STB_WEAK},
    };
    EXPECT_EQ(expected,
              definedDynamicSymbols(testsupport::build_path("touch/models/libkinora.so")));
}

TEST_F(KinoraSharedLibraryTest, PlatformPropertyFunctionsServeTheLibrary) {
    // The persisted film status is read from the platform's store, whichever library the
    // dynamic linker met first.
    root_.write_file("/data/property/persist/persist.vendor.hostprocess.filmstatus", "2");
    ASSERT_EQ(0, init());
    // With 2 stored before the start, the first code is 102. The glove test below stores nothing
    // and gets 100 in its place.
    EXPECT_EQ((std::vector<int>{102, 5}), Recorder::get().codes());

    // RTLD_DEFAULT follows the global search order, so this finds whichever definition comes first
    // there, not necessarily the library's own.
    auto get = reinterpret_cast<int (*)(const char*, char*, const char*)>(
            dlsym(RTLD_DEFAULT, "property_get"));
    auto set = reinterpret_cast<int (*)(const char*, const char*)>(
            dlsym(RTLD_DEFAULT, "property_set"));
    ASSERT_NE(nullptr, get);
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(0, set("persist.vendor.hostprocess.filmstatus", "1"));
    EXPECT_EQ("1", root_.read_file("/data/property/persist/persist.vendor.hostprocess.filmstatus"));
    char value[PROPERTY_VALUE_MAX];
    // property_get returns the length of the value, so 1 here means one character and not the
    // number stored.
    EXPECT_EQ(1, get("persist.vendor.hostprocess.filmstatus", value, "0"));
    EXPECT_STREQ("1", value);
#ifdef KINORA_CUTILS_FIRST
    // In this build both functions have to resolve to libcutils; in the other one the lookup ends
    // at the library's weak definition.
    EXPECT_EQ("libcutils.so", objectOf(reinterpret_cast<void*>(get)));
    EXPECT_EQ("libcutils.so", objectOf(reinterpret_cast<void*>(set)));
#else
    EXPECT_EQ("libkinora.so", objectOf(reinterpret_cast<void*>(get)));
#endif
}

TEST_F(KinoraSharedLibraryTest, ExecutableLogHookReceivesTheLibraryLines) {
    ASSERT_EQ(0, init());
    // Makes sure that the entry point comes from the shared object. Were it linked into the
    // executable, the log lines would not have crossed the library boundary.
    EXPECT_EQ("libkinora.so", objectOf(reinterpret_cast<void*>(&initKinora)));
    std::lock_guard<std::mutex> g(gLinesLock);
    bool seen = false;
    for (const std::string& l : gCallbackLines)
        if (l == "show_version:Kinora version is 2023.10.31 - 0001 - 0001") seen = true;
    EXPECT_TRUE(seen);
}

TEST_F(KinoraSharedLibraryTest, GloveTouchThroughTheLibrary) {
    ASSERT_EQ(0, init());
    updateFingerStatus(true);
    std::vector<int> f = frameOf(200);
    for (int k = 0; k < 3; ++k) updateData(f.data(), 1);
    updateFingerStatus(false);
    // The codes 100 and 5 come from the start; the third, 201, comes from the model's worker and
    // has to be waited for.
    ASSERT_TRUE(Recorder::get().waitForCount(3));
    EXPECT_EQ((std::vector<int>{100, 5, 201}), Recorder::get().codes());
    updateWaterSensorCtrl(1);
    EXPECT_EQ(304, Recorder::get().codes().back());
}

}  // namespace
