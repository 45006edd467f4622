/*
 * Pins how Downloader copies one stream into another: in chunks of 4096 bytes, reporting the size
 * of each to a callback, until the input ends or fails, the copy is cancelled or the output stops
 * taking bytes. Most tests use in-memory streams and compare both the reported sizes and the
 * copied text; one reads from a real loopback socket to get a read that times out. The recording
 * callback can also run a hook, which lets a test act in the middle of a copy.
 */
#include "Downloader.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <streambuf>

using tw::util::Downloader;
using tw::util::DownloaderCallback;

namespace {

class RecordingCallback : public DownloaderCallback
{
public:
    void onBytesDownloaded(int bytes) override
    {
        chunks.push_back(bytes);
        // Runs after the size is stored, so a hook that counts chunks already sees the current
        // one.
        if (onChunk)
            onChunk();
    }

    std::vector<int> chunks;
    std::function<void()> onChunk;
};

std::string body(std::size_t size)
{
    std::string result;
    // The letters repeat every 26 bytes, which does not divide 4096, so a chunk that is dropped or
    // written twice shifts the text and fails the comparison.
    for (std::size_t i = 0; i < size; ++i)
        result.push_back(static_cast<char>('a' + i % 26));
    return result;
}

struct ChunkCase
{
    std::size_t bodySize;
    std::vector<int> chunks;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case with it instead of
// dumping the raw bytes of the struct.
void PrintTo(const ChunkCase& value, std::ostream* out)
{
    *out << value.bodySize << " bytes";
}

class ChunkTest : public ::testing::TestWithParam<ChunkCase>
{
};

/// Takes limit bytes, then fails every write, as a full disk does.
class FullDiskBuffer : public std::streambuf
{
public:
    explicit FullDiskBuffer(std::size_t limit) : limit(limit) {}
    std::size_t written = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        // With a limit of 6000 the first 4096 bytes fit and the next write gets 1904; the short
        // count makes the ostream set badbit. Since written never passes limit, the subtraction
        // cannot wrap.
        const std::streamsize taken = std::min<std::streamsize>(count, static_cast<std::streamsize>(limit - written));
        written += static_cast<std::size_t>(taken);
        return taken;
    }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    std::size_t limit;
};

} // namespace

TEST_P(ChunkTest, BodyArrivesInChunksOf4096)
{
    const std::string content = body(GetParam().bodySize);
    std::istringstream input(content);
    std::ostringstream output;
    RecordingCallback callback;

    Downloader(&input, &output, &callback).run();

    EXPECT_EQ(GetParam().chunks, callback.chunks);
    EXPECT_EQ(content, output.str());
}

// A chunk shorter than 4096 ends the copy: 10000 leaves 1808 after two full ones. When the size is
// an exact multiple, as 8192 is, one more read finds nothing and is reported as 0; an empty body
// reports a single 0.
INSTANTIATE_TEST_SUITE_P(BodySizes, ChunkTest,
                         ::testing::Values(ChunkCase{10000, {4096, 4096, 1808}}, ChunkCase{8192, {4096, 4096, 0}},
                                           ChunkCase{0, {0}}, ChunkCase{1, {1}}, ChunkCase{4097, {4096, 1}}));

TEST(DownloaderTest, WorksWithoutCallback)
{
    std::istringstream input(body(5000));
    std::ostringstream output;
    Downloader(&input, &output, nullptr).run();
    EXPECT_EQ(body(5000), output.str());
}

TEST(DownloaderTest, CancelBeforeRunCopiesNothing)
{
    std::istringstream input(body(10000));
    std::ostringstream output;
    RecordingCallback callback;
    Downloader downloader(&input, &output, &callback);

    // A cancel that comes first must hold: run may not clear it when it starts.
    downloader.cancel();
    downloader.run();

    EXPECT_TRUE(callback.chunks.empty());
    EXPECT_EQ("", output.str());
}

TEST(DownloaderTest, CancelDuringTheCopyStopsAfterTheChunkInProgress)
{
    std::istringstream input(body(20000));
    std::ostringstream output;
    RecordingCallback callback;
    Downloader downloader(&input, &output, &callback);
    callback.onChunk = [&] {
        if (callback.chunks.size() == 2)
            downloader.cancel();
    };

    downloader.run();

    // The hook cancels while the second chunk is being reported, and that chunk still reaches the
    // output: 2 * 4096 = 8192 of 20000 bytes.
    EXPECT_EQ((std::vector<int>{4096, 4096}), callback.chunks);
    EXPECT_EQ(body(8192), output.str());
}

TEST(DownloaderTest, StalledConnectionEndsOnItsTimeout)
{
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket server = listener.acceptConnection();
    // The time is in seconds and microseconds, so 0.2 seconds. The server's end stays open after
    // 5000 bytes, so the read after the first chunk waits for data that never comes.
    client.setReceiveTimeout(Poco::Timespan(0, 200000));
    const std::string sent = body(5000);
    server.sendBytes(sent.data(), static_cast<int>(sent.size()));

    Poco::Net::SocketInputStream input(client);
    std::ostringstream output;
    RecordingCallback callback;
    EXPECT_NO_THROW(Downloader(&input, &output, &callback).run());

    // The bytes still buffered when the timeout strikes may be lost with
    // the read; what was written is a true prefix of what was sent.
    EXPECT_TRUE(input.bad());
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_FALSE(callback.chunks.empty());
    EXPECT_EQ(4096, callback.chunks.front());
    EXPECT_GE(output.str().size(), 4096u);
    EXPECT_EQ(sent.substr(0, output.str().size()), output.str());
}

TEST(DownloaderTest, FailedWriteEndsTheCopy)
{
    std::istringstream input(body(40000));
    FullDiskBuffer disk(6000);
    std::ostream output(&disk);
    RecordingCallback callback;

    Downloader(&input, &output, &callback).run();

    EXPECT_TRUE(output.bad());
    // The second chunk is reported although the disk took just part of it. The input then stands
    // at 8192, which shows that no third chunk was read.
    EXPECT_EQ((std::vector<int>{4096, 4096}), callback.chunks);
    EXPECT_EQ(8192, input.tellg());
}
