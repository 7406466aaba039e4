// The programs that serve the sample game: the WAV tone writer and the one-request leaderboard server.
#include "engine/NELeaderboard.h"
#include "platform/NESound.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace
{

// Gives back the raw status of std::system, which the tests compare with zero.
int RunMakeWav(const std::string& arguments)
{
    return std::system((std::string(NE_MAKE_WAV) + " " + arguments + " >/dev/null 2>&1").c_str());
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so need
// a void function. The struct starts zeroed, so the field checks have defined values to look at
// even if the read fails.
NEWavInfo ReadInfo(const std::string& bytes)
{
    NEWavInfo info = {};
    EXPECT_EQ(NEReadWavInfo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &info),
              FMOD_OK);
    return info;
}

TEST(MakeWavProgram, WritesAToneTheSoundSystemReads)
{
    NETempDir dir;
    ASSERT_EQ(RunMakeWav(dir / "default.wav"), 0);
    NEWavInfo info = ReadInfo(dir.Read("default.wav"));
    EXPECT_EQ(info.lengthMs, 400u);
    EXPECT_EQ(info.sampleRate, 22050u);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.bitsPerSample, 16u);

    ASSERT_EQ(RunMakeWav("--ms 1500 --rate 44100 --tone 440 " + (dir / "long.wav")), 0);
    const std::string bytes = dir.Read("long.wav");
    info = ReadInfo(bytes);
    EXPECT_EQ(info.lengthMs, 1500u);
    // 1.5 s at 44,100 frames a second is 66,150 frames.
    EXPECT_EQ(info.frames, 66150u);
    // Faded in: the first sample is silent, and the tone is heard in the middle.
    EXPECT_EQ(bytes.substr(44, 2), std::string(2, '\0'));
    // A mono 16-bit frame takes 2 bytes after the 44-byte header, so the search starts at frame
    // 30,000, about 0.68 s in, and accepts a non-zero byte from there on.
    EXPECT_NE(bytes.find_first_not_of('\0', 44 + 2 * 30000), std::string::npos);
}

TEST(MakeWavProgram, RefusesBadArguments)
{
    NETempDir dir;
    for (const std::string& arguments :
         {std::string(), "--ms 0 " + (dir / "a.wav"), "--rate 100 " + (dir / "a.wav"),
          "--tone x " + (dir / "a.wav"), std::string("--ms"), "--loud " + (dir / "a.wav"),
          (dir / "a.wav") + " " + (dir / "b.wav"), dir / "missing/a.wav"})
        EXPECT_NE(RunMakeWav(arguments), 0) << arguments;
    // Most cases name a.wav, so an empty read shows that none of them left a tone there.
    EXPECT_EQ(dir.Read("a.wav"), "");
}

// The server announces its port, answers one request, prints it and ends with status 0.
TEST(LeaderboardServerProgram, AnswersOneRequestAndPrintsIt)
{
    FILE* server = popen(NE_LEADERBOARD_SERVER " 20", "r");
    ASSERT_NE(server, nullptr);
    char line[256] = {};
    // This read blocks until the port line arrives, so the client does not connect before the
    // server has announced itself.
    ASSERT_NE(std::fgets(line, sizeof(line), server), nullptr);
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1:%u", &port), 1) << line;

    const std::string reply =
        NELeaderboardSend("submit", "127.0.0.1", static_cast<int>(port), "name=a&score=5");
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
              "rank=1");

    // The announcement has already been read, so what is left starts with "received". Reading to
    // the end of the pipe before pclose also lets the program finish writing.
    std::string output;
    while (std::fgets(line, sizeof(line), server)) output += line;
    const int status = pclose(server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string request;
    // The expected request comes from the engine's own formatter, so the printed byte count and
    // text are checked against what the client should have sent.
    ASSERT_TRUE(NELeaderboard::FormatRequest("submit", "name=a&score=5", &request));
    EXPECT_EQ(output, "received " + std::to_string(request.size()) + " bytes:\n" + request + "\n");
}

TEST(LeaderboardServerProgram, GivesUpWithoutARequest)
{
    // The argument is the number of seconds to wait, here short enough for a test to sit through.
    FILE* server = popen(NE_LEADERBOARD_SERVER " 1", "r");
    ASSERT_NE(server, nullptr);
    std::string output;
    char line[256];
    while (std::fgets(line, sizeof(line), server)) output += line;
    const int status = pclose(server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The leading line feed belongs to the port line before it, so the message must stand on a
    // line of its own.
    EXPECT_NE(output.find("\nno request in 1 s\n"), std::string::npos) << output;

    for (const char* arguments : {" 0", " x", " 1 2", " 99999"})
    {
        const std::string command = std::string(NE_LEADERBOARD_SERVER) + arguments + " >/dev/null 2>&1";
        const int refused = std::system(command.c_str());
        // Status 2 stands for arguments the program refuses, apart from 1 for a wait that ran out
        // and 0 for a request answered.
        EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 2) << arguments;
    }
}

} // namespace
