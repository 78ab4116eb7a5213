// The loader: a driver library chosen by name or path becomes a table, with
// the name and the path of what was loaded; one list of known drivers feeds
// its choices and messages.
#include "app/driver_loader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Follows symbolic links, so that an expected path can be compared with the one the loader
// reports. A path that cannot be resolved is returned as it is and shows up in the failed
// comparison.
std::string Real(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? real : path;
}

// Every required member is there (the listing only where the library has it:
// the tests that need it look).
void ExpectFilled(const AioDriverTable& t) {
// Expanded once for each function of the driver list. The kind is pasted into the name of a
// constant that says whether the function is required; an optional one passes even when its member
// is null.
#define VELLOBRIN_EXPECT_MEMBER(name, kind)                                                        \
    EXPECT_TRUE(!VELLOBRIN_DRIVER_MUST_##kind || t.name != nullptr) << #name;
    VELLOBRIN_FOR_EACH_DRIVER_FUNCTION(VELLOBRIN_EXPECT_MEMBER)
#undef VELLOBRIN_EXPECT_MEMBER
}

TEST(Loader, LoadsTheSimulatorFromBesideTheProgramAsATable) {
    std::string error;
    const std::optional<LoadedDriver> d = LoadDriver("simulator", &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->name, "simulator");
    EXPECT_EQ(d->library, Real(VELLOBRIN_DRIVERS "/simulator/libcaio.so"));
    ExpectFilled(d->table);
    // ExpectFilled lets optional members be null, so they are checked here before the first is
    // called.
    ASSERT_NE(d->table.AioQueryDevice, nullptr);
    EXPECT_NE(d->table.AioGetAiChannelUnit, nullptr);
    char name[AIO_DEVICE_TEXT_SIZE] = {};
    char description[AIO_DEVICE_TEXT_SIZE] = {};
    // The table is used as well as inspected: device 0 is asked for its name, opened under that
    // name and closed again with the id it was given.
    ASSERT_EQ(d->table.AioQueryDevice(0, name, sizeof name, description, sizeof description), 0);
    EXPECT_STREQ(name, "AIO000");
    int16_t id = -1;
    ASSERT_EQ(d->table.AioInit(name, &id), 0);
    EXPECT_EQ(d->table.AioExit(id), 0);
}

TEST(Loader, WithoutAChoiceNamesTheKnownDriverItFound) {
    if (std::getenv("LD_LIBRARY_PATH"))
        GTEST_SKIP() << "the loader's path may name another libcaio.so first";
    std::string error;
    const std::optional<LoadedDriver> d = LoadDriver("", &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->name, "simulator");
    EXPECT_EQ(d->library, Real(VELLOBRIN_DRIVERS "/simulator/libcaio.so"));
}

TEST(Loader, ALibraryWithoutTheListingLoadsWithItsMemberNull) {
    std::string error;
    const std::optional<LoadedDriver> d = LoadDriver(VELLOBRIN_LISTLESS_DRIVER, &error);
    ASSERT_TRUE(d) << error;
    ExpectFilled(d->table);
    EXPECT_EQ(d->table.AioQueryDevice, nullptr);
    EXPECT_EQ(d->table.AioGetAiChannelUnit, nullptr) << "the other optional function";
    EXPECT_EQ(d->name, VELLOBRIN_LISTLESS_DRIVER) << "a path is its own name";
    EXPECT_EQ(d->library, Real(VELLOBRIN_LISTLESS_DRIVER));
}

TEST(Loader, ALibraryLackingRequiredFunctionsIsRefusedWithTheirNames) {
    std::string error;
    EXPECT_FALSE(LoadDriver(VELLOBRIN_PARTIAL_DRIVER, &error));
    EXPECT_NE(error.find("it lacks AioExit, AioResetProcess"), std::string::npos) << error;
    // An absent optional function is no ground for refusal and must not be listed as lacking.
    EXPECT_EQ(error.find("AioQueryDevice"), std::string::npos) << error;
}

TEST(Loader, AnUnknownNameIsRefusedWithTheKnownDrivers) {
    std::string error;
    EXPECT_FALSE(LoadDriver("nosuch", &error));
    // Builds "simulator, sigrok" from the same list the loader uses, so a new driver needs no
    // change here. Cutting the last two characters relies on the list not being empty.
    std::string names;
    for (const KnownDriver& k : KnownDrivers())
        names += k.name + ", ";
    names.resize(names.size() - 2);
    EXPECT_NE(error.find("unknown driver \"nosuch\": --driver takes " + names +
                         " or the path of a driver library"),
              std::string::npos)
        << error;
}

TEST(KnownDrivers, AreTheSimulatorFirstThenSigrokEachWithOneLine) {
    const std::vector<KnownDriver>& known = KnownDrivers();
    // Fatal, because the next lines index both entries.
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].name, "simulator");
    EXPECT_EQ(known[1].name, "sigrok");
    for (const KnownDriver& k : known) {
        EXPECT_FALSE(k.description.empty()) << k.name;
        EXPECT_EQ(k.description.find('\n'), std::string::npos) << k.name;
    }
}

} // namespace
