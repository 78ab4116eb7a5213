// The application icon: the directory of res/vellobrin.ico and each image's
// bitmap header are checked from the raw bytes, then Qt's reader must decode
// every image and show the same design as the hicolor PNG of that size. The
// hicolor PNGs go up to 256 px, each the size its folder names.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One image the icon must hold. It is both the test parameter and the key by which Find picks the
// directory entry, so each pair may occur only once.
struct IconCase {
    int size;
    int bpp;
};

// GoogleTest finds this by argument-dependent lookup and prints it in failure messages in place of
// the raw bytes.
void PrintTo(const IconCase& c, std::ostream* os) {
    *os << c.size << "px " << c.bpp << "bpp";
}

// The order is free, because Find goes by size and depth, but the number of rows must equal the
// image count in the file.
const IconCase kCases[] = {
    {48, 4}, {48, 8}, {48, 24}, {32, 4}, {32, 8}, {32, 24}, {16, 4}, {16, 8}, {16, 24},
};
constexpr std::size_t kDirectoryHeader = 6;
// With nine images the directory takes 6 + 9 * 16 = 150 bytes, so no image data may start before
// offset 150.
constexpr std::size_t kDirectoryEntry = 16;

// Little-endian reads; past the end they give an impossible value, so a
// truncated file fails the checks instead of reading out of bounds.
class Bytes {
public:
    explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}
    std::size_t size() const { return data_.size(); }
    // Subtracts instead of adding offset and length, since a sum of two large values could wrap
    // round. The first test keeps the subtraction from going below zero. With 10 bytes and offset
    // 8, a length of 2 fits and 3 does not.
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    std::uint32_t u8(std::size_t at) const { return has(at, 1) ? data_[at] : 0xFFFFFFFFu; }
    // The bytes 30 01 (hex) give 0x0130. The range is checked for both bytes at once, so a value
    // is never half read.
    std::uint32_t u16(std::size_t at) const {
        return has(at, 2) ? std::uint32_t{data_[at]} | std::uint32_t{data_[at + 1]} << 8
                          : 0xFFFFFFFFu;
    }
    std::uint32_t u32(std::size_t at) const {
        // All four bytes are checked first, so neither u16 can return its out-of-range value and
        // spoil the other half.
        return has(at, 4) ? u16(at) | u16(at + 2) << 16 : 0xFFFFFFFFu;
    }
    // Past the end this gives -1, which equals no width or height a test expects.
    std::int32_t s32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }

private:
    std::vector<unsigned char> data_;
};

struct Entry {
    // Position in the directory, which is also the number Qt's reader takes to jump to the image.
    std::size_t index;
    // All are 32 bits wide, even those stored in one or two bytes, so that the out-of-range value
    // from Bytes survives and fails the comparison.
    std::uint32_t width, height, colours, reserved, planes, bpp, length, offset;
};

std::vector<unsigned char> ReadFile(const char* path) {
    // A file that cannot be opened yields an empty vector; the size check at the start of the
    // header test then reports the path.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Entry> Directory(const Bytes& b) {
    std::vector<Entry> entries;
    const std::uint32_t count = b.u16(4);
    // The count comes from the file and is not relied on: the loop also stops at the first entry
    // that does not fit whole. In a file too short for its count, u16 gives 0xFFFFFFFF and the
    // has() check ends the loop at once.
    for (std::size_t i = 0; i < count && b.has(kDirectoryHeader + kDirectoryEntry * i, 16); ++i) {
        const std::size_t at = kDirectoryHeader + kDirectoryEntry * i;
        entries.push_back({i, b.u8(at), b.u8(at + 1), b.u8(at + 2), b.u8(at + 3), b.u16(at + 4),
                           b.u16(at + 6), b.u32(at + 8), b.u32(at + 12)});
    }
    return entries;
}

std::uint64_t RowBytes(std::uint64_t width, std::uint64_t bpp) {
    // Rounds a row up to whole 32-bit words. A mask row of 48 pixels needs 48 bits: (48 + 31) / 32
    // = 2 words, 8 bytes. At 24 bpp the same width takes 1152 bits, 36 words, 144 bytes.
    return (width * bpp + 31) / 32 * 4;
}

// Where the parts of one image lie, from its directory entry and header.
struct Layout {
    std::uint64_t palette; // entries
    std::uint64_t xorAt, andAt, end;
};

// The parts follow one another: 40 header bytes, 4 bytes per palette entry, the XOR rows, the AND
// rows. For 16 px at 4 bpp with a full palette, counted from the image's offset: XOR at 40 + 64 =
// 104, AND at 104 + 8 * 16 = 232, end at 232 + 4 * 16 = 296.
Layout LayoutOf(const Bytes& b, const Entry& e, const IconCase& c) {
    const std::uint32_t used = b.u32(e.offset + 32);
    // Above 8 bpp the pixels hold colours directly and no palette is counted. A stored count of 0
    // means the full palette, 16 entries at 4 bpp and 256 at 8 bpp.
    const std::uint64_t palette = c.bpp > 8 ? 0 : used != 0 ? used : 1u << c.bpp;
    // Widened before adding, so an offset near the 32-bit limit does not wrap into a plausible
    // position.
    const std::uint64_t xorAt = std::uint64_t{e.offset} + 40 + 4 * palette;
    const std::uint64_t andAt = xorAt + RowBytes(c.size, c.bpp) * c.size;
    return {palette, xorAt, andAt, andAt + RowBytes(c.size, 1) * c.size};
}

std::unique_ptr<QGuiApplication> StartGui() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A platform chosen by the caller is kept. The variable must be set before the application is
    // constructed, because Qt picks its platform plugin then.
    if (platform == nullptr || *platform == '\0') {
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // runs headless outside ctest too
    }
    // Static because QGuiApplication keeps a reference to argc and uses argv for as long as it
    // lives, which is beyond this call.
    static int argc = 1;
    static char name[] = "icon_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

// Colours that fill a 3x3 block: the design's own, unblended.
QSet<QRgb> PureColours(const QImage& image) {
    QSet<QRgb> pure;
    // The outermost pixels have no full 3x3 neighbourhood and are skipped, so an image under 3 px
    // in either direction gives an empty set.
    for (int y = 1; y + 1 < image.height(); ++y) {
        for (int x = 1; x + 1 < image.width(); ++x) {
            // Only the centre's alpha is tested: the neighbours must equal it in all four
            // channels, so they are opaque too.
            bool uniform = qAlpha(image.pixel(x, y)) == 255;
            for (int dy = -1; dy <= 1 && uniform; ++dy) {
                for (int dx = -1; dx <= 1 && uniform; ++dx) {
                    uniform = image.pixel(x + dx, y + dy) == image.pixel(x, y);
                }
            }
            if (uniform) {
                // Alpha is dropped, so callers must mask a pixel the same way before looking it
                // up.
                pure.insert(image.pixel(x, y) & 0xFFFFFFu);
            }
        }
    }
    return pure;
}

class IconTest : public testing::TestWithParam<IconCase> {
protected:
    // Runs once for the suite: the application has to exist before Qt's image plugins are used,
    // and the icon is read a single time for all cases.
    static void SetUpTestSuite() {
        app_ = StartGui();
        bytes_ = std::make_unique<Bytes>(ReadFile(VELLOBRIN_ICON_PATH));
    }
    static void TearDownTestSuite() {
        // Qt allows one application object at a time, so this one has to be gone before the other
        // suite in this program starts its own.
        bytes_.reset();
        app_.reset();
    }

    // The one directory entry for this case, or nothing (after a failure).
    static std::optional<Entry> Find(const IconCase& c) {
        std::optional<Entry> found;
        for (const Entry& e : Directory(*bytes_)) {
            if (e.width == static_cast<std::uint32_t>(c.size) &&
                e.bpp == static_cast<std::uint32_t>(c.bpp)) {
                // The loop goes on after a match so that a duplicate is noticed; the last match is
                // then the one returned.
                EXPECT_FALSE(found) << "two entries for the same size and depth";
                found = e;
            }
        }
        EXPECT_TRUE(found) << "no entry";
        return found;
    }

    static std::unique_ptr<QGuiApplication> app_;
    static std::unique_ptr<Bytes> bytes_;
};

std::unique_ptr<QGuiApplication> IconTest::app_;
std::unique_ptr<Bytes> IconTest::bytes_;

TEST_P(IconTest, DirectoryEntryAndBitmapHeaderAreWellFormed) {
    const IconCase c = GetParam();
    const Bytes& b = *bytes_;
    // The later checks read from the directory, so an unreadable or empty file stops the test here
    // with its path.
    ASSERT_GT(b.size(), kDirectoryHeader) << VELLOBRIN_ICON_PATH;
    EXPECT_EQ(b.u16(0), 0u);
    EXPECT_EQ(b.u16(2), 1u) << "resource type must be icon";
    // Together with Find succeeding once for each case, this count leaves no room for an extra
    // image.
    ASSERT_EQ(b.u16(4), std::size(kCases));
    const std::optional<Entry> e = Find(c);
    ASSERT_TRUE(e);

    // Width and depth need no check here, as Find selected the entry by them.
    EXPECT_EQ(e->height, static_cast<std::uint32_t>(c.size));
    EXPECT_EQ(e->colours, c.bpp == 4 ? 16u : 0u) << "0 stands for 256 colours and more";
    EXPECT_EQ(e->reserved, 0u);
    EXPECT_EQ(e->planes, 1u);
    EXPECT_GE(e->offset, kDirectoryHeader + kDirectoryEntry * std::size(kCases))
        << "image data overlaps the directory";
    // Must hold before the header is read, because the checks below go to e->offset.
    ASSERT_TRUE(b.has(e->offset, e->length)) << "image data runs past the end of the file";

    const std::size_t at = e->offset;
    ASSERT_EQ(b.u32(at), 40u) << "BITMAPINFOHEADER size";
    EXPECT_EQ(b.s32(at + 4), c.size);
    // A 48 px image must state 96 here, although its directory entry says 48.
    EXPECT_EQ(b.s32(at + 8), 2 * c.size) << "height covers the XOR bitmap and the AND mask";
    EXPECT_EQ(b.u16(at + 12), 1u);
    EXPECT_EQ(b.u16(at + 14), static_cast<std::uint32_t>(c.bpp));
    EXPECT_EQ(b.u32(at + 16), 0u) << "uncompressed";
    const Layout layout = LayoutOf(b, *e, c);
    // The count is read from the file; more entries than the depth can address would shift every
    // later position.
    EXPECT_LE(layout.palette, c.bpp > 8 ? 0u : 1u << c.bpp);
    // An exact match, so neither a short image nor trailing bytes pass. For 48 px at 24 bpp the
    // length must be 40 + 144 * 48 + 8 * 48 = 7336.
    EXPECT_EQ(std::uint64_t{e->offset} + e->length, layout.end)
        << "header, palette, XOR rows and AND rows, each row padded to 4 bytes";
}

TEST_P(IconTest, QtDecodesTheSameDesignAsThePng) {
    const IconCase c = GetParam();
    const std::optional<Entry> e = Find(c);
    ASSERT_TRUE(e);

    QImageReader reader(QStringLiteral(VELLOBRIN_ICON_PATH), "ico");
    ASSERT_EQ(reader.imageCount(), static_cast<int>(std::size(kCases))) << "no ico plugin?";
    // Addressed by directory position, not by position in kCases, since the file may order its
    // images differently.
    ASSERT_TRUE(reader.jumpToImage(static_cast<int>(e->index)));
    // A failed read gives a null image, which stays null through the conversion and is caught by
    // the next check. One common format lets the pixels be compared as plain values.
    const QImage ico = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(ico.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(ico.width(), c.size);
    ASSERT_EQ(ico.height(), c.size);

    const QString pngPath = QStringLiteral(VELLOBRIN_PNG_DIR "/%1/vellobrin.png").arg(c.size);
    const QImage png = QImage(pngPath).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(png.size(), ico.size()) << pngPath.toStdString();

    // Rows are stored bottom-up; a set bit lets the background show through.
    const Bytes& b = *bytes_;
    const Layout layout = LayoutOf(b, *e, c);
    ASSERT_TRUE(b.has(layout.andAt, layout.end - layout.andAt));
    const auto clear = [&](int x, int y) {
        // Turns the top-down y into the stored row. In a 16 px image the pixel (10, 0) is in the
        // last of the 4-byte rows, at andAt + 60, in byte 10 / 8 = 1, under the bit 0x80 >> 2 =
        // 0x20.
        const std::uint64_t row = layout.andAt + RowBytes(c.size, 1) * (c.size - 1 - y);
        return (b.u8(row + x / 8) & (0x80u >> (x % 8))) != 0;
    };

    // The palette colour nearest to rgb; ties go to the earlier entry.
    ASSERT_LE(layout.palette, 256u);
    std::vector<QRgb> palette;
    for (std::uint64_t i = 0; i < layout.palette; ++i) {
        const std::uint64_t at = std::uint64_t{e->offset} + 40 + 4 * i;
        // Palette entries are stored blue, green, red and one unused byte. qRgb sets alpha to 255,
        // so an entry can be compared directly with an opaque decoded pixel.
        palette.push_back(qRgb(b.u8(at + 2), b.u8(at + 1), b.u8(at)));
    }
    const auto nearest = [&](QRgb rgb) {
        QRgb best = 0;
        // A negative distance marks that no entry has been looked at yet. The strict comparison
        // below keeps the earlier of two equally near colours.
        long bestDistance = -1;
        for (QRgb p : palette) {
            const long dr = qRed(p) - qRed(rgb), dg = qGreen(p) - qGreen(rgb),
                       db = qBlue(p) - qBlue(rgb);
            const long d = dr * dr + dg * dg + db * db;
            if (bestDistance < 0 || d < bestDistance) {
                best = p;
                bestDistance = d;
            }
        }
        return best;
    };

    // A pixel of exactly a design colour is wholly that colour.
    const QSet<QRgb> pure = PureColours(png);
    ASSERT_FALSE(pure.isEmpty());

    QSet<QRgb> colours; // opaque ones
    int mismatches = 0;
    for (int y = 0; y < c.size; ++y) {
        for (int x = 0; x < c.size; ++x) {
            const QRgb source = png.pixel(x, y);
            const QRgb want = source & 0xFFFFFFu;
            const QRgb got = ico.pixel(x, y);
            // The mask must split the PNG's alpha in the middle: 127 has to be clear and 128
            // opaque.
            bool ok = clear(x, y) == (qAlpha(source) < 128);
            if (clear(x, y)) {
                // The colour under a clear bit must be black, so that XOR
                // drawing leaves the background as it is. Qt applies the mask
                // to palette images only; 24 bpp comes back opaque.
                ok = ok && (qAlpha(got) == 0 || (got & 0xFFFFFFu) == 0);
            } else {
                // Collected for the checks after the loop: more than one colour shows that
                // something is drawn, and the number may not exceed the palette.
                colours.insert(got);
                ok = ok && qAlpha(got) == 255;
                if (c.bpp == 24) {
                    // No palette is involved at this depth, so the colour must match exactly,
                    // blended edges included.
                    ok = ok && (got & 0xFFFFFFu) == want;
                } else if (c.bpp == 8 || pure.contains(want)) {
                    // 256 colours quantise the blended colour; 16 colours take
                    // each pixel's dominant design colour, known only where
                    // the pixel is unblended.
                    ok = ok && got == nearest(want);
                }
            }
            // Every wrong pixel is counted but only the first five are printed, so a wholly
            // different image does not flood the log.
            if (!ok && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": png " << std::hex << source
                              << ", ico " << got << (clear(x, y) ? " (clear)" : " (opaque)");
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(colours.size(), 1) << "blank image";
    if (c.bpp <= 8) {
        EXPECT_LE(colours.size(), 1 << c.bpp);
    }
}

// Every size the hicolor theme gets; the largest is the reference design.
constexpr int kPngSizes[] = {16, 32, 48, 64, 128, 256};

// A file that cannot be loaded comes back as a null image; HicolorTest checks for that before it
// reads pixels.
QImage Png(int size) {
    return QImage(QStringLiteral(VELLOBRIN_PNG_DIR "/%1/vellobrin.png").arg(size))
        .convertToFormat(QImage::Format_ARGB32);
}

TEST(HicolorFolders, EachIsASizeOfTheTable) {
    const QStringList folders = QDir(QStringLiteral(VELLOBRIN_PNG_DIR))
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QSet<int> known(std::begin(kPngSizes), std::end(kPngSizes));
    for (const QString& folder : folders) {
        // remove() is false for a size not in the table, and for a name that is no number, which
        // toInt turns into 0. Sizes found are taken out, so whatever is left in known has no
        // folder.
        EXPECT_TRUE(known.remove(folder.toInt())) << "untested folder " << folder.toStdString();
    }
    EXPECT_TRUE(known.isEmpty()) << known.size() << " sizes without a folder";
}

class HicolorTest : public testing::TestWithParam<int> {
protected:
    // Needs an application of its own, since IconTest's exists only while that suite runs.
    static void SetUpTestSuite() { app_ = StartGui(); }
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QGuiApplication> app_;
};

std::unique_ptr<QGuiApplication> HicolorTest::app_;

TEST_P(HicolorTest, IsItsSizeWithAClearBackgroundAndTheSameDesign) {
    const int size = GetParam();
    const QImage png = Png(size);
    ASSERT_FALSE(png.isNull());
    ASSERT_EQ(png.width(), size);
    ASSERT_EQ(png.height(), size);
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)}) {
        EXPECT_EQ(qAlpha(png.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255);

    // Takes the last entry of kPngSizes as the reference, so the table has to stay sorted with the
    // largest size at the end.
    const QSet<QRgb> reference = PureColours(Png(kPngSizes[std::size(kPngSizes) - 1]));
    const QSet<QRgb> pure = PureColours(png);
    EXPECT_FALSE(pure.isEmpty()) << "no flat areas";
    // Only flat areas are compared. Blended edge pixels differ from size to size, and small images
    // may lack some of the reference's colours, so the check goes one way only.
    for (QRgb colour : pure) {
        EXPECT_TRUE(reference.contains(colour))
            << std::hex << colour << " is not a colour of the largest image";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HicolorTest, testing::ValuesIn(kPngSizes),
                         [](const testing::TestParamInfo<int>& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores; 16 becomes "16px".
                             return std::to_string(info.param) + "px";
                         });

INSTANTIATE_TEST_SUITE_P(AllImages, IconTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IconCase>& info) {
                             // Both parts are needed for a unique name, such as "48px4bpp" beside
                             // "48px8bpp".
                             return std::to_string(info.param.size) + "px" +
                                    std::to_string(info.param.bpp) + "bpp";
                         });

} // namespace
