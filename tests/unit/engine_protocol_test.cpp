// The engine channel's frames: what is written reads back, and every kind of
// damage is refused rather than half read.
#include <gtest/gtest.h>

#include "protocol.h"

namespace {

using namespace engine_protocol;

// Drops the first four bytes, the frame's length prefix, leaving the body that starts with the
// kind byte. An empty frame would make substr throw std::out_of_range, so this is for frames known
// to have been written.
std::string bodyOf(const std::string& frame) { return frame.substr(4); }

TEST(EngineProtocol, EveryFieldTypeReadsBackAsWritten) {
  // The explicit 18 counts 15 visible characters, the inner NUL, the x and the literal's own
  // terminator. Without it the string would end at the first NUL and the test would miss text that
  // is cut there.
  const std::string bytes =
      frame(Kind::createView, uint32_t{7}, true, false, std::optional<std::string>("Version/1"), std::string("world"),
            std::string("presentation"), std::string("{const keys=1;}\0x", 18), true, false, std::string("w"));
  ASSERT_FALSE(bytes.empty());
  auto message = decode(bodyOf(bytes));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, Kind::createView);
  // The accessors take the field's place after the kind, counted across all types: the number is
  // 0, the booleans 1 and 2, the optional string 3 and the long string 6.
  EXPECT_EQ(message->u(0), 7u);
  EXPECT_TRUE(message->b(1));
  EXPECT_FALSE(message->b(2));
  EXPECT_EQ(message->o(3), std::optional<std::string>("Version/1"));
  EXPECT_EQ(message->s(6), std::string("{const keys=1;}\0x", 18));

  auto files = decode(bodyOf(frame(Kind::answerFiles, uint32_t{3}, true, std::vector<std::string>{"/a", ""})));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->l(2), (std::vector<std::string>{"/a", ""}));
  // 1e300 is far outside the range of a float, so it reads back only if all eight bytes of a
  // double are carried.
  auto place = decode(bodyOf(frame(Kind::placeView, uint32_t{1}, uint32_t{2}, -20.5, 10.25, 1.0, 1e300)));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->d(2), -20.5);
  EXPECT_EQ(place->d(5), 1e300);
}

TEST(EngineProtocol, AMessageOfTheWrongShapeIsNeverWritten) {
  EXPECT_TRUE(frame(Kind::stop).empty());                                     // too few fields
  EXPECT_TRUE(frame(Kind::stop, uint32_t{1}, uint32_t{2}).empty());           // too many
  EXPECT_TRUE(frame(Kind::stop, std::string("1")).empty());                   // wrong type
  EXPECT_TRUE(encode(Message{static_cast<Kind>(200), {}}).empty());          // no such kind
}

TEST(EngineProtocol, DamagedBodiesAreRefused) {
  const std::string good = bodyOf(frame(Kind::message, uint32_t{5}, true, uint32_t{0},
                                        std::optional<std::string>("link"), std::optional<std::string>("https://a/"),
                                        std::string()));
  // The undamaged body must decode first; otherwise the cases below could be refused for a reason
  // other than their damage.
  ASSERT_TRUE(decode(good));
  struct Case {
    const char* what;
    std::string body;
  };
  std::string badBoolean = good;
  // Byte 0 is the kind and bytes 1 to 4 hold the uint32_t, which puts the first boolean at index
  // 5.
  badBoolean[5] = 2;  // the mainFrame byte
  // The last two cases claim sizes with no bytes behind them: a string length near the top of its
  // range, and a list count of 4294967295. Both must be refused from the bytes that remain, not
  // after trying to make room.
  const Case cases[] = {
      {"empty", ""},
      {"unknown kind", std::string(1, '\xc8') + good.substr(1)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes left over", good + "x"},
      {"boolean byte other than 0 or 1", badBoolean},
      {"string longer than the frame",
       std::string(1, static_cast<char>(Kind::load)) + std::string(4, '\0') + std::string("\xff\xff\xff\x7f", 4)},
      {"list count beyond the frame", std::string(1, static_cast<char>(Kind::answerFiles)) + std::string(4, '\0') +
                                          std::string(1, '\1') + std::string("\xff\xff\xff\xff", 4)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.body)) << c.what;
}

TEST(EngineProtocol, TheStreamIsCutIntoFramesWhereverItArrives) {
  const std::string a = frame(Kind::finished, uint32_t{1});
  const std::string b = frame(Kind::load, uint32_t{2}, std::string("<p>"), std::string("https://x/"));
  const std::string stream = a + b;
  // Both ends are included, so one of the two feeds is empty at cut 0 and at the full size. Cuts 1
  // to 3 split the first length prefix itself. Draining between the feeds shows that a partial
  // frame yields nothing and is kept.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader reader;
    std::vector<std::string> bodies;
    reader.feed(std::string_view(stream).substr(0, cut));
    while (auto body = reader.next()) bodies.push_back(*body);
    reader.feed(std::string_view(stream).substr(cut));
    while (auto body = reader.next()) bodies.push_back(*body);
    ASSERT_EQ(bodies, (std::vector<std::string>{bodyOf(a), bodyOf(b)})) << "cut at " << cut;
    EXPECT_FALSE(reader.broken());
  }
}

TEST(EngineProtocol, AnImpossibleLengthBreaksTheStreamForGood) {
  // A length of zero leaves no room even for the kind byte; the other prefix claims over 16
  // million bytes in either byte order. The valid frame fed afterwards must not be found, since
  // its start can no longer be told.
  for (const std::string& prefix : {std::string(4, '\0'), std::string("\x01\x00\x00\x05", 4)}) {
    FrameReader reader;
    reader.feed(prefix);
    reader.feed(frame(Kind::finished, uint32_t{1}));
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
    EXPECT_FALSE(reader.next()) << "nothing is read after the break";
  }
}

}  // namespace
