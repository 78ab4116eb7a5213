// The page writer alone: whatever is copied, made in place or lent, the sink
// gets it whole and in order, each write but the last ending at a whole page
// of the text, the pieces of a write in one put; nothing lent is read after
// the write that took it. And each part switched off, as the bench does.
#include "export/page_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

void PrintTo(const PageWriter::Options& o, std::ostream* os) {
    *os << (o.alignPages ? "whole pages" : "unaligned")
        << (o.gather ? ", gathered" : ", one put each");
}

namespace {

constexpr std::size_t kPage = PageWriter::kPage;

struct Puts {
    std::string text;
    std::vector<std::size_t> ends; // of each put, in the text
    std::vector<std::size_t> pieces;
    std::size_t failAfter = SIZE_MAX; // bytes taken before a put throws
};

void Put(void* to, iovec* pieces, std::size_t count) {
    auto& puts = *static_cast<Puts*>(to);
    std::size_t n = 0;
    for (std::size_t k = 0; k < count; ++k)
        n += pieces[k].iov_len;
    if (puts.text.size() + n > puts.failAfter)
        throw std::runtime_error("full");
    for (std::size_t k = 0; k < count; ++k)
        puts.text.append(static_cast<const char*>(pieces[k].iov_base), pieces[k].iov_len);
    puts.ends.push_back(puts.text.size());
    puts.pieces.push_back(count);
}

// Text that shows where each byte came from.
std::string Bytes(std::size_t n, char seed) {
    std::string text(n, ' ');
    for (std::size_t k = 0; k < n; ++k)
        text[k] = static_cast<char>(seed + k % 23);
    return text;
}

enum class Op { kCopy, kMake, kLend, kWrite, kHandStaged };
struct Step {
    Op op;
    std::size_t bytes;
};
struct WriterCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

class PageWriterTest
    : public ::testing::TestWithParam<std::tuple<WriterCase, PageWriter::Options>> {};

TEST_P(PageWriterTest, HandsOnEverythingInOrderInWholePages) {
    const auto& [c, options] = GetParam();
    PageWriter writer(2 * kPage, options);
    ASSERT_TRUE(writer.Reserve(8));
    Puts puts;
    std::string expected;
    std::vector<std::string> lent; // kept until the write that takes them
    char seed = 'A';
    for (const Step& step : c.steps) {
        const std::string text = Bytes(step.bytes, seed++);
        switch (step.op) {
        case Op::kCopy:
            if (writer.Lending())
                writer.Write(&Put, &puts, false);
            writer.Copy(text.data(), text.size(), &Put, &puts);
            expected += text;
            break;
        case Op::kMake: {
            if (writer.Lending())
                writer.Write(&Put, &puts, false);
            const std::size_t n = std::min<std::size_t>(
                text.size(), static_cast<std::size_t>(writer.RoomEnd() - writer.Room()));
            std::memcpy(writer.Room(), text.data(), n);
            writer.Made(writer.Room() + n);
            expected.append(text, 0, n);
            break;
        }
        case Op::kLend:
            lent.push_back(text);
            writer.Lend(lent.back().data(), lent.back().size());
            expected += text;
            break;
        case Op::kWrite:
            writer.Write(&Put, &puts, false);
            EXPECT_FALSE(writer.Lending());
            if (options.alignPages)
                EXPECT_LT(writer.Held(), kPage);
            else
                EXPECT_EQ(writer.Held(), 0u);
            // What was lent is the owner's again.
            for (std::string& piece : lent)
                piece.assign(piece.size(), '#');
            break;
        case Op::kHandStaged:
            writer.HandStaged(&Put, &puts);
            break;
        }
    }
    writer.Write(&Put, &puts, true);
    EXPECT_EQ(writer.Held(), 0u);
    EXPECT_TRUE(puts.text == expected) << puts.text.size() << " of " << expected.size();
    // Each put is a write when gathered; one put each cuts a write into its
    // pieces, which end anywhere.
    for (std::size_t k = 0; k + 1 < puts.ends.size() && options.alignPages && options.gather; ++k)
        EXPECT_EQ(puts.ends[k] % kPage, 0u) << "put " << k << " ends at " << puts.ends[k];
    for (std::size_t pieces : puts.pieces)
        EXPECT_TRUE(options.gather || pieces == 1u) << pieces << " pieces in one put";
}

const WriterCase kWriterCases[] = {
    {"Nothing", {}},
    {"SmallCopies", {{Op::kCopy, 10}, {Op::kCopy, 3}, {Op::kCopy, 70'000}, {Op::kCopy, 100}}},
    {"CopiesBeyondTheStage", {{Op::kCopy, 300'000}, {Op::kCopy, 5}}},
    {"MadeInPlace", {{Op::kMake, 70'000}, {Op::kHandStaged, 0}, {Op::kMake, 1000}}},
    {"LentPieces",
     {{Op::kCopy, 17},
      {Op::kLend, 40'000},
      {Op::kLend, 40'000},
      {Op::kWrite, 0},
      {Op::kLend, 200'000},
      {Op::kLend, 3},
      {Op::kWrite, 0},
      {Op::kCopy, 9}}},
    {"LentLessThanAPage", {{Op::kLend, 100}, {Op::kLend, 200}, {Op::kWrite, 0}, {Op::kLend, 50}}},
    {"StageThenLent", {{Op::kMake, 65'000}, {Op::kLend, 1000}, {Op::kWrite, 0}, {Op::kMake, 10}}},
};

const PageWriter::Options kWriterWays[] = {{true, true}, {false, true}, {true, false}};

INSTANTIATE_TEST_SUITE_P(, PageWriterTest,
                         ::testing::Combine(::testing::ValuesIn(kWriterCases),
                                            ::testing::ValuesIn(kWriterWays)),
                         [](const auto& info) {
                             const PageWriter::Options& o = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (o.alignPages ? "" : "_Unaligned") +
                                    (o.gather ? "" : "_OnePutEach");
                         });

// A put that throws leaves the writer to forget what it held; it then
// writes what comes after as it would at the start.
TEST(PageWriter, AFailedPutIsForgotten) {
    PageWriter writer(2 * kPage, {});
    Puts puts;
    puts.failAfter = 1000;
    const std::string text = Bytes(3 * kPage, 'a');
    EXPECT_THROW(writer.Copy(text.data(), text.size(), &Put, &puts), std::runtime_error);
    writer.Forget();
    EXPECT_EQ(writer.Held(), 0u);
    puts.failAfter = SIZE_MAX;
    writer.Copy("ok", 2, &Put, &puts);
    writer.Write(&Put, &puts, true);
    EXPECT_EQ(puts.text, "ok");
}

} // namespace
