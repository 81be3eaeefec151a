// The engine channel's frames: what is written reads back field by field,
// the bytes on the wire stay as both ends expect them, and every kind of
// damage is refused rather than half read.
#include <gtest/gtest.h>

#include "protocol.h"

namespace {

using namespace engine_protocol;

// Drops the four length bytes, since decode takes a body that starts at the kind byte. On a frame
// shorter than four bytes, such as the empty string encode gives for a message too large, substr
// throws, so the message passed in has to fit.
std::string bodyOf(const std::string& frame) { return frame.substr(4); }

// Builds the expected bytes by shifting, low byte first, so the result is the same whatever the
// byte order of the machine: 19 becomes 13 00 00 00 in hex.
std::string u32(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

TEST(EngineProtocol, EveryFieldTypeReadsBackAsWritten) {
  // The script source is built with an explicit length because it holds a zero byte: 15 characters
  // of script, the zero, the x and the literal's own terminator make 18. A writer or reader that
  // stopped at the first zero would lose the last three.
  const std::string bytes = encode(CreateView{.view = 7,
                                              .mediaNeedsGesture = true,
                                              .tabFocusesLinks = false,
                                              .applicationName = "Version/1",
                                              .handlerWorld = "world",
                                              .handlerName = "presentation",
                                              .scriptSource = std::string("{const keys=1;}\0x", 18),
                                              .scriptAtStart = true,
                                              .scriptMainFrameOnly = false,
                                              .scriptWorld = "w"});
  ASSERT_FALSE(bytes.empty());
  auto message = decode(bodyOf(bytes));
  ASSERT_TRUE(message);
  ASSERT_EQ(kindOf(*message), Kind::createView);
  // std::get throws on the wrong alternative, which is why the kind is asserted first.
  const auto& created = std::get<CreateView>(*message);
  EXPECT_EQ(created.view, 7u);
  EXPECT_TRUE(created.mediaNeedsGesture);
  EXPECT_FALSE(created.tabFocusesLinks);
  EXPECT_EQ(created.applicationName, std::optional<std::string>("Version/1"));
  EXPECT_EQ(created.handlerWorld, "world");
  EXPECT_EQ(created.handlerName, "presentation");
  EXPECT_EQ(created.scriptSource, std::string("{const keys=1;}\0x", 18));
  EXPECT_TRUE(created.scriptAtStart);
  EXPECT_FALSE(created.scriptMainFrameOnly);
  EXPECT_EQ(created.scriptWorld, "w");

  // The empty path comes last on purpose: it adds no bytes beyond its length, so the list has to
  // be rebuilt from its count and not from whether text remains.
  auto files = decode(bodyOf(encode(AnswerFiles{.request = 3, .chosen = true, .paths = {"/a", ""}})));
  ASSERT_TRUE(files);
  EXPECT_EQ(std::get<AnswerFiles>(*files).paths, (std::vector<std::string>{"/a", ""}));
  // Exact comparison is right here because a double should come back bit for bit. 1e300 is far
  // beyond a float's range, so narrowing on the way would show.
  auto place = decode(bodyOf(encode(PlaceView{.view = 1, .window = 2, .x = -20.5, .y = 10.25, .width = 1.0, .height = 1e300})));
  ASSERT_TRUE(place);
  EXPECT_EQ(std::get<PlaceView>(*place).x, -20.5);
  EXPECT_EQ(std::get<PlaceView>(*place).height, 1e300);
  // The default text is left unset and must read back as absent, which is not the same as an empty
  // string.
  auto dialog = decode(bodyOf(encode(Dialog{.view = 1, .request = 9, .type = DialogKind::prompt, .message = "m"})));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(std::get<Dialog>(*dialog).type, DialogKind::prompt);
  EXPECT_EQ(std::get<Dialog>(*dialog).defaultText, std::nullopt);
}

// One message of every kind, with fields that are not their defaults.
std::vector<Message> everyKind() {
  // Most entries are filled by position, so their values follow the order of the struct's fields.
  // A new kind needs an entry of its own here, and each kind should appear once, because the test
  // below compares only the number of entries with the variant.
  return {OpenWindow{1, 640, 480},
          CloseWindow{1},
          CreateView{.view = 2, .applicationName = "A", .handlerWorld = "w", .handlerName = "h", .scriptSource = "s"},
          PlaceView{2, 1, 1.5, -2, 30, 40},
          LookView{2, 0.5, true},
          Load{2, "<p>", "https://x/"},
          Stop{2},
          Suspend{2, true},
          Evaluate{2, 4, "w", "1+1"},
          RemoveHandler{2, "w", "h"},
          Delegates{2, true},
          Snapshot{2, 5},
          Terminate{2},
          Describe{2, 6},
          AllowCertificate{"example.test", "pem"},
          DestroyView{2},
          Answer{7, 1},
          AnswerText{8, "text"},
          AnswerFiles{9, true, {"/f"}},
          EmbedView{2, 0x400007, 4242, 2, 10.5, 20, 300, 200},
          Ping{14},
          WindowOpened{1, 0x400001},
          ScriptMessage{2, true, BodyKind::dictionary, "link", "https://a/", ""},
          Finished{2},
          Terminated{2},
          Navigation{2, 10, true, TargetFrame::sub, "https://b/"},
          NewWindow{2},
          Capture{2, 11},
          FilePanel{2, 12, true},
          Dialog{2, 13, DialogKind::confirm, "sure?", std::nullopt},
          Evaluated{4, true, "2", ""},
          SnapshotTaken{5, false, "no snapshot"},
          Described{6, "{}"},
          HostGone{2},
          Pong{14}};
}

TEST(EngineProtocol, EveryKindWritesTheFrameItReadsFrom) {
  const auto messages = everyKind();
  ASSERT_EQ(messages.size(), std::variant_size_v<Message>) << "a kind is missing from the table";
  for (const auto& message : messages) {
    const std::string frame = encode(message);
    // Four length bytes and the kind byte are the least a frame can hold; this also guards the
    // read of frame[4] below.
    ASSERT_GE(frame.size(), 5u);
    EXPECT_EQ(static_cast<Kind>(static_cast<unsigned char>(frame[4])), kindOf(message));
    auto again = decode(bodyOf(frame));
    ASSERT_TRUE(again) << static_cast<int>(kindOf(message));
    EXPECT_EQ(again->index(), message.index());
    // Writing the decoded message again and comparing bytes covers every field that is written,
    // with no need for the message types to be comparable.
    EXPECT_EQ(encode(*again), frame) << static_cast<int>(kindOf(message));
    // What a sender measures before sending is what the writer writes.
    std::visit([&](const auto& m) { EXPECT_EQ(bodyLength(m), frame.size() - 4) << static_cast<int>(kindOf(message)); },
               message);
  }
}

// The bytes both ends have always exchanged: the kind's byte, then each
// field in the order the struct lists it.
TEST(EngineProtocol, TheWireKeepsItsLayout) {
  // An enum takes four bytes and a boolean one. An optional string starts with a presence byte:
  // the event is 01, its length 4 and "link", while the unset URL is a single 00. The text is a
  // plain string, with a length and no presence byte.
  const std::string body = std::string(1, '\x41') + u32(5) + '\x01' + u32(0) + '\x01' + u32(4) + "link" + '\x00' +
                           u32(1) + "x";
  EXPECT_EQ(bodyOf(encode(ScriptMessage{.view = 5, .mainFrame = true, .body = BodyKind::dictionary, .event = "link", .text = "x"})),
            body);
  // The length does not count its own four bytes: kind 1, view 4, request 4, boolean 1, target 4,
  // string length 4 and "u" 1 make 19.
  const std::string frame = encode(Navigation{.view = 3, .request = 9, .linkActivated = false, .target = TargetFrame::main, .url = "u"});
  EXPECT_EQ(frame, u32(19) + '\x44' + u32(3) + u32(9) + '\x00' + u32(1) + u32(1) + "u");
}

TEST(EngineProtocol, AFrameTooLargeIsNeverWritten) {
  EXPECT_TRUE(encode(Load{.view = 1, .html = std::string(maxFrame, 'x')}).empty());
  EXPECT_FALSE(encode(Load{.view = 1, .html = std::string(maxFrame - 64, 'x')}).empty());
  // The limit is exact: the kind byte, the view, two lengths and the base
  // URL's byte leave this much of a frame to the page.
  const size_t room = maxFrame - (1 + 4 + 4 + 4 + 1);
  // The limit applies to the body alone, so a body of exactly maxFrame bytes gives a frame four
  // bytes longer. One more character in the page must make both fits and encode refuse it.
  const Load fitting{.view = 1, .html = std::string(room, 'x'), .baseURL = "u"};
  EXPECT_TRUE(fits(fitting));
  EXPECT_EQ(encode(fitting).size(), size_t{4} + maxFrame);
  const Load over{.view = 1, .html = std::string(room + 1, 'x'), .baseURL = "u"};
  EXPECT_FALSE(fits(over));
  EXPECT_TRUE(encode(over).empty());
}

TEST(EngineProtocol, DamagedBodiesAreRefused) {
  const std::string good = bodyOf(encode(ScriptMessage{.view = 5, .mainFrame = true, .body = BodyKind::dictionary,
                                                       .event = "link", .url = "https://a/"}));
  // The undamaged body has to decode first, or the refusals below would prove nothing about the
  // damage.
  ASSERT_TRUE(decode(good));
  struct Case {
    const char* what;
    std::string body;
  };
  // The offsets follow from the layout: the kind is byte 0 and the view bytes 1 to 4, so the
  // boolean is byte 5 and the body kind starts at 6. In a navigation the request fills 5 to 8 and
  // the link flag 9, which puts the target at 10.
  std::string badBoolean = good;
  badBoolean[5] = 2;  // the mainFrame byte
  std::string badBody = good;
  badBody[6] = 3;  // the body kind, one past the last
  const std::string navigation = bodyOf(encode(Navigation{.view = 1, .request = 2, .url = "u"}));
  std::string badTarget = navigation;
  badTarget[10] = 3;  // the target frame
  const std::string dialog = bodyOf(encode(Dialog{.view = 1, .request = 2, .message = "m"}));
  std::string badDialog = dialog;
  badDialog[9] = static_cast<char>(0xff);  // the dialog kind's high byte
  // The last two cases announce far more than follows: a string of 2,147,483,647 bytes and a list
  // of 4,294,967,295 paths, each with nothing after it. Such a number has to be held against the
  // bytes that remain before it is relied on.
  const Case cases[] = {
      {"empty", ""},
      {"unknown kind", std::string(1, '\xc8') + good.substr(1)},
      {"a kind between the two ranges", std::string(1, '\x20') + good.substr(1)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes left over", good + "x"},
      {"boolean byte other than 0 or 1", badBoolean},
      {"body kind out of range", badBody},
      {"target frame out of range", badTarget},
      {"dialog kind out of range", badDialog},
      {"string longer than the frame",
       std::string(1, static_cast<char>(Kind::load)) + std::string(4, '\0') + std::string("\xff\xff\xff\x7f", 4)},
      {"list count beyond the frame", std::string(1, static_cast<char>(Kind::answerFiles)) + std::string(4, '\0') +
                                          std::string(1, '\1') + std::string("\xff\xff\xff\xff", 4)},
  };
  ASSERT_TRUE(decode(navigation));
  ASSERT_TRUE(decode(dialog));
  for (const auto& c : cases) EXPECT_FALSE(decode(c.body)) << c.what;
}

TEST(EngineProtocol, TheStreamIsCutIntoFramesWhereverItArrives) {
  const std::string a = encode(Finished{1});
  const std::string b = encode(Load{2, "<p>", "https://x/"});
  const std::string stream = a + b;
  // Both ends are included, so one of the two feeds is empty at cut 0 and at the full size. A cut
  // at 2 falls inside the first length, where the reader must return nothing yet keep the two
  // bytes for the next feed.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader reader;
    std::vector<std::string> bodies;
    reader.feed(std::string_view(stream).substr(0, cut));
    while (auto body = reader.next()) bodies.emplace_back(*body);
    reader.feed(std::string_view(stream).substr(cut));
    while (auto body = reader.next()) bodies.emplace_back(*body);
    ASSERT_EQ(bodies, (std::vector<std::string>{bodyOf(a), bodyOf(b)})) << "cut at " << cut;
    EXPECT_FALSE(reader.broken());
  }
}

TEST(EngineProtocol, AnImpossibleLengthBreaksTheStreamForGood) {
  // The first prefix announces a body of zero bytes, without even a kind; the second, read low
  // byte first, announces 83,886,081.
  for (const std::string& prefix : {std::string(4, '\0'), std::string("\x01\x00\x00\x05", 4)}) {
    FrameReader reader;
    reader.feed(prefix);
    // A good frame follows the bad length. Skipping an empty body and reading on would find it,
    // but after an impossible length no later frame boundary can be relied on, so it must stay
    // unread.
    reader.feed(encode(Finished{1}));
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
    EXPECT_FALSE(reader.next()) << "nothing is read after the break";
  }
}

}  // namespace
