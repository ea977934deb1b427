// Replies that name a file the user chose: the program started with a card folder (where the
// cards and the game options live) and a dump folder named with what file names may hold, each
// reply read by another program's JSON reader, which must give back the very path.
#include "disc/disc_fixture.h"
#include "e2e_runtime.h"

namespace {

// Reads each reply with python's json and prints the path at the given place in it as the bytes
// the file system takes (a byte that is not text comes back through the surrogate escapes).
std::vector<std::string> python_paths(const fs::path &dir, const std::vector<std::pair<std::string, std::string>> &asks,
                                      std::string *err) {
  std::vector<std::string> out;
  for (size_t i = 0; i < asks.size(); ++i) {
    const fs::path reply = dir / ("reply" + std::to_string(i) + ".json");
    std::ofstream(reply, std::ios::binary) << asks[i].first;
    std::string text;
    const int status = run_capture(
        {"python3", "-c",
         "import json, os, sys\n"
         "value = json.loads(open(sys.argv[1], 'rb').read())\n"
         "for key in sys.argv[2].split('.'):\n"
         "    value = value[key]\n"
         "sys.stdout.buffer.write(os.fsencode(value))\n",
         reply.string(), asks[i].second},
        &text);
    if (status != 0) *err += "python could not read reply " + std::to_string(i) + ": " + asks[i].first + "\n";
    out.push_back(text);
  }
  return out;
}

struct NamedRun {
  Runtime rt;
  int port = free_port();
  fs::path cards, dumps;
  bool ready = false;

  // A game whose options file keeps one byte, in a card folder below `cards_below` named `name`.
  NamedRun(const std::string &name, const fs::path &cards_below = {}) {
    fs::create_directories(rt.dir() / ".git");  // the upward searches stop here
    std::ofstream(rt.dir() / "game.toml")
        << "[game]\nname = \"Named\"\nid = \"SAVE-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
           "[recompiler]\nseeds = \"s.txt\"\n";
    std::ofstream(rt.dir() / "game_options.toml") << "[[option]]\nname = \"told\"\naddr = \"0x80100000\"\nsize = 1\n";
    const std::vector<u8> disc = disc_test::make_data_track_raw(40);
    std::ofstream(rt.dir() / "game.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(disc.data()), static_cast<std::streamsize>(disc.size()));
    const fs::path base = cards_below.empty() ? rt.dir() : cards_below;
    cards = base / name / "saves";
    dumps = rt.dir() / name / "dumps";
    fs::create_directories(dumps);
    rt.set_cards_dir(cards);
    ready = rt.start({"--headless", "--game", "game.toml", "--bios", psx_guest_path("pad_watch.rom"), "--disc",
                      "game.bin", "--debug-port", std::to_string(port)},
                     {"PSX_DEBUG_DUMP_DIR=" + dumps.string()}) &&
            rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
  }
};

// Names holding a byte that is not UTF-8, a quotation mark, a backslash, a line break, ESC and
// U+2028: every reply that names the folder's files parses, and gives back the path.
TEST(DebugServerNamedPaths, RepliesNamingTheUsersFilesParseAndGiveThePathBack) {
  REQUIRE_PRODUCT();
  struct Case {
    const char *what;
    std::string name;
  } cases[] = {
      {"a byte that is not UTF-8", "q\xff" "b"},
      {"a quotation mark and a backslash", "q\\b\"x"},
      {"a line break, ESC and U+2028", "q\nb\x1b[31m\xe2\x80\xa8x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NamedRun run(c.name);
    ASSERT_TRUE(run.ready) << run.rt.both();
    ASSERT_TRUE(guest_polling(run.port)) << run.rt.both();
    const std::string options = request(run.port, "{\"cmd\":\"game_options\",\"id\":1}");
    const std::string cards = request(run.port, "{\"cmd\":\"mc_status\",\"id\":2}");
    const std::string ring = request(run.port, "{\"cmd\":\"event_ring_dump\",\"id\":3,\"path\":\"ring.json\"}");
    std::string err;
    const std::vector<std::string> paths =
        python_paths(run.rt.dir(), {{options, "go.path"}, {cards, "slot0.path"}, {ring, "file"}}, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(paths[0], (run.cards / "SAVE-1.options").string()) << options;
    EXPECT_EQ(paths[1], (run.cards / "card1.mcd").string()) << cards;
    EXPECT_EQ(paths[2], (run.dumps / "ring.json").string()) << ring;
    run.rt.stop();
  }
}

// Every reply that names a picture or frame the server wrote into the dump folder, the folder's
// name holding control bytes and a byte that is not UTF-8: each parses and gives the path back.
TEST(DebugServerNamedPaths, PictureRepliesParseAndGiveThePathBack) {
  REQUIRE_PRODUCT();
  NamedRun run("q\x01\x1b[2J\xff" "b");
  ASSERT_TRUE(run.ready) << run.rt.both();
  ASSERT_TRUE(guest_polling(run.port)) << run.rt.both();
  struct Ask {
    const char *cmd;
    const char *file;
    bool ring;  // names a frame the display ring holds
  } asks[] = {
      {"screenshot", "plain.png", false},          {"screenshot_file", "shot.png", false},
      {"screenshot_hires", "hires.png", false},    {"dump_buffer", "buffer.png", false},
      {"display_ring_get", "ring.png", true},      {"display_ring_aux", "vram.bin", true},
  };
  int id = 10;
  for (const Ask &a : asks) {
    SCOPED_TRACE(a.cmd);
    std::string reply;
    // The ring keeps the last frames only: a frame named just before it was overwritten is asked
    // again with the newest.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string frame;
      if (a.ring) frame = ",\"frame\":" + field(request(run.port, "{\"cmd\":\"display_ring_stats\",\"id\":9}"), "newest_frame");
      reply = request(run.port, "{\"cmd\":\"" + std::string(a.cmd) + "\",\"id\":" + std::to_string(++id) +
                                    ",\"path\":\"" + a.file + "\"" + frame + "}");
      if (!has(reply, "not in display ring")) break;
    }
    ASSERT_TRUE(has(reply, "\"ok\":true")) << reply;
    std::string err;
    const std::vector<std::string> paths = python_paths(run.rt.dir(), {{reply, "path"}}, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(paths[0], (run.dumps / a.file).string()) << reply;
  }
  run.rt.stop();
}

// A card folder whose path is longer than a thousand bytes: the game options are kept in the file
// the start names, whole, and the reply names that file; nothing (a save-state folder included)
// is made under the path cut short.
TEST(DebugServerNamedPaths, AGameOptionsPathOfOverAThousandBytesIsKeptWhole) {
  REQUIRE_PRODUCT();
  Runtime scratch;  // only for its folder
  const fs::path top = scratch.dir() / "long";
  fs::path deep = top;
  for (int i = 0; i < 6; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  NamedRun run("cards", deep);
  ASSERT_GT(run.cards.string().size(), 1100u);
  ASSERT_TRUE(run.ready) << run.rt.both();
  ASSERT_TRUE(guest_polling(run.port)) << run.rt.both();
  const fs::path file = run.cards / "SAVE-1.options";
  EXPECT_TRUE(has(run.rt.out(), "-> " + file.string() + "\n")) << run.rt.out();
  const std::string options = request(run.port, "{\"cmd\":\"game_options\",\"id\":1}");
  std::string err;
  EXPECT_EQ(python_paths(run.rt.dir(), {{options, "go.path"}}, &err)[0], file.string()) << options;
  EXPECT_EQ(err, "");
  ASSERT_TRUE(write_byte(run.port, 0x80100000u, 7));
  run.rt.terminate();
  ASSERT_EQ(run.rt.wait_exit(120000), 0) << run.rt.both();
  EXPECT_TRUE(has(slurp(file), "told=7\n")) << run.rt.both();
  // Nothing was written outside the card folder, under a cut name or otherwise.
  const std::string cards = run.cards.string();
  std::string stray;
  for (const auto &e : fs::recursive_directory_iterator(top)) {
    const std::string p = e.path().string();
    const bool on_the_way = cards.compare(0, p.size(), p) == 0 && (cards.size() == p.size() || cards[p.size()] == '/');
    if (!on_the_way && p.compare(0, cards.size() + 1, cards + "/") != 0) stray += p.substr(top.string().size()) + "\n";
  }
  EXPECT_EQ(stray, "");
}

}  // namespace
