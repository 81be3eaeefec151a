// The player's own behaviour over stand-in views and a recording event
// queue: what each report of the page raises, the navigation policy, what
// close does and what it stops; and its two text helpers, the URL parser
// and the event writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "desktop/application.h"
#include "json_writer.h"
#include "player.h"
#include "player_names.h"
#include "url_parser.h"

using player_platform::NavigationAction;
using player_platform::Rect;
using player_platform::ScriptMessage;
using player_platform::Target;
using Record = std::vector<std::pair<std::string, std::string>>;

namespace {

// Each record is copied into strings the queue owns, so a test can compare it after the send has
// returned, whatever storage the record's members pointed to. Sends after close() are still
// recorded, so a player that reports too late is caught instead of hidden.
class RecordingQueue final : public EventQueue {
 public:
  std::vector<Record> sent;
  // A count and not a flag, so that a second close of the same queue would show.
  int closes = 0;
  // Records from this many on are lost, as when memory runs out.
  size_t keeps = SIZE_MAX;
  // A record is refused once `sent` holds `keeps` of them. A refused record does not grow `sent`,
  // so every later one is refused too: with `keeps` at 1 the first record stays and the second and
  // third both return false.
  bool send(EventRecord record) override {
    if (sent.size() >= keeps) return false;
    Record copy;
    for (const auto& member : record) copy.emplace_back(member.name, member.value);
    sent.push_back(std::move(copy));
    return true;
  }
  void close() override { ++closes; }
};

class StandInHost final : public player_platform::HostView {
 public:
  bool window = true;
  // False means that y grows upward from the bottom edge, so the player has to turn page
  // coordinates over; the layout test tries both settings.
  bool flipped = false;
  Rect box{0, 0, 800, 600};
  bool inWindow() const override { return window; }
  bool hasSuperview() const override { return true; }
  bool isFlipped() const override { return flipped; }
  Rect bounds() const override { return box; }
  // The host view sits at (5, 7) in its superview, which shares its axis.
  Rect convertToSuperview(const Rect& r) const override { return {r.x + 5, r.y + 7, r.width, r.height}; }
};

// Calls whose presence, order or number matters go into `calls`; the veil, the alpha and the frame
// are kept as state; the rest do nothing. Since several tests compare the whole of `calls`,
// recording one more method here changes what they must expect.
class StandInView final : public player_platform::PlayerView {
 public:
  std::vector<std::string> calls;
  bool veil = false;
  // Starts outside the 0 to 1 range of a real alpha, so an untouched value cannot be mistaken for
  // one that was set.
  double alpha = -1;
  // Empty until the first setFrame, which lets a test tell a view that was never laid out from one
  // placed at the origin.
  std::optional<Rect> frame;
  bool veiled() const override { return veil; }
  void setVeiled(bool veiled) override { veil = veiled; }
  void setAlphaValue(double value) override { alpha = value; }
  void setHidden(bool) override { calls.push_back("setHidden"); }
  void setDrawsBackground(bool) override {}
  void setFrame(const Rect& r) override { frame = r; }
  void placeAbove(const player_platform::HostView&) override {}
  void removeFromSuperview() override { calls.push_back("removeFromSuperview"); }
  void loadHTMLString(const std::string&, const std::string&) override {}
  void stopLoading() override { calls.push_back("stopLoading"); }
  // One method both sets and clears the delegates, so the two directions are recorded under
  // different names.
  void setDelegates(bool player) override { calls.push_back(player ? "setDelegates" : "clearDelegates"); }
  void removeScriptMessageHandler(const std::string& name, const player_platform::ContentWorld&) override {
    calls.push_back("removeScriptMessageHandler " + name);
  }
  void setAllMediaPlaybackSuspended(bool) override {}
  void evaluateJavaScript(const std::string&, const player_platform::ContentWorld&) override {}
  // No script is ever refused here, so a refusal plays no part in these tests.
  std::optional<std::string> refusesScript(const std::string&, const player_platform::ContentWorld&) const override {
    return std::nullopt;
  }
  void endContent() override { calls.push_back("endContent"); }
};

struct Open {
  std::shared_ptr<Player> player = std::make_shared<Player>();
  std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();
  std::shared_ptr<StandInView> view = std::make_shared<StandInView>();
  std::shared_ptr<StandInHost> host = std::make_shared<StandInHost>();
  Open() {
    // Mixed case on purpose: the navigation tests expect the host org.example.show, which matches
    // only if the player lower-cases the identifier.
    desktop::application().setBundleIdentifier("Org.Example.Show");
    playerState().create();
    player->callback = queue;
    player->view = view;
    player->parent = host;
  }
  // The state is reached through a global function and outlives the fixture, so it is cleared here
  // before the next fixture calls create() again.
  ~Open() { playerState().clear(); }
};

// Builds the dictionary form of a page message. An event or url left as nullopt stands for a key
// the page did not send, which is a different case from an empty string.
ScriptMessage dictionary(std::optional<std::string_view> event, bool mainFrame = true,
                         std::optional<std::string_view> url = std::nullopt) {
  ScriptMessage message;
  message.body = ScriptMessage::Body::dictionary;
  message.mainFrame = mainFrame;
  message.event = event;
  message.url = url;
  return message;
}

}  // namespace

// The whole list of records is compared, so an extra record fails a case just as a missing one
// does. Each case gets a fresh player, which keeps one message from influencing the next.
TEST(PlayerRules, ScriptMessagesRaiseTheirRecordsAndNothingElse) {
  ScriptMessage text;
  text.body = ScriptMessage::Body::string;
  text.text = "next";
  // Carries the same text as the string message, so the case shows that the kind of the body
  // decides and not the presence of text.
  ScriptMessage other;
  other.body = ScriptMessage::Body::other;
  other.text = "next";
  struct Case {
    const char* what;
    ScriptMessage message;
    std::vector<Record> raised;
  };
  // The frame matters for "drawn", which is dropped from a subframe, but not for "playing" or
  // "link", which are raised from one. A link needs a url that parses and whose scheme is exactly
  // "https"; event names are matched by exact case too.
  const Case cases[] = {
      {"drawn from the main frame", dictionary("drawn"), {{{"event", "loaded"}}}},
      {"drawn from a subframe", dictionary("drawn", false), {}},
      {"playing from a subframe", dictionary("playing", false), {{{"event", "playing"}}}},
      {"an https link", dictionary("link", false, "https://a.example/x?y"),
       {{{"event", "link"}, {"url", "https://a.example/x?y"}}}},
      {"an http link", dictionary("link", true, "http://a.example/"), {}},
      {"a link whose scheme differs in case", dictionary("link", true, "HTTPS://a.example/"), {}},
      {"a link that does not parse", dictionary("link", true, "https://a b/"), {}},
      {"a link without a url", dictionary("link"), {}},
      {"frame", dictionary("frame"), {}},
      {"an event in another case", dictionary("Drawn"), {}},
      {"a dictionary without an event", dictionary(std::nullopt), {}},
      {"a string", text, {{{"event", "command"}, {"command", "next"}}}},
      {"anything else", other, {}},
  };
  for (const auto& c : cases) {
    Open open;
    open.player->didReceiveScriptMessage(c.message);
    EXPECT_EQ(open.queue->sent, c.raised) << c.what;
  }
}

// An event the queue lost leaves the application unable to know what the
// page did: the page is ended once, whatever else is lost after it, and what
// the queue kept before stands.
TEST(PlayerRules, AnEventLostForWantOfMemoryEndsThePageOnce) {
  Open open;
  // The first message takes the only place, so the view is untouched; "drawn" is the first record
  // to be lost, and the two reports after it are lost as well.
  open.queue->keeps = 1;
  ScriptMessage text;
  text.body = ScriptMessage::Body::string;
  text.text = "next";
  open.player->didReceiveScriptMessage(text);
  EXPECT_EQ(open.view->calls, std::vector<std::string>());
  open.player->didReceiveScriptMessage(dictionary("drawn"));
  open.player->didReceiveScriptMessage(dictionary("playing"));
  open.player->webContentProcessDidTerminate();
  // Only endContent is counted, because the report of the ended process can add view calls of its
  // own, such as removeFromSuperview.
  EXPECT_EQ(std::count(open.view->calls.begin(), open.view->calls.end(), "endContent"), 1);
  EXPECT_EQ(open.queue->sent, (std::vector<Record>{{{"event", "command"}, {"command", "next"}}}));
}

// A load that finishes without a "frame" message from the main frame is raised as "failed". A
// "drawn" message does not stand in for it, even though it raises "loaded".
TEST(PlayerRules, OnlyTheMainFramesFrameReportKeepsAFinishedLoadFromFailing) {
  const std::pair<ScriptMessage, bool> cases[] = {
      {dictionary("frame"), true},
      {dictionary("frame", false), false},
      {dictionary("drawn"), false},
  };
  for (const auto& [message, framed] : cases) {
    Open open;
    open.player->didReceiveScriptMessage(message);
    // The "drawn" case has already raised "loaded"; clearing leaves only what didFinishNavigation
    // raises to be compared.
    open.queue->sent.clear();
    open.player->didFinishNavigation();
    EXPECT_EQ(open.player->framed, framed);
    const std::vector<Record> failed = {{{"event", "failed"}}};
    EXPECT_EQ(open.queue->sent, framed ? std::vector<Record>() : failed);
  }
}

TEST(PlayerRules, TheNavigationPolicyAdmitsItsOwnDocumentAndSecureOrBlankSubframesOnly) {
  struct Case {
    bool link;
    Target target;
    const char* url;
    bool allowed;
  };
  // A main frame navigation needs the host made from the bundle identifier and the path "/". The
  // query and fragment are not part of the path, so "/?q=1#f" passes and "/other" does not. A
  // subframe needs https or exactly "about:blank", so a fragment after it is enough for refusal.
  // An activated link is refused in either frame, even to an address that would otherwise pass,
  // and so is a navigation without a target frame.
  const Case cases[] = {
      {false, Target::main, "https://org.example.show/", true},
      {false, Target::main, "http://org.example.show/?q=1#f", true},  // the scheme is not examined
      {false, Target::main, "https://org.example.show/other", false},
      {false, Target::main, "https://Org.Example.Show/", false},  // exact, after lower-casing ours
      {false, Target::main, "https://elsewhere.example/", false},
      {true, Target::main, "https://org.example.show/", false},
      {false, Target::sub, "https://video.example/embed", true},
      {false, Target::sub, "about:blank", true},
      {false, Target::sub, "about:blank#x", false},
      {false, Target::sub, "data:text/html,x", false},
      {false, Target::sub, "http://video.example/", false},
      {true, Target::sub, "https://video.example/", false},
      {false, Target::none, "https://org.example.show/", false},
  };
  for (const auto& c : cases) {
    Open open;
    NavigationAction action;
    action.linkActivated = c.link;
    action.target = c.target;
    action.url = c.url;
    EXPECT_EQ(open.player->allowsNavigation(action), c.allowed) << c.url;
    // A refusal raises exactly one record, which does not carry the url; an allowed navigation
    // raises none.
    const std::vector<Record> refused = {{{"event", "navigation-refused"}}};
    EXPECT_EQ(open.queue->sent, c.allowed ? std::vector<Record>() : refused) << c.url;
  }
}

TEST(PlayerRules, WithoutABundleIdentifierNoMainFrameNavigationIsItsOwn) {
  Open open;
  // Must follow the fixture, whose constructor sets an identifier. The next fixture sets it again,
  // so the missing one does not reach other tests that use Open.
  desktop::application().setBundleIdentifier(std::nullopt);
  NavigationAction action;
  action.target = Target::main;
  // Parses with an empty host and the path "/", so it would be admitted if a missing identifier
  // were treated as an empty host.
  action.url = "https:///";
  EXPECT_FALSE(open.player->allowsNavigation(action));
  EXPECT_FALSE(ownHost().has_value());
}

// The queue is compared once at the end, so the single record also shows that the capture, file,
// alert, confirm and text input answers raised nothing.
TEST(PlayerRules, RefusalsAnswerAtOnceAndOnlyTheNewWindowIsReported) {
  Open open;
  EXPECT_FALSE(open.player->createsWebView());
  EXPECT_EQ(open.player->mediaCaptureDecision(), player_platform::Capture::deny);
  EXPECT_EQ(open.player->openPanelFiles(), std::nullopt);
  open.player->alertPanelDismissed();
  EXPECT_FALSE(open.player->confirmPanelAnswer());
  EXPECT_EQ(open.player->textInputPanelAnswer(), std::nullopt);
  EXPECT_EQ(open.queue->sent, (std::vector<Record>{{{"event", "new-window-refused"}}}));
}

// Declared outside the unnamed namespace: inside it, these names would have internal linkage and
// would not refer to the script defined elsewhere. The length comes separately because an array of
// unknown bound has no size here.
extern const char inputScriptSource[];
extern const size_t inputScriptSourceLength;

// The input script is page text and names its handler itself: it must be
// the handler the player registers, or no message reaches the player.
TEST(PlayerRules, TheInputScriptPostsToTheHandlerThePlayerRegisters) {
  const std::string_view script(inputScriptSource, inputScriptSourceLength);
  // The name is taken from the constant and not spelled out, so renaming the handler without
  // changing the script text fails here.
  const std::string call = std::string("window.webkit.messageHandlers.") + player_names::messageHandler + ".postMessage(";
  EXPECT_NE(script.find(call), std::string_view::npos);
}

TEST(PlayerLifecycle, AnEndedContentProcessTakesTheViewAwayButLeavesThePlayerOpen) {
  Open open;
  open.player->webContentProcessDidTerminate();
  // The list is exact: loading is not stopped, and the delegates and the message handler stay,
  // unlike in close().
  EXPECT_EQ(open.view->calls, std::vector<std::string>{"removeFromSuperview"});
  EXPECT_EQ(open.queue->sent, (std::vector<Record>{{{"event", "terminated"}}}));
  EXPECT_FALSE(open.player->closed);
}

TEST(PlayerLifecycle, CloseUndoesTheViewOnceClosesTheQueueAndSilencesEveryLaterReport) {
  Open open;
  open.player->close();
  // The second close must add nothing; the exact call list and the single queue close below would
  // show a repeat.
  open.player->close();
  // The order is part of the expectation: loading stops and the page's ways of reporting are cut
  // before the view leaves its superview.
  EXPECT_EQ(open.view->calls, (std::vector<std::string>{"stopLoading", "clearDelegates",
                                                        "removeScriptMessageHandler presentation",
                                                        "removeFromSuperview"}));
  EXPECT_EQ(open.queue->closes, 1);
  EXPECT_EQ(open.player->view, nullptr);
  EXPECT_EQ(open.player->parent, nullptr);
  EXPECT_EQ(open.player->callback, nullptr);

  ScriptMessage text;
  text.body = ScriptMessage::Body::string;
  text.text = "next";
  open.player->didReceiveScriptMessage(text);
  open.player->didReceiveScriptMessage(dictionary("drawn"));
  open.player->didFinishNavigation();
  open.player->webContentProcessDidTerminate();
  // The answer stays a refusal after close, but the "new-window-refused" record of an open player
  // is no longer raised.
  EXPECT_FALSE(open.player->createsWebView());
  open.player->layout({0, 0, 10, 10});
  open.player->reveal();
  EXPECT_TRUE(open.queue->sent.empty());
  // Still the four calls made by close(), so neither the late reports nor layout and reveal
  // reached the view.
  EXPECT_EQ(open.view->calls.size(), 4u);
}

// An entry left behind, even a weak one, would keep a closed player's memory
// (made in one block with its count) until the next player was made.
TEST(PlayerLifecycle, AClosedPlayerLeavesTheSetOfOpenPlayersAtOnce) {
  Open open;
  // Has no view, host or queue, so its close() further down also covers a player that was never
  // wired up.
  auto other = std::make_shared<Player>();
  PlayerState& state = playerState();
  // The fixture does not register its player, so both are added by hand.
  state.add(open.player);
  state.add(other);
  open.player->close();
  EXPECT_EQ(state.members(), std::vector<std::shared_ptr<Player>>{other});
  // The stored entries are counted as well as the members, because an entry that had merely
  // expired could be missing from members() and still be held.
  EXPECT_EQ(state.livePlayers.size(), 1u);
  other->close();
  EXPECT_TRUE(state.members().empty());
  EXPECT_TRUE(state.livePlayers.empty());
}

TEST(PlayerLifecycle, LayoutTurnsTheAxisOverForAnUnflippedHostAndKeepsTheFrameWithoutAWindow) {
  Open open;
  open.player->layout({10, 20, 300, 200});
  ASSERT_TRUE(open.view->frame);
  // The unflipped host is 600 high and the box ends at 20 + 200 = 220 from the top, so its lower
  // edge is at 380; the host's offset of 7 in its superview makes 387.
  EXPECT_DOUBLE_EQ(open.view->frame->y, 600 - 220 + 7);
  EXPECT_DOUBLE_EQ(open.view->frame->x, 15);
  open.host->flipped = true;
  // With a flipped host only the offsets (5, 7) are added: -20.5 becomes -15.5 and 10.25 becomes
  // 17.25. Negative and fractional values are kept without clamping or rounding.
  open.player->layout({-20.5, 10.25, 1, 1});
  EXPECT_DOUBLE_EQ(open.view->frame->x, -15.5);
  EXPECT_DOUBLE_EQ(open.view->frame->y, 17.25);
  open.host->window = false;
  open.player->layout({0, 0, 50, 50});
  // The width is still 1 from the layout before; 50 would mean that the frame was changed without
  // a window.
  EXPECT_DOUBLE_EQ(open.view->frame->width, 1);
}

TEST(PlayerLifecycle, RevealEndsTheVeilOnceAndLeavesAnUnveiledViewAlone) {
  Open open;
  open.view->veil = true;
  open.view->alpha = 0;
  open.player->reveal();
  EXPECT_FALSE(open.view->veil);
  EXPECT_EQ(open.view->alpha, 1.0);
  // A value reveal() would not choose itself: had the second call set the alpha again, it would
  // read 1.0.
  open.view->alpha = 0.5;
  open.player->reveal();
  EXPECT_EQ(open.view->alpha, 0.5);
}

TEST(UrlParser, ReadsSchemeHostAndPath) {
  struct Case {
    const char* text;
    bool parses;
    const char* scheme;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"https://org.example.show/", true, "https", "org.example.show", "/"},
      {"https://org.example.show/?q=1#f", true, "https", "org.example.show", "/"},
      {"https://org.example.show", true, "https", "org.example.show", ""},
      {"https://Org.Example.Show/a/b", true, "https", "Org.Example.Show", "/a/b"},
      {"HTTPS://x/", true, "HTTPS", "x", "/"},
      {"https://[::1]:8443/", true, "https", "::1", "/"},
      {"about:blank", true, "about", "", "blank"},
      {"data:text/html,x", true, "data", "", "text/html,x"},
      {"https://exa mple/", false, "", "", ""},
      {"", true, "", "", ""},
      {"not a url", false, "", "", ""},
      // Authority: user information, ports, IP literals of every form.
      {"https://user:pw@org.example.show:8443/a", true, "https", "org.example.show", "/a"},
      {"https://org.example.show:/", true, "https", "org.example.show", "/"},
      {"https://org.example.show:84x3/", false, "", "", ""},
      {"https://a@b@c/", false, "", "", ""},
      {"https://127.0.0.1/", true, "https", "127.0.0.1", "/"},
      {"https://[1:2:3:4:5:6:7:8]/", true, "https", "1:2:3:4:5:6:7:8", "/"},
      {"https://[1:2:3:4:5:6:7:8:9]/", false, "", "", ""},
      {"https://[1:2:3:4:5:6:7]/", false, "", "", ""},
      {"https://[::]/", true, "https", "::", "/"},
      {"https://[1::]/", true, "https", "1::", "/"},
      {"https://[1:2:3:4:5:6:7::]/", true, "https", "1:2:3:4:5:6:7::", "/"},
      {"https://[1:2:3:4:5:6:7:8::]/", false, "", "", ""},
      {"https://[::ffff:10.0.0.1]/", true, "https", "::ffff:10.0.0.1", "/"},
      {"https://[1:2:3:4:5:6:10.0.0.1]/", true, "https", "1:2:3:4:5:6:10.0.0.1", "/"},
      {"https://[::10.0.0.256]/", false, "", "", ""},
      {"https://[::01.0.0.1]/", false, "", "", ""},
      {"https://[10.0.0.1::]/", false, "", "", ""},
      {"https://[1::2::3]/", false, "", "", ""},
      {"https://[12345::]/", false, "", "", ""},
      {"https://[:1::]/", false, "", "", ""},
      {"https://[fe80::1%25eth0]/", false, "", "", ""},
      {"https://[v1.fe:80]/", true, "https", "v1.fe:80", "/"},
      {"https://[v.x]/", false, "", "", ""},
      {"https://[::1/", false, "", "", ""},
      {"https://[::1]x/", false, "", "", ""},
      // Percent-encoding is kept as written and must be whole.
      {"https://org.example.show/a%2Fb", true, "https", "org.example.show", "/a%2Fb"},
      {"https://org%2Eexample/", true, "https", "org%2Eexample", "/"},
      {"https://org.example.show/%zz", false, "", "", ""},
      {"https://org.example.show/%4", false, "", "", ""},
      {"https://org.example.show/?q=%", false, "", "", ""},
      {"https://org.example.show/#%41", true, "https", "org.example.show", "/"},
      {"https://org.example.show/#a#b", false, "", "", ""},
      // Schemes, and what a relative reference may hold.
      {"1https://x/", false, "", "", ""},
      {"a+b.c-d:x", true, "a+b.c-d", "", "x"},
      {"//org.example.show/a", true, "", "org.example.show", "/a"},
      {"/a:b", true, "", "", "/a:b"},
      {"a/b:c", true, "", "", "a/b:c"},
      {"x:////", true, "x", "", "//"},
      {"https://x/a b", false, "", "", ""},
      {"https://x/<script>", false, "", "", ""},
      {"https://x/\\", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto url = url_parser::parse(c.text);
    EXPECT_EQ(url.has_value(), c.parses) << c.text;
    // The parts are compared only when parsing was expected and succeeded; this also keeps a
    // failed expectation above from leading to a read of an empty optional.
    if (!url || !c.parses) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
  // A view that is not followed by a terminator is read only up to its end.
  const std::string longer = "https://org.example.show/and-more";
  auto url = url_parser::parse(std::string_view(longer).substr(0, 25));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/");
}

namespace {

// Starts from a string that already has contents, to show that appendObject adds to its output and
// does not replace it, and returns only the added part. `ascii`, when given, receives the writer's
// result: whether all it wrote was ASCII.
std::string jsonOf(std::initializer_list<EventMember> record, bool* ascii = nullptr) {
  std::string out = "before";
  const bool only = json_writer::appendObject(out, EventRecord(record.begin(), record.size()));
  if (ascii != nullptr) *ascii = only;
  EXPECT_EQ(out.substr(0, 6), "before");
  return out.substr(6);
}

}  // namespace

TEST(JsonWriter, WritesCompactObjectsInTheRecordsOrder) {
  bool ascii = false;
  EXPECT_EQ(jsonOf({{"event", "loaded"}}, &ascii), R"({"event":"loaded"})");
  EXPECT_TRUE(ascii);
  // The quote, the backslash and the newline are escaped; the slash and 0x7f go through as they
  // are.
  EXPECT_EQ(jsonOf({{"event", "command"}, {"command", "a\"b\\c\n/\x7f"}}),
            "{\"event\":\"command\",\"command\":\"a\\\"b\\\\c\\n/\x7f\"}");
  EXPECT_EQ(jsonOf({{"event", "command"}, {"command", std::string_view("\0\x01\b\f\r\t\x1f", 7)}}),
            R"({"event":"command","command":"\u0000\u0001\b\f\r\t\u001f"})");
  EXPECT_EQ(jsonOf({{"event", "command"}, {"command", "\xc3\xa9\xf0\x9f\x98\x80"}}, &ascii),
            "{\"event\":\"command\",\"command\":\"\xc3\xa9\xf0\x9f\x98\x80\"}");
  EXPECT_FALSE(ascii);
}

TEST(JsonWriter, ReplacesWhatIsNotUtf8AsTheJsonLibraryDoes) {
  // Each longest run that could have begun a character becomes one U+FFFD.
  const char* const texts[] = {
      "\xff",         "\xc0\xaf",     "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98",
      "\xf0\x9f\x98x", "\xe2\x82",    "a\x80" "b",    "\xc3",         "\xc3\xc3\xa9",     "\xf5\x80",
  };
  for (const char* text : texts) {
    // Starts as true, so the false expected below has to come from the writer. The replacement
    // character is itself not ASCII, so even a text whose every bad byte was replaced gives false.
    bool ascii = true;
    const std::string ours = jsonOf({{"event", "command"}, {"command", text}}, &ascii);
    // The ordered variant keeps "event" before "command"; the library's plain json would sort the
    // keys and the texts would differ for that reason alone.
    nlohmann::ordered_json reference = {{"event", "command"}, {"command", text}};
    // An indent of -1 gives the compact form, and false leaves characters beyond ASCII unescaped,
    // as the writer does. The replace handler is needed because the library's default is to throw
    // on invalid UTF-8.
    EXPECT_EQ(ours, reference.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << text;
    EXPECT_FALSE(ascii) << text;
  }
}
