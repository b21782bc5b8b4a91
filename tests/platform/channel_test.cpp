// Text files: appending never creates, creating never truncates, and write
// errors are noted instead of ending the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/channel.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class FileChannelTest : public ::testing::Test {
protected:
    // gtest runs TearDown even when the assertion here fails. dir_ is then still empty, so the
    // cleanup has nothing to remove.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-channel-XXXXXX").string();
        // mkdtemp writes the unique name over the six X's in the string's own buffer, so pattern
        // must be writable and is a usable path only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // CreateInReadOnlyDirectoryFails takes the write bit away, and without it the entries
        // could not be unlinked. The error_code overloads keep a failed cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Put(const std::string& path, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before Put returns. Any earlier content is truncated.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path dir_;
};

TEST_F(FileChannelTest, AppendToMissingFileFailsAndCreatesNothing) {
    platform::FileChannel file;
    EXPECT_FALSE(file.OpenAppend(Path("Vexolan.Out")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(fs::exists(Path("Vexolan.Out")));
}

TEST_F(FileChannelTest, AppendKeepsWhatIsThere) {
    Put(Path("log"), "earlier run\n");
    platform::FileChannel file;
    ASSERT_TRUE(file.OpenAppend(Path("log")));
    file.Line("this run");
    file.Close();
    EXPECT_EQ(Contents(Path("log")), "earlier run\nthis run\n");
    EXPECT_FALSE(file.ioError);
}

TEST_F(FileChannelTest, CreateMakesAMissingFile) {
    platform::FileChannel file;
    ASSERT_TRUE(file.Create(Path("new")));
    EXPECT_TRUE(fs::exists(Path("new")));
    // Write adds no line end and Line adds one, so the two calls give the single line "ab\n".
    file.Write("a");
    file.Line("b");
    file.Close();
    EXPECT_EQ(Contents(Path("new")), "ab\n");
}

TEST_F(FileChannelTest, CreateNeverTruncatesAnExistingFile) {
    // A failed append followed by a create (the file appeared in between, or
    // the append failed for another reason) must not wipe a log.
    Put(Path("log"), "precious\n");
    platform::FileChannel file;
    ASSERT_TRUE(file.Create(Path("log")));
    file.Line("more");
    file.Close();
    EXPECT_EQ(Contents(Path("log")), "precious\nmore\n");
}

TEST_F(FileChannelTest, LinesReachTheFileBeforeClose) {
    // The log is complete up to the last line even if the program is killed.
    platform::FileChannel file;
    ASSERT_TRUE(file.Create(Path("log")));
    file.Line("first");
    // The channel is still open and has not been flushed by the test, so text held in a buffer of
    // the process would be missing from this read.
    EXPECT_EQ(Contents(Path("log")), "first\n");
}

TEST_F(FileChannelTest, WritesLandAtTheEndWhateverElseWrites) {
    platform::FileChannel a, b;
    ASSERT_TRUE(a.Create(Path("log")));
    ASSERT_TRUE(b.OpenAppend(Path("log")));
    // Both channels were opened while the file was empty. If each wrote at an offset of its own,
    // "2\n" would land on top of "1\n" and the file would end as "2\n3\n"; only appending at the
    // current end gives all three lines.
    a.Line("1");
    b.Line("2");
    a.Line("3");
    a.Close();
    b.Close();
    EXPECT_EQ(Contents(Path("log")), "1\n2\n3\n");
}

TEST_F(FileChannelTest, FullDeviceSetsIoErrorAndKeepsRunning) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    // Opening /dev/full succeeds but each write to it fails with "no space left", which gives a
    // write error without filling a disk. The link puts the device under the test directory.
    fs::create_symlink("/dev/full", Path("Vexolan.Out"));
    platform::FileChannel file;
    ASSERT_TRUE(file.OpenAppend(Path("Vexolan.Out")));
    file.Line("lost");
    EXPECT_TRUE(file.ioError);
    // The flag is lowered by hand so that the second Line has to raise it again. A channel that
    // noted only its first failure would leave it false.
    file.ioError = false;
    file.Line("lost again");
    EXPECT_TRUE(file.ioError) << "every failing write is noted, not only the first";
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileChannelTest, NeitherOpenNorCreateForADirectory) {
    fs::create_directory(Path("Vexolan.Out"));
    platform::FileChannel file;
    EXPECT_FALSE(file.OpenAppend(Path("Vexolan.Out")));
    EXPECT_FALSE(file.Create(Path("Vexolan.Out")));
    EXPECT_FALSE(file.IsOpen());
}

// A blocking open of a FIFO for writing waits until a reader comes. None ever comes here, so such
// an open would hang the test instead of failing it.
TEST_F(FileChannelTest, FifoWithoutReaderFailsAtOnce) {
    ASSERT_EQ(mkfifo(Path("Vexolan.Out").c_str(), 0600), 0);
    platform::FileChannel file;
    EXPECT_FALSE(file.OpenAppend(Path("Vexolan.Out")));
    EXPECT_FALSE(file.Create(Path("Vexolan.Out")));
}

// As root the check runs as an unprivileged user, who owns the directory:
// the super-user writes into read-only directories.
TEST_F(FileChannelTest, CreateInReadOnlyDirectoryFails) {
    // A group of -1 tells chown to leave the group as it is.
    ASSERT_EQ(chown(dir_.c_str(), testsupport::UnprivilegedUid(), static_cast<gid_t>(-1)), 0);
    // Read and execute still let the directory be listed and its names looked up, but no entry can
    // be added.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string path = Path("Vexolan.Out");
    const testsupport::ChildCheck check = testsupport::CheckInUnprivilegedChild([&] {
        platform::FileChannel file;
        const bool created = file.Create(path);
        // The check comes back as one bool that covers three things: Create refused, the channel
        // stayed closed, and no entry exists at the path (F_OK asks for existence only).
        return !created && !file.IsOpen() && access(path.c_str(), F_OK) != 0;
    });
    if (!check.ran) GTEST_SKIP() << check.why;
    EXPECT_TRUE(check.passed) << "a file was made in a read-only directory";
}

TEST_F(FileChannelTest, ClosedChannelIgnoresWritesAndCloseIsIdempotent) {
    platform::FileChannel file;
    // Writing to a channel that was never opened is a no-op and not an error, so ioError must
    // still be false at the end.
    file.Line("nowhere");
    file.Flush();
    file.Close();
    file.Close();
    EXPECT_FALSE(file.ioError);
}

TEST_F(FileChannelTest, ReopeningClosesThePreviousFile) {
    platform::FileChannel file;
    ASSERT_TRUE(file.Create(Path("one")));
    file.Line("1");
    // There is no Close before this second Create. The channel must let go of "one" by itself, and
    // "2" must reach only the new file.
    ASSERT_TRUE(file.Create(Path("two")));
    file.Line("2");
    file.Close();
    EXPECT_EQ(Contents(Path("one")), "1\n");
    EXPECT_EQ(Contents(Path("two")), "2\n");
}

TEST(StringChannel, CollectsAndTakes) {
    platform::StringChannel screen(true), file;
    EXPECT_TRUE(screen.IsScreen());
    EXPECT_FALSE(file.IsScreen());
    screen.Write("a");
    screen.Line("b");
    // Take hands over the collected text and empties the channel, so Text is blank straight
    // afterwards.
    EXPECT_EQ(screen.Take(), "ab\n");
    EXPECT_EQ(screen.Text(), "");
}

}  // namespace
