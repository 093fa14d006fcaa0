// --from and --to: huge positions are refused as past the end before any arithmetic can
// overflow, for bars, beats and seconds alike, and the song's own end still parses exactly.
#include "songc/audition/PlayRange.h"

#include <gtest/gtest.h>

#include <string>

#include "songc/format/SongClock.h"

namespace {

constexpr int kBeatsPerBar = 4;
const SongClock kClock(110, 44100);
// The documented example: eight bars, exported in whole blocks of 256 frames.
const std::int64_t kEndFrame = kClock.frameAtBeat(Rational(32));
const std::int64_t kExportFrames = kEndFrame / 256 * 256;

PlayRange parse(const std::string& from, const std::string& to) {
    return PlayRange::parse(from, to, kClock, kBeatsPerBar, kExportFrames, kEndFrame);
}

}  // namespace

TEST(PlayRange, PositionsFarPastTheEndAreRefusedInsteadOfWrapping) {
    struct Case {
        std::string from, to, message;
    } cases[] = {
        // Each of these wrapped to a small or negative frame once cut from 128 to 64 bits.
        {"26352491533870788s", "", "--from 26352491533870788s starts at 26352491533870788.000 s"},
        {"145566143710905303s", "", "--from 145566143710905303s starts at"},
        {"164807645465795087s", "", "--from 164807645465795087s starts at"},
        {"", "742052698112488548s", "--to 742052698112488548s lies at"},
        {"99999999999999999", "", "--from 99999999999999999 starts at"},
        {"99999999999999999:1", "", "--from 99999999999999999:1 starts at"},
        {"", "92233720368547758:4.999999999", "--to 92233720368547758:4.999999999 lies at"},
        {"", "9000:1.00000000000000001", "--to 9000:1.00000000000000001 lies at"},
        {"", "9:1.01", "--to 9:1.01 lies at 17.460 s"},
        {"", "17.454558s", "--to 17.454558s lies at 17.455 s"},  // one frame past: exact check
        {"", "17.4549s", "--to 17.4549s lies at 17.455 s"},
        // A quotient whose exact terms overflow is no position rather than a wrong one.
        {"900000000000000000/0.00000000000000001s", "", "is not a position"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.from, c.to);
            ADD_FAILURE() << c.from << " " << c.to << " was accepted";
        } catch (const RangeError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            if (c.message.find("not a position") == std::string::npos) {
                EXPECT_NE(message.find("but the song ends at bar 9:1 (17.455 s)"),
                          std::string::npos)
                    << message;
            }
        }
    }
}

TEST(PlayRange, TheSongsEndAndPositionsJustBeforeItParseExactly) {
    EXPECT_EQ(parse("8:4", "9:1").to, kEndFrame);
    EXPECT_EQ(parse("", "9").to, kEndFrame);
    EXPECT_EQ(parse("8:4.99", "9:1").from, kClock.frameAtBeat(Rational(3199, 100)));
    EXPECT_EQ(parse("17.45s", "9").from, kClock.frameAtSecond(Rational(1745, 100)));
    EXPECT_EQ(parse("", "").to, kExportFrames);
}
