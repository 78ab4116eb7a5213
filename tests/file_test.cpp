// CFile: what reaches the disk, who may open a file being written, and how
// failures are reported.
#include "framework/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Creates or empties the file and keeps others out while it is open. Most tests open with these
// flags.
constexpr unsigned kSave = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;
// The same without shareExclusive, for a writer that would let others in. It must still be refused
// when another program holds a lock.
constexpr unsigned kSharedWrite = CFile::modeCreate | CFile::modeWrite;

// Reads in binary so that "\r\n" is compared byte for byte. A file that cannot be opened also
// gives an empty string, so an empty result does not prove that the file exists.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream is destroyed at the end of the statement, so
// the text is in the file before the function returns.
void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a folder of its own, so file names can repeat between tests and nothing has to
// be removed by hand.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vellobrin_file_XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs a writable
        // string, and pattern holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The overloads that take an error code do not throw on a file system error, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        // Deleting an entry needs write permission on the folder that holds it. Only the test's
        // own folder is changed here, not the folders below it.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::string In(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(FileTest, CreatesOrEmptiesAndHoldsExactlyTheBytesWritten) {
    struct Case {
        const char* name;
        const char* before; // nullptr: no file yet
    };
    const Case cases[] = {
        {"new", nullptr}, {"longer", "old text much longer than the new"}, {"empty", ""}};
    // The umask belongs to the whole process and varies with the environment. Fixing it at 022
    // makes the mode of a new file predictable: 0666 less 022 is 0644. The old value is put back
    // after the loop.
    const mode_t old = ::umask(022);
    for (const Case& c : cases) {
        const std::string path = In(c.name);
        // nullptr and "" are different cases: the first leaves the path free, the second puts an
        // existing file of zero bytes there.
        if (c.before)
            Put(path, c.before);
        CFile file;
        ASSERT_TRUE(file.Open(path, kSave)) << c.name;
        EXPECT_TRUE(file.IsOpen());
        file.Write("CH0,", 4);
        // An empty write between two others must neither add a byte nor disturb what is already
        // collected.
        file.Write("", 0);
        file.Write("\r\n", 2);
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(Contents(path), "CH0,\r\n") << c.name;
        // Only a new file gets its mode from Open. One that existed keeps the mode it was given by
        // Put, so it says nothing about CFile.
        if (!c.before) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0644u) << "0666 less the umask";
        }
    }
    ::umask(old);
}

// Pieces of every size up to a few blocks, some straddling a block's end,
// one larger than a block.
TEST_F(FileTest, KeepsEveryByteAcrossBlocks) {
    const std::string path = In("blocks.csv");
    std::string expected;
    CFile file;
    ASSERT_TRUE(file.Open(path, kSave));
    // Lengths run from 1 to 97 and letters from a to z. 97 and 26 share no factor, so a pair of
    // length and letter returns only after 2522 pieces: piece 0 is one "a", piece 97 is one "t". A
    // lost or repeated piece therefore shows in the comparison.
    for (int i = 0; expected.size() < 5 * CFile::kBlockSize; ++i) {
        std::string piece(static_cast<std::size_t>(i % 97 + 1), static_cast<char>('a' + i % 26));
        // One and a half blocks cannot fit into a single block, even an empty one.
        if (i == 3000)
            piece.assign(CFile::kBlockSize * 3 / 2, 'X');
        file.Write(piece.data(), piece.size());
        expected += piece;
    }
    file.Close();
    EXPECT_EQ(Contents(path), expected);
}

TEST_F(FileTest, DestructorStoresWhatIsCollected) {
    const std::string path = In("unclosed.csv");
    {
        // There is no Close here on purpose. The end of the inner scope runs the destructor, and
        // the file is read only after that.
        CFile file;
        ASSERT_TRUE(file.Open(path, kSave));
        file.Write("kept\r\n", 6);
    }
    EXPECT_EQ(Contents(path), "kept\r\n");
}

// A second save to the file being written fails without emptying it.
TEST_F(FileTest, FileBeingWrittenCannotBeOpenedAgain) {
    const std::string path = In("busy.csv");
    const std::string block(CFile::kBlockSize, 'x');
    CFile writing;
    ASSERT_TRUE(writing.Open(path, kSave));
    writing.Write(block.data(), block.size());
    writing.Write("tail", 4); // the block is on disk now
    // The size is exactly one block although four more bytes were written: "tail" is still in
    // memory. This gives the refused opens below something on disk to destroy and something
    // collected to lose.
    ASSERT_EQ(fs::file_size(path), CFile::kBlockSize);

    // kSave would empty the file if it got through, and a plain read is refused because the writer
    // does not share. The explicit unsigned gives both list elements one type, which the braces
    // need.
    for (const unsigned flags : {kSave, unsigned{CFile::modeRead}}) {
        CFile second;
        CFileException error;
        EXPECT_FALSE(second.Open(path, flags, &error)) << flags;
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation) << flags;
        EXPECT_EQ(error.m_strFileName, path);
        EXPECT_EQ(fs::file_size(path), CFile::kBlockSize) << "not emptied";
    }

    writing.Close();
    // The refused opens must not have cost the first writer its collected bytes either.
    EXPECT_EQ(Contents(path), block + "tail");
    CFile after;
    EXPECT_TRUE(after.Open(path, kSave)) << "free again once closed";
}

// A path of 259 characters is fine, one of 260 is not, whatever its bytes:
// 260 Japanese characters are 780 bytes of UTF-8. Components stay under
// NAME_MAX bytes, so the directories are made first.
TEST_F(FileTest, RefusesPathsOf260CharactersOrMore) {
    const std::string kana = "データ"; // 3 characters, 9 bytes
    for (const std::string& unit : {std::string("a"), kana}) {
        const std::size_t unitLength = unit == "a" ? 1 : 3;
        // Builds a path of exactly the given number of characters below a new folder named leaf,
        // creating each folder on the way but not the file itself.
        const auto pathOfLength = [&](std::size_t length, const std::string& leaf) {
            std::string path = In(leaf);
            std::size_t characters = path.size(); // the folder's path is ASCII
            fs::create_directory(path);
            // Goes on while a slash, a part of 60 characters, another slash and at least one
            // character of file name still fit. From 40 characters towards 259 it passes 101 and
            // 162 and stops at 223. A part is at most 180 bytes, and the name left over at most 62
            // characters.
            while (characters + 1 + 60 + 1 + 1 < length) {
                std::string part;
                for (std::size_t n = 0; n < 60; n += unitLength)
                    part += unit;
                path += "/" + part;
                characters += 1 + 60;
                fs::create_directory(path);
            }
            path += "/";
            ++characters;
            // Fills the file name with whole units. In the example above 35 characters remain
            // after the slash: eleven kana units make 33, and the line below adds "ff" to reach
            // 259 exactly.
            for (; characters + unitLength <= length; characters += unitLength)
                path += unit;
            path += std::string(length - characters, 'f');
            return path;
        };
        const std::string fits = pathOfLength(259, "fits");
        const std::string tooLong = pathOfLength(260, "long");
        // Counts characters in UTF-8 by skipping continuation bytes, which have the form 10xxxxxx.
        // The nine bytes of kana count as 3. This checks the path builder independently of its own
        // counting.
        const auto characters = [](const std::string& text) {
            return std::count_if(text.begin(), text.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            });
        };
        ASSERT_EQ(characters(fits), 259);
        ASSERT_EQ(characters(tooLong), 260);

        CFile file;
        ASSERT_TRUE(file.Open(fits, kSave)) << fits.size() << " bytes";
        file.Write("ok", 2);
        file.Close();
        EXPECT_EQ(Contents(fits), "ok");

        // The same object is used again after Close, so the refusal comes from the path and not
        // from a file still open.
        CFileException error;
        EXPECT_FALSE(file.Open(tooLong, kSave, &error)) << tooLong.size() << " bytes";
        EXPECT_EQ(error.m_cause, CFileException::badPath);
        EXPECT_EQ(error.m_strFileName, tooLong);
        EXPECT_FALSE(fs::exists(tooLong));
    }
}

// Another program holding a lock of any kind on the file: the save is refused
// as a sharing violation and the file keeps its content. The lock is taken in
// a child process, as another program would.
TEST_F(FileTest, AFileLockedByAnotherProgramIsRefusedAndKeptWhole) {
    enum class Lock { Flock, Lockf, FcntlWrite, FcntlRead };
    for (const Lock kind : {Lock::Flock, Lock::Lockf, Lock::FcntlWrite, Lock::FcntlRead}) {
        const std::string path = In("locked.csv");
        Put(path, "theirs");
        // ready carries the child's report to the test, release tells the child to let go. Without
        // them the opens could run before the lock is taken or after it is gone.
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        // Locks taken with lockf and fcntl belong to a process and do not conflict within it, so a
        // lock taken by the test itself would not stand in CFile's way.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A read lock needs a descriptor open for reading, a write lock one open for writing.
            const int fd = ::open(path.c_str(), kind == Lock::FcntlRead ? O_RDONLY : O_RDWR);
            // Start and length stay zero. For fcntl a length of zero means up to the end of the
            // file, however far it grows.
            struct flock whole {};
            whole.l_type = kind == Lock::FcntlRead ? F_RDLCK : F_WRLCK;
            whole.l_whence = SEEK_SET;
            const bool held =
                fd >= 0 && (kind == Lock::Flock   ? ::flock(fd, LOCK_EX) == 0
                            : kind == Lock::Lockf ? ::lockf(fd, F_LOCK, 0) == 0
                                                  : ::fcntl(fd, F_SETLK, &whole) == 0);
            // Reports the outcome, then blocks on the release pipe with the lock held. _exit
            // leaves without running the test program's exit handlers a second time in the child,
            // and the end of the process drops the lock.
            char byte = held ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        // Blocks until the child has tried its lock, so the opens below meet it already in place.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');

        for (const unsigned flags : {kSave, kSharedWrite}) {
            CFile file;
            CFileException error;
            EXPECT_FALSE(file.Open(path, flags, &error)) << static_cast<int>(kind) << " " << flags;
            EXPECT_EQ(error.m_cause, CFileException::sharingViolation) << static_cast<int>(kind);
            // Both sets of flags include modeCreate, which empties a file that is free. The old
            // text surviving shows that the lock is noticed before anything is cut off.
            EXPECT_EQ(Contents(path), "theirs") << static_cast<int>(kind);
        }

        (void)!::write(release[1], "x", 1);
        // The child must have ended before the file is opened again, since its lock lasts as long
        // as it does. Waiting also keeps it from staying behind as a zombie.
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            ::close(fd);
        CFile file;
        EXPECT_TRUE(file.Open(path, kSave)) << "free once the other program lets go";
    }
}

// A writer that shares the file takes a free one like any other.
TEST_F(FileTest, ASharedWriterCreatesAndWritesAFreeFile) {
    const std::string path = In("shared.csv");
    // The old text is longer than the new, so anything left of it would show after "new".
    Put(path, "old text");
    CFile file;
    CFileException error;
    ASSERT_TRUE(file.Open(path, kSharedWrite, &error)) << error.m_nOsError;
    file.Write("new", 3);
    file.Close();
    EXPECT_EQ(Contents(path), "new");
}

TEST_F(FileTest, OpenFailuresNameTheirCause) {
    Put(In("plain"), "x");
    fs::create_directory(In("folder"));
    struct Case {
        std::string path;
        unsigned flags;
        CFileException::Cause cause;
    };
    // A missing file and a missing folder count as not found, while a plain file used as a folder
    // is a bad path. The last name is given with its length of 11, because a string built from the
    // literal alone would end at the null byte; a system call would likewise see only "name".
    const Case cases[] = {
        {In("missing.csv"), CFile::modeRead, CFileException::fileNotFound},
        {In("no/such/folder.csv"), kSave, CFileException::fileNotFound},
        {In("plain/below.csv"), kSave, CFileException::badPath},
        {In("folder"), kSave, CFileException::accessDenied},
        {"", kSave, CFileException::badPath},
        {std::string("name\0hidden", 11), kSave, CFileException::badPath},
    };
    for (const Case& c : cases) {
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, c.flags, &error)) << c.path;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(error.m_cause, c.cause) << c.path;
    }
}

// A read-only folder; root passes permission checks, so for root a file the
// kernel refuses to anyone stands in.
TEST_F(FileTest, ReadOnlyFolderDeniesAccess) {
    std::string path = In("locked/save.csv");
    if (::geteuid() == 0) {
        path = "/sys/kernel/notes";
        if (!fs::exists(path))
            GTEST_SKIP() << "root is not stopped by permissions here";
    } else {
        fs::create_directory(In("locked"));
        // Read and execute without write lets the path be looked up but no file be created in the
        // folder.
        fs::permissions(In("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    }
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(path, kSave, &error));
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
    // The exception carries the system's error number next to the cause derived from it.
    EXPECT_EQ(error.m_nOsError, EACCES);
    EXPECT_EQ(error.GetErrorMessage(), "Access to " + path + " was denied.");
}

TEST(File, RelativePathIsNamedInFull) {
    CFile file;
    CFileException error;
    // The folder does not exist, so the open fails and leaves nothing behind, and the test needs
    // no folder of its own.
    EXPECT_FALSE(file.Open("vellobrin-no-such-folder/save.csv", kSave, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_strFileName,
              (fs::current_path() / "vellobrin-no-such-folder/save.csv").string());
}

// A full disk, found while collecting (a block is due) or at Close: the
// exception names the file, the file is closed, and nothing throws again.
TEST(File, FullDiskIsReportedOnceAndLeavesTheFileClosed) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full opens normally but fails every write with ENOSPC. Ten bytes stay in memory until
    // Close, while a block and ten more force a write during Write.
    for (const std::size_t bytes : {std::size_t{10}, CFile::kBlockSize + 10}) {
        const std::string piece(bytes, 'x');
        CFile file;
        ASSERT_TRUE(file.Open("/dev/full", kSave));
        bool thrown = false;
        // Which of the two calls throws depends on the size, so both stand in one try block.
        try {
            file.Write(piece.data(), piece.size());
            file.Close();
        } catch (const CFileException& e) {
            thrown = true;
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
            EXPECT_EQ(e.m_nOsError, ENOSPC);
            EXPECT_EQ(e.GetErrorMessage(), "Disk full while accessing /dev/full.");
        }
        EXPECT_TRUE(thrown) << bytes;
        EXPECT_FALSE(file.IsOpen()) << bytes;
        // After the failure a second Close has nothing left to store and must stay quiet, whereas
        // Write on the closed file must throw.
        EXPECT_NO_THROW(file.Close());
        EXPECT_THROW(file.Write("x", 1), CFileException) << "writing to a closed file";
    }
}

TEST(File, MessagesNameTheFullPath) {
    const std::string path = "/home/user/data/run 1.csv";
    struct Case {
        CFileException::Cause cause;
        std::string message;
    };
    // none has no text of its own and gives the same message as generic.
    const Case cases[] = {
        {CFileException::diskFull, "Disk full while accessing " + path + "."},
        {CFileException::accessDenied, "Access to " + path + " was denied."},
        {CFileException::hardIO, "A hardware I/O error was reported while accessing " + path + "."},
        {CFileException::sharingViolation, "Sharing violation while accessing " + path + "."},
        {CFileException::badPath, path + " contains an invalid path."},
        {CFileException::fileNotFound, path + " was not found."},
        {CFileException::tooManyOpenFiles, "Too many open files while accessing " + path + "."},
        {CFileException::generic, "An unexpected error occurred while accessing " + path + "."},
        {CFileException::none, "An unexpected error occurred while accessing " + path + "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileException(c.cause, path).GetErrorMessage(), c.message) << c.cause;
    // Without a path the message still reads as a sentence, with "an unnamed file" in its place.
    EXPECT_EQ(CFileException(CFileException::diskFull).GetErrorMessage(),
              "Disk full while accessing an unnamed file.");
}

} // namespace
