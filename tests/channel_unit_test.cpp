// What each channel measures, from the driver to the capture's record and
// the view's value axis: the simulated board's volts, and a record whose
// columns differ.
#include "app/metadata.h"
#include "driver/caio.h"
#include "simulator/sim_control.h"
#include "view/file_waveform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Follows a channel's unit through the driver call, the JSON record and the axis text, one test
// for each stage. The first asks the simulated board directly, after a reset so that nothing left
// by an earlier test counts. The second fills records by hand and searches the JSON made from
// them. The third goes through the disk: it writes a small CSV and its metadata, loads the CSV by
// name alone and reads the axis unit off the waveform.
TEST(SimulatedBoard, SaysVoltsOnEveryChannel) {
    sim::Reset();
    char name[] = "AIO000";
    int16_t id = -1;
    ASSERT_EQ(AioInit(name, &id), 0);
    for (int16_t c = 0; c < 4; ++c) {
        char unit[AIO_UNIT_TEXT_SIZE] = {};
        char quantity[AIO_UNIT_TEXT_SIZE] = {};
        ASSERT_EQ(AioGetAiChannelUnit(id, c, unit, sizeof unit, quantity, sizeof quantity), 0);
        EXPECT_STREQ(unit, "V");
        EXPECT_STREQ(quantity, "voltage");
    }
    char unit[2] = {};
    char quantity[2] = {};
    // Each call has one thing wrong: channel 4 is one past the last, the unit buffer is null, or
    // its size is zero. The other arguments stay valid, so a refusal can come only from that one.
    EXPECT_NE(AioGetAiChannelUnit(id, 4, unit, 2, quantity, 2), 0);
    EXPECT_NE(AioGetAiChannelUnit(id, 0, nullptr, 2, quantity, 2), 0);
    EXPECT_NE(AioGetAiChannelUnit(id, 0, unit, 0, quantity, 2), 0);
    // Cut to the room given, terminated.
    ASSERT_EQ(AioGetAiChannelUnit(id, 0, unit, 2, quantity, 2), 0);
    EXPECT_STREQ(quantity, "v");
    EXPECT_EQ(AioExit(id), 0);
}

struct UnitsRow {
    const char* name;
    // By column, and may be empty. A column without a unit reads as V and voltage, but one with a
    // unit and no quantity keeps an empty quantity: the degree case expects "" and then "voltage".
    std::vector<std::string> units, quantities;
    // A fragment, matched to the byte, so the spaces and line breaks between the keys count too.
    const char* record; // what the record says of them
};

class RecordUnits : public ::testing::TestWithParam<UnitsRow> {};

TEST_P(RecordUnits, ArePerColumnWithTheSharedOne) {
    CaptureRecord r;
    // The gap shows that the lists go by column: their second entry belongs to channel 2.
    r.channels = {0, 2};
    r.units = GetParam().units;
    r.quantities = GetParam().quantities;
    const std::string json = metadata_detail::JsonRecord(r);
    EXPECT_NE(json.find(GetParam().record), std::string::npos) << json;
}

void PrintTo(const UnitsRow& r, std::ostream* os) {
    *os << r.name;
}

INSTANTIATE_TEST_SUITE_P(Capture, RecordUnits,
                         ::testing::Values(
                             // A driver without the function: volts, as before it.
                             UnitsRow{"NoneGiven",
                                      {},
                                      {},
                                      "\"unit\": \"V\",\n  \"units\": [\"V\", \"V\"],\n"
                                      "  \"quantities\": [\"voltage\", \"voltage\"],\n"},
                             UnitsRow{"Volts",
                                      {"V", "V"},
                                      {"voltage DC", "voltage"},
                                      "\"unit\": \"V\",\n  \"units\": [\"V\", \"V\"],\n"
                                      "  \"quantities\": [\"voltage DC\", \"voltage\"],\n"},
                             UnitsRow{"Mixed",
                                      {"V", "A"},
                                      {"voltage", "current"},
                                      "\"unit\": null,\n  \"units\": [\"V\", \"A\"],\n"
                                      "  \"quantities\": [\"voltage\", \"current\"],\n"},
                             UnitsRow{"SymbolWithoutQuantity",
                                      {"°C", ""},
                                      {},
                                      "\"units\": [\"°C\", \"V\"],\n"
                                      "  \"quantities\": [\"\", \"voltage\"],\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The view's value axis names each unit of the record's columns once.
TEST(ViewAxis, NamesTheColumnsUnits) {
    const std::string csv = testing::TempDir() + "channel_unit_test.csv";
    {
        // The enclosing block closes the stream, so the rows are on disk before the loader opens
        // the file.
        std::ofstream out(csv, std::ios::binary);
        out << "CH0,CH1,CH2,\r\n1.000,2.000,3.000\r\n2.000,3.000,4.000\r\n";
    }
    CaptureRecord r;
    r.channels = {0, 1, 2};
    // A comes twice with V between, so dropping only adjacent repeats would give "A, V, A".
    r.units = {"A", "V", "A"};
    r.intervalUs = 10.0f;
    std::string reason;
    ASSERT_TRUE(WriteMetadata(csv + ".json", r, &reason)) << reason;
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(csv, &file), CsvStatus::kRead) << file.message;
    // Without the record found beside the CSV, the unit below could not have come from it.
    ASSERT_TRUE(file.metadata);
    EXPECT_EQ(file.waveform->valueUnit, "A, V");
    std::remove(csv.c_str());
    std::remove((csv + ".json").c_str());
}

} // namespace
